// Where the resource archive of an executable begins. The build appends the
// archive to the linked ELF file, so it starts right after the last byte
// the ELF image itself uses: the furthest end of the section contents
// (sections that occupy file space), of the section header table and of the
// loadable segments (offset + file size).
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/stream.h"

namespace pv {

// The size of the ELF image at the start of `file`, or nothing when the
// file is not a little-endian 32- or 64-bit ELF file. Raises EReadError
// when it is one but its headers are damaged or point past the end of the
// file (a truncated executable).
std::optional<uint64_t> ElfImageEnd(TStream& file);

}  // namespace pv
