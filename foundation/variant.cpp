/*
 * Implements the conversions and the ordering of TVariant. Each As* method switches on Type(),
 * which is the index of the stored alternative. Numeric kinds reach a double through NumberValue,
 * and text goes through the local ParseInt64 and ParseDouble parsers. Whatever cannot convert ends
 * in CannotConvert, which always throws EConvertError. Compare is built on these same conversions
 * and parsers, so a change in how text parses as a number also changes ordering and equality.
 * FloatToText and DateToText produce the text forms that AsString returns.
 */
#include "foundation/variant.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "foundation/errors.h"
#include "foundation/text.h"

namespace pv {

// The switch names every enumerator; the final return covers a TVarType value outside the named
// cases, such as one cast from an arbitrary byte.
const char* VarTypeName(TVarType type) {
  switch (type) {
    case TVarType::Empty: return "Empty";
    case TVarType::Null: return "Null";
    case TVarType::ShortInt: return "ShortInt";
    case TVarType::SmallInt: return "SmallInt";
    case TVarType::Integer: return "Integer";
    case TVarType::Int64: return "Int64";
    case TVarType::Single: return "Single";
    case TVarType::Double: return "Double";
    case TVarType::Date: return "Date";
    case TVarType::Boolean: return "Boolean";
    case TVarType::String: return "String";
    case TVarType::Array: return "Array";
  }
  return "Unknown";
}

namespace {

// Parses a whole text as a decimal integer (optional sign, digits only).
bool ParseInt64(std::string_view text, int64_t& value) {
  // The whole text must be consumed, so "12a" and " 12" fail. std::from_chars accepts a leading
  // '-' but not '+', so a '+' is skipped by hand. A value beyond the int64 range returns false,
  // and AsInt64 then tries ParseDouble.
  if (text.empty()) return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (*begin == '+') ++begin;
  if (begin == end) return false;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  return ec == std::errc() && ptr == end;
}

// Parses a whole text as a number with "." or "," as decimal separator.
bool ParseDouble(std::string_view text, double& value) {
  // The 400-byte cap bounds the copy. Commas become dots, so "1,5" reads as 1.5, while "1,5,3"
  // becomes "1.5.3" and fails because ptr stops before the end. The isfinite test rejects "inf"
  // and "nan", which from_chars accepts in general format.
  if (text.empty() || text.size() > 400) return false;
  std::string copy(text);
  for (char& c : copy) {
    if (c == ',') c = '.';
  }
  const char* begin = copy.data();
  const char* end = begin + copy.size();
  if (*begin == '+') ++begin;
  if (begin == end) return false;
  auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

// to_chars without a format gives the shortest text that reads back to the same value, for example
// 0.1 gives "0.1". 64 bytes hold any double.
std::string FloatToText(double value) {
  char buffer[64];
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return "0";
  return std::string(buffer, ptr);
}

// A whole day count means midnight and gets the date only: 45000.0 prints without a time, and
// 45000.5 adds 12:00:00. Out-of-range values throw before FormatDateTime sees them.
std::string DateToText(TDateTime value) {
  if (!IsValidDateTime(value)) throw EConvertError("Invalid date value " + FloatToText(value));
  if (value == std::floor(value)) return FormatDateTime("d.m.yyyy", value);
  return FormatDateTime("d.m.yyyy h:nn:ss", value);
}

}  // namespace

// Dates and booleans count as numeric, so AsFloat, AsBoolean and AsDateTime read them through
// NumberValue.
bool TVariant::IsNumeric() const {
  switch (Type()) {
    case TVarType::ShortInt:
    case TVarType::SmallInt:
    case TVarType::Integer:
    case TVarType::Int64:
    case TVarType::Single:
    case TVarType::Double:
    case TVarType::Date:
    case TVarType::Boolean:
      return true;
    default:
      return false;
  }
}

// Returns 0 for non-numeric kinds; callers check IsNumeric or the type first.
double TVariant::NumberValue() const {
  switch (Type()) {
    case TVarType::ShortInt: return std::get<int8_t>(value_);
    case TVarType::SmallInt: return std::get<int16_t>(value_);
    case TVarType::Integer: return std::get<int32_t>(value_);
    case TVarType::Int64: return static_cast<double>(std::get<int64_t>(value_));
    case TVarType::Single: return std::get<float>(value_);
    case TVarType::Double: return std::get<double>(value_);
    case TVarType::Date: return std::get<DateTag>(value_).value;
    case TVarType::Boolean: return std::get<bool>(value_) ? 1 : 0;
    default: return 0;
  }
}

// Text gets a message quoting it ("'abc' is not a valid integer value"); other kinds name both
// type names.
void TVariant::CannotConvert(const char* target) const {
  if (Type() == TVarType::String) {
    throw EConvertError("'" + std::get<std::string>(value_) + "' is not a valid " + target + " value");
  }
  throw EConvertError(std::string("Could not convert variant of type (") + VarTypeName(Type()) +
                      ") into type (" + target + ")");
}

// Small integer kinds and booleans pass through a double exactly. Int64 is read directly so that
// values above 2^53 keep every digit.
int64_t TVariant::AsInt64() const {
  switch (Type()) {
    case TVarType::Empty: return 0;
    case TVarType::ShortInt:
    case TVarType::SmallInt:
    case TVarType::Integer:
    case TVarType::Boolean:
      return static_cast<int64_t>(NumberValue());
    case TVarType::Int64: return std::get<int64_t>(value_);
    case TVarType::Single:
    case TVarType::Double:
    case TVarType::Date: {
      // Half to even, like the platform's Round.
      double rounded = std::nearbyint(NumberValue());
      // The negated form also rejects NaN, for which both comparisons are false. 2^63 is exclusive
      // because it does not fit in int64, and -2^63 does. Rounding half to even gives 2.5 -> 2 and
      // 3.5 -> 4.
      if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) CannotConvert("Int64");
      return static_cast<int64_t>(rounded);
    }
    case TVarType::String: {
      const std::string& text = std::get<std::string>(value_);
      int64_t value = 0;
      // The integer parse comes first so that "9007199254740993" keeps a precision a double would
      // lose. Only then does ParseDouble run, so "2,5" -> 2.5 -> 2.
      if (ParseInt64(text, value)) return value;
      double d = 0;
      if (ParseDouble(text, d)) return TVariant(d).AsInt64();
      // CannotConvert is [[noreturn]], so control never falls into the next case.
      CannotConvert("integer");
    }
    // Null and Array end here.
    default: CannotConvert("Int64");
  }
}

int32_t TVariant::AsInteger() const {
  int64_t value = AsInt64();
  // For example "3000000000" parses as an Int64 and then fails here, with the value in the
  // message.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw EConvertError("Value " + std::to_string(value) + " is out of the integer range");
  }
  return static_cast<int32_t>(value);
}

double TVariant::AsFloat() const {
  switch (Type()) {
    case TVarType::Empty: return 0;
    case TVarType::String: {
      double value = 0;
      if (ParseDouble(std::get<std::string>(value_), value)) return value;
      CannotConvert("floating point");
    }
    default:
      // Int64 values above 2^53 are rounded to the nearest double.
      if (IsNumeric()) return NumberValue();
      CannotConvert("Double");
  }
}

TDateTime TVariant::AsDateTime() const {
  switch (Type()) {
    case TVarType::Empty: return 0;
    case TVarType::String: {
      const std::string& text = std::get<std::string>(value_);
      double number = 0;
      // Numeric text is read as a day count before any date form is tried, so "45000" is a
      // date-time and "1.1.2000" goes on to StrToDateTime.
      if (ParseDouble(text, number)) return number;
      return StrToDateTime(text);
    }
    default:
      if (IsNumeric()) return NumberValue();
      CannotConvert("Date");
  }
}

bool TVariant::AsBoolean() const {
  switch (Type()) {
    case TVarType::Empty: return false;
    case TVarType::Boolean: return std::get<bool>(value_);
    case TVarType::String: {
      const std::string& text = std::get<std::string>(value_);
      // "TRUE" and "False" match through SameText. Numeric text is true when non-zero: "0,0" gives
      // false and "2" gives true, while "yes" throws.
      if (SameText(text, "true")) return true;
      if (SameText(text, "false")) return false;
      double number = 0;
      if (ParseDouble(text, number)) return number != 0;
      CannotConvert("boolean");
    }
    default:
      if (IsNumeric()) return NumberValue() != 0;
      CannotConvert("Boolean");
  }
}

std::string TVariant::AsString() const {
  switch (Type()) {
    case TVarType::Empty: return {};
    case TVarType::ShortInt:
    case TVarType::SmallInt:
    case TVarType::Integer:
    // Integer kinds go through AsInt64 so std::to_string prints exact digits.
    case TVarType::Int64: return std::to_string(AsInt64());
    // Formatting the float itself gives its own shortest form: 0.1f prints "0.1", not the longer
    // text of its widened double.
    case TVarType::Single: return FloatToText(std::get<float>(value_));
    case TVarType::Double: return FloatToText(std::get<double>(value_));
    // May throw through DateToText for a date outside the valid range. Null and Array fall to the
    // default case and throw.
    case TVarType::Date: return DateToText(std::get<DateTag>(value_).value);
    case TVarType::Boolean: return std::get<bool>(value_) ? "True" : "False";
    case TVarType::String: return std::get<std::string>(value_);
    default: CannotConvert("String");
  }
}

const std::vector<TVariant>& TVariant::AsArray() const {
  // Throws for every non-array type, so callers check IsArray or use ArrayLength first.
  if (!IsArray()) CannotConvert("Array");
  return std::get<std::vector<TVariant>>(value_);
}

std::vector<TVariant>& TVariant::MutableArray() {
  if (!IsArray()) CannotConvert("Array");
  return std::get<std::vector<TVariant>>(value_);
}

namespace {

template <typename T>
int Sign(T a, T b) {
  // Uses only "<", so two values where neither is less (including a NaN against anything) give 0.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Kinds whose value an int64 holds exactly; Boolean reads as 0 or 1.
bool ExactInteger(const TVariant& v) {
  switch (v.Type()) {
    case TVarType::ShortInt:
    case TVarType::SmallInt:
    case TVarType::Integer:
    case TVarType::Int64:
    case TVarType::Boolean:
      return true;
    default:
      return false;
  }
}

// A number compared with the value of a text that holds a number.
int CompareNumbers(const TVariant& a, const TVariant& b) {
  // Both sides exact: the int64 comparison keeps 2^53+1 above 2^53, which doubles would not. Any
  // other pair, including numeric text, is compared as doubles through AsFloat.
  if (ExactInteger(a) && ExactInteger(b)) return Sign(a.AsInt64(), b.AsInt64());
  return Sign(a.AsFloat(), b.AsFloat());
}

}  // namespace

int TVariant::Compare(const TVariant& other) const {
  TVarType a = Type();
  TVarType b = other.Type();
  bool aClear = IsClear();
  bool bClear = other.IsClear();
  if (aClear || bClear) {
    // Both clear: the enumerator order puts Empty (0) before Null (1).
    if (aClear && bClear) return Sign(static_cast<int>(a), static_cast<int>(b));
    return aClear ? -1 : 1;
  }
  if (a == TVarType::Array || b == TVarType::Array) {
    // An array ranks above any non-array value that is not clear.
    if (a != b) return a == TVarType::Array ? 1 : -1;
    const auto& x = AsArray();
    const auto& y = other.AsArray();
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
      int c = x[i].Compare(y[i]);
      if (c != 0) return c;
    }
    // With an equal common prefix the shorter array comes first: [1,2] < [1,2,3].
    return Sign(x.size(), y.size());
  }
  if (a == TVarType::String && b == TVarType::String) {
    // A byte-wise, case-sensitive comparison, so two texts "10" and "9" give -1.
    return CompareStr(std::get<std::string>(value_), std::get<std::string>(other.value_));
  }
  if (a == TVarType::String || b == TVarType::String) {
    const std::string& text = a == TVarType::String ? std::get<std::string>(value_)
                                                    : std::get<std::string>(other.value_);
    double number = 0;
    // Only non-numeric text compares as text: "abc" against 5 compares "abc" with "5".
    if (!ParseDouble(text, number)) return CompareStr(AsString(), other.AsString());
  }
  // Numeric text compares by value, so "10" against 9 gives 1, unlike the text pair "10" and "9".
  return CompareNumbers(*this, other);
}

std::string VarToStr(const TVariant& value) {
  // Clear values give "" instead of AsString's exception.
  return value.IsClear() ? std::string() : value.AsString();
}

}  // namespace pv
