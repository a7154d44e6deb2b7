// Reading compressed data bit by bit, most significant bit first, as the
// RAR 2.9 format stores it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pv::rar {

class BitReader {
 public:
  BitReader() = default;
  explicit BitReader(std::string_view data)
      : data_(reinterpret_cast<const uint8_t*>(data.data())), size_(data.size()) {}

  // The next 16 bits. Past the end of the data the reader sees zero bits;
  // Overrun() tells the caller that it went that far.
  uint32_t Peek16() const {
    const size_t byte = pos_ >> 3;
    const uint32_t window = (ByteAt(byte) << 16) | (ByteAt(byte + 1) << 8) | ByteAt(byte + 2);
    return (window >> (8 - (pos_ & 7))) & 0xFFFF;
  }
  void Skip(unsigned bits) { pos_ += bits; }
  // Reads up to 16 bits.
  uint32_t Read(unsigned bits) {
    const uint32_t value = Peek16() >> (16 - bits);
    Skip(bits);
    return value;
  }
  void AlignToByte() { pos_ = (pos_ + 7) & ~size_t{7}; }
  // A whole byte at the current byte position, for the PPMd coder, which
  // only ever reads from a byte boundary.
  uint8_t ReadByte() {
    const uint8_t value = static_cast<uint8_t>(ByteAt(pos_ >> 3));
    pos_ = ((pos_ >> 3) + 1) << 3;
    return value;
  }

  bool Overrun() const { return pos_ > size_ * 8; }

 private:
  uint32_t ByteAt(size_t i) const { return i < size_ ? data_[i] : 0; }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;  // in bits
};

}  // namespace pv::rar
