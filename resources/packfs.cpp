#include "resources/packfs.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "foundation/log.h"
#include "foundation/pathnames.h"
#include "foundation/text.h"

namespace pv {

TLock::TLock(const std::string& file_name, int mode)
    : file_name_(file_name), mode_(mode), stream_(std::make_unique<TFileStream>(file_name, mode)) {}

// The file is closed before it is deleted: the OS file system refuses to
// delete a file that some open description still holds with a lock.
TLock::~TLock() {
  stream_.reset();
  if (mode_ == fmCreate) DefaultFileSystem().DeleteFile(file_name_);
}

namespace {

// The archive's name as the OS file system expands it: absolute, with the
// letter case of the file that exists.
std::string AbsoluteArchiveName(const std::string& name) {
  if (name.empty()) return name;
  const std::string full = OSFileSystem().ExpandFileName(name);
  return full == kInvalidFileName ? name : full;
}

}  // namespace

TPackFileSystem::TPackFileSystem(const std::string& file_name, const std::string& password, int mode)
    : file_name_(AbsoluteArchiveName(file_name)), password_(password), initial_password_(password) {
  if (mode != fmCreate && (mode & 0x0F) > fmOpenReadWrite) {
    throw EFOpenError("Cannot open file \"" + file_name + "\". Invalid open mode " + std::to_string(mode));
  }
  work_dir_ = OSFileSystem().GetTempFileName("/");
  if (work_dir_.empty()) {
    throw EFOpenError("Cannot create a working directory for \"" + file_name + "\". " +
                      Utf8ToCp1250(std::strerror(errno)));
  }
  RemoveBackslash(work_dir_);
  mode_ = mode == fmCreate ? kWriteFromScratch : (mode & 0x0F);
}

TPackFileSystem::~TPackFileSystem() { FinalClose(); }

void TPackFileSystem::Open() {
  try {
    if (mode_ == kWriteFromScratch || mode_ == kReadWrite) {
      // Fails when the archive is read-only or cannot be opened for writing.
      if (OSFileSystem().FileExists(file_name_)) TLock probe(file_name_, fmOpenReadWrite);
      lock_ = std::make_unique<TLock>(file_name_ + ".lck", fmCreate);
    }
    if ((mode_ == kReadOnly || mode_ == kReadWrite) && OSFileSystem().FileExists(file_name_)) {
      CheckResult(Unpack(file_name_, work_dir_), "unpack");
      // Freshly unpacked, the archive holds exactly the working directory:
      // closing without a change needs no pack.
      if (mode_ == kReadWrite) MarkCommitted();
    }
  } catch (...) {
    mode_ = kReadOnly;  // nothing is packed back; destruction only cleans up
    throw;
  }
}

void TPackFileSystem::Release() {
  if (RefCount() <= 1) FinalClose();
  TFileSystem::Release();
}

void TPackFileSystem::FinalClose() noexcept {
  if (closed_) return;
  closed_ = true;
  try {
    PackBack();
    DeleteTree(OSFileSystem(), work_dir_);
  } catch (const std::exception& e) {
    LogError("Closing the archive \"" + file_name_ + "\" failed: " + e.what());
  } catch (...) {
    LogError("Closing the archive \"" + file_name_ + "\" failed. The unpacked files are kept in \"" +
             work_dir_ + "\".");
  }
  lock_.reset();
}

// A failed pack leaves the previous archive as it was; the working directory
// is kept too, and the message says where, so the user's data survives.
void TPackFileSystem::PackBack() {
  if (work_dir_.empty() || (mode_ != kWriteFromScratch && mode_ != kReadWrite)) return;
  if (!HasUncommittedChanges()) return;
  const std::string kept = " The unpacked files are kept in \"" + work_dir_ + "\".";
  try {
    CheckResult(Pack(file_name_, work_dir_, mode_ == kReadWrite), "pack");
  } catch (const EBadPassword& e) {
    throw EBadPassword(e.what() + kept);
  } catch (const EArchiveError& e) {
    throw EArchiveError(e.ExitCode(), e.what() + kept);
  } catch (const std::exception& e) {
    throw EArchiveError(-1, e.what() + kept);
  }
}

void TPackFileSystem::Commit() {
  if (closed_) return;
  PackBack();
  if (mode_ != kWriteFromScratch && mode_ != kReadWrite) return;
  // The archive now exists with the current password: later packs update it.
  mode_ = kReadWrite;
  initial_password_ = password_;
  password_changed_ = false;
  MarkCommitted();
}

bool TPackFileSystem::HasUncommittedChanges() const {
  return !committed_ || StampWorkDir() != committed_stamp_;
}

bool TPackFileSystem::SetCommitPassword(const std::string& password) {
  SetPassword(password);
  return true;
}

void TPackFileSystem::MarkCommitted() {
  committed_stamp_ = StampWorkDir();
  committed_ = true;
}

// Every entry of the working directory with its size and a hash of its
// bytes: what the archive was made from, to tell whether anything changed
// since, by whatever means it was written. (Modification times alone would
// miss a rewrite within the clock's few-millisecond step.)
std::map<std::string, std::pair<int64_t, int64_t>> TPackFileSystem::StampWorkDir() const {
  std::map<std::string, std::pair<int64_t, int64_t>> stamp;
  std::error_code error;
  const std::filesystem::path root(Cp1250ToUtf8(work_dir_));
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error)) {
      stamp[it->path().string()] = {-1, 0};
      continue;
    }
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) error = std::make_error_code(std::errc::io_error);
    stamp[it->path().string()] = {static_cast<int64_t>(bytes.size()),
                                  static_cast<int64_t>(std::hash<std::string>{}(bytes))};
  }
  if (error) stamp["?"] = {-2, 0};  // unreadable: never equal to a stamp taken earlier
  return stamp;
}

void TPackFileSystem::CheckResult(int result, const char* action) {
  if (result == 0) return;
  if (result == -2) throw EBadPassword("Incorrect password");
  std::string message = std::string("Cannot ") + action + " the archive \"" + file_name_ + "\" (error " +
                        std::to_string(result) + ")";
  const std::string detail = FailureDetail();
  message += detail.empty() ? "." : ": " + detail;
  if (message.back() != '.') message += '.';
  throw EArchiveError(result, message);
}

bool TPackFileSystem::SetPassword(const std::string& password) {
  committed_ = false;  // a new password always means a new archive
  password_ = password;
  password_changed_ = password_ != initial_password_;
  return password_changed_;
}

// The expanded name, with ".." steps stopping at the root (a name that
// climbs above it is the root), joined to the working directory. A trailing
// "/" is kept: it makes FindFirst find the directory itself.
std::string TPackFileSystem::MapName(const std::string& name) {
  std::string full = ExpandFileName(name);
  if (full == kInvalidFileName) full = "/";
  const std::vector<std::string_view> parts = *PathSteps(full, TParentSteps::Clamp);
  std::string real = work_dir_ + "/";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) real += '/';
    real += parts[i];
  }
  if (!parts.empty() && full.back() == '/') real += '/';
  return real;
}

bool TPackFileSystem::DoSetCurrentDir(const std::string& dir) {
  current_dir_ = dir;
  return true;
}

std::string TPackFileSystem::GetCurrentDir() { return current_dir_; }

// The root maps onto the working directory itself, which the listing of its
// parent would not show as "/".
bool TPackFileSystem::DirectoryExists(const std::string& name) {
  return SameText(name, "/") || TFileSystem::DirectoryExists(name);
}

std::unique_ptr<TFileMapping> TPackFileSystem::GetMapping(const std::string& name, TFileSystem& target) {
  TFileSystem& os = OSFileSystem();
  if (&target != &os) return nullptr;
  const std::string real = MapName(name);
  if (!os.FileExists(real)) {
    try {
      os.OpenStream(real, fmCreate);
    } catch (const Exception&) {
      return nullptr;
    }
  }
  return std::make_unique<TFileMapping>(TFileMapping{{this, ExpandFileName(name)}, {&os, real}});
}

std::unique_ptr<TStream> TPackFileSystem::OpenStream(const std::string& name, int mode) {
  return OSFileSystem().OpenStream(MapName(name), mode);
}

bool TPackFileSystem::RenameFile(const std::string& old_name, const std::string&) {
  throw Exception("Cannot rename \"" + old_name + "\": renaming is not available inside an archive");
}

std::string TPackFileSystem::GetTempFileName(std::string_view) {
  throw Exception("Temporary names are not available inside an archive");
}

bool TPackFileSystem::DeleteFile(const std::string& name) {
  return OSFileSystem().DeleteFile(MapName(name));
}

int TPackFileSystem::FindFirst(const std::string& path, int32_t attr, TSearchRec& rec) {
  return OSFileSystem().FindFirst(MapName(path), attr, rec);
}

int TPackFileSystem::FindNext(TSearchRec& rec) { return OSFileSystem().FindNext(rec); }
void TPackFileSystem::FindClose(TSearchRec& rec) { OSFileSystem().FindClose(rec); }

int TPackFileSystem::SetAttributes(const std::string& name, int32_t attr) {
  return OSFileSystem().SetAttributes(MapName(name), attr);
}

int TPackFileSystem::SetFileAge(const std::string& name, int32_t age) {
  return OSFileSystem().SetFileAge(MapName(name), age);
}

bool TPackFileSystem::CreateDir(const std::string& dir) {
  return OSFileSystem().CreateDir(MapName(dir));
}

// The root is the working directory itself, which only destruction removes.
bool TPackFileSystem::RemoveDir(const std::string& dir) {
  const std::string real = MapName(dir);
  return real != work_dir_ + "/" && OSFileSystem().RemoveDir(real);
}

int TPackFileSystem::Unpack(const std::string&, const std::string&) { return -1; }
int TPackFileSystem::Pack(const std::string&, const std::string&, bool) { return -1; }
bool TPackFileSystem::IsArchive(const std::string&) { return false; }

}  // namespace pv
