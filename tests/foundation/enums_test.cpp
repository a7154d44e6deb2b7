/*
 * Tests TEnum, which builds an enumeration from comma-separated "code" or "code=number" items. An
 * item without a number takes the previous item's number plus one, and the first item defaults to
 * 0. Items are kept sorted by code and printed in that order. Lookup by code ignores case. Lookup
 * in either direction falls back to the caller's default.
 */
#include "foundation/enums.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"

namespace pv {
namespace {

TEST(Enum, NumbersFollowThePreviousItem) {
  const TEnum e("a,b=5,c");
  EXPECT_EQ(e.ValueOf("a", -1), 0);
  EXPECT_EQ(e.ValueOf("b", -1), 5);
  EXPECT_EQ(e.ValueOf("c", -1), 6);
}

// Sorting comes after the numbers are assigned, so "task" keeps 2 even though it is printed last.
TEST(Enum, KeptSortedByCodeAndPrintedThatWay) {
  const TEnum e("bug=1,task,feature,question");
  EXPECT_EQ(e.AsText(), "bug=1,feature=3,question=4,task=2");
  ASSERT_EQ(e.Count(), 4);
  EXPECT_EQ(e.Code(1), "feature");
  EXPECT_EQ(e.Number(1), 3);
  // The text form reads back to the same enumeration.
  EXPECT_EQ(TEnum(e.AsText()).AsText(), e.AsText());
}

// y follows x=3 and gets 4. Two codes share 3, and the one first in sorted order wins whatever
// order the text gave.
TEST(Enum, NameOfGivesTheFirstCodeInSortedOrder) {
  const TEnum e("x=3,y,z=3");
  EXPECT_EQ(e.ValueOf("y", -1), 4);
  EXPECT_EQ(e.NameOf(3, ""), "x");
  EXPECT_EQ(TEnum("z=3,x=3").NameOf(3, ""), "x");
  EXPECT_EQ(e.NameOf(99, "none"), "none");
}

TEST(Enum, LookupIgnoresCaseAndFallsBackToDefault) {
  const TEnum e("notStarted=1,scheduledDevelopment,developing");
  EXPECT_EQ(e.ValueOf("SCHEDULEDdevelopment", 0), 2);
  EXPECT_EQ(e.ValueOf("unknown", 77), 77);
  EXPECT_EQ(e.ValueOf("", 77), 77);
}

// Spaces stay part of the code, so " b" matches and "b" does not.
TEST(Enum, NothingIsTrimmed) {
  const TEnum e(" a=1, b");
  EXPECT_EQ(e.ValueOf(" a", 0), 1);
  EXPECT_EQ(e.ValueOf(" b", 0), 2);
  EXPECT_EQ(e.ValueOf("b", 0), 0);
}

TEST(Enum, MalformedTextRaises) {
  // "a=99999999999" overflows the number, and empty codes or empty numbers are rejected. Empty
  // text gives an empty enumeration.
  for (const char* bad : {"a=x", "a=1,b=", "a,,b", "=3", "a=99999999999", ","})
    EXPECT_THROW(TEnum{bad}, EConvertError) << bad;
  EXPECT_EQ(TEnum("").Count(), 0);
}

// "A" repeats "a" regardless of case and is dropped. Its 7 still sets the next number, so b gets
// 8.
TEST(Enum, RepeatedCodeKeepsItsFirstNumber) {
  const TEnum e("a=1,A=7,b");
  EXPECT_EQ(e.Count(), 2);
  EXPECT_EQ(e.ValueOf("a", 0), 1);
  EXPECT_EQ(e.ValueOf("b", 0), 8);
}

}  // namespace
}  // namespace pv
