// Text helpers for the system's 8-bit text: code page 1250 bytes in a
// std::string. Conversion to UTF-8 happens only at the edges (file names,
// Qt, databases); comparison and case mapping know the Czech letters.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pv {

// CP1250 -> UTF-8. Bytes without a character in the code page (0x81, 0x83,
// 0x88, 0x90, 0x98) become U+FFFD.
std::string Cp1250ToUtf8(std::string_view text);
// UTF-8 -> CP1250. Characters the code page lacks, and malformed UTF-8,
// become `replacement`.
std::string Utf8ToCp1250(std::string_view text, char replacement = '?');
// Whether the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view text);
// A text that came in a URL, as CP1250. A form on the pages (code page
// 1250) sends CP1250 bytes; what is typed into a browser's address bar
// arrives as UTF-8. The bytes are read as UTF-8 when they are well-formed
// UTF-8 with at least one character beyond ASCII and the code page has
// every character; otherwise they are taken as CP1250 already. (CP1250
// text that happens to be well-formed UTF-8 needs pairs like "Ä›", which
// no one types.)
std::string TextFromUrl(std::string_view bytes);
// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);
// Decodes the UTF-8 sequence at text[pos] and moves pos past it; false (pos
// unchanged) for a malformed, overlong or surrogate sequence.
bool NextUtf8(std::string_view text, size_t& pos, char32_t& codePoint);
// The CP1250 byte of a code point, -1 when the code page lacks it.
int UnicodeToCp1250(char32_t codePoint);
// Unicode code point of one CP1250 byte (0xFFFD where the code page has none).
char32_t Cp1250ToUnicode(unsigned char c);

// Case mapping over the whole code page (Š/š, Č/č, Ř/ř, Ž/ž ...).
char UpperChar(char c);
char LowerChar(char c);
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
// The text as search compares it: every letter in lower case and without
// its diacritics ("Řešení" -> "reseni", "Łódź" -> "lodz"), one byte for one
// ("ß" -> "s"), so that a position in the folded text is the same position
// in the text. Every other byte stays as it is.
char FoldChar(char c);
std::string FoldForSearch(std::string_view text);

// Case-insensitive comparison: <0, 0, >0 comparing the upper-cased bytes.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
// Case-sensitive ordinal comparison: -1, 0 or 1.
int CompareStr(std::string_view a, std::string_view b);

// Numbers <-> text. StrToInt accepts an optional sign and decimal digits, or
// "$"/"0x"/"0X" followed by hexadecimal digits; anything else (including
// surrounding blanks and overflow of 32 bits) raises EConvertError.
int32_t StrToInt(std::string_view text);
int32_t StrToIntDef(std::string_view text, int32_t def);
bool TryStrToInt(std::string_view text, int32_t& value);
std::string IntToStr(int64_t value);

// One argument of Format.
class FormatArg {
 public:
  FormatArg(int v) : value_(static_cast<int64_t>(v)) {}
  FormatArg(unsigned v) : value_(static_cast<int64_t>(v)) {}
  FormatArg(long v) : value_(static_cast<int64_t>(v)) {}
  FormatArg(long long v) : value_(static_cast<int64_t>(v)) {}
  FormatArg(unsigned long v) : value_(static_cast<int64_t>(v)) {}
  FormatArg(double v) : value_(v) {}
  FormatArg(const char* v) : value_(std::string_view(v)) {}
  FormatArg(std::string_view v) : value_(v) {}
  FormatArg(const std::string& v) : value_(std::string_view(v)) {}
  const std::variant<int64_t, double, std::string_view>& value() const { return value_; }

 private:
  std::variant<int64_t, double, std::string_view> value_;
};

// Formats `format` with the directives
//   "%" [index ":"] ["-"] [width] ["." precision] type
// where type is d (decimal), u (unsigned), x (hexadecimal, upper case),
// s (text), f, e, g, n (floating point, "." separator), and "%%" gives "%".
// A width or precision may be "*" (taken from the next argument). A
// directive without an index takes the argument after the previous one.
// A malformed format, a missing argument or a type that does not fit the
// argument raises EConvertError naming the format.
std::string Format(std::string_view format, std::initializer_list<FormatArg> args);

// Whitespace trimming (bytes <= ' ' as the system's settings code does).
std::string Trim(std::string_view text);
std::string TrimRight(std::string_view text);
// Trim without a copy: the part of text that Trim keeps.
std::string_view TrimView(std::string_view text);

// `text` with every `from` replaced by `to`, left to right; what was put in
// is not searched again ("%1%1" with "%1" -> "x%1" gives "x%1x%1").
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// Hexadecimal digits, upper case, two per byte.
std::string HexUpper(std::string_view bytes);
// The value of one hexadecimal digit (either case), -1 for any other byte.
int HexDigitValue(char c);

// ---- Lists ----
// The system keeps small lists in one line of text: enumerations
// ("bug,task=3"), display texts ("bug=Chyba,task=Úkol"), user lists
// ("jan=<hash>,eva=<hash>"), names of visible fields. The helpers below are
// the only place that reads them, so every list treats empty items, a
// missing "=" and a trailing separator the same way.

// The items of a separated list in their order: "a,b,,c" gives "a", "b", "",
// "c"; "a," gives "a", ""; an empty text gives no item. The views point into
// `text`.
std::vector<std::string_view> SplitList(std::string_view text, char separator = ',');

// One "name=value" item, split at its first "=".
struct TNameValue {
  std::string_view Name;
  std::string_view Value;  // "" when there is no "="
  bool HasValue = false;   // whether the item has a "="
};
TNameValue SplitNameValue(std::string_view item, char separator = '=');
// The "name=value" items of a comma list: SplitList, then SplitNameValue on
// each item. The views point into `text`.
std::vector<TNameValue> SplitPairs(std::string_view text);
// Whether one of the items of a separated list is `item`, ignoring case. An
// empty list has no item, not even an empty one.
bool ListHasItem(std::string_view list, std::string_view item, char separator = ',');

// ---- URLs ----
// Percent escapes as browsers send them in paths, queries and form values.
// Decoding has two variants: in a query or a form value "+" is a blank, in a
// path it stays "+"; and a path may refuse "%00", which no file name holds.
struct TUrlDecoding {
  bool PlusIsBlank = true;
  bool AllowNul = true;
};
enum class TUrlDecodeResult { Ok, BadEscape, EncodedNul };
// Decodes `text` into `out`: "%XX" (hexadecimal digits of either case) is one
// byte. Stops at the first "%" that is not followed by two hexadecimal digits
// (BadEscape) or, unless AllowNul, at "%00" (EncodedNul); `out` then holds
// what came before it. The caller decides what a failure means.
TUrlDecodeResult DecodeUrl(std::string_view text, std::string& out, TUrlDecoding how = {});
// The decoded text; a failure raises EConvertError naming the text.
std::string UrlDecode(std::string_view text, TUrlDecoding how = {});

}  // namespace pv
