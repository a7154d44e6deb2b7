// Random and mutated note texts through the converter in every mode: the
// output may carry no markup but the permitted tags, line breaks and the
// converter's own anchors. A fixed seed keeps the run reproducible; the
// libFuzzer target tests/fuzz/texttohtml_fuzz.cpp explores further, and its
// findings in tests/data/fuzz/texttohtml/ are replayed here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/webui/textformat_markup_check.h"
#include "webui/textformat.h"

namespace pv {
namespace {

// Pieces of markup, line breaks, list marks, links and scheme names, mixed with plain words, from
// which the random texts are built.
const std::vector<std::string> kPieces = {
    "<b>", "</b>", "<I>", "</i>", "<li>", "</LI>", "<ol>", "</ol>", "<ul>", "</Ul>", "<br>", "<a href=\"x\">",
    "</a>", "<script>", "<b ", "<", ">", "&", "&amp;", "\"", "'", "\r", "\n", "\r\n", " ", "  ", "*", "**",
    "-", "--", " - ", "http://", "http://x.org/a?b=1&c", "todo:", "todo:12", "todo:web/3", "todo:a b/",
    "javascript:", "JavaScript:", "java\tscript:", "data:", "vbscript:", "\t", "\x01", "\x02", "\x8A\xE8",
    "%", "/", ":", ".", "...", "x", "word",
};

std::string RandomText(std::mt19937& rng) {
  // A text has 0 to 24 parts. One part in ten, on average, is a single random byte instead of a
  // piece.
  std::uniform_int_distribution<int> count(0, 24);
  std::uniform_int_distribution<size_t> piece(0, kPieces.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> kind(0, 9);
  std::string text;
  for (int i = count(rng); i > 0; --i)
    text += kind(rng) == 0 ? std::string(1, static_cast<char>(byte(rng))) : kPieces[piece(rng)];
  return text;
}

// Inserts, deletes or overwrites a little of the text.
std::string Mutate(std::string text, std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 2);
  std::uniform_int_distribution<size_t> piece(0, kPieces.size() - 1);
  // The position runs from 0 to the length, so an insertion can go at the end. There, deletion and
  // overwriting change nothing.
  const size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
  switch (kind(rng)) {
    case 0: text.insert(at, kPieces[piece(rng)]); break;
    // Removes 1 to 4 characters; erase stops at the end of the text.
    case 1: if (at < text.size()) text.erase(at, 1 + rng() % 4); break;
    default: if (at < text.size()) text[at] = static_cast<char>(rng() % 256);
  }
  return text;
}

void CheckAllModes(const std::string& text) {
  const TTodoLinkResolver resolvers[] = {
      {},
      [](const std::string& ref) { return TodoLinkUrl("", ref); },
      [](const std::string& ref) { return TodoLinkUrl("../", ref); },
  };
  for (const TTodoLinkResolver& resolver : resolvers) {
    // The two low bits of mode give the two flags of TextToHtml, so all four combinations run.
    for (int mode = 0; mode < 4; ++mode) {
      const std::string html = TextToHtml(text, mode & 1, mode & 2, resolver);
      const std::string problem = markup_check::CheckConverted(html);
      ASSERT_EQ(problem, "") << "mode " << mode << " input [" << text << "] output [" << html << "]";
    }
    // Summary is checked in both settings of its flag with each resolver as well.
    for (bool more : {false, true}) {
      const std::string html = Summary(text, more, resolver);
      ASSERT_EQ(markup_check::CheckConverted(html), "") << "summary of [" << text << "] -> [" << html << "]";
    }
  }
}

TEST(TextToHtmlFuzz, RandomAndMutatedTextsCarryOnlyPermittedMarkup) {
  std::mt19937 rng(20261215);
  std::string previous;
  for (int round = 0; round < 12000; ++round) {
    // Even rounds use a fresh random text, and odd rounds mutate the previous one. An empty
    // previous text falls back to a random one.
    const std::string text = (round % 2 == 0 || previous.empty()) ? RandomText(rng) : Mutate(previous, rng);
    CheckAllModes(text);
    // ASSERT_EQ inside CheckAllModes returns only from that helper, so the loop stops here at the
    // first fatal failure.
    if (testing::Test::HasFatalFailure()) return;
    previous = text;
  }
}

TEST(TextToHtmlFuzz, CheckerRejectsForeignMarkup) {
  // The checker itself must catch what it is there to catch.
  for (const char* bad : {"<script>", "<a href=\"javascript:x\">y</a>", "<a href=x>", "a > b", "<b",
                          "<a href=\"http://x\" target=_new>", "<a href=\"x<br>\">y</a>", "&nbsp;",
                          "<a href=\" data:x\">y</a>"})
    EXPECT_NE(markup_check::CheckConverted(bad), "") << bad;
  EXPECT_EQ(markup_check::CheckConverted("<ul><li>a<br></ul><a href=\"1/index.htm\">todo:1</a> &amp;&lt;&gt;"),
            "");
}

TEST(TextToHtmlFuzz, ReplaysSavedFindings) {
  const std::filesystem::path dir = std::filesystem::path(PV_TESTDATA_DIR) / "fuzz" / "texttohtml";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir << " holds the saved findings";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Read in binary mode, so the bytes of a finding reach the converter unchanged.
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CheckAllModes(text);
  }
}

}  // namespace
}  // namespace pv
