/*
 * Converts between TDateTime values (a double counting days from 30.12.1899, with the fraction as
 * time of day) and calendar parts, local Unix time, packed DOS date-times and text. All calendar
 * arithmetic goes through day counts from 0000-03-01, which DaysFromCivil and CivilFromDays
 * produce and consume, shifted by kEpochShift so day 0 falls on the epoch. EncodeDateTime and
 * DecodeDateTime are the core that the Unix, DOS, formatting and parsing functions build on.
 * Conversions to and from Unix time go through localtime_r and mktime, so they depend on the
 * process time zone. Bad input raises EConvertError, except that the conversions to DOS time
 * return -1 for years they cannot hold.
 */
#include "foundation/datetime.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "foundation/errors.h"
#include "foundation/text.h"

namespace pv {
namespace {

// Milliseconds in one day; turns a time of day into the day fraction and back.
constexpr int64_t kMsPerDay = 86400000;
// Days from 0000-03-01 (proleptic Gregorian) to 1899-12-30.
constexpr int64_t kEpochShift = 693899;

// Days since 0000-03-01 of a civil date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int y, int m, int d) {
  // Counting months from March puts the leap day at the end of the year, so January and February
  // belong to the previous year. For January, m + 9 = 10 and doy = (153 * 10 + 2) / 5 = 306, the
  // days from 1 March to 1 January.
  y -= m <= 2;
  // An era is 400 years of 146097 days; subtracting 399 first makes the division round down for
  // negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe;
}

// The inverse of DaysFromCivil: the era and the day within it give the year of the era, then the
// day of the March-based year, then the month. The year is raised by one for January and February.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Only called with a month of 1..12; ValidDate checks the month before calling it, which keeps
  // the table index in range.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Years 1..9999, the same range DecodeDateTime accepts.
bool ValidDate(int y, int m, int d) { return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m); }
bool ValidTime(int h, int n, int s, int ms) {
  return h >= 0 && h < 24 && n >= 0 && n < 60 && s >= 0 && s < 60 && ms >= 0 && ms < 1000;
}

std::tm ToTm(const DateParts& p) {
  std::tm tm{};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  tm.tm_hour = p.hour;
  tm.tm_min = p.minute;
  tm.tm_sec = p.second;
  // -1 lets mktime decide whether daylight saving time applies.
  tm.tm_isdst = -1;
  return tm;
}

DateParts FromTm(const std::tm& tm) {
  DateParts p;
  p.year = tm.tm_year + 1900;
  p.month = tm.tm_mon + 1;
  p.day = tm.tm_mday;
  p.hour = tm.tm_hour;
  p.minute = tm.tm_min;
  p.second = tm.tm_sec;
  return p;
}

[[noreturn]] void BadDate(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
}

// Reads 1..maxDigits digits at text[i]; false if there are none.
bool ReadNumber(std::string_view text, size_t& i, int maxDigits, int& value) {
  // Stops after maxDigits, so with 2 digits "123" yields 12 and leaves i at the '3', which the
  // caller's next check rejects.
  const size_t start = i;
  value = 0;
  while (i < text.size() && i - start < static_cast<size_t>(maxDigits) && text[i] >= '0' && text[i] <= '9')
    value = value * 10 + (text[i++] - '0');
  return i > start;
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

TDateTime EncodeDate(int year, int month, int day) {
  if (!ValidDate(year, month, day))
    throw EConvertError(Format("Invalid date %d.%d.%d", {day, month, year}));
  return static_cast<double>(DaysFromCivil(year, month, day) - kEpochShift);
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  if (!ValidTime(hour, minute, second, msec))
    throw EConvertError(Format("Invalid time %d:%d:%d.%d", {hour, minute, second, msec}));
  // For example, 12:00:00.000 gives 43200000 ms, and 43200000 / 86400000 = 0.5.
  return static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / kMsPerDay;
}

TDateTime EncodeDateTime(const DateParts& p) {
  const TDateTime date = EncodeDate(p.year, p.month, p.day);
  const TDateTime time = EncodeTime(p.hour, p.minute, p.second, p.msec);
  // Before the epoch the time of day still counts forwards from midnight.
  return date < 0 ? date - time : date + time;
}

DateParts DecodeDateTime(TDateTime value) {
  // 1.1.0001 .. 31.12.9999; anything else (or NaN) has no calendar date.
  if (!(value > -693594.0 && value < 2958466.0))
    throw EConvertError(Format("Invalid date value %g", {value}));
  // The whole days give the date; the fraction, also for a negative value,
  // is the time counted forwards from that day's midnight. A time that
  // rounds to 24:00 is midnight of the next calendar day, which is one day
  // later on either side of the epoch.
  int64_t days = static_cast<int64_t>(std::trunc(value));
  // fabs because the fraction of a negative value is itself negative. Rounding to whole
  // milliseconds can reach a full day, as with 0.9999999999.
  int64_t ms = std::llround(std::fabs(value - static_cast<double>(days)) * kMsPerDay);
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    ++days;
  }
  DateParts p;
  // Adding kEpochShift back turns the count from the epoch into a count from 0000-03-01.
  CivilFromDays(days + kEpochShift, p.year, p.month, p.day);
  p.msec = static_cast<int>(ms % 1000);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.hour = static_cast<int>(ms / 3600000);
  return p;
}

void ReadTimeZoneOnce() {
  // An existing TZ is kept; otherwise TZ is pointed at the system's local zone file and tzset
  // rereads it. Later calls then return at once.
  if (std::getenv("TZ")) return;
  ::setenv("TZ", ":/etc/localtime", 0);
  ::tzset();
}

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  DateParts p = FromTm(tm);
  // Milliseconds come from the truncated nanoseconds, because struct tm holds only whole seconds.
  p.msec = static_cast<int>(ts.tv_nsec / 1000000);
  return EncodeDateTime(p);
}

TDateTime UnixToDateTime(std::time_t t) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) throw EConvertError("Invalid time value");
  return EncodeDateTime(FromTm(tm));
}

std::time_t DateTimeToUnix(TDateTime value) {
  std::tm tm = ToTm(DecodeDateTime(value));
  // mktime reads the parts as local time; milliseconds are dropped.
  return std::mktime(&tm);
}

// Packed DOS bits, from the top: year since 1980 (7 bits), month (4), day (5), hour (5), minute
// (6), and seconds halved (5).
TDateTime DosTimeToDateTime(int32_t dos) {
  const auto u = static_cast<uint32_t>(dos);
  DateParts p;
  p.year = static_cast<int>(u >> 25) + 1980;
  p.month = static_cast<int>((u >> 21) & 15);
  p.day = static_cast<int>((u >> 16) & 31);
  p.hour = static_cast<int>((u >> 11) & 31);
  p.minute = static_cast<int>((u >> 5) & 63);
  p.second = static_cast<int>(u & 31) * 2;
  if (!ValidDate(p.year, p.month, p.day) || !ValidTime(p.hour, p.minute, p.second, 0))
    throw EConvertError(Format("Invalid DOS date-time 0x%.8x", {static_cast<int64_t>(u)}));
  return EncodeDateTime(p);
}

namespace {
int32_t PartsToDos(const DateParts& p) {
  // The 7-bit year field holds 1980..2107. Odd seconds lose one second when they are halved.
  if (p.year < 1980 || p.year > 2107) return -1;
  const uint32_t date = static_cast<uint32_t>((p.year - 1980) << 9 | p.month << 5 | p.day);
  const uint32_t time = static_cast<uint32_t>(p.hour << 11 | p.minute << 5 | p.second / 2);
  return static_cast<int32_t>(date << 16 | time);
}
}  // namespace

int32_t DateTimeToDosTime(TDateTime value) { return PartsToDos(DecodeDateTime(value)); }

int32_t UnixToDosTime(std::time_t t) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return -1;
  return PartsToDos(FromTm(tm));
}

std::time_t DosTimeToUnix(int32_t dos) {
  std::tm tm = ToTm(DecodeDateTime(DosTimeToDateTime(dos)));
  return std::mktime(&tm);
}

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
  const DateParts p = DecodeDateTime(value);
  std::string out;
  char buf[16];
  // Text inside single or double quotes is copied literally, and an unclosed quote runs to the
  // end. A run of one letter, in either case, is printed unpadded and a longer run with two
  // digits. y prints the two-digit year, yyy and longer the full four digits. z prints
  // milliseconds, with zzz padding them to three. Any other character is copied as it is.
  for (size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '"' || c == '\'') {
      const size_t end = pattern.find(c, i + 1);
      const size_t stop = end == std::string_view::npos ? pattern.size() : end;
      out.append(pattern.substr(i + 1, stop - i - 1));
      i = stop == pattern.size() ? stop : stop + 1;
      continue;
    }
    const char lc = LowerChar(c);
    size_t run = 1;
    while (i + run < pattern.size() && LowerChar(pattern[i + run]) == lc) ++run;
    int number = -1, digits = run >= 2 ? 2 : 1;
    switch (lc) {
      case 'y':
        number = run >= 3 ? p.year : p.year % 100;
        digits = run >= 3 ? 4 : 2;
        break;
      case 'm': number = p.month; break;
      case 'd': number = p.day; break;
      case 'h': number = p.hour; break;
      case 'n': number = p.minute; break;
      case 's': number = p.second; break;
      case 'z':
        number = p.msec;
        digits = run >= 3 ? 3 : 1;
        break;
      default:
        out.append(pattern.substr(i, run));
        i += run;
        continue;
    }
    std::snprintf(buf, sizeof buf, "%0*d", digits, number);
    out += buf;
    i += run;
  }
  return out;
}

TDateTime StrToDateTime(std::string_view text) {
  size_t i = 0;
  DateParts p;
  auto expect = [&](char c) {
    if (i >= text.size() || text[i] != c) BadDate(text);
    ++i;
  };
  // Accepts "d.m.yyyy", optionally followed by " h:nn" and ":ss". Day, month and time parts take
  // one or two digits, the year up to four.
  if (!ReadNumber(text, i, 2, p.day)) BadDate(text);
  expect('.');
  if (!ReadNumber(text, i, 2, p.month)) BadDate(text);
  expect('.');
  if (!ReadNumber(text, i, 4, p.year)) BadDate(text);
  if (i < text.size()) {
    expect(' ');
    if (!ReadNumber(text, i, 2, p.hour)) BadDate(text);
    expect(':');
    if (!ReadNumber(text, i, 2, p.minute)) BadDate(text);
    if (i < text.size()) {
      expect(':');
      if (!ReadNumber(text, i, 2, p.second)) BadDate(text);
    }
  }
  // Trailing text or a part out of range raises, so a time given without minutes is rejected.
  if (i != text.size() || !ValidDate(p.year, p.month, p.day) || !ValidTime(p.hour, p.minute, p.second, 0))
    BadDate(text);
  return EncodeDateTime(p);
}

TDateTime ParseCompactDateTime(std::string_view text) {
  // Exactly yyyymmddhhnnss; each part must fill its width, so a short part fails the width check.
  if (text.size() != 14) BadDate(text);
  DateParts p;
  size_t i = 0;
  int* fields[] = {&p.year, &p.month, &p.day, &p.hour, &p.minute, &p.second};
  const int widths[] = {4, 2, 2, 2, 2, 2};
  for (int k = 0; k < 6; ++k) {
    const size_t start = i;
    if (!ReadNumber(text, i, widths[k], *fields[k]) || i - start != static_cast<size_t>(widths[k])) BadDate(text);
  }
  if (!ValidDate(p.year, p.month, p.day) || !ValidTime(p.hour, p.minute, p.second, 0)) BadDate(text);
  return EncodeDateTime(p);
}

}  // namespace pv
