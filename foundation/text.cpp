/*
 * Converts between code page 1250 bytes and UTF-8, maps case and diacritics for comparison and
 * search, parses numbers, splits lists, decodes URL escapes and builds text from Format
 * directives. Lookup tables are built on first use through function-local statics, so each is made
 * once even under concurrent first calls. The code-page routines share kHighHalf: byte to code
 * point indexes it directly, and code point to byte goes through a map built from it, with 0xFFFD
 * marking bytes that have no character. Format walks its string once in a Formatter object that
 * holds the position, the next argument index and the output.
 */
#include "foundation/text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/errors.h"

namespace pv {
namespace {

// Unicode code points of the bytes 0x80..0xFF of code page 1250.
constexpr char16_t kHighHalf[128] = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021, 0xFFFD, 0x2030, 0x0160, 0x2039,
    0x015A, 0x0164, 0x017D, 0x0179, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141,
    0x00A4, 0x0104, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB,
    0x013D, 0x02DD, 0x013E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3,
    0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB,
    0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9};

// Upper-case byte -> lower-case byte pairs above 0x7F (the rest of 0xC0..0xDE
// maps to 0xE0..0xFE, except the multiplication sign 0xD7).
constexpr unsigned char kCasePairs[][2] = {{0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D}, {0x8E, 0x9E},
                                           {0x8F, 0x9F}, {0xA3, 0xB3}, {0xA5, 0xB9}, {0xAA, 0xBA},
                                           {0xAF, 0xBF}, {0xBC, 0xBE}};

// Two 256-entry tables map each byte to its upper-case and lower-case byte, and bytes without a
// case map to themselves. Pairs come from ASCII letters, from the 0xC0..0xDE block (skipping 0xD7)
// and from kCasePairs, so upper[0xE8] is 0xC8 and lower[0x8A] is 0x9A.
struct CaseTables {
  std::array<unsigned char, 256> upper{}, lower{};
  CaseTables() {
    for (int i = 0; i < 256; ++i) upper[i] = lower[i] = static_cast<unsigned char>(i);
    auto pair = [this](int up, int low) {
      upper[low] = static_cast<unsigned char>(up);
      lower[up] = static_cast<unsigned char>(low);
    };
    for (int c = 'A'; c <= 'Z'; ++c) pair(c, c + 32);
    for (int c = 0xC0; c <= 0xDE; ++c)
      if (c != 0xD7) pair(c, c + 32);
    for (auto& p : kCasePairs) pair(p[0], p[1]);
  }
};

const CaseTables& Cases() {
  static const CaseTables tables;
  return tables;
}

// The base letter of each lower-case letter with a diacritic, by its
// code page 1250 byte; upper-case letters are lowered first.
constexpr std::pair<unsigned char, char> kBaseLetters[] = {
    {0x9A, 's'}, {0x9C, 's'}, {0x9D, 't'}, {0x9E, 'z'}, {0x9F, 'z'}, {0xB3, 'l'}, {0xB9, 'a'}, {0xBA, 's'},
    {0xBE, 'l'}, {0xBF, 'z'}, {0xDF, 's'}, {0xE0, 'r'}, {0xE1, 'a'}, {0xE2, 'a'}, {0xE3, 'a'}, {0xE4, 'a'},
    {0xE5, 'l'}, {0xE6, 'c'}, {0xE7, 'c'}, {0xE8, 'c'}, {0xE9, 'e'}, {0xEA, 'e'}, {0xEB, 'e'}, {0xEC, 'e'},
    {0xED, 'i'}, {0xEE, 'i'}, {0xEF, 'd'}, {0xF0, 'd'}, {0xF1, 'n'}, {0xF2, 'n'}, {0xF3, 'o'}, {0xF4, 'o'},
    {0xF5, 'o'}, {0xF6, 'o'}, {0xF8, 'r'}, {0xF9, 'u'}, {0xFA, 'u'}, {0xFB, 'u'}, {0xFC, 'u'}, {0xFD, 'y'},
    {0xFE, 't'}};

// Lowers each byte, then replaces every lowered letter with a diacritic by its base letter. For
// example, 0xC8 becomes 0xE8 and then 'c'. The inner loop rewrites every entry already holding
// that letter, so the upper-case form is covered as well.
const std::array<unsigned char, 256>& FoldTable() {
  static const auto table = [] {
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = Cases().lower[i];
    for (auto [letter, base] : kBaseLetters) {
      for (int i = 0; i < 256; ++i)
        if (t[i] == letter) t[i] = static_cast<unsigned char>(base);
    }
    return t;
  }();
  return table;
}

// Reverses kHighHalf and skips its 0xFFFD entries, so no code point maps to an undefined byte. The
// map is allocated once and never freed, so it is never destroyed while the program runs.
const std::unordered_map<char32_t, unsigned char>& Cp1250ByCodePoint() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<char32_t, unsigned char>;
    for (int i = 0; i < 128; ++i)
      if (kHighHalf[i] != 0xFFFD) (*m)[kHighHalf[i]] = static_cast<unsigned char>(0x80 + i);
    return m;
  }();
  return *map;
}

// Chooses one to four UTF-8 bytes by the code point's range. For example, 0x010D (below 0x800)
// gives 0xC4 0x8D.
void AppendCodePoint(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at text[i]; advances i. Returns 0xFFFFFFFF for a
// malformed sequence (i then moves past one byte).
char32_t DecodeUtf8(std::string_view text, size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  int extra = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07;
  } else {
    ++i;
    return 0xFFFFFFFF;
  }
  // The last continuation byte sits at i + extra and must lie inside text, so a lone 0xC4 at the
  // end is malformed.
  if (i + extra >= text.size()) {
    ++i;
    return 0xFFFFFFFF;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFFFFFF;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (0xC0 0x80 decodes to 0, below the two-byte minimum 0x80), values above
  // 0x10FFFF and UTF-16 surrogates.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFFFFFF;
  }
  i += extra + 1;
  return cp;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t codePoint) { AppendCodePoint(out, codePoint); }

// On a malformed sequence or at the end, pos and codePoint are left untouched, so the caller sees
// where decoding stopped.
bool NextUtf8(std::string_view text, size_t& pos, char32_t& codePoint) {
  if (pos >= text.size()) return false;
  size_t next = pos;
  const char32_t cp = DecodeUtf8(text, next);
  if (cp == 0xFFFFFFFF) return false;
  codePoint = cp;
  pos = next;
  return true;
}

// Gives -1 for any code point the code page lacks, including the 0xFFFFFFFF that marks a malformed
// sequence.
int UnicodeToCp1250(char32_t codePoint) {
  if (codePoint < 0x80) return static_cast<int>(codePoint);
  const auto& map = Cp1250ByCodePoint();
  auto it = map.find(codePoint);
  return it == map.end() ? -1 : it->second;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();)
    if (DecodeUtf8(text, i) == 0xFFFFFFFF) return false;
  return true;
}

char32_t Cp1250ToUnicode(unsigned char c) { return c < 0x80 ? c : kHighHalf[c - 0x80]; }

std::string Cp1250ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) AppendCodePoint(out, Cp1250ToUnicode(static_cast<unsigned char>(c)));
  return out;
}

// Each malformed or unmapped sequence becomes one replacement byte. A malformed one consumes only
// its first byte, so 0xC4 followed by 'a' yields the replacement and then 'a'.
std::string Utf8ToCp1250(std::string_view text, char replacement) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // Runs of ASCII, most of any text, are the same bytes in both.
    size_t ascii = i;
    while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
    out.append(text.data() + i, ascii - i);
    i = ascii;
    if (i == text.size()) break;
    const int byte = UnicodeToCp1250(DecodeUtf8(text, i));  // a malformed sequence has no byte
    out += byte < 0 ? replacement : static_cast<char>(byte);
  }
  return out;
}

// Returns pure ASCII and bytes that are not valid UTF-8 unchanged, and converts valid UTF-8 to the
// code page. Unmapped characters become NUL in the trial conversion, so the NUL counts of output
// and input differ exactly when one was met.
std::string TextFromUrl(std::string_view bytes) {
  const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii || !IsValidUtf8(bytes)) return std::string(bytes);
  std::string text = Utf8ToCp1250(bytes, '\0');
  // A character the code page lacks: the bytes were not meant as UTF-8 of
  // a text of this system, so they stay as they came.
  if (std::count(text.begin(), text.end(), '\0') != std::count(bytes.begin(), bytes.end(), '\0'))
    return std::string(bytes);
  return text;
}

char UpperChar(char c) { return static_cast<char>(Cases().upper[static_cast<unsigned char>(c)]); }
char LowerChar(char c) { return static_cast<char>(Cases().lower[static_cast<unsigned char>(c)]); }

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperChar(c);
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerChar(c);
  return out;
}

char FoldChar(char c) { return static_cast<char>(FoldTable()[static_cast<unsigned char>(c)]); }

std::string FoldForSearch(std::string_view text) {
  const auto& table = FoldTable();  // once, not once a byte
  std::string out(text);
  for (char& c : out) c = static_cast<char>(table[static_cast<unsigned char>(c)]);
  return out;
}

// Compares through the upper table and returns the difference of the first differing upper-cased
// bytes, or else puts the shorter text first. For example, "abc" against "ABD" gives 'C' - 'D' =
// -1.
int CompareText(std::string_view a, std::string_view b) {
  const auto& up = Cases().upper;
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int ca = up[static_cast<unsigned char>(a[i])];
    const int cb = up[static_cast<unsigned char>(b[i])];
    if (ca != cb) return ca - cb;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

// Byte-wise and case-sensitive, with bytes ordered as unsigned char by char_traits, and the result
// reduced to -1, 0 or 1.
int CompareStr(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Takes an optional sign, then decimal digits or hex after "$", "0x" or "0X". Decimal runs from
// -2147483648 to 2147483647, while hex takes any 32-bit pattern: "$FFFFFFFF" is -1 and
// "-$FFFFFFFF" is 1. Blanks, a second sign or trailing characters give false.
bool TryStrToInt(std::string_view text, int32_t& value) {
  if (text.empty()) return false;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    i = 1;
  }
  int base = 10;
  if (text.substr(i).starts_with("$")) {
    base = 16, i += 1;
  } else if (text.substr(i).starts_with("0x") || text.substr(i).starts_with("0X")) {
    base = 16, i += 2;
  }
  if (i >= text.size()) return false;
  uint64_t magnitude = 0;
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(first, last, magnitude, base);
  if (ec != std::errc() || ptr != last) return false;
  // Hexadecimal literals may name the full 32-bit pattern ($FFFFFFFF = -1).
  const uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  if (magnitude > limit) return false;
  int64_t v = base == 16 && magnitude > 0x7FFFFFFF ? static_cast<int32_t>(static_cast<uint32_t>(magnitude))
                                                   : static_cast<int64_t>(magnitude);
  value = static_cast<int32_t>(negative ? -v : v);
  return true;
}

int32_t StrToInt(std::string_view text) {
  int32_t v;
  if (!TryStrToInt(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

int32_t StrToIntDef(std::string_view text, int32_t def) {
  int32_t v;
  return TryStrToInt(text, v) ? v : def;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

// Every byte up to and including the blank counts as white space. Bytes above 0x7F stay, including
// the code page's no-break space 0xA0.
std::string_view TrimView(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

std::string TrimRight(std::string_view text) {
  size_t e = text.size();
  while (e > 0 && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(0, e));
}

// Matches never overlap because the search resumes after each replaced match, so "aaa" with "aa"
// replaced by "b" gives "ba".
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  size_t start = 0;
  for (size_t at; (at = text.find(from, start)) != std::string_view::npos; start = at + from.size())
    out.append(text.substr(start, at - start)).append(to);
  return out.append(text.substr(start));
}

std::string HexUpper(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty text gives no items, but "," gives two empty items and "a," ends with one. The views point
// into text, which must outlive them.
std::vector<std::string_view> SplitList(std::string_view text, char separator) {
  std::vector<std::string_view> items;
  if (text.empty()) return items;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      items.push_back(text.substr(start));
      return items;
    }
    items.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Splits at the first separator only, so "a=b=c" gives name "a" and value "b=c". Without a
// separator, the whole item is the name and the flag is false.
TNameValue SplitNameValue(std::string_view item, char separator) {
  const size_t eq = item.find(separator);
  if (eq == std::string_view::npos) return {item, {}, false};
  return {item.substr(0, eq), item.substr(eq + 1), true};
}

std::vector<TNameValue> SplitPairs(std::string_view text) {
  std::vector<TNameValue> pairs;
  for (std::string_view item : SplitList(text)) pairs.push_back(SplitNameValue(item));
  return pairs;
}

// Items are compared case-insensitively but untrimmed, so " a" does not match "a".
bool ListHasItem(std::string_view list, std::string_view item, char separator) {
  for (std::string_view entry : SplitList(list, separator))
    if (SameText(entry, item)) return true;
  return false;
}

// When a bad result returns, out holds the bytes decoded so far. A "%" needs two hex digits after
// it: "%4" at the end or "%G1" is BadEscape, and "%00" is EncodedNul unless AllowNul is set.
TUrlDecodeResult DecodeUrl(std::string_view text, std::string& out, TUrlDecoding how) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && how.PlusIsBlank) {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else {
      const int hi = i + 2 < text.size() ? HexDigitValue(text[i + 1]) : -1;
      const int lo = hi >= 0 ? HexDigitValue(text[i + 2]) : -1;
      if (lo < 0) return TUrlDecodeResult::BadEscape;
      if (hi == 0 && lo == 0 && !how.AllowNul) return TUrlDecodeResult::EncodedNul;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  return TUrlDecodeResult::Ok;
}

std::string UrlDecode(std::string_view text, TUrlDecoding how) {
  std::string out;
  switch (DecodeUrl(text, out, how)) {
    case TUrlDecodeResult::Ok: return out;
    case TUrlDecodeResult::EncodedNul: throw EConvertError("Encoded zero byte in '" + std::string(text) + "'");
    case TUrlDecodeResult::BadEscape: break;
  }
  throw EConvertError("Invalid URL escape in '" + std::string(text) + "'");
}

// ---- Format ---------------------------------------------------------------

namespace {

// Copies literal text and handles each "%" directive in turn. A directive is "%%", or an optional
// index "n:", then "-" for left alignment, a width, ".precision" and a case-insensitive type
// letter. Width and precision may be "*", which takes an integer argument.
class Formatter {
 public:
  Formatter(std::string_view format, std::initializer_list<FormatArg> args)
      : format_(format), args_(args.begin(), args.end()) {}

  std::string Run() {
    while (pos_ < format_.size()) {
      const size_t pct = format_.find('%', pos_);
      if (pct == std::string_view::npos) {
        out_.append(format_.substr(pos_));
        break;
      }
      out_.append(format_.substr(pos_, pct - pos_));
      pos_ = pct + 1;
      Directive();
    }
    return std::move(out_);
  }

 private:
  [[noreturn]] void Fail(const char* why) const {
    throw EConvertError("Format '" + std::string(format_) + "' invalid or incompatible with argument (" +
                        why + ")");
  }

  char Peek() const { return pos_ < format_.size() ? format_[pos_] : '\0'; }

  // Reads digits or "*"; returns -1 when there are none.
  int Number() {
    if (Peek() == '*') {
      ++pos_;
      return static_cast<int>(IntArg(NextArg()));
    }
    int n = -1;
    while (Peek() >= '0' && Peek() <= '9') {
      n = (n < 0 ? 0 : n * 10) + (Peek() - '0');
      // Caps a written number at 100000, so width or precision cannot overflow int.
      if (n > 100000) Fail("number too large");
      ++pos_;
    }
    return n;
  }

  const FormatArg& NextArg() {
    if (next_ >= args_.size()) Fail("missing argument");
    return args_[next_++];
  }

  // Only the int64_t alternative passes; a double or a text raises.
  int64_t IntArg(const FormatArg& a) const {
    if (auto* v = std::get_if<int64_t>(&a.value())) return *v;
    Fail("integer expected");
  }

  // An index sets n to -2, so the width is read afresh; without one, the first number read is the
  // width. For example, "%1:-8s" takes argument 1, left-aligned in 8 columns, and the next
  // directive uses argument 2.
  void Directive() {
    if (Peek() == '%') {
      out_ += '%';
      ++pos_;
      return;
    }
    int n = Number();
    if (Peek() == ':') {
      if (n < 0) Fail("index expected");
      next_ = static_cast<size_t>(n);
      ++pos_;
      n = -2;  // consumed as index
    }
    bool left = false;
    if (Peek() == '-') {
      left = true;
      ++pos_;
    }
    int width = n >= 0 ? n : Number();
    int precision = -1;
    if (Peek() == '.') {
      ++pos_;
      precision = Number();
      if (precision < 0) Fail("precision expected");
    }
    const char type = LowerChar(Peek());
    if (type == '\0') Fail("directive incomplete");
    ++pos_;
    Pad(Convert(type, precision, NextArg()), width, left);
  }

  // 'u' reinterprets the value as 32-bit unsigned, so -1 prints 4294967295. Precision zero-pads
  // the digits after any minus sign, so "%.4d" of -7 gives "-0007".
  std::string Convert(char type, int precision, const FormatArg& a) const {
    switch (type) {
      case 'd':
      case 'u': {
        int64_t v = IntArg(a);
        if (type == 'u') v = static_cast<uint32_t>(v);
        std::string digits = std::to_string(v < 0 ? -v : v);
        if (precision > static_cast<int>(digits.size()))
          digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
        return v < 0 ? "-" + digits : digits;
      }
      // Prints the low 32 bits in upper-case hex, so -1 gives FFFFFFFF.
      case 'x': {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%llX",
                      static_cast<unsigned long long>(static_cast<uint32_t>(IntArg(a))));
        std::string digits = buf;
        if (precision > static_cast<int>(digits.size()))
          digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
        return digits;
      }
      case 's': {
        auto* s = std::get_if<std::string_view>(&a.value());
        if (!s) Fail("text expected");
        return precision >= 0 ? std::string(s->substr(0, static_cast<size_t>(precision))) : std::string(*s);
      }
      case 'f':
      case 'e':
      case 'g':
      case 'n':
        return Float(type, precision, a);
      default:
        Fail("unknown directive");
    }
  }

  // 'g' and 'e' default to 15 digits. 'f' and 'n' default to 2 decimals, and their precision is
  // capped at 100.
  std::string Float(char type, int precision, const FormatArg& a) const {
    double v;
    if (auto* d = std::get_if<double>(&a.value()))
      v = *d;
    else
      Fail("floating-point value expected");
    char buf[512];
    if (type == 'g') {
      std::snprintf(buf, sizeof buf, "%.*G", precision < 0 ? 15 : precision, v);
    } else if (type == 'e') {
      std::snprintf(buf, sizeof buf, "%.*E", precision < 0 ? 15 : precision, v);
    } else {
      std::snprintf(buf, sizeof buf, "%.*f", precision < 0 ? 2 : std::min(precision, 100), v);
    }
    std::string s = buf;
    // Inserts a blank every three digits leftwards from the decimal point, skipping a leading
    // minus. With default precision, 1234567.5 gives "1 234 567.50".
    if (type == 'n') {  // thousands separated by blanks
      const size_t dot = s.find('.');
      size_t end = dot == std::string::npos ? s.size() : dot;
      const size_t begin = s[0] == '-' ? 1 : 0;
      for (size_t i = end; i > begin + 3; i -= 3) s.insert(i - 3, 1, ' ');
    }
    return s;
  }

  // Pads with blanks up to width, on the right when left is set; a longer result is never cut.
  void Pad(const std::string& s, int width, bool left) {
    const size_t pad = width > static_cast<int>(s.size()) ? static_cast<size_t>(width) - s.size() : 0;
    if (!left) out_.append(pad, ' ');
    out_ += s;
    if (left) out_.append(pad, ' ');
  }

  std::string_view format_;
  std::vector<FormatArg> args_;
  size_t pos_ = 0;
  size_t next_ = 0;
  std::string out_;
};

}  // namespace

// A fresh Formatter serves each call, so Format keeps no state between calls.
std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
  return Formatter(format, args).Run();
}

}  // namespace pv
