// Note text formatting: task texts and notes are plain text typed into text
// areas. Before they reach a page they pass through TextToHtml, which makes
// them safe HTML and adds a small markup language: line breaks, bulleted
// lists from "*" and "-" line prefixes, ten permitted tags (b, i, li, ol,
// ul, opening and closing), web links for "http://" references and task
// links for "todo:" references.
//
// This converter decides what a note can inject into a page: only the ten
// tags and the anchors it builds itself ever become markup.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "foundation/escape.h"

namespace pv {

// Turns the text after "todo:" into the URL of the task link. An empty
// resolver leaves "todo:" references as plain text.
using TTodoLinkResolver = std::function<std::string(const std::string& reference)>;

// asSource: line feeds become CR LF (as inside a text area) instead of
//           "<br>", and no list conversion happens.
// rich:     list conversion (unless asSource), permitted tags and links.
std::string TextToHtml(std::string_view text, bool asSource, bool rich,
                       const TTodoLinkResolver& resolver = {});
// The same appended to out (a page being built), without a buffer of its
// own. text must not lie in out.
void AppendTextToHtml(std::string& out, std::string_view text, bool asSource, bool rich,
                      const TTodoLinkResolver& resolver = {});

// Bulleted lists from "*" and "-" line prefixes ("<ul>", "<li>", "</ul>").
// A text without any "*" or "-" is returned unchanged.
std::string FormatLists(std::string_view text);

// Wraps "http://" references (and "todo:" references when a resolver is
// given) of an already escaped text in anchors.
std::string LinkifyText(std::string_view text, const TTodoLinkResolver& resolver = {});
void AppendLinkifiedText(std::string& out, std::string_view text, const TTodoLinkResolver& resolver = {});

// The one-line text of the list pages: the first line of the text,
// followed by dots up to three when the text goes on (hasMore, or more
// lines), converted with asSource and rich.
std::string Summary(std::string_view text, bool hasMore, const TTodoLinkResolver& resolver = {});
void AppendSummary(std::string& out, std::string_view text, bool hasMore, const TTodoLinkResolver& resolver = {});

// The URL of a "todo:" reference relative to a page whose links start with
// linkPrefix: "12" -> prefix + "12/index.htm", "doc/12" -> prefix +
// "../../doc/todo/12/index.htm", "doc/" -> prefix + "../../doc/todo/index.htm".
std::string TodoLinkUrl(std::string_view linkPrefix, std::string_view reference);

// HtmlEscape, AttrEscape and UrlEncode are in foundation/escape.h.

}  // namespace pv
