// DOS date-time: the 32-bit packed local time RAR stores for each member
// (date in the high 16 bits, time in the low 16 bits, two-second steps).
#pragma once

#include <cstdint>
#include <ctime>

namespace pv::rar {

// Local time of t, packed; times before 1980 give 1 January 1980.
uint32_t ToDosTime(std::time_t t);

// The moment a packed local time stands for; out-of-range fields are
// normalised by mktime, so a damaged value still gives some time.
std::time_t FromDosTime(uint32_t dos);

}  // namespace pv::rar
