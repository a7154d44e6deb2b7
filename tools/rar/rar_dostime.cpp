/*
 * Packs a time_t into the DOS date-time through localtime_r, and unpacks one through mktime, both
 * in local time.
 */
#include "rar_dostime.h"

namespace pv::rar {

uint32_t ToDosTime(std::time_t t) {
  std::tm tm{};
  // A failed conversion or a year before 1980 gives year field 0, month 1 and day 1 at 00:00:00.
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return (1u << 16) | (1u << 21);
  // The year field has 7 bits, so later years are clamped to 1980 + 127 = 2107.
  if (tm.tm_year > 80 + 127) tm.tm_year = 80 + 127;
  const uint32_t date = (static_cast<uint32_t>(tm.tm_year - 80) << 9) |
                        (static_cast<uint32_t>(tm.tm_mon + 1) << 5) |
                        static_cast<uint32_t>(tm.tm_mday);
  const uint32_t time = (static_cast<uint32_t>(tm.tm_hour) << 11) |
                        (static_cast<uint32_t>(tm.tm_min) << 5) |
                        static_cast<uint32_t>(tm.tm_sec / 2);
  return (date << 16) | time;
}

std::time_t FromDosTime(uint32_t dos) {
  std::tm tm{};
  tm.tm_year = static_cast<int>((dos >> 25) & 0x7F) + 80;
  tm.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
  tm.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
  tm.tm_min = static_cast<int>((dos >> 5) & 0x3F);
  // Seconds are stored halved, so an odd second such as 59 comes back as 58.
  tm.tm_sec = static_cast<int>(dos & 0x1F) * 2;
  tm.tm_isdst = -1;  // let the zone rules decide, as the time was written locally
  return std::mktime(&tm);
}

}  // namespace pv::rar
