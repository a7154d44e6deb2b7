/*
 * Checks the date and time helpers against worked values. These cover the fractional day numbers
 * made by EncodeDate, EncodeTime and EncodeDateTime, DecodeDateTime's rounding to the nearest
 * millisecond, conversion to and from DOS and Unix time, FormatDateTime patterns, and text
 * parsing. Every encode result is decoded again, so the two directions must stay inverse. The last
 * test changes TZ and restores it when it ends.
 */
#include "foundation/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <string>
#include <tuple>

#include "foundation/errors.h"

namespace pv {
namespace {

// Day 0 is 30 December 1899, so 1 January 1900 is two days later. The time is the fraction of a
// day, so noon is 0.5.
TEST(DateTime, DayNumbersCountFromThe30thOfDecember1899) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
  EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
}

// Each case includes a time as well as a date, and one case lies before day 0. Every field,
// including the milliseconds, must survive the trip.
TEST(DateTime, EncodeDecodeRoundTrip) {
  const DateParts cases[] = {{2024, 2, 29, 23, 59, 59, 999}, {1980, 1, 1, 0, 0, 0, 0},
                             {2026, 12, 15, 1, 45, 30, 250}, {1899, 12, 29, 6, 0, 0, 0}};
  for (const DateParts& p : cases) {
    const DateParts q = DecodeDateTime(EncodeDateTime(p));
    EXPECT_EQ(std::tie(q.year, q.month, q.day, q.hour, q.minute, q.second, q.msec),
              std::tie(p.year, p.month, p.day, p.hour, p.minute, p.second, p.msec));
  }
}

// Values near midnight and before the epoch: what each decodes to, and
// that encoding those parts gives a value that decodes the same. Before 30
// December 1899 the whole days count backwards but the time of day still
// counts forwards from midnight: -1.25 is 29.12.1899 06:00.
TEST(DateTime, MidnightAndDatesBeforeTheEpoch) {
  struct Case {
    double value;
    DateParts parts;
  } cases[] = {
      {0.99999999, {1899, 12, 30, 23, 59, 59, 999}},
      {0.999999995, {1899, 12, 31, 0, 0, 0, 0}},  // within half a millisecond of midnight
      {0.9999999999, {1899, 12, 31, 0, 0, 0, 0}},
      {36526.9999999999, {2000, 1, 2, 0, 0, 0, 0}},
      {36526.99999998, {2000, 1, 1, 23, 59, 59, 998}},
      {-1.25, {1899, 12, 29, 6, 0, 0, 0}},
      {-1.0, {1899, 12, 29, 0, 0, 0, 0}},
      {-2.75, {1899, 12, 28, 18, 0, 0, 0}},
      {-1.9999999999, {1899, 12, 30, 0, 0, 0, 0}},  // 29.12. 23:59:59.9999 rounds to the next day
      {-1.99999999, {1899, 12, 29, 23, 59, 59, 999}},
      {-36522.5, {1800, 1, 1, 12, 0, 0, 0}},
      {-693593.9999999999, {1, 1, 2, 0, 0, 0, 0}},
  };
  // Worked numbers for the fraction: 0.99999999 × 86400000 = 86399999.14 ms, which rounds down to
  // 23:59:59.999. 0.999999995 gives 86399999.57 ms, which rounds to 86400000 and carries into the
  // next day. For -1.9999999999 the day is -1 (29.12.) and the fraction 0.9999999999 carries into
  // 30.12.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << c.value);
    const DateParts q = DecodeDateTime(c.value);
    const DateParts& p = c.parts;
    EXPECT_EQ(std::tie(q.year, q.month, q.day, q.hour, q.minute, q.second, q.msec),
              std::tie(p.year, p.month, p.day, p.hour, p.minute, p.second, p.msec));
    // Re-encoding decoded parts must give a value that decodes to the same parts, including parts
    // produced by a carry past midnight.
    const DateParts again = DecodeDateTime(EncodeDateTime(q));
    EXPECT_EQ(std::tie(again.year, again.month, again.day, again.hour, again.minute, again.second, again.msec),
              std::tie(p.year, p.month, p.day, p.hour, p.minute, p.second, p.msec));
  }
  EXPECT_EQ(EncodeDateTime({1899, 12, 29, 6, 0, 0, 0}), -1.25);
  // Formatting uses the same millisecond rounding as decoding, so the carry shows up in the text
  // as well.
  EXPECT_EQ(FormatDateTime("d.m.yyyy hh:nn:ss.zzz", 0.999999995), "31.12.1899 00:00:00.000");
  EXPECT_EQ(FormatDateTime("d.m.yyyy hh:nn", -1.9999999999), "30.12.1899 00:00");
}

TEST(DateTime, InvalidDatesRaise) {
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(2024, 13, 1), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  // NaN, infinite-like magnitudes and 3e6 fall outside the decodable range. That range runs from 1
  // January 1 to 31 December 9999.
  for (double bad : {1e300, -1e300, 3e6, std::nan("")}) EXPECT_THROW(DecodeDateTime(bad), EConvertError) << bad;
  EXPECT_EQ(DecodeDateTime(EncodeDate(9999, 12, 31)).year, 9999);
  EXPECT_EQ(DecodeDateTime(EncodeDate(1, 1, 1)).year, 1);
}

TEST(DosTime, PacksDateHighAndTimeLow) {
  const TDateTime t = EncodeDateTime({2026, 12, 15, 13, 45, 31, 0});
  const int32_t dos = DateTimeToDosTime(t);
  // The DOS date keeps the year minus 1980 from bit 9 up, the month from bit 5 and the day in the
  // low bits. Here that is 2026 - 1980 = 46.
  EXPECT_EQ(static_cast<uint32_t>(dos) >> 16, static_cast<uint32_t>((46 << 9) | (12 << 5) | 15));
  // 31 seconds is stored as 31 / 2 = 15, so reading it back gives 30 seconds.
  EXPECT_EQ(dos & 0xFFFF, (13 << 11) | (45 << 5) | 15);  // seconds in steps of two
  EXPECT_EQ(FormatDateTime("yyyymmddhhnnss", DosTimeToDateTime(dos)), "20261215134530");
  // Years before 1980 cannot be packed, and the result is -1.
  EXPECT_EQ(DateTimeToDosTime(EncodeDate(1979, 12, 31)), -1);
  // A zero DOS value has month 0, which is not a valid date.
  EXPECT_THROW(DosTimeToDateTime(0), EConvertError);  // month 0
}

// Only even seconds survive the DOS round trip, because DOS time has two-second steps.
TEST(DosTime, FollowsTheFileClock) {
  const std::time_t t = 1765800000;  // an even second
  EXPECT_EQ(DosTimeToUnix(UnixToDosTime(t)), t);
  EXPECT_EQ(DateTimeToUnix(UnixToDateTime(t)), t);
}

TEST(FormatDateTime, SystemPatterns) {
  const TDateTime t = EncodeDateTime({2026, 3, 5, 7, 8, 9, 45});
  EXPECT_EQ(FormatDateTime("yyyymmddhhnnss", t), "20260305070809");
  EXPECT_EQ(FormatDateTime("d.m.yyyy hh:nn", t), "5.3.2026 07:08");
  // Single letters print without padding, "yy" gives the last two digits of the year, and "zzz"
  // gives three-digit milliseconds.
  EXPECT_EQ(FormatDateTime("dd.mm.yy h:n:s.zzz", t), "05.03.26 7:8:9.045");
  EXPECT_EQ(FormatDateTime("\"day\" d", t), "day 5");
}

TEST(ParseDateTime, ShortFormatsAndCompactForm) {
  EXPECT_EQ(StrToDateTime("5.3.2026"), EncodeDate(2026, 3, 5));
  EXPECT_EQ(StrToDateTime("5.3.2026 07:08"), EncodeDateTime({2026, 3, 5, 7, 8, 0, 0}));
  EXPECT_EQ(StrToDateTime("05.03.2026 7:08:09"), EncodeDateTime({2026, 3, 5, 7, 8, 9, 0}));
  EXPECT_EQ(ParseCompactDateTime("20260305070809"), EncodeDateTime({2026, 3, 5, 7, 8, 9, 0}));
  // These fail on a missing year, a day that does not exist, an hour out of range, trailing text
  // and non-digits.
  for (const char* bad : {"", "5.3", "31.2.2026", "5.3.2026 25:00", "5.3.2026x", "a.b.c"})
    EXPECT_THROW(StrToDateTime(bad), EConvertError) << bad;
  // The compact form needs exactly 14 digits and a valid month.
  for (const char* bad : {"2026030507080", "2026030507080x", "20261305070809"})
    EXPECT_THROW(ParseCompactDateTime(bad), EConvertError) << bad;
}

// The zone stays the machine's: local times convert as before; a TZ the
// user set is left alone.
TEST(ReadTimeZoneOnce, NamesTheMachinesZoneFileUnlessTZIsSet) {
  // TZ is copied before it is changed, because setenv may invalidate the pointer that getenv
  // returned.
  const char* saved = std::getenv("TZ");
  const std::string before = saved ? saved : "";
  ::setenv("TZ", "Europe/Prague", 1);
  // When TZ is already set, ReadTimeZoneOnce leaves it unchanged.
  ReadTimeZoneOnce();
  EXPECT_STREQ(std::getenv("TZ"), "Europe/Prague");
  ::unsetenv("TZ");
  ::tzset();
  const std::time_t t = 1781510400;  // mid 2026
  // This local time is taken while TZ is unset, so that it can be compared once TZ names the zone
  // file.
  const TDateTime local = UnixToDateTime(t);
  ReadTimeZoneOnce();
  ASSERT_NE(std::getenv("TZ"), nullptr);
  EXPECT_STREQ(std::getenv("TZ"), ":/etc/localtime");
  EXPECT_EQ(UnixToDateTime(t), local);
  EXPECT_EQ(DateTimeToUnix(local), t);
  if (saved)
    ::setenv("TZ", before.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace pv
