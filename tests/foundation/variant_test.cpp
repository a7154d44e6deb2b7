/*
 * Checks TVariant from the outside: which type tag each constructor gives, how values convert to
 * integer, float, text and boolean, which conversions raise EConvertError, how dates round-trip
 * through text, how values of different kinds compare, and that copied arrays stay independent.
 * Most tests run a table of cases in a loop. SCOPED_TRACE or a streamed message names the value
 * that failed.
 */
#include "foundation/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "foundation/errors.h"

namespace pv {
namespace {

TEST(Variant, TypesOfConstructedValues) {
  EXPECT_EQ(TVariant().Type(), TVarType::Empty);
  EXPECT_EQ(TVariant::Null().Type(), TVarType::Null);
  EXPECT_EQ(TVariant(int8_t{1}).Type(), TVarType::ShortInt);
  EXPECT_EQ(TVariant(int16_t{1}).Type(), TVarType::SmallInt);
  EXPECT_EQ(TVariant(1).Type(), TVarType::Integer);
  EXPECT_EQ(TVariant(1LL).Type(), TVarType::Int64);
  EXPECT_EQ(TVariant(1.0f).Type(), TVarType::Single);
  EXPECT_EQ(TVariant(1.0).Type(), TVarType::Double);
  // FromDateTime takes the same double as TVariant(1.0) above but tags it Date.
  EXPECT_EQ(TVariant::FromDateTime(1.0).Type(), TVarType::Date);
  EXPECT_EQ(TVariant(true).Type(), TVarType::Boolean);
  EXPECT_EQ(TVariant("x").Type(), TVarType::String);
  EXPECT_EQ(TVariant(std::vector<TVariant>{1, "a"}).Type(), TVarType::Array);
}

// One row per value, holding the expected results of AsInt64, AsFloat, AsString and AsBoolean.
struct ConversionCase {
  TVariant value;
  int64_t asInt;
  double asFloat;
  std::string asString;
  bool asBool;
};

TEST(Variant, ConversionsOfConvertibleValues) {
  // Float to integer rounds half to even, so 2.5 gives 2 and 3.5 gives 4. Booleans read as 1/0 and
  // "True"/"False". The text "-1,5" parses with a decimal comma to -1.5, which rounds to -2. An
  // empty variant converts to 0, "" and false.
  const ConversionCase cases[] = {
      {TVariant(), 0, 0, "", false},
      {TVariant(int8_t{-5}), -5, -5, "-5", true},
      {TVariant(int16_t{300}), 300, 300, "300", true},
      {TVariant(42), 42, 42, "42", true},
      {TVariant(5000000000LL), 5000000000LL, 5e9, "5000000000", true},
      {TVariant(2.5), 2, 2.5, "2.5", true},  // half to even
      {TVariant(3.5f), 4, 3.5, "3.5", true},
      {TVariant(true), 1, 1, "True", true},
      {TVariant(false), 0, 0, "False", false},
      {TVariant("17"), 17, 17, "17", true},
      {TVariant("-1,5"), -2, -1.5, "-1,5", true},
      {TVariant("true"), 0, 0, "true", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(VarToStr(c.value));
    // For the text "true" only AsString and AsBoolean are compared, so its numeric columns are not
    // checked; AsBoolean reads that text as true.
    if (c.value.Type() != TVarType::String || c.asString != "true") {
      EXPECT_EQ(c.value.AsInt64(), c.asInt);
      EXPECT_DOUBLE_EQ(c.value.AsFloat(), c.asFloat);
    }
    EXPECT_EQ(c.value.AsString(), c.asString);
    EXPECT_EQ(c.value.AsBoolean(), c.asBool);
  }
}

TEST(Variant, ImpossibleConversionsRaise) {
  using Conversion = std::function<void(const TVariant&)>;
  // Each of these conversions runs against each value below, 5 × 5 = 25 calls, and every call must
  // raise.
  const Conversion conversions[] = {
      [](const TVariant& v) { v.AsInteger(); }, [](const TVariant& v) { v.AsInt64(); },
      [](const TVariant& v) { v.AsFloat(); },   [](const TVariant& v) { v.AsBoolean(); },
      [](const TVariant& v) { v.AsDateTime(); },
  };
  // " 12" fails because of its leading space. The empty text fails even though an empty variant
  // converts to 0 and false in the table above.
  const TVariant values[] = {TVariant::Null(), TVariant("abc"), TVariant(" 12"), TVariant(""),
                             TVariant(std::vector<TVariant>{1})};
  for (const auto& value : values) {
    for (const auto& convert : conversions) {
      // An array is labelled by the text "array" in the failure message instead of being passed to
      // VarToStr.
      EXPECT_THROW(convert(value), EConvertError) << VarToStr(value.IsArray() ? TVariant("array") : value);
    }
  }
  // AsString raises on Null, yet VarToStr of Null gives an empty text (last line of this test).
  EXPECT_THROW(TVariant::Null().AsString(), EConvertError);
  // 5000000000 is outside what AsInteger accepts but fits AsInt64; 1e300 is outside even the
  // 64-bit range.
  EXPECT_THROW(TVariant(5000000000LL).AsInteger(), EConvertError);
  EXPECT_THROW(TVariant(1e300).AsInt64(), EConvertError);
  EXPECT_THROW(TVariant(1).AsArray(), EConvertError);
  EXPECT_EQ(VarToStr(TVariant::Null()), "");
}

TEST(Variant, DatesConvertToAndFromText) {
  // Dates format as day.month.year. A time part is appended only when it is nonzero, with the hour
  // unpadded and minutes and seconds in two digits, and that same text parses back to the same
  // value.
  TVariant midnight = TVariant::FromDateTime(EncodeDate(2026, 12, 15));
  EXPECT_EQ(midnight.AsString(), "15.12.2026");
  TVariant withTime = TVariant::FromDateTime(EncodeDateTime({2026, 12, 15, 1, 45, 7, 0}));
  EXPECT_EQ(withTime.AsString(), "15.12.2026 1:45:07");
  EXPECT_DOUBLE_EQ(TVariant("15.12.2026 1:45:07").AsDateTime(), withTime.AsDateTime());
  // A date converts to an integer by rounding: 2.75 gives 3.
  EXPECT_EQ(TVariant::FromDateTime(2.75).AsInteger(), 3);
  // A date far outside the calendar range cannot be formatted and raises.
  EXPECT_THROW(TVariant::FromDateTime(-5e284).AsString(), EConvertError);
}

TEST(Variant, ComparisonAcrossKinds) {
  // Numbers of different widths, and a boolean, compare by value, so true equals 1. "10" equals 10
  // because text compared with a number is read as a number.
  EXPECT_EQ(TVariant(1), TVariant(1.0));
  EXPECT_EQ(TVariant(1), TVariant(1LL));
  EXPECT_EQ(TVariant(1), TVariant(true));
  EXPECT_EQ(TVariant("10"), TVariant(10));
  EXPECT_LT(TVariant("9"), TVariant(10));       // numerically, not as text
  EXPECT_LT(TVariant("10"), TVariant("9"));     // two texts compare by bytes
  EXPECT_NE(TVariant("abc"), TVariant("ABC"));  // case-sensitive
  // The order puts Empty below Null and Null below every number, even -100. Empty is not equal to
  // 0 although it converts to 0.
  EXPECT_LT(TVariant(), TVariant::Null());
  EXPECT_LT(TVariant::Null(), TVariant(-100));
  EXPECT_EQ(TVariant::Null(), TVariant::Null());
  EXPECT_NE(TVariant(), TVariant(0));
  // 9007199254740992 is 2^53, and as doubles these two values would be equal, so this passes only
  // if 64-bit integers compare as integers.
  EXPECT_LT(TVariant(9007199254740992LL), TVariant(9007199254740993LL));  // exact for 64-bit integers
  TVariant a(std::vector<TVariant>{1, "x"});
  TVariant b(std::vector<TVariant>{1, "y"});
  // Arrays compare element by element: the first elements are equal, then "x" < "y".
  EXPECT_LT(a, b);
  EXPECT_EQ(a, TVariant(std::vector<TVariant>{1, "x"}));
}

TEST(Variant, ArraysCopyByValue) {
  TVariant a(std::vector<TVariant>{1, 2});
  TVariant b = a;
  // Writing through MutableArray of the copy must leave the original's first element at 1.
  b.MutableArray()[0] = TVariant("changed");
  EXPECT_EQ(a.AsArray()[0].AsInteger(), 1);
  EXPECT_EQ(b.ArrayLength(), 2u);
  // ArrayLength of a value that is not an array answers 0 instead of raising.
  EXPECT_EQ(TVariant(3).ArrayLength(), 0u);
}

}  // namespace
}  // namespace pv
