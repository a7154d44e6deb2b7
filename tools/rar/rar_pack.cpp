// Packing the current directory into an archive.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "rar_commands.h"
#include "rar_crc32.h"
#include "rar_dostime.h"
#include "rar_reader.h"

namespace pv::rar {

namespace fs = std::filesystem;

namespace {

struct DiskEntry {
  std::string path;  // relative, UTF-8 bytes as the file system gives them, "/" separators
  bool directory = false;
  uint32_t ftime = 0;
};

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

std::optional<FileId> IdOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// Walks the current directory. Symbolic links and special files are
// skipped with a warning: following them could pack data from outside the
// folder, and RAR's Windows form has no place for them.
class Collector {
 public:
  Collector(const PackOptions& options, std::set<FileId> exclude, std::ostream& err)
      : options_(options), exclude_(std::move(exclude)), err_(err) {}

  std::vector<DiskEntry> Collect() {
    Walk("");
    std::sort(entries_.begin(), entries_.end(),
              [](const DiskEntry& a, const DiskEntry& b) { return a.path < b.path; });
    return std::move(entries_);
  }
  bool skipped() const { return skipped_; }

 private:
  void Walk(const std::string& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec);
    if (ec) return Skip(folder, ec.message());
    for (const fs::directory_entry& entry : it) {
      const std::string name = entry.path().filename().string();
      const std::string path = folder.empty() ? name : folder + "/" + name;
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) {
        Skip(path, std::strerror(errno));
      } else if (exclude_.count(FileId{st.st_dev, st.st_ino})) {
        continue;
      } else if (S_ISDIR(st.st_mode)) {
        if (!options_.recurse) continue;
        if (AllSelected()) entries_.push_back({path, true, ToDosTime(st.st_mtime)});
        Walk(path);
      } else if (S_ISREG(st.st_mode)) {
        if (MatchesMasks(path, options_.masks)) entries_.push_back({path, false, ToDosTime(st.st_mtime)});
      } else {
        Skip(path, "not a regular file");
      }
    }
  }

  bool AllSelected() const { return MatchesMasks("", options_.masks) || options_.masks.empty(); }

  void Skip(const std::string& path, const std::string& why) {
    err_ << "Skipped " << path << ": " << why << "\n";
    skipped_ = true;
  }

  const PackOptions& options_;
  std::set<FileId> exclude_;
  std::ostream& err_;
  std::vector<DiskEntry> entries_;
  bool skipped_ = false;
};

// The new archive is written beside the target and renamed over it only
// when complete, so neither a failure nor a crash loses the old archive.
class TempArchive {
 public:
  explicit TempArchive(const std::string& target) : target_(target) {
    path_ = target + ".XXXXXX";
    const int fd = ::mkstemp(path_.data());
    if (fd < 0) throw ArchiverError(kExitCreate, "Cannot create " + path_ + ": " + std::strerror(errno));
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
      ::close(fd);
      ::unlink(path_.c_str());
      throw ArchiverError(kExitCreate, "Cannot create " + path_);
    }
  }
  ~TempArchive() {
    if (file_) std::fclose(file_);
    if (!committed_) ::unlink(path_.c_str());
  }
  TempArchive(const TempArchive&) = delete;
  TempArchive& operator=(const TempArchive&) = delete;

  std::FILE* file() const { return file_; }
  const std::string& path() const { return path_; }

  // mtime 0: leave the time alone.
  void Commit(mode_t mode, std::time_t mtime) {
    const int fd = ::fileno(file_);
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    if (std::fflush(file_) != 0 || ::fchmod(fd, mode) != 0 || (mtime && ::futimens(fd, times) != 0) ||
        ::fsync(fd) != 0) {
      throw ArchiverError(kExitWrite, "Cannot write " + path_ + ": " + std::strerror(errno));
    }
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) throw ArchiverError(kExitWrite, "Cannot write " + path_ + ": " + std::strerror(errno));
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
      throw ArchiverError(kExitCreate, "Cannot create " + target_ + ": " + std::strerror(errno));
    }
    committed_ = true;
  }

 private:
  std::string target_;
  std::string path_;
  std::FILE* file_ = nullptr;
  bool committed_ = false;
};

mode_t NewArchiveMode(const std::string& target) {
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::unique_ptr<ArchiveReader> OpenExisting(const std::string& archive, const std::string& password) {
  struct stat st;
  if (::stat(archive.c_str(), &st) != 0 || st.st_size == 0) return nullptr;
  return std::make_unique<ArchiveReader>(ReadWholeFile(archive), password);
}

std::string ReadDiskFile(const std::string& path);

// Whether a file changed since it was archived. DOS times count in steps of
// two seconds, so a file rewritten within the same step keeps the archived
// time: then its size and CRC decide.
bool ChangedSinceArchived(const DiskEntry& disk, const Member& member) {
  if (disk.ftime != member.header.ftime) return disk.ftime > member.header.ftime;
  if (disk.directory) return false;
  const std::string data = ReadDiskFile(disk.path);
  return data.size() != member.header.unp_size || Crc32(data) != member.header.file_crc;
}

// Which archived members survive: with -u those whose file on disk is not
// newer (or is gone); without it only those with no file on disk. Disk
// entries whose archived copy survives are dropped from `disk`.
std::set<const Member*> MembersToKeep(const ArchiveReader& reader, bool update, std::vector<DiskEntry>& disk) {
  std::map<std::string, DiskEntry*> by_path;
  for (DiskEntry& d : disk) by_path[d.path] = &d;
  std::set<const Member*> keep;
  std::set<std::string> kept_paths;
  for (const Member& m : reader.members()) {
    auto it = by_path.find(m.path);
    const bool replaced = it != by_path.end() &&
                          (!update || it->second->directory != m.header.is_directory() ||
                           ChangedSinceArchived(*it->second, m));
    if (replaced) continue;
    keep.insert(&m);
    if (it != by_path.end()) kept_paths.insert(m.path);
  }
  std::erase_if(disk, [&](const DiskEntry& d) { return kept_paths.count(d.path) > 0; });
  return keep;
}

std::string ReadDiskFile(const std::string& path) {
  // O_NOFOLLOW: the walk saw a regular file; refuse if it was swapped for a link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw ArchiverError(kExitOpen, "Cannot open " + path + ": " + std::strerror(errno));
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      throw ArchiverError(kExitOpen, "Cannot read " + path + ": " + std::strerror(saved));
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

ExitCode PackArchive(const std::string& archive, const PackOptions& options, std::ostream& err) {
  const mode_t mode = NewArchiveMode(archive);
  TempArchive temp(archive);
  std::set<FileId> exclude;
  for (const std::string& own : {archive, temp.path()}) {
    if (auto id = IdOf(own)) exclude.insert(*id);
  }
  Collector collector(options, exclude, err);
  std::vector<DiskEntry> disk = collector.Collect();
  if (disk.empty()) {
    err << "No files to add\n";
    return kExitNoFiles;
  }
  auto existing = OpenExisting(archive, options.writer.password);
  WriterOptions writer_options = options.writer;
  // A solid archive stays solid when it is updated: its members are
  // decoded and the whole stream is written again.
  if (existing && existing->solid()) writer_options.solid = true;
  ArchiveWriter writer(temp.file(), writer_options);
  writer.Begin();
  if (existing) {
    const auto keep = MembersToKeep(*existing, options.update, disk);
    existing->Decode([&](const Member& m) { return keep.count(&m) > 0; },
                     [&](DecodedMember& d) {
                       if (!d.ok()) throw ArchiverError(d.error, d.message);
                       writer.Add({d.member->path, d.member->header.is_directory(), d.member->header.ftime},
                                  d.data);
                     });
  }
  for (const DiskEntry& d : disk) {
    writer.Add({d.path, d.directory, d.ftime}, d.directory ? std::string() : ReadDiskFile(d.path));
  }
  writer.Finish();
  const uint32_t newest = writer.newest_time();
  temp.Commit(mode, options.archive_time_newest && newest ? FromDosTime(newest) : 0);
  return collector.skipped() ? kExitWarning : kExitSuccess;
}

}  // namespace pv::rar
