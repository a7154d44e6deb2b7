/*
 * Tests text helpers that work on code page 1250 bytes: conversion to and from UTF-8, case mapping
 * and comparison, diacritic folding for search, integer parsing, Format, trimming, list splitting
 * and URL decoding. The Czech sentence is kept in both encodings so that conversion is checked
 * both ways. Later tests build their CP1250 inputs with Utf8ToCp1250, so they depend on that
 * conversion. Faulty input raises EConvertError.
 */
#include "foundation/text.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <tuple>

#include "foundation/errors.h"

namespace pv {
namespace {

// "Příliš žluťoučký kůň úpěl ďábelské ódy" in code page 1250.
const std::string kCzechCp1250 =
    "P\xF8\xED\x6Ci\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2 \xFAp\xECl \xEF\xE1\x62\x65lsk\xE9 \xF3\x64y";
// Must stay the same sentence as kCzechCp1250 for the two-way conversion checks to hold.
const std::string kCzechUtf8 = "Příliš žluťoučký kůň úpěl ďábelské ódy";

TEST(Cp1250, ConvertsCzechTextBothWays) {
  EXPECT_EQ(Cp1250ToUtf8(kCzechCp1250), kCzechUtf8);
  EXPECT_EQ(Utf8ToCp1250(kCzechUtf8), kCzechCp1250);
}

// Bytes that Cp1250ToUnicode maps to U+FFFD have no character to convert back and are skipped.
// Every other single byte must come back unchanged.
TEST(Cp1250, EveryDefinedByteRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    if (Cp1250ToUnicode(static_cast<unsigned char>(b)) == 0xFFFD) continue;
    EXPECT_EQ(Utf8ToCp1250(Cp1250ToUtf8(one)), one) << "byte " << b;
  }
}

// Each unmappable character or broken sequence gives replacement bytes: "?" by default, or the
// second argument if given. The truncated lead gives one, the overlong pair gives two.
TEST(Cp1250, UndefinedAndUnmappableCharacters) {
  EXPECT_EQ(Cp1250ToUtf8("\x81"), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToCp1250("日本"), "??");
  EXPECT_EQ(Utf8ToCp1250("a\xC3"), "a?");            // truncated sequence
  EXPECT_EQ(Utf8ToCp1250("\xC0\xAF", '_'), "__");     // overlong encoding
  EXPECT_EQ(Utf8ToCp1250("\xE2\x82\xAC"), "\x80");    // euro sign
}

TEST(Cp1250, RecognisesWellFormedUtf8) {
  EXPECT_TRUE(IsValidUtf8(kCzechUtf8));
  EXPECT_TRUE(IsValidUtf8("plain"));
  EXPECT_FALSE(IsValidUtf8(kCzechCp1250));
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));
}

// Well-formed UTF-8 that the code page can hold becomes CP1250. Anything else stays as given, both
// bytes already in CP1250 and UTF-8 the code page lacks. A lone "\xC3" is not valid UTF-8, so it
// is kept as one CP1250 byte.
TEST(Cp1250, TextFromUrlTakesEitherEncoding) {
  const struct {
    std::string Bytes, Text;
    const char* Why;
  } cases[] = {
      {kCzechUtf8, kCzechCp1250, "typed into the address bar"},
      {kCzechCp1250, kCzechCp1250, "sent by a form of a page"},
      {"modul:web", "modul:web", "plain ASCII"},
      {"", "", "empty"},
      {"\xC5\x99" "e\xC5\xA1" "itel:jana", "\xF8" "e\x9A" "itel:jana", "a qualifier with diacritics"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC", "UTF-8 the code page cannot hold stays"},
      {std::string("a\0\xC3\xBA", 4), std::string("a\0\xFA", 3), "a NUL is kept beside a converted letter"},
      {"\xC3", "\xC3", "a lone lead byte is CP1250"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextFromUrl(c.Bytes), c.Text) << c.Why;
}

// Bytes with no case partner map to themselves.
TEST(Cp1250, CaseMappingKnowsCzechLetters) {
  EXPECT_EQ(UpperCase(kCzechCp1250), Utf8ToCp1250("PŘÍLIŠ ŽLUŤOUČKÝ KŮŇ ÚPĚL ĎÁBELSKÉ ÓDY"));
  EXPECT_EQ(LowerCase(Utf8ToCp1250("ŠČŘŽÝÁÍÉĚŮÚŤĎŇ")), Utf8ToCp1250("ščřžýáíéěůúťďň"));
  EXPECT_EQ(UpperChar('\xD7'), '\xD7');  // multiplication sign has no case
  EXPECT_EQ(UpperChar('\xF7'), '\xF7');  // nor the division sign
  EXPECT_EQ(UpperChar('\xDF'), '\xDF');  // sharp s stays
}

// CompareStr compares byte values: "a" (0x61) is above "B" (0x42), giving exactly 1.
TEST(Cp1250, CompareTextIgnoresCase) {
  EXPECT_TRUE(SameText("bugFixed", "BUGFIXED"));
  EXPECT_TRUE(SameText(Utf8ToCp1250("Řešení"), Utf8ToCp1250("řEŠENÍ")));
  EXPECT_FALSE(SameText("abc", "abcd"));
  EXPECT_LT(CompareText("apple", "Banana"), 0);
  EXPECT_GT(CompareText("b", "A"), 0);
  EXPECT_LT(CompareText("ab", "abc"), 0);
  EXPECT_EQ(CompareStr("a", "B"), 1);  // ordinal: lower case sorts after upper case
}

// "0x", "0X" and "$" mark hexadecimal. Hex values up to 0xFFFFFFFF wrap into the signed 32-bit
// range, so "0xFFFFFFFF" gives -1, while decimal above INT32_MAX is refused.
TEST(StrToInt, AcceptsDecimalAndHexadecimal) {
  struct Case { const char* text; int32_t value; };
  for (const Case& c : {Case{"0", 0}, Case{"-17", -17}, Case{"+5", 5}, Case{"2147483647", 2147483647},
                        Case{"-2147483648", INT32_MIN}, Case{"0x1F", 31}, Case{"0XfF", 255}, Case{"$10", 16},
                        Case{"0xFFFFFFFF", -1}}) {
    EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
  }
  // Blanks are not trimmed. Each bad text must both throw from StrToInt and give the default from
  // StrToIntDef.
  for (const char* bad : {"", " 1", "1 ", "abc", "12a", "2147483648", "0x", "-", "0x100000000"}) {
    EXPECT_THROW(StrToInt(bad), EConvertError) << bad;
    EXPECT_EQ(StrToIntDef(bad, 42), 42) << bad;
  }
}

// "%.2x" pads hexadecimal to two upper-case digits. After "%1:d", an unindexed "%d" takes the next
// argument, so {1, 2, 3} prints "2 3". "%*s" takes its width, 5, from the arguments. "%.2n" groups
// thousands with blanks.
TEST(Format, Directives) {
  struct Case { std::string expected, actual; };
  const Case cases[] = {
      {"a 5 b", Format("a %d b", {5})},
      {"x-12y", Format("x%dy", {-12})},
      {"text: abc", Format("text: %s", {"abc"})},
      {"100%", Format("%d%%", {100})},
      {"0A 0F", Format("%.2x %.2x", {10, 15})},
      {"FFFFFFFF", Format("%x", {-1})},
      {"   42|42   |", Format("%5d|%-5d|", {42, 42})},
      {"b a b", Format("%1:s %0:s %1:s", {"a", "b"})},
      {"2 3", Format("%1:d %d", {1, 2, 3})},
      {"0042", Format("%.4d", {42})},
      {"3.14", Format("%.2f", {3.14159})},
      {"1 234 567.50", Format("%.2n", {1234567.5})},
      {"   ab", Format("%*s", {5, "ab"})},
      {"Normal=0,Minimized=1,Maximized=2", Format("Normal=%d,Minimized=%d,Maximized=%d", {0, 1, 2})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// Each fault throws rather than printing part of the text.
TEST(Format, MalformedFormatsRaise) {
  EXPECT_THROW(Format("%d", {}), EConvertError);          // missing argument
  EXPECT_THROW(Format("%s", {5}), EConvertError);         // wrong type
  EXPECT_THROW(Format("%d", {"x"}), EConvertError);
  EXPECT_THROW(Format("abc %", {1}), EConvertError);      // incomplete directive
  EXPECT_THROW(Format("%q", {1}), EConvertError);         // unknown type
  EXPECT_THROW(Format("%5:d", {1}), EConvertError);       // index out of range
  EXPECT_THROW(Format("%.f", {1.0}), EConvertError);      // precision without digits
  EXPECT_THROW(Format("%99999999d", {1}), EConvertError); // absurd width
}

// Position i of bases holds the lower-case base letter of letters[i]. The ASSERT stops indexing
// past the shorter string. "ß" folds to a single "s".
TEST(TextFolding, EveryLetterWithADiacriticFoldsToItsBaseLetterInLowerCase) {
  // Every letter of the code page with a diacritic, and what search sees.
  const std::string letters = Utf8ToCp1250(
      "ŠŚŤŽŹšśťžźŁłĄąŞşĽľŻżŔŕÁáÂâĂăÄäĹĺĆćÇçČčÉéĘęËëĚěÍíÎîĎďĐđŃńŇňÓóÔôŐőÖöŘřŮůÚúŰűÜüÝýŢţß");
  const std::string bases = "sstzzsstzzllaassllzzrraaaaaaaallccccccee" "eeeeeeiiiiddddnnnnoooooooorruuuuuuuuyytts";
  ASSERT_EQ(letters.size(), bases.size());
  for (size_t i = 0; i < letters.size(); ++i)
    EXPECT_EQ(FoldChar(letters[i]), bases[i]) << Cp1250ToUtf8(letters.substr(i, 1));
  // Every other byte of the upper half stays itself (signs, quotes, dashes, µ).
  for (int c = 0x80; c < 0x100; ++c) {
    const char byte = static_cast<char>(c);
    if (letters.find(byte) == std::string::npos) {
      EXPECT_EQ(FoldChar(byte), byte) << std::hex << c;
    }
  }
  // Folding also lowers ASCII and keeps digits, punctuation, the dash and "×".
  EXPECT_EQ(FoldForSearch(Utf8ToCp1250("Řešení ÚKOLU č. 12: Łódź, Straße – x×y")),
            Utf8ToCp1250("reseni ukolu c. 12: lodz, strase – x×y"));
  EXPECT_EQ(FoldForSearch(""), "");
}

// '/' lies just below '0', ':' just above '9' and 'g' just above 'f', so each gives -1.
TEST(TextHelpers, TrimAndHex) {
  EXPECT_EQ(Trim("  a b \r\n"), "a b");
  EXPECT_EQ(TrimRight(" a \t"), " a");
  EXPECT_EQ(HexUpper(std::string("\x00\xAB\x7f", 3)), "00AB7F");
  const std::pair<char, int> digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15},
                                         {'g', -1}, {'/', -1}, {':', -1}, {'\xC1', -1}};
  for (auto [c, value] : digits) EXPECT_EQ(HexDigitValue(c), value) << c;
}

// The scan resumes after each inserted replacement, so "%1%1" is not rescanned. Matches do not
// overlap: "aaa" gives "ba". An empty pattern leaves the text as it is.
TEST(TextHelpers, ReplaceAllReplacesEveryOccurrenceOnce) {
  struct TCase {
    const char *text, *from, *to, *expected;
  };
  const TCase cases[] = {
      {"http://h/%1/x?d=%1", "%1", "%s", "http://h/%s/x?d=%s"},
      {"%1%1", "%1", "x%1", "x%1x%1"},  // the replacement is not searched again
      {"aaa", "aa", "b", "ba"},
      {"abc", "", "x", "abc"},
      {"", "a", "b", ""},
      {"a;b;", ";", "\r\n", "a\r\nb\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceAll(c.text, c.from, c.to), c.expected) << c.text;
}

// Empty text gives no items; otherwise n separators give n + 1 items, so "," gives two empty
// items.
TEST(TextHelpers, SplitListKeepsEmptyItemsButNotAnEmptyText) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(SplitList(""), V{});
  EXPECT_EQ(SplitList("a"), V{"a"});
  EXPECT_EQ(SplitList("a,b,,c"), (V{"a", "b", "", "c"}));
  EXPECT_EQ(SplitList("a,"), (V{"a", ""}));
  EXPECT_EQ(SplitList(","), (V{"", ""}));
  EXPECT_EQ(SplitList("a;b", ';'), (V{"a", "b"}));
}

// Each comma item is split at its first "=". HasValue tells "task" apart from an item with an
// empty value. The trailing comma adds an empty fifth pair with no value.
TEST(TextHelpers, SplitPairsAtTheFirstEqualsSign) {
  const auto pairs = SplitPairs("bug=Chyba,task,x=a=b,=v,");
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0].Name, "bug");
  EXPECT_EQ(pairs[0].Value, "Chyba");
  EXPECT_TRUE(pairs[0].HasValue);
  EXPECT_EQ(pairs[1].Name, "task");
  EXPECT_FALSE(pairs[1].HasValue);
  EXPECT_EQ(pairs[2].Name, "x");
  EXPECT_EQ(pairs[2].Value, "a=b");
  EXPECT_EQ(pairs[3].Name, "");
  EXPECT_EQ(pairs[3].Value, "v");
  EXPECT_EQ(pairs[4].Name, "");
  EXPECT_FALSE(pairs[4].HasValue);
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

// Whole items are compared without regard to case, including CP1250 letters. An empty list has no
// items, as with SplitList(""). The separator is a comma unless given, so "a;b" is one item.
TEST(TextHelpers, ListHasItemComparesWholeItemsWithoutCase) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"Status,CATEGORY", "category", true},
      {"Category", "Cat", false},
      {"Cat,egory", "Category", false},
      {"", "", false},  // an empty list has no item, not even an empty one
      {"", "a", false},
      {"a,", "", true},  // a trailing separator leaves an empty last item
      {"a,,b", "", true},
      {"\x8A" "ek", "\x9A" "ek", true},
  };
  for (auto [list, item, expected] : cases) EXPECT_EQ(ListHasItem(list, item), expected) << list << " / " << item;
  EXPECT_TRUE(ListHasItem("a;b", "B", ';'));
  EXPECT_FALSE(ListHasItem("a;b", "B"));
}

// decoded also covers failures: it is what was decoded before the fault.
struct UrlCase {
  std::string_view text;
  TUrlDecoding how;
  TUrlDecodeResult result;
  std::string_view decoded;  // what `out` holds afterwards
};

// The default query decoding turns "+" into a blank and allows NUL. path keeps "+" and refuses an
// encoded NUL. "%%41" fails at once, because the escape after the first "%" is not a hex pair.
TEST(TextHelpers, DecodeUrlTableOfEscapes) {
  const TUrlDecoding query{};
  const TUrlDecoding path{.PlusIsBlank = false, .AllowNul = false};
  using R = TUrlDecodeResult;
  const UrlCase cases[] = {
      {"", query, R::Ok, ""},
      {"a+b%20c", query, R::Ok, "a b c"},
      {"a+b%20c", path, R::Ok, "a+b c"},
      {"%2b%2B", query, R::Ok, "++"},
      {"%4a%4A%ff", query, R::Ok, "JJ\xFF"},
      {"%25zz", query, R::Ok, "%zz"},  // a decoded "%" is not decoded again
      {"%00", query, R::Ok, std::string_view("\0", 1)},
      {"a%00", path, R::EncodedNul, "a"},
      {"%", query, R::BadEscape, ""},
      {"ab%", path, R::BadEscape, "ab"},
      {"ab%4", query, R::BadEscape, "ab"},
      {"%zz", query, R::BadEscape, ""},
      {"%4z", path, R::BadEscape, ""},
      {"%z4", path, R::BadEscape, ""},
      {"%%41", query, R::BadEscape, ""},
      {"x%zz%00", path, R::BadEscape, "x"},  // the first fault decides
      {"%00%zz", path, R::EncodedNul, ""},
  };
  for (const UrlCase& c : cases) {
    // Starting from "stale" shows that DecodeUrl replaces the contents of out rather than
    // appending to them.
    std::string out = "stale";
    EXPECT_EQ(DecodeUrl(c.text, out, c.how), c.result) << c.text;
    EXPECT_EQ(out, c.decoded) << c.text;
  }
}

// UrlDecode is the throwing form. Escapes give raw bytes, so the result is compared with CP1250
// text.
TEST(TextHelpers, UrlDecodeRaisesForAFaultyEscape) {
  EXPECT_EQ(UrlDecode("M%F9j+%fAkoln%EDk%2F1"), Utf8ToCp1250("Můj úkolník/1"));
  EXPECT_EQ(UrlDecode("a+b", {.PlusIsBlank = false}), "a+b");
  for (const char* bad : {"%", "%4", "a%zz", "%G0", "abc%"}) EXPECT_THROW(UrlDecode(bad), EConvertError) << bad;
  EXPECT_THROW(UrlDecode("%00", {.AllowNul = false}), EConvertError);
  // The message must carry the whole faulty input.
  try {
    UrlDecode("doc%zz");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_NE(std::string(e.what()).find("doc%zz"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace pv
