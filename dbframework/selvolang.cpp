/*
 * Formats text and fills statements for the command language. Directives of the form
 * %[index:][-][width][.precision]type are read by ReadDirective and walked by WalkFormat, which
 * both FormatArgs and MarkArguments use. MarkArguments swaps each directive for a numbered marker
 * and records its argument and form in a slot; BindSqlArguments and BindRawArguments later put the
 * formatted arguments in place of the markers, the SQL one doubling quotes inside quoted text and
 * admitting only numbers and names outside. ExpandKeywords replaces {name} and {name(args)}
 * references from a property set, innermost first, with a bound on the number of expansions.
 */
#include "dbframework/selvolang.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "foundation/text.h"

namespace pv {

// Gives e.g. "Store1:TSelvoApp error: no store".
std::string ComponentMessage(const std::string& name, const char* className, std::string_view message) {
  return name + ":" + className + " error: " + std::string(message);
}

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Marker of an argument slot: DEL, the slot number, DEL. No text of the
// system holds the byte, and trimming (bytes up to the blank) keeps it.
constexpr char kMarkOpen = '\x7F';
// Both ends are the same byte; ReadMarker finds the close by searching from the byte after the
// open.
constexpr char kMarkClose = '\x7F';

struct TDirective {
  size_t Start = 0, Length = 0;
  bool Percent = false;  // "%%"
  int Index = -1;        // explicit index, -1 when none
  std::string Form;      // without the index
  char Type = 's';
};

// Reads the directive at text[pos] == '%'.
TDirective ReadDirective(std::string_view text, size_t pos) {
  TDirective d;
  d.Start = pos;
  size_t i = pos + 1;
  // Always throws; the TDirective return type lets it stand in a return statement.
  auto bad = [&]() -> TDirective { throw EConvertError("Format '" + std::string(text) + "' invalid or incompatible with argument"); };
  if (i < text.size() && text[i] == '%') {
    d.Percent = true;
    d.Length = 2;
    return d;
  }
  size_t j = i;
  while (j < text.size() && IsDigit(text[j])) ++j;
  // Digits are an index only when a colon follows: "%1:s" takes argument 1, while "%12s" has width
  // 12.
  if (j < text.size() && text[j] == ':' && j > i) {
    d.Index = StrToInt(text.substr(i, j - i));
    i = j + 1;
  }
  std::string form = "%";
  if (i < text.size() && text[i] == '-') form += text[i++];
  while (i < text.size() && IsDigit(text[i])) form += text[i++];
  if (i < text.size() && text[i] == '.') {
    form += text[i++];
    while (i < text.size() && IsDigit(text[i])) form += text[i++];
  }
  if (i >= text.size()) return bad();
  // The type letter is taken without regard to case, so "%D" equals "%d"; a letter outside the
  // list, or a format ending inside a directive, throws.
  const char type = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  if (std::string_view("duxsfegn").find(type) == std::string_view::npos) return bad();
  form += type;
  d.Type = type;
  d.Form = form;
  d.Length = i + 1 - pos;
  return d;
}

// One argument formatted by one directive without an index.
std::string FormatOne(const std::string& form, char type, const TVariant& arg) {
  switch (type) {
    case 'd':
    case 'u':
    case 'x':
      // Text given to an integer directive is trimmed and parsed, so " 42 " formats as 42.
      if (arg.Type() == TVarType::String) return Format(form, {static_cast<long long>(StrToInt(Trim(arg.AsString())))});
      return Format(form, {static_cast<long long>(arg.AsInt64())});
    case 's':
      return Format(form, {VarToStr(arg)});
    default:
      // The types e, f, g and n format the argument as a floating-point number.
      return Format(form, {arg.AsFloat()});
  }
}

// Calls emit for every piece of format: literal text and directives.
template <typename Literal, typename Directive>
void WalkFormat(std::string_view format, size_t argCount, Literal literal, Directive directive) {
  size_t pos = 0;
  int next = 0;
  while (pos < format.size()) {
    const size_t pct = format.find('%', pos);
    if (pct == std::string_view::npos) {
      literal(format.substr(pos));
      return;
    }
    literal(format.substr(pos, pct - pos));
    TDirective d = ReadDirective(format, pct);
    pos = pct + d.Length;
    if (d.Percent) {
      literal("%");
      continue;
    }
    // A directive without an index takes the argument after the previous one, even after an
    // explicit index: "%1:s %s" uses arguments 1 and 2.
    const int arg = d.Index >= 0 ? d.Index : next;
    if (arg < 0 || static_cast<size_t>(arg) >= argCount)
      throw EConvertError("Format '" + std::string(format) + "' invalid or incompatible with argument");
    next = arg + 1;
    directive(arg, d);
  }
}

// Whether text[pos] is a marker; reads its slot number.
bool ReadMarker(std::string_view text, size_t& pos, size_t& slot) {
  if (text[pos] != kMarkOpen) return false;
  const size_t close = text.find(kMarkClose, pos + 1);
  if (close == std::string_view::npos) return false;
  // An unreadable slot number becomes -1, which as size_t exceeds every slot count, so SlotValue
  // rejects it as damaged.
  slot = static_cast<size_t>(StrToIntDef(text.substr(pos + 1, close - pos - 1), -1));
  pos = close + 1;
  return true;
}

const std::string& SlotValue(const std::vector<TArgSlot>& slots, const TSelvoArgs& args, size_t slot,
                             std::string& buffer) {
  if (slot >= slots.size()) throw ESelvoError("Damaged statement arguments");
  const TArgSlot& s = slots[slot];
  // A slot's form ends in its type letter, so Form.back() is the type FormatOne needs.
  buffer = FormatOne(s.Form, s.Form.back(), args[static_cast<size_t>(s.Arg)]);
  return buffer;
}

// What a value may be where it stands outside quotes in a statement: a
// number (digits with an optional sign) or a name ([A-Za-z_$][A-Za-z0-9_$.]*,
// as the generators' names need). Nothing else: "1--" would comment out
// the rest of the statement, "1 OR 1=1" widen it.
bool IsNumberOrName(std::string_view text) {
  if (text.empty()) return false;
  if (IsAsciiLetter(text[0]) || text[0] == '_' || text[0] == '$') {
    for (char c : text)
      if (!IsAsciiLetter(c) && !IsDigit(c) && c != '_' && c != '$' && c != '.') return false;
    return true;
  }
  // A sign is allowed only before digits: "-5" and "+12" pass, "-" alone and "1.5" do not.
  const std::string_view digits = (text[0] == '-' || text[0] == '+') ? text.substr(1) : text;
  if (digits.empty()) return false;
  for (char c : digits)
    if (!IsDigit(c)) return false;
  return true;
}

}  // namespace

bool IsSelvoName(std::string_view text, bool parensAllowed) {
  if (text.empty()) return false;
  const char first = text[0];
  // With parensAllowed at most one '(' and one ')' may appear after the first character: "f(x)"
  // passes, "f((x))" does not.
  if (!IsAsciiLetter(first) && first != '@' && first != '_') return false;
  int open = 0, close = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (IsAsciiLetter(c) || IsDigit(c) || c == '_' || c == '.') continue;
    if (parensAllowed && c == '(' && ++open <= 1) continue;
    if (parensAllowed && c == ')' && ++close <= 1) continue;
    return false;
  }
  return true;
}

std::vector<std::string> SplitKeywordArgs(std::string_view text) {
  std::vector<std::string> pieces = SplitAtCommas(text, false, false);
  for (auto& piece : pieces) piece = Trim(piece);
  // A trailing comma leaves an empty last piece, which is dropped: "a, b," gives "a" and "b".
  if (pieces.back().empty()) pieces.pop_back();
  return pieces;
}

std::string KeywordText(const TPropSet& keywords, int index, std::string_view name,
                        const std::vector<std::string>& args) {
  std::string text;
  if (args.empty()) {
    // Without arguments the text is the first non-empty value among elements 0, 1 and 2; with n
    // arguments element n is the format, so {k(x)} formats element 1 with x as argument 0.
    for (int element = 0; element <= 2 && text.empty(); ++element) text = VarToStr(keywords.GetValue(index, element));
  } else if (args.size() <= 2) {
    const std::string format = VarToStr(keywords.GetValue(index, static_cast<int>(args.size())));
    if (!format.empty()) {
      TSelvoArgs values(args.begin(), args.end());
      text = FormatArgs(format, values);
    }
  } else {
    throw ESelvoError("The keyword {" + std::string(name) + "} takes at most two arguments");
  }
  if (text.empty()) throw ESelvoError("Unknown keyword {" + std::string(name) + "}");
  return text;
}

std::string ExpandKeywords(std::string_view input, const TPropSet& keywords) {
  std::string text(input);
  // A keyword whose value refers to itself (directly or through others)
  // would expand for ever. Each reference of the input and of the values
  // may expand a bounded number of times: far more than any real nesting
  // needs, and the keyword expanded most is named.
  const size_t bound = 1000 + 64 * static_cast<size_t>(std::count(text.begin(), text.end(), '{'));
  size_t expansions = 0;
  std::map<std::string, size_t> counts;
  // The search starts again at the beginning after each replacement, so references inside a
  // substituted value are expanded too.
  for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{')) {
    const size_t close = text.find('}');
    if (close == std::string::npos) throw ESelvoError("Unknown keyword {" + text.substr(open + 1) + "}");
    size_t start = 0;
    std::string inner;
    // A '}' before the first '{' leaves an empty name, which fails below as an unknown keyword.
    if (close < open) {
      start = close;  // an empty name
    } else {
      // The last '{' before the first '}' opens the innermost reference: in "{a{b}}" the {b} is
      // replaced first.
      start = text.rfind('{', close);
      inner = text.substr(start + 1, close - start - 1);
    }
    // A leading '@' is dropped, so {@name} looks up the same entry as {name}.
    if (!inner.empty() && inner[0] == '@') inner.erase(0, 1);
    std::string name = inner;
    std::string argText;
    const size_t paren = inner.find('(');
    bool hasArgs = false;
    if (paren != std::string::npos) {
      name = inner.substr(0, paren);
      argText = inner.substr(paren + 1);
      // The last character, taken as the closing ')', is dropped: "{k(1,2)}" gives the argument
      // text "1,2", and "{k()}" has no arguments.
      if (!argText.empty()) argText.pop_back();
      hasArgs = !argText.empty();
    }
    const int index = name.empty() ? -1 : keywords.IndexOf(name);
    if (index < 0) throw ESelvoError("Unknown keyword {" + name + "}");
    std::vector<std::string> args;
    if (hasArgs) {
      args = SplitKeywordArgs(argText);
      // Argument text of blanks only, such as "{k( )}", splits into one empty piece, which is
      // dropped, leaving none.
      if (args.empty()) throw ESelvoError("Empty arguments of the keyword {" + name + "}");
    }
    const std::string value = KeywordText(keywords, index, name, args);
    // The bound is checked before the name is counted, so the name reported is the one that has
    // expanded most so far.
    if (++expansions > bound) {
      const auto most = std::max_element(counts.begin(), counts.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
      throw ESelvoError("The keyword {" + most->first + "} refers to itself: its expansion does not end");
    }
    ++counts[name];
    text.replace(start, close - start + 1, value);
  }
  return text;
}

std::string FormatArgs(std::string_view format, const TSelvoArgs& args) {
  std::string out;
  WalkFormat(
      format, args.size(), [&](std::string_view lit) { out += lit; },
      [&](int arg, const TDirective& d) { out += FormatOne(d.Form, d.Type, args[static_cast<size_t>(arg)]); });
  return out;
}

std::string MarkArguments(std::string_view text, size_t argCount, std::vector<TArgSlot>& slots) {
  // Input already holding the marker byte is refused, so every marker in the result stands for a
  // slot made here.
  if (HasArgumentMarker(text)) throw EConvertError("Statement text holds control characters");
  std::string out;
  WalkFormat(
      text, argCount, [&](std::string_view lit) { out += lit; },
      [&](int arg, const TDirective& d) {
        out += kMarkOpen;
        // Numbers continue from the slots already present, so several texts marked into one vector
        // never share a number.
        out += IntToStr(static_cast<int64_t>(slots.size()));
        out += kMarkClose;
        slots.push_back(TArgSlot{arg, d.Form});
      });
  return out;
}

bool HasArgumentMarker(std::string_view text) { return text.find(kMarkOpen) != std::string_view::npos; }

std::string BindSqlArguments(std::string_view statement, const std::vector<TArgSlot>& slots, const TSelvoArgs& args) {
  if (!HasArgumentMarker(statement)) return std::string(statement);
  std::string out;
  std::string buffer;
  // quote records whether the scan is inside '...' or "..." of the statement itself; substituted
  // values never change it.
  char quote = 0;
  for (size_t pos = 0; pos < statement.size();) {
    size_t slot = 0;
    size_t next = pos;
    if (ReadMarker(statement, next, slot)) {
      const std::string& value = SlotValue(slots, args, slot, buffer);
      if (quote) {
        // Inside quotes each occurrence of the enclosing quote in the value is doubled: O'Brien
        // inside '...' becomes O''Brien.
        for (char c : value) {
          out += c;
          if (c == quote) out += c;
        }
      } else if (IsNumberOrName(value)) {
        out += value;
      } else {
        throw ESelvoError("A value outside quotes in a statement must be a number or a name: \"" + value + "\"");
      }
      pos = next;
      continue;
    }
    const char c = statement[pos++];
    if (quote) {
      // A doubled quote such as 'it''s' closes and at once reopens the quote, so the scan stays
      // inside it.
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    }
    out += c;
  }
  return out;
}

std::string BindRawArguments(std::string_view text, const std::vector<TArgSlot>& slots, const TSelvoArgs& args) {
  if (!HasArgumentMarker(text)) return std::string(text);
  std::string out;
  std::string buffer;
  for (size_t pos = 0; pos < text.size();) {
    size_t slot = 0;
    size_t next = pos;
    if (ReadMarker(text, next, slot)) {
      // The formatted value goes in as it is, with no quoting or check.
      out += SlotValue(slots, args, slot, buffer);
      pos = next;
    } else {
      out += text[pos++];
    }
  }
  return out;
}

// Wraps the text in apostrophes and doubles those inside: it's becomes 'it''s'.
std::string QuotedSql(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += c;
  }
  out += '\'';
  return out;
}

}  // namespace pv
