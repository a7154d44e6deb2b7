#include "foundation/deflatejoin.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../test_support.h"
#include "foundation/errors.h"
#include "foundation/littleendian.h"

namespace pv {
namespace {

using testing::InflateGzip;

// Rows like those of a task list, `size` bytes or a little more.
std::string Rows(size_t size, int seed = 0) {
  std::string rows;
  for (int i = seed; rows.size() < size; ++i)
    rows += "<tr><td align=right><a href=\"" + std::to_string(i) + "/index.htm\">" + std::to_string(i) +
            "</a></td><td>modul" + std::to_string(i % 40) + "</td><td>Spole\xE8n\xFD \xFAkol</td></tr>\r\n";
  return rows;
}

// Bytes without a pattern.
std::string Noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string EveryByte() {
  std::string bytes;
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

// A part of a member: plain text compressed by the joiner, or a piece made
// beforehand from that text.
struct TPart {
  bool Piece;
  std::string Text;
  int Level = kDeflatePieceLevel;  // the piece's
};
TPart Plain(std::string text) { return {false, std::move(text)}; }
TPart Piece(std::string text, int level = kDeflatePieceLevel) { return {true, std::move(text), level}; }

struct TCase {
  const char* Name;
  std::vector<TPart> Parts;
  int JoinerLevel = kDeflatePieceLevel;
};

std::vector<TCase> Cases() {
  std::vector<TPart> many;
  for (int i = 0; i < 60; ++i) many.push_back(Piece(Rows(1 + i * 97, i)));
  std::vector<TPart> alternating;
  for (int i = 0; i < 20; ++i) alternating.push_back(i % 3 ? Piece(Rows(500, i)) : Plain(Rows(300, i)));
  return {
      {"nothing", {}},
      {"empty plain text", {Plain("")}},
      {"empty piece", {Piece("")}},
      {"one piece", {Piece(Rows(5000))}},
      {"one plain text", {Plain(Rows(5000))}},
      {"one byte", {Piece("x")}},
      {"many pieces", many},
      {"pieces and plain texts in turn", alternating},
      {"empty piece between others", {Piece(Rows(3000)), Piece(""), Piece(Rows(3000, 7))}},
      {"empty plain text between pieces", {Piece(Rows(3000)), Plain(""), Piece(Rows(3000, 7))}},
      {"plain texts one after another", {Plain("<html>"), Plain(Rows(2000)), Plain("</html>")}},
      {"plain, piece, plain", {Plain("<html><body><table>\r\n"), Piece(Rows(20000)), Plain("</table></body></html>")}},
      {"the same rows twice", {Piece(Rows(20000)), Piece(Rows(20000))}},
      {"pieces of megabytes",
       {Plain("<head>"), Piece(Rows(3 << 20)), Plain("<br>"), Piece(Rows(2 << 20, 9)), Plain("</html>")}},
      {"bytes without a pattern", {Piece(Noise(200000, 1)), Plain(Noise(70000, 2)), Piece(Noise(1, 3))}},
      {"every byte value", {Plain(EveryByte()), Piece(EveryByte()), Plain(EveryByte())}},
      {"stored pieces", {Piece(Rows(70000), 0), Plain(Rows(100)), Piece(Noise(140000, 4), 0)}},
      {"pieces of levels 1 and 9", {Piece(Rows(9000), 1), Piece(Rows(9000), 9)}},
      {"plain texts stored", {Plain(Rows(1000)), Piece(Rows(9000)), Plain(Noise(70000, 5))}, 0},
  };
}

// Joins a case's parts into out with the joiner.
void Join(TGzipJoiner& joiner, const TCase& c, std::string& out) {
  joiner.Begin(out);
  for (const TPart& part : c.Parts) {
    if (part.Piece)
      joiner.AppendPiece(MakeDeflatePiece(part.Text, part.Level));
    else
      joiner.AppendPlain(part.Text);
  }
  joiner.Finish();
}

std::string Whole(const TCase& c) {
  std::string whole;
  for (const TPart& part : c.Parts) whole += part.Text;
  return whole;
}

// Every kind of member inflates to its parts' text one after another, and
// its trailer holds the CRC-32 and length of the whole.
TEST(DeflateJoinTest, JoinedMemberInflatesToTheWholeText) {
  for (const TCase& c : Cases()) {
    TGzipJoiner joiner(c.JoinerLevel);
    std::string member;
    Join(joiner, c, member);
    const std::string whole = Whole(c);
    const testing::TInflated inflated = InflateGzip(member);
    EXPECT_EQ(inflated.Error, "") << c.Name;
    EXPECT_TRUE(inflated.Plain == whole) << c.Name << ": " << inflated.Plain.size() << " bytes, not "
                                         << whole.size();
    ASSERT_GE(member.size(), 18u) << c.Name;
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(whole.data()), static_cast<uInt>(whole.size())));
    EXPECT_EQ(ReadLittleEndian32(member.data() + member.size() - 8), crc) << c.Name;
    EXPECT_EQ(ReadLittleEndian32(member.data() + member.size() - 4), static_cast<uint32_t>(whole.size())) << c.Name;
  }
}

// An outside decoder reads a joined member too.
TEST(DeflateJoinTest, GzipProgramDecompressesAJoinedMember) {
  const TCase c{"page", {Plain("<html><table>"), Piece(Rows(1 << 20)), Plain(EveryByte()), Piece(Noise(9000, 6))}};
  TGzipJoiner joiner;
  std::string member;
  Join(joiner, c, member);
  testing::ScratchDir dir;
  std::ofstream(dir / "page.gz", std::ios::binary) << member;
  FILE* pipe = ::popen(("gzip -dc < " + (dir / "page.gz")).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string plain;
  char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) plain.append(chunk, n);
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_TRUE(plain == Whole(c)) << plain.size() << " bytes, not " << Whole(c).size();
}

// Kept rows are compressed: a piece (also the memory it keeps) and a member
// of them are a fraction of the text, and joining costs a member only a few
// bytes over compressing the text whole.
TEST(DeflateJoinTest, JoinedMemberIsNearlyAsSmallAsTheWholeCompressed) {
  const std::string head = "<html><head><title>P\xF8" "ehled</title></head><body><table>\r\n";
  const std::string rows = Rows(1 << 20);
  const std::string foot = "</table><p>Vygenerov\xE1no 18.12.2026 01:35</p></body></html>";
  const TDeflatePiece piece = MakeDeflatePiece(rows);
  EXPECT_LT(piece.Deflated.size(), rows.size() / 8);
  EXPECT_LT(piece.Deflated.capacity(), rows.size() / 8) << "a kept piece holds the room of the worst case";
  TGzipJoiner joiner;
  std::string joined, whole;
  joiner.Begin(joined);
  joiner.AppendPlain(head);
  joiner.AppendPiece(piece);
  joiner.AppendPlain(foot);
  joiner.Finish();
  joiner.Compress(head + rows + foot, whole);
  EXPECT_TRUE(InflateGzip(whole).Plain == head + rows + foot);
  EXPECT_LE(joined.size(), whole.size() + 200) << "whole " << whole.size();
}

// A damaged piece is caught by the member's CRC-32 when it is inflated:
// bytes changed inside a stored block (which inflate as well as the
// right ones), a wrong CRC, and a wrong length (which the combined CRC
// depends on, before the length check is reached).
TEST(DeflateJoinTest, DamagedPieceFailsTheCrc) {
  const std::string rows = Rows(3000);
  struct TDamage {
    const char* Name;
    void (*Apply)(TDeflatePiece&);
  };
  const TDamage damages[] = {
      // After the stored block's 5 header bytes, the first byte of the text.
      {"a byte of the text", [](TDeflatePiece& p) { p.Deflated[5] ^= 1; }},
      {"the CRC", [](TDeflatePiece& p) { p.Crc ^= 0x80000000u; }},
      {"the length", [](TDeflatePiece& p) { ++p.PlainSize; }},
  };
  for (const TDamage& damage : damages) {
    TDeflatePiece piece = MakeDeflatePiece(rows, 0);
    damage.Apply(piece);
    TGzipJoiner joiner;
    std::string member;
    joiner.Begin(member);
    joiner.AppendPlain("<table>");
    joiner.AppendPiece(piece);
    joiner.AppendPlain("</table>");
    joiner.Finish();
    EXPECT_EQ(InflateGzip(member).Error, "incorrect data check") << damage.Name;
  }
}

// Empty texts change neither the CRC nor the length, however they come.
TEST(DeflateJoinTest, EmptyPartsLeaveTheMemberAsWithoutThem) {
  const TDeflatePiece empty = MakeDeflatePiece("");
  EXPECT_EQ(empty, TDeflatePiece{});
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>("abc"), 3);
  EXPECT_EQ(crc32_combine(crc, empty.Crc, 0), crc);
  EXPECT_EQ(crc32_combine(empty.Crc, crc, 3), crc);

  TGzipJoiner joiner;
  const TDeflatePiece rows = MakeDeflatePiece(Rows(2000));
  std::string with, without;
  joiner.Begin(with);
  joiner.AppendPiece(empty);
  joiner.AppendPiece(rows);
  joiner.AppendPlain("");
  joiner.AppendPiece(empty);
  joiner.AppendPiece(rows);
  joiner.AppendPiece(empty);
  joiner.Finish();
  joiner.Begin(without);
  joiner.AppendPiece(rows);
  joiner.AppendPiece(rows);
  joiner.Finish();
  EXPECT_TRUE(with == without);
}

// One joiner writes member after member, also after one left unfinished,
// each after what out held before; a piece serves any number of members.
TEST(DeflateJoinTest, JoinerWritesMemberAfterMember) {
  const TDeflatePiece rows = MakeDeflatePiece(Rows(5000));
  TGzipJoiner joiner;
  std::string first;
  joiner.Begin(first);
  joiner.AppendPlain("<head>");
  joiner.AppendPiece(rows);
  joiner.Finish();

  std::string unfinished;
  joiner.Begin(unfinished);
  joiner.AppendPlain(Noise(100000, 7));

  std::string second = "HTTP/1.1 200 OK\r\n\r\n";
  joiner.Begin(second);
  joiner.AppendPlain("<head>");
  joiner.AppendPiece(rows);
  joiner.Finish();
  EXPECT_TRUE(second == "HTTP/1.1 200 OK\r\n\r\n" + first);
  EXPECT_TRUE(InflateGzip(first).Plain == "<head>" + Rows(5000));
}

TEST(DeflateJoinTest, MisuseRaises) {
  EXPECT_THROW(TGzipJoiner(10), Exception);
  EXPECT_THROW(MakeDeflatePiece("x", -2), Exception);
  TGzipJoiner joiner;
  EXPECT_THROW(joiner.AppendPlain("x"), Exception);
  EXPECT_THROW(joiner.Finish(), Exception);
  std::string out;
  joiner.Begin(out);
  joiner.Finish();
  EXPECT_THROW(joiner.AppendPiece(MakeDeflatePiece("x")), Exception);
  EXPECT_EQ(InflateGzip(out).Error, "");
  EXPECT_EQ(InflateGzip(out).Plain, "");
}

}  // namespace
}  // namespace pv
