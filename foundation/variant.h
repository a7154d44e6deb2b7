// TVariant: one tagged value of the kinds the system passes around as field
// values, keyword values, command arguments and property values.
//
// Conversions follow the classic variant rules of the platform the system was
// designed on:
//  - Empty converts to 0, 0.0, "", false and the date 0 (30.12.1899).
//  - Null converts to nothing: every As* raises EConvertError. (Fields are
//    different: a null field reads as 0 or "", see TField.)
//  - Text converts to a number when it is one ("12", "-3", "1.5", "1,5"; no
//    blanks), else EConvertError. Text to date-time accepts "d.m.yyyy",
//    "d.m.yyyy h:n" and "d.m.yyyy h:n:s".
//  - Floating-point values and dates convert to integers by rounding half to
//    even; a value outside the target's range raises EConvertError.
//  - Booleans convert to 1 / 0 and to the texts "True" / "False"; numbers
//    convert to true when non-zero; the texts "true"/"false" (any case) and
//    numbers convert to booleans.
//  - Numbers become text in the shortest form that reads back to the same
//    value, with "." as the decimal separator; a date-time becomes
//    "d.m.yyyy" at midnight and "d.m.yyyy h:nn:ss" otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/datetime.h"

namespace pv {

// The order matches the alternatives of TVariant's storage.
enum class TVarType : uint8_t {
  Empty,
  Null,
  ShortInt,  // 8-bit integer
  SmallInt,  // 16-bit integer
  Integer,   // 32-bit integer
  Int64,
  Single,    // 32-bit floating point
  Double,    // 64-bit floating point
  Date,      // TDateTime
  Boolean,
  String,    // CP1250 text
  Array,
};

// The dates the system can show: 1.1.0001 to 31.12.9999, the range of the
// platform's date-time.
constexpr TDateTime kMinDateTime = -693593.0;
constexpr TDateTime kMaxDateTime = 2958466.0;  // exclusive: 1.1.10000
inline bool IsValidDateTime(TDateTime value) { return value >= kMinDateTime && value < kMaxDateTime; }

// Name of a type for messages ("Integer", "String", ...).
const char* VarTypeName(TVarType type);

class TVariant {
 public:
  TVariant() = default;  // Empty
  TVariant(int8_t v) : value_(v) {}
  TVariant(int16_t v) : value_(v) {}
  TVariant(int32_t v) : value_(v) {}
  TVariant(long v) : value_(static_cast<int64_t>(v)) {}
  TVariant(long long v) : value_(static_cast<int64_t>(v)) {}
  TVariant(unsigned v) : value_(static_cast<int64_t>(v)) {}
  TVariant(float v) : value_(v) {}
  TVariant(double v) : value_(v) {}
  TVariant(bool v) : value_(v) {}
  TVariant(const char* v) : value_(std::string(v)) {}
  TVariant(std::string_view v) : value_(std::string(v)) {}
  TVariant(std::string v) : value_(std::move(v)) {}
  TVariant(std::vector<TVariant> items) : value_(std::move(items)) {}

  static TVariant Null() { return TVariant(NullTag{}); }
  static TVariant FromDateTime(TDateTime v) { return TVariant(DateTag{v}); }

  TVarType Type() const { return static_cast<TVarType>(value_.index()); }
  bool IsEmpty() const { return Type() == TVarType::Empty; }
  bool IsNull() const { return Type() == TVarType::Null; }
  // Empty or Null: no value at all.
  bool IsClear() const { return IsEmpty() || IsNull(); }
  bool IsArray() const { return Type() == TVarType::Array; }
  // Integer kinds, floating-point kinds, dates and booleans.
  bool IsNumeric() const;

  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsFloat() const;
  std::string AsString() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;

  // The items of an array; EConvertError for any other type.
  const std::vector<TVariant>& AsArray() const;
  std::vector<TVariant>& MutableArray();
  size_t ArrayLength() const { return IsArray() ? AsArray().size() : 0; }

  // Ordering: Empty < Null < any value. Two numbers (integers, floats,
  // dates, booleans) compare by value; two texts by their bytes; a text and
  // a number by value when the text is a number, else by text. Arrays
  // compare item by item. Returns -1, 0 or 1.
  int Compare(const TVariant& other) const;
  bool operator==(const TVariant& other) const { return Compare(other) == 0; }
  bool operator!=(const TVariant& other) const { return Compare(other) != 0; }
  bool operator<(const TVariant& other) const { return Compare(other) < 0; }

 private:
  struct NullTag {};
  struct DateTag {
    double value;
  };
  explicit TVariant(NullTag) : value_(NullTag{}) {}
  explicit TVariant(DateTag d) : value_(d) {}

  [[noreturn]] void CannotConvert(const char* target) const;
  double NumberValue() const;  // for numeric kinds only

  std::variant<std::monostate, NullTag, int8_t, int16_t, int32_t, int64_t, float, double, DateTag, bool,
               std::string, std::vector<TVariant>>
      value_;
};

// Text of a variant, with "" for Empty and Null (where AsString raises).
std::string VarToStr(const TVariant& value);

}  // namespace pv
