// The store's script interpreter: keyword expansion, splitting, assignments,
// command calls and SQL statements (docs/dbframework.md, "The command
// language"), and scripts run from files and streams.
#include <algorithm>

#include "dbframework/selvostore.h"
#include "foundation/filestream.h"
#include "foundation/filesystem.h"
#include "foundation/text.h"

namespace pv {

namespace {

// Binds the values of an assignment's parsed value: text elements receive
// their markers' arguments as they are.
TVariant BindValue(const TVariant& value, const std::vector<TArgSlot>& slots, const TSelvoArgs& args) {
  // Arrays are rebuilt element by element, so a list value such as (1, '%s') gets each of its
  // markers filled in place.
  if (value.IsArray()) {
    std::vector<TVariant> items;
    for (const auto& item : value.AsArray()) items.push_back(BindValue(item, slots, args));
    return TVariant(std::move(items));
  }
  // Only a text that still holds a marker is rebuilt; numbers and texts without markers come back
  // exactly as parsed.
  if (value.Type() == TVarType::String && HasArgumentMarker(value.AsString()))
    return TVariant(BindRawArguments(value.AsString(), slots, args));
  return value;
}

// Arguments of a command call: split at commas outside apostrophes; a piece
// in apostrophes is text, any other an integer (0 when not a number), an
// empty piece empty.
TVariant CommandArgs(std::string_view text, const std::vector<TArgSlot>& slots, const TSelvoArgs& args) {
  // No argument text gives a clear variant rather than an empty list, so "F()" hands the handler
  // no parameters at all.
  if (text.empty()) return {};
  std::vector<std::string> pieces;
  std::string current;
  bool quoted = false;
  for (char c : text) {
    // The apostrophe stays in the piece; a doubled apostrophe toggles twice, so in 'a'',b' the
    // comma still counts as quoted.
    if (c == '\'') quoted = !quoted;
    if (c == ',' && !quoted) {
      pieces.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  pieces.push_back(current);
  std::vector<TVariant> values;
  for (const auto& raw : pieces) {
    const std::string piece = Trim(raw);
    if (piece.empty()) {
      values.emplace_back();
    } else if (piece[0] == '\'') {
      // The first and last characters are dropped without checking the last: "'ab'" gives ab, a
      // lone "'" gives an empty text, and doubled apostrophes inside stay doubled.
      const std::string inner = piece.size() >= 2 ? piece.substr(1, piece.size() - 2) : std::string();
      values.emplace_back(BindRawArguments(inner, slots, args));
    } else {
      // A piece like %d becomes its argument first and is then read as an integer: with argument 7
      // it gives 7, and "x" gives 0.
      values.emplace_back(StrToIntDef(Trim(BindRawArguments(piece, slots, args)), 0));
    }
  }
  return TVariant(std::move(values));
}

}  // namespace

std::unique_ptr<TDataSet> TSelvoStore::Execute(std::string_view script, uint8_t flags, const TSelvoArgs& args) {
  return ExecuteInto(script, flags, keywords_, args);
}

std::unique_ptr<TDataSet> TSelvoStore::ExecuteInto(std::string_view script, uint8_t flags, TPropSet& target,
                                                   const TSelvoArgs& args) {
  Connect();
  // An error names the statement it came from, also one of expanding it.
  currentStatement_ = std::string(script.substr(0, script.find_first_of("\r\n")));
  std::vector<TArgSlot> slots;
  std::vector<std::string> statements;
  // With arguments the whole script is expanded before marking, so directives that keywords bring
  // in are marked too, and splitting sees only markers, never argument texts.
  if (!args.empty()) {
    const std::string marked = MarkArguments(ExpandKeywords(script, keywords_), args.size(), slots);
    SplitStatements(marked, statements);
  } else {
    SplitStatements(script, statements);
  }
  std::unique_ptr<TPropSet> locals;
  std::unique_ptr<TDataSet> result;
  for (size_t i = 0; i < statements.size(); ++i) {
    currentStatement_ = statements[i];
    // A keyword may expand to several statements. A statement that holds no
    // reference is not split again: a procedure body keeps its ";".
    std::string expanded = ExpandKeywords(statements[i], keywords_);
    if (expanded != statements[i]) {
      std::vector<std::string> parts;
      SplitStatements(expanded, parts);
      // An expansion that splits into nothing, such as one of only comments, empties the statement
      // so it is skipped below.
      if (parts.empty()) {
        statements[i].clear();
      } else {
        statements[i] = parts[0];
        // The further parts run in the following iterations; each is expanded again there, and as
        // it then holds no reference it is not split a second time.
        statements.insert(statements.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts.begin() + 1, parts.end());
      }
    }
    std::string statement = statements[i];
    // A statement that was never split (a text with neither ";" nor "/") may still end in its
    // terminator.
    if (!statement.empty() && statement.back() == ';') statement.pop_back();
    statement = Trim(statement);
    // Resetting on every statement keeps only the last one's result; an assignment, command or
    // empty statement at the end gives no SQL result.
    result.reset();
    if (statement.empty()) continue;
    currentStatement_ = statement;

    const size_t eq = statement.find('=');
    // A statement counts as an assignment only when the text before its first "=" obeys the name
    // rule: in "SELECT * FROM T WHERE A=1" it holds spaces, so the statement goes on as SQL.
    if (eq != std::string::npos) {
      const std::string name = Trim(std::string_view(statement).substr(0, eq));
      if (IsSelvoName(name, true)) {
        TVariant value = BindValue(TPropSet::ParseValueText(Trim(std::string_view(statement).substr(eq + 1))), slots, args);
        TPropSet* set = &target;
        std::string key = name;
        // Names starting with "@" go to a set made once per call and linked to target; it is
        // destroyed when this call returns.
        if (key[0] == '@') {
          key.erase(0, 1);
          if (!locals) {
            locals = std::make_unique<TPropSet>();
            target.Link(*locals);
          }
          set = locals.get();
        }
        const size_t paren = key.find('(');
        // "X(3) = v" sets element 3 of X; an index that is not a number sets element 0.
        if (paren != std::string::npos) {
          const size_t close = key.find(')', paren);
          const std::string element = Trim(std::string_view(key).substr(
              paren + 1, close == std::string::npos ? std::string::npos : close - paren - 1));
          set->SetElementByName(TrimRight(std::string_view(key).substr(0, paren)), StrToIntDef(element, 0), value);
        } else {
          set->SetByName(key, value);
        }
        continue;
      }
    }
    const size_t paren = statement.find('(');
    if (paren != std::string::npos) {
      const std::string name = UpperCase(Trim(std::string_view(statement).substr(0, paren)));
      if (IsSelvoName(name, false)) {
        // The argument text runs to the last ")" of the statement; a ")" only before the "(" gives
        // no arguments.
        const size_t close = statement.rfind(')');
        const std::string argText =
            close == std::string::npos || close < paren ? std::string() : statement.substr(paren + 1, close - paren - 1);
        const TVariant params = CommandArgs(argText, slots, args);
        // commands_ is kept sorted by CompareText (see RegisterCommand), so a binary search finds
        // the name without regard to case.
        auto it = std::lower_bound(commands_.begin(), commands_.end(), name,
                                   [](const auto& e, const std::string& n) { return CompareText(e.first, n) < 0; });
        if (it == commands_.end() || !SameText(it->first, name)) throw ESelvoError("Unknown command '" + name + "'");
        result = it->second(params);
        if (flags & efNoResult) result.reset();
        continue;
      }
    }
    // Anything that is neither assignment nor command goes to the back end, with markers filled by
    // the SQL quoting rules.
    result = ExecuteSQL(BindSqlArguments(statement, slots, args), flags);
  }
  return result;
}

TVariant TSelvoStore::ExecuteScalar(std::string_view script, const TSelvoArgs& args, const TVariant& def) {
  auto data = Execute(script, efReadOnly | efForwardOnly, args);
  if (!data || data->Eof() || data->FieldCount() == 0) return def;
  return data->Fields(0).Value();
}

bool TSelvoStore::Exists(std::string_view script, const TSelvoArgs& args) {
  auto data = Execute(script, efReadOnly | efForwardOnly, args);
  return data && !data->Eof();
}

std::string TSelvoStore::Expand(std::string_view text, const TSelvoArgs& args) {
  std::string expanded = ExpandKeywords(text, keywords_);
  // Formatting here is direct, not through markers: the text is only returned, never run.
  return args.empty() ? expanded : FormatArgs(expanded, args);
}

void TSelvoStore::RegisterCommand(std::string_view name, TCommandHandler handler) {
  const std::string key = UpperCase(name);
  auto it = std::lower_bound(commands_.begin(), commands_.end(), key,
                             [](const auto& e, const std::string& n) { return CompareText(e.first, n) < 0; });
  if (it != commands_.end() && SameText(it->first, key)) {
    it->second = std::move(handler);
  } else {
    // Inserting at the lower bound keeps the order the lookup in ExecuteInto relies on;
    // registering a name again replaces its handler.
    commands_.insert(it, {key, std::move(handler)});
  }
}

void TSelvoStore::RunScriptFile(const std::string& fileName, TPropSet& target) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  RunScriptText(stream.ReadRest(), target, fileName);
}

void TSelvoStore::RunScriptStream(TStream& stream, TPropSet& target) {
  RunScriptText(stream.ReadRest(), target, "script");
}

void TSelvoStore::RunScriptText(const std::string& text, TPropSet& target, const std::string& source) {
  if (text.empty()) return;
  try {
    // No arguments: the script gets no format pass, so a "%" in a file is kept as written.
    ExecuteInto(text, efNoResult, target, {});
  } catch (const std::exception& e) {
    // The statements before the failing one stay applied.
    throw ESelvoError(source + ": " + currentStatement_ + ": " + e.what());
  }
}

}  // namespace pv
