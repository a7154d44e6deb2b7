/*
 * Writes extracted members below the directory that was current at construction. Every folder is
 * reached by openat from that descriptor, one component at a time with O_NOFOLLOW, so no path
 * string is ever resolved as a whole. WriteFile creates the parent folders, writes an exclusive
 * temporary file next to the target, sets its mode and time, and renames it into place.
 * MakeDirectory records folder times, and RestoreDirectoryTimes applies them at the end, deepest
 * folders first.
 */
#include "rar_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "foundation/pathnames.h"
#include "rar_errors.h"

namespace pv::rar {

namespace {

std::string Joined(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  // Used only for error messages; folders themselves are always reached by openat.
  for (size_t i = 0; i < count; ++i) path += (i ? "/" : "") + parts[i];
  return path;
}

[[noreturn]] void Failure(ExitCode code, const std::string& what, const std::string& path) {
  // Reads errno as it is at the call, so callers must keep it intact until then.
  throw ArchiverError(code, what + " " + path + ": " + std::strerror(errno));
}

// A first component such as "C:" names a drive and is refused.
bool IsDriveName(std::string_view first) {
  return first.size() >= 2 && first[1] == ':' &&
         ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z'));
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    // Retries interrupted calls and keeps going after short writes.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      // A zero-byte write sets EIO so the message built from errno has a cause.
      errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

mode_t CurrentUmask() {
  // umask can only be read by setting it, so the old mask is put straight back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

std::optional<std::vector<std::string>> SafeComponents(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return std::nullopt;
  // An embedded NUL would cut the name short when it is passed to the system as c_str.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  const auto steps = PathSteps(path, TParentSteps::Refuse, "/\\");
  // An empty list, e.g. from "./.", names nothing and is refused.
  if (!steps || steps->empty() || IsDriveName(steps->front())) return std::nullopt;
  return std::vector<std::string>(steps->begin(), steps->end());
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// The root is opened once, so later changes of the current directory do not move the tree.
TargetTree::TargetTree() : root_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), umask_(CurrentUmask()) {
  if (root_.get() < 0) Failure(kExitOpen, "Cannot open the target folder", ".");
}

UniqueFd TargetTree::OpenFolder(const std::vector<std::string>& parts, size_t count, bool create) const {
  // A duplicate, so the returned descriptor can be closed without touching root_.
  UniqueFd folder(::dup(root_.get()));
  if (folder.get() < 0) Failure(kExitOpen, "Cannot open", ".");
  for (size_t i = 0; i < count; ++i) {
    // EEXIST is accepted here; the openat below checks that the name is a real folder and not a
    // link.
    if (create && ::mkdirat(folder.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
      Failure(kExitCreate, "Cannot create folder", Joined(parts, i + 1));
    }
    // O_NOFOLLOW: a symbolic link in place of a folder is refused, never entered.
    UniqueFd next(::openat(folder.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) Failure(kExitCreate, "Cannot open folder", Joined(parts, i + 1));
    folder = std::move(next);
  }
  return folder;
}

void TargetTree::WriteFile(const std::vector<std::string>& parts, std::string_view data, std::time_t mtime,
                           mode_t mode) {
  // The process id together with the counter keeps temporary names apart between processes and
  // threads.
  static std::atomic<unsigned> counter{0};
  const std::string path = Joined(parts, parts.size());
  UniqueFd folder = OpenFolder(parts, parts.size() - 1, true);
  std::string temp;
  UniqueFd file;
  for (int attempt = 0; attempt < 100 && file.get() < 0; ++attempt) {
    temp = ".pvrar" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    file = UniqueFd(::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             0600));
    // Only a name collision is retried, at most 100 times; any other error stops at once.
    if (file.get() < 0 && errno != EEXIST) break;
  }
  if (file.get() < 0) Failure(kExitCreate, "Cannot create", path);
  const timespec times[2] = {{mtime, 0}, {mtime, 0}};
  // The file is created 0600 and given the masked member mode only once written; close is checked
  // because write errors can surface there.
  const bool written = WriteAll(file.get(), data) && ::fchmod(file.get(), mode & ~umask_) == 0 &&
                       ::futimens(file.get(), times) == 0 && ::close(file.release()) == 0;
  if (!written) {
    // Saved so that unlinkat cannot overwrite the cause reported by Failure.
    const int saved = errno;
    ::unlinkat(folder.get(), temp.c_str(), 0);
    errno = saved;
    Failure(kExitWrite, "Cannot write", path);
  }
  // Renaming replaces a symbolic link at the target itself rather than
  // writing through it.
  if (::renameat(folder.get(), temp.c_str(), folder.get(), parts.back().c_str()) != 0) {
    const int saved = errno;
    ::unlinkat(folder.get(), temp.c_str(), 0);
    errno = saved;
    Failure(kExitCreate, "Cannot create", path);
  }
}

void TargetTree::MakeDirectory(const std::vector<std::string>& parts, std::time_t mtime) {
  OpenFolder(parts, parts.size(), true);
  folder_times_.emplace_back(parts, mtime);
}

void TargetTree::RestoreDirectoryTimes() {
  // Longest paths first, so deeper folders get their times before their parents.
  std::sort(folder_times_.begin(), folder_times_.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [parts, mtime] : folder_times_) {
    // create is false: this only opens existing folders, never makes new ones.
    UniqueFd parent = OpenFolder(parts, parts.size() - 1, false);
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(parent.get(), parts.back().c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
}

}  // namespace pv::rar
