/*
 * Escapes text for HTML, XML and URLs. AppendHtmlEscape skips ahead to the first byte that needs
 * an entity and copies the runs between entities in one append each. AppendXmlEscape handles ASCII
 * bytes one by one, while longer UTF-8 sequences are checked with NextUtf8 and copied as they
 * stand. UrlEncode writes percent escapes from kHex.
 */
#include "foundation/escape.h"

#include <array>

#include "foundation/text.h"

namespace pv {

using namespace std::string_view_literals;

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The bytes HtmlEscape replaces.
constexpr std::array<bool, 256> kEscapedInHtml = [] {
  // The table is built at compile time, so testing a byte costs one lookup.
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
  // Nothing to escape: the text is appended in one piece.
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
    // For "a<b", first is 1: "a" goes in, then "&lt;", done becomes 2, and the final append adds
    // "b".
    out.append(text, done, i - done).append(entity);
    done = i + 1;
  }
  out.append(text, done);
}

std::string AttrEscape(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    // Each character other than the double quote goes through HtmlEscape on its own.
    if (c == '"')
      result += "&quot;";
    else
      result += HtmlEscape(std::string_view(&c, 1));
  }
  return result;
}

std::string XmlEscape(std::string_view utf8) {
  std::string result;
  result.reserve(utf8.size());
  AppendXmlEscape(result, utf8);
  return result;
}

void AppendXmlEscape(std::string& out, std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80) {
      ++i;
      switch (byte) {
        case '&': out += "&amp;"sv; break;
        case '<': out += "&lt;"sv; break;
        case '>': out += "&gt;"sv; break;
        case '"': out += "&quot;"sv; break;
        case '\'': out += "&apos;"sv; break;
        // The carriage return is written as a reference, since a parser would turn a literal one
        // into a line feed.
        case '\r': out += "&#13;"sv; break;
        default:
          // Control characters other than tab and line feed are dropped without any replacement.
          if (byte >= 0x20 || byte == '\t' || byte == '\n') out += static_cast<char>(byte);
      }
      continue;
    }
    const size_t start = i;
    char32_t codePoint = 0;
    // Malformed input becomes U+FFFD, and the scan moves on by one byte.
    if (!NextUtf8(utf8, i, codePoint)) {
      AppendUtf8(out, 0xFFFD);
      ++i;
    } else if (codePoint != 0xFFFE && codePoint != 0xFFFF) {
      // A valid sequence is copied byte for byte from where it began, unless it encodes U+FFFE or
      // U+FFFF, which are dropped.
      out.append(utf8, start, i - start);
    }
  }
}

std::string UrlEncode(std::string_view text) {
  static constexpr std::string_view kKept = "@!$'()*-._";
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    // For example, "a b/" becomes "a+b%2F".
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
