// Escaping of data values written into HTML (pages, the web server's own
// status pages) and of names written into URLs.
#pragma once

#include <string>
#include <string_view>

namespace pv {

// Escaping of data values written into a page: "&", "<", ">" as entities.
std::string HtmlEscape(std::string_view text);
void AppendHtmlEscape(std::string& out, std::string_view text);
// The same for a double-quoted attribute value; the double quote becomes
// "&quot;" as well.
std::string AttrEscape(std::string_view text);
// Document names in links: ASCII letters and digits, "@" and !$'()*-._ stay,
// a blank becomes "+", every other byte "%XX" (upper-case hexadecimal).
std::string UrlEncode(std::string_view text);
// The reverse is UrlDecode (foundation/text.h).

}  // namespace pv
