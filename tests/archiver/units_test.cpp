// The archiver's building blocks where a fault would not show in a round
// trip through pvrar itself: code page tables, Unicode names as other RAR
// tools encode them, the key derivation's two paths, path checks.

#include <gtest/gtest.h>

#include "rar_commands.h"
#include "rar_crypt.h"
#include "rar_dostime.h"
#include "rar_format.h"
#include "rar_text.h"
#include "rar_tree.h"

namespace pv::rar {
namespace {

TEST(Cp1250, MapsTheCzechLettersAndTheUpperHalf) {
  const std::vector<std::pair<unsigned char, char16_t>> cases = {
      {0x8A, 0x0160}, {0x9A, 0x0161}, {0xE8, 0x010D}, {0xF8, 0x0159}, {0xEC, 0x011B}, {0x80, 0x20AC},
      {0x9E, 0x017E}, {0xC8, 0x010C}, {0xD8, 0x0158}, {0xF9, 0x016F}, {0xFF, 0x02D9}, {0xA0, 0x00A0},
      {0x41, 0x0041}, {0x81, 0x0081}};
  for (const auto& [byte, code_point] : cases) {
    EXPECT_EQ(Cp1250ToUnicode(byte), code_point) << std::hex << int{byte};
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  bool exact = true;
  EXPECT_EQ(Utf16ToCp1250(Cp1250ToUtf16(all), &exact), all);
  EXPECT_TRUE(exact);
}

TEST(Utf8, RejectsMalformedSequences) {
  for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80", "a\x80"}) {
    EXPECT_FALSE(Utf8ToUtf16(bad).has_value()) << bad;
  }
  EXPECT_EQ(Utf16ToUtf8(*Utf8ToUtf16("kůň 😀")), "kůň 😀");
}

TEST(WideName, RoundTripsAndDecodesEveryOperation) {
  for (std::u16string name : {u"příliš žluťoučký kůň.txt", u"a", u"日本\\語", u"abcdefghi"}) {
    EXPECT_EQ(DecodeWideName("", EncodeWideName(name)), name);
  }
  // High byte 0x01; flags 01 (low byte + high byte), 11 (copy 3 from the
  // 8-bit name), 11 with correction (+1, 2 characters).
  const std::string encoded("\x01\x7C\x0D\x01\x80\x01", 6);
  EXPECT_EQ(DecodeWideName("xabcde", encoded), std::u16string(u"\u010Dabc\u0165\u0166"));
  EXPECT_FALSE(DecodeWideName("x", std::string("\x00\x80\x01", 3)).has_value()) << "cut-off pair";
}

TEST(KeyDerivation, RewritingSha1MatchesTheLibraryBelowOneBlock) {
  // Below 64 bytes the rewrite cannot happen, so both must agree; this
  // checks the hand-written SHA-1 that long passwords depend on.
  for (std::string raw : {std::string("p\0a\0s\0s\0\x01\x02\x03\x04\x05\x06\x07\x08", 16), std::string(63, 'x')}) {
    EXPECT_EQ(DeriveKeyFromRaw(raw, true), DeriveKeyFromRaw(raw, false));
  }
}

TEST(KeyDerivation, EncryptionRoundTripsWithZeroPadding) {
  const AesKey key = DeriveKey("heslo\x9a", Salt{1, 2, 3, 4, 5, 6, 7, 8});
  const std::string data = "seventeen bytes!!";
  const std::string encrypted = AesEncrypt(key, data);
  EXPECT_EQ(encrypted.size(), 32u);
  EXPECT_EQ(AesDecrypt(key, encrypted), data + std::string(15, '\0'));
}

// A mask without "/" selects by the member's name in any folder, a mask with
// one by the whole path; letters keep their case.
TEST(Masks, SelectMembersByNameOrByPath) {
  using Masks = std::vector<std::string>;
  const std::tuple<const char*, Masks, bool> cases[] = {
      {"dir/a.txt", {}, true},
      {"dir/a.txt", {"*.*"}, true},
      {"dir/README", {"*.*"}, true},
      {"", {"*"}, true},
      {"dir/a.txt", {"*.TXT"}, false},
      {"dir/a.txt", {"*.ini", "*.txt"}, true},
      {"dir/a.txt", {"dir/*"}, true},
      {"dir\\a.txt", {"dir\\*"}, false},  // names always use "/"
      {"dir/a.txt", {"dir\\*"}, true},     // masks may use either
      {"dir/a.txt", {"other/*"}, false},
      {"dir/a*b", {"a*"}, true},             // a "*" in the name does not stop the match
      {"dir/ab", {"a?"}, true},
      {"dir/abc", {"a?"}, false},
  };
  for (const auto& [path, masks, expected] : cases) {
    EXPECT_EQ(MatchesMasks(path, masks), expected) << path << " / " << (masks.empty() ? "" : masks.front());
  }
}

TEST(SafePaths, AcceptsRelativeRefusesEscapes) {
  using Parts = std::vector<std::string>;
  EXPECT_EQ(SafeComponents("a\\b/c.txt"), (Parts{"a", "b", "c.txt"}));
  EXPECT_EQ(SafeComponents("./a//b"), (Parts{"a", "b"}));
  EXPECT_EQ(SafeComponents("a..b\\..c"), (Parts{"a..b", "..c"}));
  for (const char* bad : {"", "/etc/passwd", "\\abs", "..", "a\\..\\..\\b", "C:\\x", "c:x", ".\\.", "a/../b"}) {
    EXPECT_FALSE(SafeComponents(bad).has_value()) << bad;
  }
  EXPECT_FALSE(SafeComponents(std::string_view("a\0b", 3)).has_value());
}

TEST(DosTime, PacksLocalTimeInTwoSecondSteps) {
  std::tm tm{};
  tm.tm_year = 2021 - 1900, tm.tm_mon = 2, tm.tm_mday = 4, tm.tm_hour = 12, tm.tm_min = 34, tm.tm_sec = 57;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  const uint32_t dos = ToDosTime(t);
  EXPECT_EQ(dos >> 16, ((2021u - 1980u) << 9) | (3u << 5) | 4u);
  EXPECT_EQ(dos & 0xFFFF, (12u << 11) | (34u << 5) | 28u);
  EXPECT_EQ(FromDosTime(dos), t - 1);
}

}  // namespace
}  // namespace pv::rar
