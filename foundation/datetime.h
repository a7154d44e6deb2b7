// Date and time values. A TDateTime is a day count since 30 December 1899
// as a double (the fraction is the time of day), in local time. File times
// are DOS date-times: the date in the high 16 bits (year - 1980, month,
// day), the time in the low 16 bits (hour, minute, seconds / 2), local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace pv {

using TDateTime = double;

struct DateParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, msec = 0;
};

// Raises EConvertError for an impossible date or time.
TDateTime EncodeDateTime(const DateParts& parts);
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
// Rounds to the nearest millisecond.
DateParts DecodeDateTime(TDateTime value);
bool IsLeapYear(int year);

// The current local time.
TDateTime Now();

// While TZ is unset, the C library looks at the time zone file again on
// every conversion of a local time (a stat of /etc/localtime each time),
// and the database driver converts every time stamp it reads that way: a
// tenth of reading a large task group. A program calls this at start:
// unless TZ is set, it names the very file the library would read, which
// is then read once. (A change of the machine's zone then shows only after
// a restart.)
void ReadTimeZoneOnce();

// Local time <-> Unix time.
TDateTime UnixToDateTime(std::time_t t);
std::time_t DateTimeToUnix(TDateTime value);

// DOS date-time <-> TDateTime. DosTimeToDateTime raises EConvertError for a
// value that is not a valid DOS date-time; DateTimeToDosTime gives -1 for a
// date outside 1980..2107.
TDateTime DosTimeToDateTime(int32_t dos);
int32_t DateTimeToDosTime(TDateTime value);
// Unix time (of a file) <-> DOS date-time in local time; -1 when out of range.
int32_t UnixToDosTime(std::time_t t);
std::time_t DosTimeToUnix(int32_t dos);

// Formats with the patterns the system uses: yyyy, yy, m, mm, d, dd, h, hh,
// n, nn (minutes), s, ss, z, zzz; any other character is copied, and text in
// double or single quotes is copied without the quotes. Examples:
// "yyyymmddhhnnss" -> 20261215014500, "d.m.yyyy hh:nn" -> 15.12.2026 01:45.
std::string FormatDateTime(std::string_view pattern, TDateTime value);
// Parses "d.m.yyyy", "d.m.yyyy h:n" and "d.m.yyyy h:n:s" (the short formats);
// raises EConvertError otherwise.
TDateTime StrToDateTime(std::string_view text);
// Parses the 14-digit form "yyyymmddhhnnss"; raises EConvertError otherwise.
TDateTime ParseCompactDateTime(std::string_view text);

}  // namespace pv
