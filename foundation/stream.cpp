/*
 * Implements the stream helpers on top of the virtual Read, Write and Seek, plus two memory
 * streams: one reads a borrowed buffer, and one owns a growable vector. TMemoryStream re-aims the
 * inherited data_ pointer at its vector after every change, so the base's Read, Seek and View keep
 * working after the vector moves. Failures come out as EReadError or EWriteError.
 */
#include "foundation/stream.h"

#include <algorithm>
#include <cstring>

#include "foundation/errors.h"

namespace pv {

// Finds the size by seeking to the end and back to the saved position, so a stream whose Seek
// raises makes Size raise too.
int64_t TStream::Size() {
  const int64_t pos = Seek(0, SeekOrigin::Current);
  const int64_t size = Seek(0, SeekOrigin::End);
  Seek(pos, SeekOrigin::Begin);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

// Count 0 rewinds source and copies all of it. For example, 150000 bytes go as chunks of 65536,
// 65536 and 18928, and a short read raises through ReadBuffer.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  char chunk[65536];
  int64_t left = count;
  while (left > 0) {
    const int64_t n = std::min<int64_t>(left, sizeof chunk);
    source.ReadBuffer(chunk, n);
    WriteBuffer(chunk, n);
    left -= n;
  }
  return count;
}

std::string TStream::ReadRest() {
  std::string out;
  char chunk[65536];
  for (;;) {
    const int64_t n = Read(chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  return out;
}

void TCustomMemoryStream::SetPointer(const void* data, int64_t size) {
  data_ = static_cast<const char*>(data);
  size_ = size;
}

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || pos_ >= size_) return 0;
  const int64_t n = std::min(count, size_ - pos_);
  std::memcpy(buffer, data_ + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TCustomMemoryStream::Write(const void*, int64_t) {
  throw EWriteError("Stream write error: the stream is read-only");
}

void TCustomMemoryStream::SetSize(int64_t) {
  throw EWriteError("Stream write error: the stream is read-only");
}

int64_t TCustomMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = 0;
  if (origin == SeekOrigin::Current) base = pos_;
  if (origin == SeekOrigin::End) base = size_;
  const int64_t target = base + offset;
  if (target < 0) throw EReadError("Stream seek error: negative position");
  pos_ = target;
  return pos_;
}

TMemoryStream::TMemoryStream(std::string_view initial) {
  WriteString(initial);
  pos_ = 0;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = pos_ + count;
  if (end > static_cast<int64_t>(buffer_.size())) {
    // Grows to at least twice the old length, so a run of small writes copies the buffer only a
    // logarithmic number of times.
    buffer_.resize(std::max<size_t>(static_cast<size_t>(end), buffer_.size() * 2));
  }
  std::memcpy(buffer_.data() + pos_, buffer, static_cast<size_t>(count));
  pos_ = end;
  size_ = std::max(size_, end);
  // Resizing may move the vector, so the base's pointer is renewed on every write.
  data_ = buffer_.data();
  return count;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw EWriteError("Stream write error: negative size");
  if (size > static_cast<int64_t>(buffer_.size())) buffer_.resize(static_cast<size_t>(size));
  // After an earlier shrink, buffer_ may still hold old bytes past size_, so the newly exposed
  // range is zeroed.
  if (size > size_) std::memset(buffer_.data() + size_, 0, static_cast<size_t>(size - size_));
  size_ = size;
  data_ = buffer_.data();
  if (pos_ > size_) pos_ = size_;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  SetSize(0);
  pos_ = 0;
  CopyFrom(source, 0);
  pos_ = 0;
}

}  // namespace pv
