// Digests and entity tags: SHA-256 against its published vector, the tag's
// form, and the tag of a content made of parts, which parts given by
// their digest must never let two contents share.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/digest.h"

namespace pv {
namespace {

TEST(Digest, Sha256AndTheContentTag) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ContentETag("abc"), "\"ba7816bf8f01cfea414140de5dae2223\"");
}

// Each content as parts: "b:" a part given as bytes, "d:" one given by
// its digest.
std::string TagOf(TPartsETag& tag, const std::vector<std::string>& parts, std::string_view suffix = {}) {
  for (const std::string& part : parts) {
    const std::string text = part.substr(2);
    if (part[0] == 'b')
      tag.AddBytes(text);
    else
      tag.AddDigest(Sha256(text), text.size());
  }
  return tag.Finish(suffix);
}

TEST(Digest, PartsTagsTellEveryContentApart) {
  const std::vector<std::vector<std::string>> contents = {
      {},
      {"b:"},
      {"b:head", "d:rows", "b:foot"},
      {"b:Head", "d:rows", "b:foot"},
      {"b:head", "d:Rows", "b:foot"},
      {"b:head", "d:rows", "b:foot", "b:"},
      {"b:head", "b:rows", "b:foot"},   // the kept text's bytes in place of its digest
      {"b:headrows", "b:foot"},
      {"b:head", "d:rowsfoot"},
  };
  TPartsETag tag;
  std::set<std::string> tags;
  for (const auto& parts : contents) {
    const std::string first = TagOf(tag, parts);
    EXPECT_EQ(TagOf(tag, parts), first) << "the digest starts afresh after Finish";
    EXPECT_EQ(first.size(), 34u);
    EXPECT_EQ(TagOf(tag, parts, "-gz"), first.substr(0, 33) + "-gz\"");
    tags.insert(first);
  }
  EXPECT_EQ(tags.size(), contents.size());
}

}  // namespace
}  // namespace pv
