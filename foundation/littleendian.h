// Little-endian numbers in bytes, whatever the host's byte order: the
// packets, the resource archive, the program's appended resources, the
// compressed streams and the archiver's headers all store them so.
#pragma once

#include <cstdint>
#include <string>

namespace pv {

// The unsigned number of `width` bytes (1 to 8) at `p`, least significant
// byte first.
inline uint64_t ReadLittleEndian(const void* p, int width) {
  const unsigned char* bytes = static_cast<const unsigned char*>(p);
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | bytes[i];
  return v;
}
inline uint16_t ReadLittleEndian16(const void* p) { return static_cast<uint16_t>(ReadLittleEndian(p, 2)); }
inline uint32_t ReadLittleEndian32(const void* p) { return static_cast<uint32_t>(ReadLittleEndian(p, 4)); }

// Writes the low `width` bytes of `v` at `p`, least significant first.
inline void WriteLittleEndian(void* p, uint64_t v, int width) {
  unsigned char* bytes = static_cast<unsigned char*>(p);
  for (int i = 0; i < width; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Appends the low `width` bytes of `v`, least significant first.
inline void AppendLittleEndian(std::string& out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace pv
