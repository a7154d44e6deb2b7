// File streams. TOSFileStream is the ordinary stream over an operating-system
// file, opened with an open mode (see filesystem.h); TMappedFileMemoryStream
// reads a file through a read-only memory mapping; TFileStream is what the
// rest of the system opens: it asks the default file system for the stream,
// so the same code reads loose files and archive members.
//
// Sharing modes on Linux. The kernel has no share modes, but the lock-file
// protocol between program instances depends on them, so they are emulated
// with flock() on the open descriptor, never blocking:
//   fmCreate and fmShareExclusive          -> LOCK_EX
//   fmShareDenyWrite, fmShareDenyRead      -> LOCK_SH when only reading,
//                                             LOCK_EX when writing
//   fmShareDenyNone, fmShareCompat         -> no lock
// When the lock cannot be taken the open fails with EFOpenError (sharing
// violation). The locks bind only opens that take a lock themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/stream.h"

namespace pv {

// A stream over an open file descriptor, which it does not own.
class THandleStream : public TStream {
 public:
  explicit THandleStream(int handle) : handle_(handle) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;

  int Handle() const { return handle_; }

 protected:
  int handle_;
};

// An operating-system file opened by name (CP1250) with an open mode; owns
// and closes its descriptor. Raises EFOpenError naming the file and the
// system's reason when it cannot be opened or created. fmCreate creates the
// file or truncates it, but only after it holds the exclusive lock, so a
// file that another process holds is never destroyed.
class TOSFileStream : public THandleStream {
 public:
  TOSFileStream(const std::string& file_name, int mode);
  ~TOSFileStream() override;

  const std::string& FileName() const { return file_name_; }

 private:
  std::string file_name_;
};

// A read-only memory stream over a mapped range of a file: `size` bytes
// (0 = up to the end of the file) from `offset`. Opens the file for reading
// with the given sharing mode; raises EFOpenError when the file cannot be
// opened or the range cannot be mapped (an empty range cannot).
// While the stream lives, the file must not be truncated by anyone.
class TMappedFileMemoryStream : public TCustomMemoryStream {
 public:
  TMappedFileMemoryStream(const std::string& file_name, int share_mode, int64_t size = 0,
                          int64_t offset = 0);
  ~TMappedFileMemoryStream() override;

 private:
  int handle_ = -1;
  void* view_ = nullptr;
  size_t view_size_ = 0;
};

// A file opened through the default file system's OpenStream; every read,
// write, seek and size change goes to that inner stream.
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& file_name, int mode);

  int64_t Read(void* buffer, int64_t count) override { return inner_->Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override { return inner_->Write(buffer, count); }
  int64_t Seek(int64_t offset, SeekOrigin origin) override { return inner_->Seek(offset, origin); }
  int64_t Size() override { return inner_->Size(); }
  void SetSize(int64_t size) override { inner_->SetSize(size); }

  const std::string& FileName() const { return file_name_; }

 private:
  std::string file_name_;
  std::unique_ptr<TStream> inner_;
};

// Text of the sharing-violation error (the message's reason part).
extern const char kSharingViolation[];

}  // namespace pv
