// The store's command language, the parts that need no database: keyword
// references in braces, the name rule of assignments and command calls,
// command arguments, and the placing of a caller's arguments into
// statements.
//
// Caller arguments never pass through keyword expansion or statement
// splitting: a script is expanded first, each format directive ("%s",
// "%1:d", ...) is then replaced by an opaque marker, the text is split into
// statements, and only then does each marker receive its argument. Inside an
// SQL literal the argument's quote characters are doubled; outside one it
// must be a plain word or number. So a value holding "{x}", ";", "//", a line
// break or an apostrophe is stored as written and runs nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbframework/propset.h"
#include "foundation/errors.h"
#include "foundation/variant.h"

namespace pv {

// Errors of the database framework ("Unknown keyword {x}", component errors
// ":TSelvoStore error: ...").
class ESelvoError : public Exception {
 public:
  using Exception::Exception;
};

// A component error's text: "<name>:<class> error: <message>".
std::string ComponentMessage(const std::string& name, const char* className, std::string_view message);

// Arguments of a statement: texts or integers. An empty list means "no
// arguments and no format pass".
using TSelvoArgs = std::vector<TVariant>;

// The name rule: first character an ASCII letter, "@" or "_"; then letters,
// digits, "_" and "."; with parensAllowed at most one "(" and one ")" after
// the first character.
bool IsSelvoName(std::string_view text, bool parensAllowed);

// Splits the argument text of a keyword reference at commas outside quotes
// and parentheses; pieces are trimmed, quotes kept, a last empty piece
// dropped.
std::vector<std::string> SplitKeywordArgs(std::string_view text);

// The text of a keyword's value for a reference with that many arguments
// (element 0, or failing that 1, then 2, unformatted, for none; element 1
// formatted for one; element 2 for two). Raises "Unknown keyword {name}"
// when the text is empty, and an empty component error for more than two
// arguments or an empty argument list after splitting.
std::string KeywordText(const TPropSet& keywords, int index, std::string_view name,
                        const std::vector<std::string>& args);

// Expands every reference of text against keywords, innermost first, until
// no "{" is left. Raises "Unknown keyword {name}".
std::string ExpandKeywords(std::string_view text, const TPropSet& keywords);

// Formats text with the platform's directives ("%s", "%d", "%0:s", "%%",
// width and precision); texts given to "%d" must be integers.
std::string FormatArgs(std::string_view format, const TSelvoArgs& args);

// One directive of a format text, replaced by a marker.
struct TArgSlot {
  int Arg = 0;       // index into the arguments
  std::string Form;  // the directive without its index, e.g. "%-5s"
};

// Replaces each directive of text by a marker (and "%%" by "%"), numbering
// the arguments as the format function does. Raises EConvertError for a
// malformed directive, an argument beyond argCount, or a text that already
// holds marker bytes.
std::string MarkArguments(std::string_view text, size_t argCount, std::vector<TArgSlot>& slots);

// Fills the markers of an SQL statement: inside a literal in apostrophes
// (or a quoted name) the value's quote characters are doubled; outside any
// quote a text argument must be a plain word or number, else ESelvoError.
std::string BindSqlArguments(std::string_view statement, const std::vector<TArgSlot>& slots, const TSelvoArgs& args);
// Fills the markers with the formatted values as they are (for values of
// assignments and command arguments, which are never SQL).
std::string BindRawArguments(std::string_view text, const std::vector<TArgSlot>& slots, const TSelvoArgs& args);
bool HasArgumentMarker(std::string_view text);

// A text with its apostrophes doubled, inside apostrophes: an SQL literal.
std::string QuotedSql(std::string_view text);

}  // namespace pv
