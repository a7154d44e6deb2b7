#include "webui/textformat.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/errors.h"
#include "foundation/text.h"

namespace pv {

using namespace std::string_view_literals;

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the permitted tag ("<b>", "</UL>" ...) at the start of `text`,
// 0 when there is none. Only these ten tags may become markup; the name
// must follow "<" or "</" directly and end at ">" without blanks or
// attributes.
size_t PermittedTagLength(std::string_view text) {
  static constexpr std::array<std::string_view, 5> kNames = {"b", "i", "li", "ol", "ul"};
  if (text.empty() || text[0] != '<') return 0;
  size_t start = (text.size() > 1 && text[1] == '/') ? 2 : 1;
  for (std::string_view name : kNames) {
    if (text.size() < start + name.size() + 1) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = AsciiLower(text[start + i]) == name[i];
    if (same && text[start + name.size()] == '>') return start + name.size() + 1;
  }
  return 0;
}

// Whether a browser would run the URL as script or inline content. Browsers
// drop tabs and line breaks anywhere in a URL and leading control
// characters and blanks, so those are removed before the scheme is read.
bool IsScriptUrl(std::string_view url) {
  std::string seen;
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r') seen += AsciiLower(c);
  size_t start = 0;
  while (start < seen.size() && static_cast<unsigned char>(seen[start]) <= ' ') ++start;
  const std::string_view rest = std::string_view(seen).substr(start);
  for (std::string_view scheme : {"javascript:", "data:", "vbscript:"})
    if (rest.substr(0, scheme.size()) == scheme) return true;
  return false;
}

// Lines of a text; CR LF, CR and LF end a line, and a line break at the
// very end starts no further line.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    lines.emplace_back(text.substr(start, end - start));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

// List depth of one line and its text as a list item; depth 0 = no item.
int ListItem(const std::string& line, std::string& item) {
  size_t pos = 0;
  if (line[0] == '*') {
    while (pos < line.size() && line[pos] == '*') ++pos;
  } else {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size() || line[pos] != '-') return 0;
    while (pos < line.size() && line[pos] == '-') ++pos;
  }
  item = "<li>" + Trim(std::string_view(line).substr(pos));
  return static_cast<int>(std::min<size_t>(pos, 1u << 30));
}

std::string Repeat(std::string_view piece, int count) {
  std::string result;
  result.reserve(piece.size() * static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) result.append(piece);
  return result;
}

// The first byte at or after pos that is one of the five, text.size() when
// none is. Texts are mostly plain: sixteen bytes are tested at a time where
// the processor has the instructions, else eight, and only a block that has
// one is looked at byte by byte.
template <char A, char B, char C, char D, char E>
size_t NextOfFive(std::string_view text, size_t pos) {
#if defined(__SSE2__)
  const __m128i a = _mm_set1_epi8(A), b = _mm_set1_epi8(B), c = _mm_set1_epi8(C), d = _mm_set1_epi8(D),
                e = _mm_set1_epi8(E);
  while (pos + 16 <= text.size()) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, a), _mm_cmpeq_epi8(chunk, b)),
                                                  _mm_or_si128(_mm_cmpeq_epi8(chunk, c), _mm_cmpeq_epi8(chunk, d))),
                                     _mm_cmpeq_epi8(chunk, e));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return pos + static_cast<size_t>(__builtin_ctz(mask));
    pos += 16;
  }
#endif
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto has = [](uint64_t word, char c) {
    const uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
    return (x - kOnes) & ~x & kHigh;  // non-zero when some byte of x is zero
  };
  while (pos + 8 <= text.size()) {
    uint64_t word;
    std::memcpy(&word, text.data() + pos, 8);
    if (has(word, A) | has(word, B) | has(word, C) | has(word, D) | has(word, E)) break;
    pos += 8;
  }
  while (pos < text.size()) {
    const char x = text[pos];
    if (x == A || x == B || x == C || x == D || x == E) break;
    ++pos;
  }
  return pos;
}

// The first byte at or after pos that TextToHtml looks at: line breaks
// and the three markup characters.
size_t NextToEscape(std::string_view text, size_t pos) { return NextOfFive<'\n', '\r', '&', '<', '>'>(text, pos); }

constexpr std::string_view kHttp = "http://";
constexpr std::string_view kTodo = "todo:";

// Where the next "http://" (or, with todo, "todo:") begins at or after pos;
// npos when none does. Both have their colon as fifth byte, and colons are
// rare in notes: the search goes from colon to colon.
size_t NextReference(std::string_view text, size_t pos, bool todo) {
  constexpr size_t kColon = 4;
  for (size_t colon = text.find(':', pos + kColon); colon != std::string_view::npos;
       colon = text.find(':', colon + 1)) {
    const std::string_view from = text.substr(colon - kColon);
    if (from.starts_with(kHttp) || (todo && from.starts_with(kTodo))) return colon - kColon;
  }
  return std::string_view::npos;
}

bool StartsReference(std::string_view text, size_t pos) {
  if (pos == 0) return true;
  const char before = text[pos - 1];
  return before == '\n' || before == '\r' || before == ' ' || before == '>';
}

// A reference ends before a line break, a blank or a double quote, and
// before any markup: the escaped text has "<" only where the converter
// wrote a line break or a permitted tag, and those never belong to a link.
size_t ReferenceEnd(std::string_view text, size_t pos) { return NextOfFive<'\r', '\n', ' ', '"', '<'>(text, pos); }

}  // namespace

std::string FormatLists(std::string_view text) {
  if (text.find_first_of("*-") == std::string_view::npos) return std::string(text);
  std::string result;
  int depth = 0;
  bool first = true;
  for (std::string& line : SplitLines(text)) {
    int level = 0;
    if (!line.empty()) {
      std::string item;
      level = ListItem(line, item);
      if (level > 0) line = std::move(item);
    }
    if (!first) result += "\r\n";
    first = false;
    result += level > depth ? Repeat("<ul>", level - depth) : Repeat("</ul>", depth - level);
    result += line;
    depth = level;
  }
  return TrimRight(result);
}

std::string TextToHtml(std::string_view text, bool asSource, bool rich, const TTodoLinkResolver& resolver) {
  std::string html;
  html.reserve(text.size() + text.size() / 8);
  AppendTextToHtml(html, text, asSource, rich, resolver);
  return html;
}

// Appending never reserves: out is usually a page of megabytes, and
// reserving a little more each time would copy it for every piece.
void AppendTextToHtml(std::string& out, std::string_view text, bool asSource, bool rich,
                      const TTodoLinkResolver& resolver) {
  std::string source;
  if (rich && !asSource) {
    source = FormatLists(text);
    text = source;
  }
  const size_t start = out.size();
  // Runs of ordinary bytes are copied whole; only line breaks and the
  // three markup characters need a look.
  size_t i = 0;
  while (i < text.size()) {
    const size_t run = NextToEscape(text, i);
    out.append(text, i, run - i);
    if (run == text.size()) break;
    i = run;
    switch (text[i]) {
      case '\n': out.append(asSource ? "\r\n"sv : "<br>"sv); break;
      case '\r': break;
      case '&': out.append("&amp;"sv); break;
      case '>': out.append("&gt;"sv); break;
      default: {  // '<'
        const size_t tag = rich ? PermittedTagLength(text.substr(i)) : 0;
        if (tag == 0) {
          out.append("&lt;"sv);
        } else {
          for (size_t t = 0; t < tag; ++t) out += AsciiLower(text[i + t]);
          i += tag - 1;
        }
      }
    }
    ++i;
  }
  if (!rich) return;
  const std::string_view html = std::string_view(out).substr(start);
  if (NextReference(html, 0, static_cast<bool>(resolver)) == std::string_view::npos) return;
  // The escaped text is taken out and linked back in; the buffer it goes
  // to is kept, as a list of thousands of texts with links would ask for
  // memory for each.
  // (A resolver that converts text itself finds the kept buffer lent out
  // and uses one of its own.)
  thread_local std::string kept;
  std::string escaped;
  escaped.swap(kept);
  escaped.assign(html);
  out.resize(start);
  AppendLinkifiedText(out, escaped, resolver);
  escaped.swap(kept);
}

std::string LinkifyText(std::string_view text, const TTodoLinkResolver& resolver) {
  std::string result;
  // A link doubles its reference and adds some 30 bytes of markup.
  result.reserve(text.size() * 2 + 64);
  AppendLinkifiedText(result, text, resolver);
  return result;
}

void AppendLinkifiedText(std::string& result, std::string_view text, const TTodoLinkResolver& resolver) {
  constexpr size_t npos = std::string_view::npos;
  // The text up to the next reference is copied as it is.
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t candidate = NextReference(text, pos, static_cast<bool>(resolver));
    if (candidate == npos) {
      result.append(text, pos);
      break;
    }
    result.append(text, pos, candidate - pos);
    pos = candidate;
    if (StartsReference(text, pos)) {
      const size_t end = ReferenceEnd(text, pos);
      const std::string_view reference = text.substr(pos, end - pos);
      if (text.substr(pos).starts_with(kHttp)) {
        result.append("<a href=\"").append(reference).append("\" target=_new>").append(reference).append("</a>");
        pos = end;
        continue;
      }
      const std::string url = resolver(std::string(reference.substr(kTodo.size())));
      // A note must never produce a link that runs script: such a
      // reference stays plain text.
      if (!IsScriptUrl(url) && url.find('"') == std::string::npos) {
        result.append("<a href=\"").append(url).append("\">").append(reference).append("</a>");
        pos = end;
        continue;
      }
    }
    result += text[pos];
    ++pos;
  }
}

std::string Summary(std::string_view text, bool hasMore, const TTodoLinkResolver& resolver) {
  std::string html;
  AppendSummary(html, text, hasMore, resolver);
  return html;
}

void AppendSummary(std::string& out, std::string_view text, bool hasMore, const TTodoLinkResolver& resolver) {
  // Trimmed as Trim does it, without a copy.
  const std::string_view trimmed = TrimView(text);
  size_t lineEnd = trimmed.find("\r\n");
  const bool cut = lineEnd != std::string_view::npos || hasMore;
  if (lineEnd == std::string_view::npos) lineEnd = trimmed.size();
  const std::string_view line = trimmed.substr(0, lineEnd);
  size_t dots = 0;
  if (cut) {
    const size_t lastNonDot = line.find_last_not_of('.');
    const size_t present = lastNonDot == std::string_view::npos ? line.size() : line.size() - lastNonDot - 1;
    dots = present >= 3 ? 0 : 3 - present;
  }
  AppendTextToHtml(out, line, true, true, resolver);
  out.append(dots, '.');
}

std::string TodoLinkUrl(std::string_view linkPrefix, std::string_view reference) {
  std::string document;
  std::string_view number = reference;
  const size_t slash = reference.find('/');
  if (slash != std::string_view::npos) {
    document = UrlEncode(reference.substr(0, slash));
    number = reference.substr(slash + 1);
  }
  std::string url(linkPrefix);
  if (document.empty())
    url += std::string(number) + "/index.htm";
  else if (!number.empty())
    url += "../../" + document + "/todo/" + std::string(number) + "/index.htm";
  else
    url += "../../" + document + "/todo/index.htm";
  return url;
}

}  // namespace pv
