// Large zero-filled buffers. calloc takes them from fresh pages, which cost
// nothing until touched: the 4 MB window and the PPMd heap (as large as
// the archive asks, up to 256 MB) stay mostly untouched for small members.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace pv::rar {

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using ZeroedBuffer = std::unique_ptr<uint8_t[], FreeDeleter>;

inline ZeroedBuffer AllocateZeroed(size_t size) {
  auto* p = static_cast<uint8_t*>(std::calloc(size, 1));
  if (!p) throw std::bad_alloc();
  return ZeroedBuffer(p);
}

}  // namespace pv::rar
