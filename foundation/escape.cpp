#include "foundation/escape.h"

#include <array>

namespace pv {

using namespace std::string_view_literals;

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The bytes HtmlEscape replaces.
constexpr std::array<bool, 256> kEscapedInHtml = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {'&', '<', '>'}) table[c] = true;
  return table;
}();

}  // namespace

std::string HtmlEscape(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  AppendHtmlEscape(result, text);
  return result;
}

void AppendHtmlEscape(std::string& out, std::string_view text) {
  // Most values have nothing to escape and go in whole.
  size_t first = 0;
  while (first < text.size() && !kEscapedInHtml[static_cast<unsigned char>(text[first])]) ++first;
  if (first == text.size()) {
    out.append(text);
    return;
  }
  size_t done = 0;  // bytes of text already in out
  for (size_t i = first; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&': entity = "&amp;"sv; break;
      case '<': entity = "&lt;"sv; break;
      case '>': entity = "&gt;"sv; break;
      default: continue;
    }
    out.append(text, done, i - done).append(entity);
    done = i + 1;
  }
  out.append(text, done);
}

std::string AttrEscape(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c == '"')
      result += "&quot;";
    else
      result += HtmlEscape(std::string_view(&c, 1));
  }
  return result;
}

std::string UrlEncode(std::string_view text) {
  static constexpr std::string_view kKept = "@!$'()*-._";
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (IsAsciiAlpha(c) || IsAsciiDigit(c) || kKept.find(c) != std::string_view::npos) {
      result += c;
    } else if (c == ' ') {
      result += '+';
    } else {
      const auto byte = static_cast<unsigned char>(c);
      result += '%';
      result += kHex[byte >> 4];
      result += kHex[byte & 15];
    }
  }
  return result;
}

}  // namespace pv
