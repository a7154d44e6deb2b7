/*
 * Packs asset folders into a resource archive and appends it to an ELF executable.
 * CollectResourceFiles walks the folders into a list sorted by archive name. BuildResourceArchive
 * serializes that list as entries of a length byte, name, size dword, time dword and compressed
 * payload, ending with a zero byte. AttachResources writes the executable image and then the
 * archive into a temporary file beside it. Only after both writes succeed does that file replace
 * the executable, so a failure leaves the original untouched.
 */
#include "resources/archive_builder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "foundation/datetime.h"
#include "foundation/errors.h"
#include "foundation/text.h"
#include "resources/exe_archive.h"
#include "resources/lzhuf.h"

namespace pv {

namespace {

// The high bit of an entry's size dword marks the payload as compressed, so the payload size
// itself must stay below it.
constexpr uint32_t kCompressedFlag = 0x80000000u;

void AppendDword(std::string& out, uint32_t v) {
  // Little-endian: 0x80000005 becomes the bytes 05 00 00 80.
  for (int i = 0; i < 4; i++) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string SystemError(const std::string& action, const std::filesystem::path& path) {
  // Must run directly after the failing call, while errno still describes it.
  return action + " " + path.string() + ": " + std::strerror(errno);
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EFOpenError(SystemError("Cannot open", path));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // bad() after the copy catches a read error that opening did not reveal.
  if (in.bad()) throw EReadError(SystemError("Cannot read", path));
  return buffer.str();
}

// The archive name of a file: its path relative to the asset folder, in
// CP1250, with "\" between folders.
std::string ArchiveName(const std::filesystem::path& relative) {
  const std::string utf8 = relative.generic_string();
  // '\' is the folder separator in stored names, so a file name containing one would read back as
  // a path.
  if (utf8.find('\\') != std::string::npos) throw EConvertError("A file name must not contain \"\\\": " + utf8);
  const std::string name = Utf8ToCp1250(utf8);
  // Utf8ToCp1250 puts '?' for a character the code page lacks, so a name that does not survive the
  // round trip is refused.
  if (Cp1250ToUtf8(name) != utf8) throw EConvertError("The file name cannot be written in CP1250: " + utf8);
  std::string stored = name;
  std::replace(stored.begin(), stored.end(), '/', '\\');
  return stored;
}

bool IsHidden(const std::filesystem::path& relative) {
  for (const auto& part : relative) {
    // Any component starting with '.' hides the file, for example "img/.cache/a.png".
    if (!part.empty() && part.string()[0] == '.') return true;
  }
  return false;
}

int32_t FileDosTime(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) throw EReadError(SystemError("Cannot read the time of", path));
  // The modification time is stored in DOS form in each entry.
  return UnixToDosTime(st.st_mtime);
}

// Writes all of `data` to a descriptor, retrying short writes.
void WriteAll(int fd, std::string_view data, const std::filesystem::path& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    // An interrupted call is retried. Zero bytes written counts as failure, so the loop cannot
    // spin forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EWriteError(SystemError("Cannot write", path));
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// A temporary file next to the target that disappears unless committed.
class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& target) : target_(target) {
    std::string pattern = target.string() + ".XXXXXX";
    // mkstemp fills in the XXXXXX of pattern in place, so path_ is taken afterwards. Creating the
    // file beside the target keeps the later rename within one file system.
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) throw EFOpenError(SystemError("Cannot create a temporary file next to", target));
    path_ = pattern;
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    // Without Commit the partial file is removed on any exception.
    if (!committed_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void Write(std::string_view data) { WriteAll(fd_, data, path_); }

  // Gives the file the target's permissions, flushes it and moves it over
  // the target in one step.
  void Commit(mode_t mode) {
    if (::fchmod(fd_, mode) != 0) throw EWriteError(SystemError("Cannot set the permissions of", path_));
    // fsync before rename ensures the data is on disk when the new name appears.
    if (::fsync(fd_) != 0) throw EWriteError(SystemError("Cannot flush", path_));
    const int fd = fd_;
    // fd_ is cleared before close, so the destructor never closes it a second time, even when
    // close fails.
    fd_ = -1;
    if (::close(fd) != 0) throw EWriteError(SystemError("Cannot write", path_));
    if (::rename(path_.c_str(), target_.c_str()) != 0) throw EWriteError(SystemError("Cannot replace", target_));
    committed_ = true;
  }

 private:
  std::filesystem::path target_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace

std::string BuildResourceArchive(const std::vector<TResourceFile>& files) {
  std::string out;
  for (const auto& file : files) {
    // The name length must fit the single length byte.
    if (file.name.empty() || file.name.size() > 255) {
      throw EWriteError("A resource name must have 1 to 255 bytes: \"" + file.name + "\"");
    }
    // Empty data gets an empty payload rather than going through CompressPayload; the compressed
    // flag is still set.
    const std::string payload = file.data.empty() ? std::string() : CompressPayload(file.data);
    if (payload.size() >= kCompressedFlag) throw EWriteError("The resource is too large: " + file.name);
    out.push_back(static_cast<char>(file.name.size()));
    out += file.name;
    AppendDword(out, kCompressedFlag | static_cast<uint32_t>(payload.size()));
    AppendDword(out, static_cast<uint32_t>(file.dosTime));
    out += payload;
  }
  // The terminating zero byte reads like an entry with a zero-length name.
  out.push_back('\0');
  return out;
}

std::vector<TResourceFile> CollectResourceFiles(const std::vector<std::filesystem::path>& folders) {
  // The map orders the output by archive name and catches a name supplied by two folders.
  std::map<std::string, TResourceFile> byName;
  for (const auto& folder : folders) {
    if (!std::filesystem::is_directory(folder)) throw EFOpenError("The asset folder does not exist: " + folder.string());
    const auto options = std::filesystem::directory_options::follow_directory_symlink;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, options)) {
      if (!entry.is_regular_file()) continue;
      const std::filesystem::path relative = entry.path().lexically_relative(folder);
      if (IsHidden(relative)) continue;
      TResourceFile file{ArchiveName(relative), ReadWholeFile(entry.path()), FileDosTime(entry.path())};
      // Duplicates are detected by the CP1250 archive name, after the file has been read.
      if (byName.count(file.name)) throw EWriteError("The resource is in two asset folders: " + relative.string());
      byName.emplace(file.name, std::move(file));
    }
  }
  std::vector<TResourceFile> files;
  for (auto& [name, file] : byName) files.push_back(std::move(file));
  return files;
}

void AttachResources(const std::filesystem::path& exe, const std::vector<TResourceFile>& files) {
  const std::string image = ReadWholeFile(exe);
  TCustomMemoryStream stream(image.data(), static_cast<int64_t>(image.size()));
  const std::optional<uint64_t> end = ElfImageEnd(stream);
  if (!end) throw EReadError("Not an ELF executable: " + exe.string());
  // Bytes past the ELF image mean data was already appended, and another archive is refused.
  if (*end < image.size()) {
    throw EWriteError("The executable already has data after its image (resources appended before?): " + exe.string());
  }
  struct stat st{};
  if (::stat(exe.c_str(), &st) != 0) throw EReadError(SystemError("Cannot read the permissions of", exe));
  TempFile temp(exe);
  temp.Write(image);
  temp.Write(BuildResourceArchive(files));
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits.
  temp.Commit(st.st_mode & 07777);
}

}  // namespace pv
