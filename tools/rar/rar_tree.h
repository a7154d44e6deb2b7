// Writes extracted members below one folder and nowhere else: member paths
// are checked for absolute names, drives and "..", and every folder on the
// way is opened without following symbolic links, so a link planted in the
// tree (or in the archive) cannot redirect a write outside it.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv::rar {

// The components of a member path (UTF-8, "/" or "\" separators), or
// nullopt when the path is absolute, names a drive, climbs with "..", holds
// a NUL or names nothing. Empty and "." components are dropped.
std::optional<std::vector<std::string>> SafeComponents(std::string_view path);

// A file descriptor owned by this object.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release();

 private:
  int fd_;
};

class TargetTree {
 public:
  // The tree is rooted at the current directory.
  TargetTree();

  // Writes the file through a temporary name and renames it into place, so
  // a failure leaves no half-written file. Throws ArchiverError.
  void WriteFile(const std::vector<std::string>& parts, std::string_view data, std::time_t mtime,
                 mode_t mode);
  void MakeDirectory(const std::vector<std::string>& parts, std::time_t mtime);
  // Folder times last, since writing into a folder changes its time.
  void RestoreDirectoryTimes();

 private:
  UniqueFd OpenFolder(const std::vector<std::string>& parts, size_t count, bool create) const;

  UniqueFd root_;
  mode_t umask_;
  std::vector<std::pair<std::vector<std::string>, std::time_t>> folder_times_;
};

}  // namespace pv::rar
