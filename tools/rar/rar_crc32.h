// CRC32 (IEEE 802.3, reflected, polynomial 0xEDB88320) as RAR uses it for
// file data and, truncated to 16 bits, for block headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pv::rar {

// Continues a CRC: pass the previous result (0 to start).
uint32_t Crc32(uint32_t crc, const void* data, size_t size);

inline uint32_t Crc32(std::string_view bytes) {
  return Crc32(0, bytes.data(), bytes.size());
}

}  // namespace pv::rar
