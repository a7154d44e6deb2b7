// TOSFileSystem: the file-system operations on the operating system's
// directories. Names arrive as CP1250 and are converted to UTF-8 only for
// the system calls; names read from directories are converted back.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "foundation/datetime.h"
#include "foundation/errors.h"
#include "foundation/filestream.h"
#include "foundation/filesystem.h"
#include "foundation/pathnames.h"
#include "foundation/text.h"

namespace pv {

namespace {

std::string Utf8(const std::string& name) { return Cp1250ToUtf8(name); }

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

struct FoundEntry {
  std::string name;  // CP1250
  int32_t attr = 0;
  int32_t time = -1;
  int64_t size = 0;
};

struct TOSFindState : TFindState {
  std::vector<FoundEntry> entries;
  size_t next = 0;
};

// Attributes in the system's terms: a symbolic link reports its target
// (plus faSymLink); a dangling link reports itself as a file.
bool StatEntry(const std::string& utf8_path, const std::string& name, FoundEntry& entry) {
  struct stat st;
  if (::lstat(utf8_path.c_str(), &st) != 0) return false;
  const bool link = S_ISLNK(st.st_mode);
  if (link) {
    struct stat target;
    if (::stat(utf8_path.c_str(), &target) == 0) st = target;
  }
  const bool dir = S_ISDIR(st.st_mode);
  entry.name = name;
  entry.attr = dir ? faDirectory : faArchive;
  if ((st.st_mode & S_IWUSR) == 0) entry.attr |= faReadOnly;
  if (name.size() > 1 && name[0] == '.' && name != "..") entry.attr |= faHidden;
  if (link) entry.attr |= faSymLink;
  entry.time = UnixToDosTime(st.st_mtime);
  entry.size = dir ? 0 : static_cast<int64_t>(st.st_size);
  return true;
}

// Normal files always match; directories and hidden entries only when asked.
bool AttrMatches(int32_t entry_attr, int32_t wanted) {
  const int32_t excluded = ~wanted & (faHidden | faSysFile | faVolumeID | faDirectory);
  return (entry_attr & excluded) == 0;
}

// Lists dir (CP1250, ending with "/" or empty for the current directory) for
// names matching mask. Like the platform the system was designed on, "."
// and ".." are listed for every directory but the root.
void ScanDirectory(const std::string& dir, const std::string& mask, int32_t attr,
                   std::vector<FoundEntry>& out) {
  const std::string udir = Utf8(dir);
  DIR* d = ::opendir(udir.empty() ? "." : udir.c_str());
  if (!d) return;
  const bool root = dir == "/";
  while (const dirent* e = ::readdir(d)) {
    const std::string raw = e->d_name;
    const bool dot_entry = raw == "." || raw == "..";
    if (root && dot_entry) continue;
    const std::string name = Utf8ToCp1250(raw);
    if (!MatchesMask(name, mask, TMaskCase::Insensitive)) continue;
    FoundEntry entry;
    if (StatEntry(udir + raw, name, entry) && AttrMatches(entry.attr, attr)) out.push_back(entry);
  }
  ::closedir(d);
  // A stable order: "." and ".." first, then by name without case.
  std::sort(out.begin(), out.end(), [](const FoundEntry& a, const FoundEntry& b) {
    const bool a_dot = a.name == "." || a.name == "..";
    const bool b_dot = b.name == "." || b.name == "..";
    if (a_dot != b_dot) return a_dot;
    const int c = CompareText(a.name, b.name);
    return c != 0 ? c < 0 : CompareStr(a.name, b.name) < 0;
  });
}

void FillRecord(const FoundEntry& entry, TSearchRec& rec) {
  rec.Name = entry.name;
  rec.Attr = entry.attr;
  rec.Time = entry.time;
  rec.Size = entry.size;
}

// True when some open description holds a lock on the file that an
// exclusive lock would conflict with (a lock file in use, a file being
// written). The probe lock is released at once by closing.
bool LockedByOthers(const std::string& utf8_path) {
  const int fd = ::open(utf8_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

std::string TempDirectory() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env && *env ? env : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

void TOSFileSystem::Release() {}

std::unique_ptr<TFileMapping> TOSFileSystem::GetMapping(const std::string& name, TFileSystem& target) {
  if (&target != this) return nullptr;
  const std::string full = ExpandFileName(name);
  return std::make_unique<TFileMapping>(TFileMapping{{this, full}, {this, full}});
}

std::unique_ptr<TStream> TOSFileSystem::OpenStream(const std::string& name, int mode) {
  struct stat st;
  if (mode == fmCreate) {
    // A file we may not write (read-only) is replaced; any other existing
    // file is truncated by the stream only once it holds the lock.
    const std::string path = Utf8(name);
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), W_OK) != 0) {
      DeleteFile(name);
    }
    return std::make_unique<TOSFileStream>(name, mode);
  }
  // A name that differs from the disk only in letter case still opens, as
  // FileExists promised.
  std::string open_name = name;
  if (::lstat(Utf8(name).c_str(), &st) != 0) {
    const std::string full = ExpandFileName(name);
    if (full != kInvalidFileName && ::lstat(Utf8(full).c_str(), &st) == 0) open_name = full;
  }
  if ((mode & 0x0F) == fmOpenRead) {
    try {
      return std::make_unique<TMappedFileMemoryStream>(open_name, mode & 0xF0);
    } catch (const EFOpenError&) {
      // An empty file cannot be mapped: the ordinary stream reads it (and
      // reports the real reason when the file cannot be opened at all).
    }
  }
  return std::make_unique<TOSFileStream>(open_name, mode);
}

// Like the platform's rename, refuses to replace an existing file (a
// change of letter case only is allowed).
bool TOSFileSystem::RenameFile(const std::string& old_name, const std::string& new_name) {
  const std::string from = Utf8(old_name), to = Utf8(new_name);
  struct stat a, b;
  if (::lstat(from.c_str(), &a) != 0) return false;
  if (::lstat(to.c_str(), &b) == 0 && (a.st_dev != b.st_dev || a.st_ino != b.st_ino)) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// Refuses directories and files another open holds locked; a symbolic link
// is removed itself. A read-only file is deleted too.
bool TOSFileSystem::DeleteFile(const std::string& name) {
  const std::string path = Utf8(name);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (!S_ISLNK(st.st_mode) && LockedByOthers(path)) return false;
  if (::unlink(path.c_str()) == 0) return true;
  if (errno != EACCES && errno != EPERM) return false;
  return SetAttributes(name, 0) == 0 && ::unlink(path.c_str()) == 0;
}

bool TOSFileSystem::FileExists(const std::string& name) {
  const std::string full = ExpandFileName(name);
  struct stat st;
  return full != kInvalidFileName && ::stat(Utf8(full).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string TOSFileSystem::GetTempFileName(std::string_view ext) {
  static constexpr std::string_view kSuffix = ".tmp";
  const std::string dir = TempDirectory();
  const bool want_dir = ext == "/" || ext == "\\";
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string path = dir + "/XXXXXX" + std::string(kSuffix);
    const int fd = ::mkstemps(path.data(), static_cast<int>(kSuffix.size()));
    if (fd < 0) continue;
    ::close(fd);
    if (ext.empty()) return Utf8ToCp1250(path);
    ::unlink(path.c_str());
    if (want_dir) {
      if (::mkdir(path.c_str(), 0700) != 0) continue;
      return Utf8ToCp1250(path);
    }
    path.resize(path.size() - kSuffix.size());
    if (ext[0] != '.') path += '.';
    path += Cp1250ToUtf8(ext);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) continue;
    return Utf8ToCp1250(path);
  }
  return std::string();
}

int TOSFileSystem::FindFirst(const std::string& path, int32_t attr, TSearchRec& rec) {
  FindClose(rec);
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string pattern = path.substr(slash == std::string::npos ? 0 : slash + 1);
  auto state = std::make_unique<TOSFindState>();
  FoundEntry entry;
  if (pattern.empty()) {
    // "dir/" or "/": the directory itself.
    std::string bare = path;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    const std::string name = bare == "/" ? bare : ExtractFileName(bare);
    if (!path.empty() && StatEntry(Utf8(path), name, entry) && AttrMatches(entry.attr, attr)) {
      state->entries.push_back(entry);
    }
  } else if (!HasWildcard(pattern) && StatEntry(Utf8(path), pattern, entry)) {
    // The exact name exists: it wins over names that differ only in case.
    if (AttrMatches(entry.attr, attr)) state->entries.push_back(entry);
  } else {
    ScanDirectory(dir, pattern, attr, state->entries);
  }
  if (state->entries.empty()) return ENOENT;
  FillRecord(state->entries[0], rec);
  state->next = 1;
  rec.FindState = std::move(state);
  return 0;
}

int TOSFileSystem::FindNext(TSearchRec& rec) {
  auto* state = dynamic_cast<TOSFindState*>(rec.FindState.get());
  if (!state || state->next >= state->entries.size()) return ENOENT;
  FillRecord(state->entries[state->next++], rec);
  return 0;
}

void TOSFileSystem::FindClose(TSearchRec& rec) { rec.FindState.reset(); }

// Only the read-only bit maps to the disk: it removes every write
// permission; without it the owner may write again.
int TOSFileSystem::SetAttributes(const std::string& name, int32_t attr) {
  const std::string path = Utf8(name);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  mode_t mode = st.st_mode & 07777;
  if (attr & faReadOnly) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else {
    mode |= S_IWUSR;
  }
  return ::chmod(path.c_str(), mode) == 0 ? 0 : errno;
}

// The name is found as FileExists and OpenStream find it (letter case).
int32_t TOSFileSystem::FileAge(const std::string& name) {
  const std::string full = ExpandFileName(name);
  struct stat st;
  if (full == kInvalidFileName || ::stat(Utf8(full).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return UnixToDosTime(st.st_mtime);
}

// Opens the file for writing as the platform does (a read-only file
// refuses), then sets the modification time; the access time stays.
int TOSFileSystem::SetFileAge(const std::string& name, int32_t age) {
  const int fd = ::open(Utf8(name).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno != 0 ? errno : -1;
  int result = -1;
  try {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = DosTimeToUnix(age);
    times[1].tv_nsec = 0;
    result = ::futimens(fd, times) == 0 ? 0 : errno;
  } catch (const EConvertError&) {
    result = EINVAL;  // not a valid DOS date-time
  }
  ::close(fd);
  return result;
}

std::string TOSFileSystem::GetCurrentDir() {
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) return std::string();
  std::string dir = Utf8ToCp1250(cwd);
  std::free(cwd);
  return dir;
}

bool TOSFileSystem::SetCurrentDir(const std::string& dir) {
  return !dir.empty() && ::chdir(Utf8(dir).c_str()) == 0;
}

bool TOSFileSystem::CreateDir(const std::string& dir) { return ::mkdir(Utf8(dir).c_str(), 0777) == 0; }

bool TOSFileSystem::RemoveDir(const std::string& dir) { return ::rmdir(Utf8(dir).c_str()) == 0; }

// The base expansion, then the last component as the disk spells it.
std::string TOSFileSystem::ExpandFileName(const std::string& name) {
  std::string full = TFileSystem::ExpandFileName(name);
  const size_t slash = full.rfind('/');
  if (full == kInvalidFileName || slash == std::string::npos || slash + 1 == full.size()) return full;
  TSearchRec rec;
  if (FindFirst(full, faAnyFile, rec) == 0 && rec.Name != full.substr(slash + 1)) {
    full = full.substr(0, slash + 1) + rec.Name;
  }
  FindClose(rec);
  return full;
}

int32_t TOSFileSystem::NowDosTime() { return pv::NowDosTime(); }

}  // namespace pv
