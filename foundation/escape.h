// Escaping of data values written into HTML (pages, the web server's own
// status pages) and XML (the change feed), and of names written into URLs.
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
// Escaping of UTF-8 text written into an XML 1.0 document, as element
// content or a quoted attribute value: "&", "<", ">", '"' and "'" as
// entities, a carriage return as "&#13;" (a parser would turn a literal one
// into a line feed). Characters XML 1.0 forbids are dropped: the control
// characters other than tab, line feed and carriage return, U+FFFE and
// U+FFFF. Malformed UTF-8 becomes U+FFFD. (In an attribute a parser reads a
// literal tab or line feed as a blank.)
std::string XmlEscape(std::string_view utf8);
void AppendXmlEscape(std::string& out, std::string_view utf8);
// Document names in links: ASCII letters and digits, "@" and !$'()*-._ stay,
// a blank becomes "+", every other byte "%XX" (upper-case hexadecimal).
std::string UrlEncode(std::string_view text);
// The reverse is UrlDecode (foundation/text.h).

}  // namespace pv
