#include "foundation/filestream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/filesystem.h"
#include "foundation/text.h"

namespace pv {

const char kSharingViolation[] =
    "The process cannot access the file because it is being used by another process";

namespace {

[[noreturn]] void RaiseOpenError(bool creating, const std::string& name, const std::string& reason) {
  throw EFOpenError(std::string(creating ? "Cannot create file \"" : "Cannot open file \"") + name +
                    "\". " + reason);
}

std::string ErrnoText(int error) { return Utf8ToCp1250(std::strerror(error)); }

// The flock() operation that stands in for the sharing part of mode
// (0 when the mode takes no lock).
int LockOperation(int mode) {
  if (mode == fmCreate) return LOCK_EX;
  const int share = mode & 0xF0;
  const bool writing = (mode & 0x0F) != fmOpenRead;
  if (share == fmShareExclusive) return LOCK_EX;
  if (share == fmShareDenyWrite || share == fmShareDenyRead) return writing ? LOCK_EX : LOCK_SH;
  return 0;
}

int OpenFlags(int mode, const std::string& name) {
  if (mode == fmCreate) return O_RDWR | O_CREAT;
  switch (mode & 0x0F) {
    case fmOpenRead: return O_RDONLY;
    case fmOpenWrite: return O_WRONLY;
    case fmOpenReadWrite: return O_RDWR;
  }
  RaiseOpenError(false, name, "Invalid open mode " + std::to_string(mode));
}

// True when the locked descriptor is no longer the file the name leads to:
// its holder deleted it (a lock file being released) between our open and
// our lock. Such a lock guards nothing, so the open starts again.
bool LockedAStaleFile(int fd, const std::string& path) {
  struct stat opened, named;
  if (::fstat(fd, &opened) != 0) return false;
  return ::stat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev;
}

// Opens name with mode and takes the lock that emulates its sharing part.
// fmCreate truncates only once the exclusive lock is held, so a file that
// another process holds (a lock file in use) keeps its contents.
int OpenHandle(const std::string& name, int mode) {
  const bool creating = mode == fmCreate;
  const std::string path = Cp1250ToUtf8(name);
  const int lock = LockOperation(mode);
  for (int attempt = 0;; ++attempt) {
    const int fd = ::open(path.c_str(), OpenFlags(mode, name) | O_CLOEXEC, 0666);
    if (fd < 0) RaiseOpenError(creating, name, ErrnoText(errno));
    struct stat st;
    std::string failure;
    if (::fstat(fd, &st) != 0) {
      failure = ErrnoText(errno);
    } else if (S_ISDIR(st.st_mode)) {
      failure = ErrnoText(EISDIR);
    } else if (lock != 0 && ::flock(fd, lock | LOCK_NB) != 0) {
      failure = errno == EWOULDBLOCK ? kSharingViolation : ErrnoText(errno);
    } else if (lock != 0 && attempt < 10 && LockedAStaleFile(fd, path)) {
      ::close(fd);
      continue;
    } else if (creating && ::fstat(fd, &st) == 0 && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
      // (An empty file is not truncated: on ext4 that makes the close flush
      // it, and deleting a fresh tree of small files then waits for the disk.)
      failure = ErrnoText(errno);
    }
    if (!failure.empty()) {
      ::close(fd);
      RaiseOpenError(creating, name, failure);
    }
    return fd;
  }
}

}  // namespace

int64_t THandleStream::Read(void* buffer, int64_t count) {
  char* out = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(handle_, out + done, static_cast<size_t>(count - done));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EReadError("Stream read error: " + ErrnoText(errno));
    }
    done += n;
  }
  return done;
}

int64_t THandleStream::Write(const void* buffer, int64_t count) {
  const char* in = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(handle_, in + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EWriteError("Stream write error: " + ErrnoText(errno));
    }
    done += n;
  }
  return done;
}

int64_t THandleStream::Seek(int64_t offset, SeekOrigin origin) {
  const int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  const off_t pos = ::lseek(handle_, static_cast<off_t>(offset), whence);
  if (pos < 0) throw EReadError("Stream seek error: " + ErrnoText(errno));
  return pos;
}

int64_t THandleStream::Size() {
  struct stat st;
  if (::fstat(handle_, &st) != 0) throw EReadError("Stream read error: " + ErrnoText(errno));
  return st.st_size;
}

void THandleStream::SetSize(int64_t size) {
  if (size < 0) throw EWriteError("Stream write error: negative size");
  const int64_t pos = Position();
  if (::ftruncate(handle_, static_cast<off_t>(size)) != 0) {
    throw EWriteError("Stream write error: " + ErrnoText(errno));
  }
  if (pos > size) Seek(size, SeekOrigin::Begin);
}

TOSFileStream::TOSFileStream(const std::string& file_name, int mode)
    : THandleStream(OpenHandle(file_name, mode)), file_name_(file_name) {}

TOSFileStream::~TOSFileStream() { ::close(handle_); }

TMappedFileMemoryStream::TMappedFileMemoryStream(const std::string& file_name, int share_mode,
                                                 int64_t size, int64_t offset) {
  if (size < 0 || offset < 0) RaiseOpenError(false, file_name, "Invalid range to map");
  handle_ = OpenHandle(file_name, fmOpenRead | (share_mode & 0xF0));
  std::string failure;
  struct stat st;
  if (::fstat(handle_, &st) != 0) {
    failure = ErrnoText(errno);
  } else if (offset > st.st_size || size > st.st_size - offset) {
    failure = "The range to map lies beyond the end of the file";
  } else {
    const int64_t length = size == 0 ? st.st_size - offset : size;
    const int64_t page = ::sysconf(_SC_PAGESIZE);
    const int64_t start = offset - offset % page;  // mmap wants a page-aligned offset
    const int64_t lead = offset - start;
    if (length == 0) {
      failure = "An empty file cannot be mapped";
    } else {
      view_size_ = static_cast<size_t>(length + lead);
      view_ = ::mmap(nullptr, view_size_, PROT_READ, MAP_SHARED, handle_, static_cast<off_t>(start));
      if (view_ == MAP_FAILED) {
        view_ = nullptr;
        failure = ErrnoText(errno);
      } else {
        SetPointer(static_cast<const char*>(view_) + lead, length);
      }
    }
  }
  if (!failure.empty()) {
    ::close(handle_);
    RaiseOpenError(false, file_name, failure);
  }
}

TMappedFileMemoryStream::~TMappedFileMemoryStream() {
  if (view_) ::munmap(view_, view_size_);
  ::close(handle_);
}

TFileStream::TFileStream(const std::string& file_name, int mode)
    : file_name_(file_name), inner_(DefaultFileSystem().OpenStream(file_name, mode)) {}

}  // namespace pv
