// Checks what markup a converted note text may carry: the ten permitted
// tags, line breaks, and the anchors the converter builds itself, with
// quoted URLs that carry no quote and no script scheme. Shared by the gtest
// fuzz test and the libFuzzer target.
#pragma once

#include <string>
#include <string_view>

namespace pv::markup_check {

inline std::string Lower(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

// What a browser would take for the URL's scheme, lower-cased, after
// dropping tabs, line breaks and leading control characters and blanks.
inline bool IsScriptScheme(std::string_view url) {
  std::string seen;
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r') seen += c;
  size_t start = 0;
  while (start < seen.size() && static_cast<unsigned char>(seen[start]) <= ' ') ++start;
  const std::string rest = Lower(std::string_view(seen).substr(start));
  for (std::string_view scheme : {"javascript:", "data:", "vbscript:"})
    if (rest.compare(0, scheme.size(), scheme) == 0) return true;
  return false;
}

// An anchor the converter makes: <a href="URL" target=_new> (web link) or
// <a href="URL"> (task link). Returns its length, 0 when it is not one.
inline size_t AnchorLength(std::string_view html, size_t pos, std::string& problem) {
  static constexpr std::string_view kOpen = "<a href=\"";
  if (html.compare(pos, kOpen.size(), kOpen) != 0) return 0;
  const size_t urlStart = pos + kOpen.size();
  const size_t quote = html.find('"', urlStart);
  if (quote == std::string_view::npos) {
    problem = "unterminated href";
    return 0;
  }
  const std::string_view url = html.substr(urlStart, quote - urlStart);
  if (url.find_first_of("<>") != std::string_view::npos) problem = "markup inside an href";
  if (IsScriptScheme(url)) problem = "script URL " + std::string(url);
  const std::string_view rest = html.substr(quote);
  if (rest.substr(0, 2) == "\">") return quote + 2 - pos;
  static constexpr std::string_view kWebEnd = "\" target=_new>";
  if (rest.substr(0, kWebEnd.size()) == kWebEnd) {
    if (url.substr(0, 7) != "http://") problem = "web link without http://";
    return quote + kWebEnd.size() - pos;
  }
  problem = "unexpected anchor attributes";
  return 0;
}

// "" when the converted text is acceptable, else what is wrong and where.
inline std::string CheckConverted(std::string_view html) {
  static constexpr std::string_view kTags[] = {"<b>",  "</b>",  "<i>",  "</i>",  "<li>", "</li>",
                                               "<ol>", "</ol>", "<ul>", "</ul>", "<br>"};
  bool inAnchor = false;
  for (size_t pos = 0; pos < html.size();) {
    const char c = html[pos];
    if (c == '>') return "stray '>' at " + std::to_string(pos);
    if (c == '&' && html.compare(pos, 5, "&amp;") != 0 && html.compare(pos, 4, "&lt;") != 0 &&
        html.compare(pos, 4, "&gt;") != 0)
      return "bare '&' at " + std::to_string(pos);
    if (c != '<') {
      ++pos;
      continue;
    }
    size_t length = 0;
    for (std::string_view tag : kTags)
      if (html.compare(pos, tag.size(), tag) == 0) length = tag.size();
    if (length == 0 && html.compare(pos, 4, "</a>") == 0) {
      if (!inAnchor) return "</a> without anchor at " + std::to_string(pos);
      inAnchor = false;
      length = 4;
    }
    if (length == 0) {
      std::string problem;
      length = AnchorLength(html, pos, problem);
      if (!problem.empty()) return problem + " at " + std::to_string(pos);
      if (length != 0) {
        if (inAnchor) return "nested anchor at " + std::to_string(pos);
        inAnchor = true;
      }
    }
    if (length == 0) return "foreign markup at " + std::to_string(pos) + ": " + std::string(html.substr(pos, 20));
    pos += length;
  }
  if (inAnchor) return "anchor not closed";
  return {};
}

}  // namespace pv::markup_check
