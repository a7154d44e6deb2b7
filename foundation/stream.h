// Streams: sequential access to bytes with a position. Files, mapped files
// and memory all look the same to the code that reads and writes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

enum class SeekOrigin { Begin, Current, End };

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads or writes up to count bytes; returns how many were transferred.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new position. Raises on failure.
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  virtual int64_t Size();
  // Truncates or extends; the position stays unless it lies past the end.
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, SeekOrigin::Current); }
  void SetPosition(int64_t pos) { Seek(pos, SeekOrigin::Begin); }

  // Exactly count bytes, or EReadError / EWriteError.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  void WriteString(std::string_view text) { WriteBuffer(text.data(), static_cast<int64_t>(text.size())); }
  // Copies count bytes from source's position; count 0 copies all of source
  // from its beginning. Returns the number of bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);
  // Everything from the current position to the end.
  std::string ReadRest();
};

// A stream over memory it does not own. Writing is refused; see
// TMemoryStream for a growable, owned buffer.
class TCustomMemoryStream : public TStream {
 public:
  TCustomMemoryStream() = default;
  TCustomMemoryStream(const void* data, int64_t size) { SetPointer(data, size); }

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return size_; }
  void SetSize(int64_t size) override;

  const char* Memory() const { return data_; }

 protected:
  void SetPointer(const void* data, int64_t size);

  const char* data_ = nullptr;
  int64_t size_ = 0;
  int64_t pos_ = 0;
};

// A stream over a buffer it owns and grows as needed.
class TMemoryStream : public TCustomMemoryStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string_view initial);

  int64_t Write(const void* buffer, int64_t count) override;
  void SetSize(int64_t size) override;
  void Clear() { SetSize(0); }

  std::string_view View() const { return std::string_view(data_, static_cast<size_t>(size_)); }
  std::string Bytes() const { return std::string(View()); }
  // Replaces the contents with the whole of source.
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& target) { target.WriteBuffer(data_, size_); }

 private:
  std::vector<char> buffer_;
};

}  // namespace pv
