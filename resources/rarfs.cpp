#include "resources/rarfs.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "foundation/text.h"

// The archiver's executable, embedded by cmake/PvArchiver.cmake.
extern "C" const unsigned char pv_archiver_image_begin[];
extern "C" const unsigned char pv_archiver_image_end[];

extern char** environ;

namespace pv {

namespace {

constexpr char kRarSignature[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
// The archiver's exit codes that the program reads (pvrar's, see
// tools/rar/rar_errors.h): 0 and 1 success, 3 a wrong or missing password
// (mapped to -2, EBadPassword), 12 member data that fails its checksum or
// does not decode (the other members were extracted; a read-only open may
// keep them), 2 an archive that cannot be read at all. Damage is never
// taken for a wrong password.
constexpr int kExitBadPassword = 3;
constexpr int kExitDamaged = 12;
// How much of the archiver's error output is kept for the message.
constexpr size_t kStderrKept = 4096;
constexpr int kStderrLines = 3;

std::string ErrnoText(int error) { return Utf8ToCp1250(std::strerror(error)); }

// A descriptor owned by this scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The child's descriptors 0, 1 and 2 are replaced before exec, so no
// descriptor the child still needs may be one of them (possible when the
// program was started with one of them closed).
int AboveStdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// A close-on-exec pipe whose both ends are above the standard descriptors.
bool MakePipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.Reset(AboveStdio(fds[0]));
  write_end.Reset(AboveStdio(fds[1]));
  return read_end.get() >= 0 && write_end.get() >= 0;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The password travels to the child through a pipe: it is written whole
// before the child starts and the write end is closed at once, so the child
// reads it to the end and the parent can neither block nor get SIGPIPE.
// No password, no pipe (ReadFd() is -1).
class PasswordPipe {
 public:
  explicit PasswordPipe(const std::string& password) {
    if (password.empty()) return;
    UniqueFd write_end;
    if (!MakePipe(read_end_, write_end)) {
      throw EArchiveError(-1, "Cannot pass the password to the archiver: " + ErrnoText(errno));
    }
    ::fcntl(write_end.get(), F_SETFL, O_NONBLOCK);
    if (!WriteAll(write_end.get(), password.data(), password.size())) {
      throw EArchiveError(-1, errno == EAGAIN ? std::string("The password is too long")
                                              : "Cannot pass the password to the archiver: " + ErrnoText(errno));
    }
  }
  int ReadFd() const { return read_end_.get(); }

 private:
  UniqueFd read_end_;
};

std::string ExitCodeMeaning(int code) {
  switch (code) {
    case 2: return "the archive is damaged or is not a RAR archive";
    case kExitDamaged: return "members of the archive are damaged";
    case 5: return "write error";
    case 6: return "a file cannot be opened or read";
    case 7: return "bad command line";
    case 8: return "not enough memory";
    case 9: return "the archive or an extracted file cannot be created";
    case 10: return "no files";
    case 255: return "the archiver was stopped";
  }
  return "the archiver failed";
}

// The last few lines of the archiver's error output, on one line.
std::string LastLines(const std::string& output) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t end = output.find('\n', pos);
    if (end == std::string::npos) end = output.size();
    std::string line = Trim(std::string_view(output).substr(pos, end - pos));
    if (!line.empty()) lines.push_back(line);
    pos = end + 1;
  }
  std::string text;
  const size_t first = lines.size() > kStderrLines ? lines.size() - kStderrLines : 0;
  for (size_t i = first; i < lines.size(); ++i) {
    if (!text.empty()) text += ' ';
    text += lines[i];
  }
  return text;
}

// What happened to one run of the child.
struct ChildRun {
  int exec_error = 0;  // errno when the child could not be started
  int exit_code = -1;  // -1 when there is none (killed by a signal)
  int signal = 0;
  std::string error_output;  // the tail of its stderr (UTF-8)
};

// Everything the child needs, prepared before fork: between fork and exec
// only async-signal-safe calls are made.
struct ChildSetup {
  int exe_fd = -1;  // the in-memory archiver, or -1 to execve exe_path
  const char* exe_path = nullptr;
  const char* work_dir = nullptr;
  char* const* argv = nullptr;
  int password_fd = -1;
  int null_fd = -1;
  int stderr_fd = -1;
  int status_fd = -1;  // close-on-exec: the parent sees EOF once exec succeeded
};

[[noreturn]] void RunInChild(const ChildSetup& s) {
  ::setpgid(0, 0);  // a group of its own: a Ctrl+C meant for the program does not stop a pack half-way
  int error = 0;
  if (::chdir(s.work_dir) != 0 || ::dup2(s.null_fd, 0) < 0 || ::dup2(s.null_fd, 1) < 0 ||
      ::dup2(s.stderr_fd, 2) < 0) {
    error = errno;
  }
  // The child inherits nothing but the password pipe: descriptors the rest
  // of the program left inheritable (sockets, files) close at exec.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (error == 0 && s.password_fd >= 0 && ::fcntl(s.password_fd, F_SETFD, 0) != 0) error = errno;
  if (error == 0 && s.exe_fd >= 0) {
    ::syscall(SYS_execveat, s.exe_fd, "", s.argv, environ, AT_EMPTY_PATH);
    if (errno == ENOSYS) ::fexecve(s.exe_fd, s.argv, environ);
    error = errno;
  } else if (error == 0) {
    ::execve(s.exe_path, s.argv, environ);
    error = errno;
  }
  WriteAll(s.status_fd, &error, sizeof error);
  ::_exit(127);
}

void ReadToEnd(int fd, std::string& tail) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    tail.append(buffer, static_cast<size_t>(n));
    if (tail.size() > 2 * kStderrKept) tail.erase(0, tail.size() - kStderrKept);
  }
}

ChildRun StartAndWait(int exe_fd, const std::string& exe_path, const std::string& work_dir,
                      const std::vector<std::string>& args, int password_fd) {
  ChildRun run;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  UniqueFd null_fd(AboveStdio(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  UniqueFd err_read, err_write, status_read, status_write;
  if (null_fd.get() < 0 || !MakePipe(err_read, err_write) || !MakePipe(status_read, status_write)) {
    run.exec_error = errno;
    return run;
  }
  ChildSetup setup{exe_fd,          exe_path.c_str(), work_dir.c_str(), argv.data(), password_fd,
                   null_fd.get(),   err_write.get(),  status_write.get()};
  const pid_t pid = ::fork();
  if (pid < 0) {
    run.exec_error = errno;
    return run;
  }
  if (pid == 0) RunInChild(setup);

  err_write.Reset();
  status_write.Reset();
  int error = 0;
  ssize_t n;
  while ((n = ::read(status_read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof error)) run.exec_error = error;
  ReadToEnd(err_read.get(), run.error_output);
  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (run.exec_error == 0 && waited == pid) {
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  }
  return run;
}

// The directory part of a file name, "." when it has none.
std::string DirectoryOf(const std::string& utf8_path) {
  const size_t slash = utf8_path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : utf8_path.substr(0, slash);
}

bool IsNoExec(const std::string& utf8_dir) {
  struct statvfs st;
  return ::statvfs(utf8_dir.c_str(), &st) == 0 && (st.f_flag & ST_NOEXEC) != 0;
}

// The mode a replaced archive keeps, or the usual mode of a new file.
mode_t ArchiveMode(const std::string& utf8_path) {
  struct stat st;
  if (::stat(utf8_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

// This object's copy of the archiver: an in-memory file, or a file on disk
// that is deleted with the copy.
class TRARFileSystem::ArchiverCopy {
 public:
  ~ArchiverCopy() {
    if (fd_ >= 0) ::close(fd_);
    if (!file_.empty()) ::unlink(file_.c_str());
  }

  // Raises EArchiveError when no copy can be written.
  static std::unique_ptr<ArchiverCopy> Write(bool in_memory) {
    auto copy = std::unique_ptr<ArchiverCopy>(new ArchiverCopy);
    if (Size() == 0) throw EArchiveError(-1, "The program carries no archiver");
    if (in_memory && copy->WriteToMemory()) return copy;
    copy->WriteToDisk();
    return copy;
  }

  int Fd() const { return fd_; }
  // UTF-8, for the kernel.
  const std::string& Path() const { return path_; }

 private:
  ArchiverCopy() = default;

  static size_t Size() { return static_cast<size_t>(pv_archiver_image_end - pv_archiver_image_begin); }

  bool WriteToMemory() {
    UniqueFd fd(AboveStdio(static_cast<int>(::memfd_create("pvrar", MFD_CLOEXEC | MFD_ALLOW_SEALING))));
    if (fd.get() < 0 || !WriteAll(fd.get(), pv_archiver_image_begin, Size())) return false;
    // Sealed, nothing can change the program between runs.
    ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    fd_ = fd.Release();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
    return true;
  }

  // The temporary folder first; where that is mounted noexec, the runtime
  // folder or the program's data folder.
  void WriteToDisk() {
    std::string reason = "no folder that allows running programs";
    std::vector<std::string> candidates;
    const std::string temp = Cp1250ToUtf8(OSFileSystem().GetTempFileName("exe"));
    if (!temp.empty() && !IsNoExec(DirectoryOf(temp))) candidates.push_back(temp);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
      candidates.push_back(std::string(runtime) + "/pvrar-XXXXXX");
    }
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::string data_dir = data && *data ? data : home && *home ? std::string(home) + "/.local/share" : "";
    if (!data_dir.empty()) {
      candidates.push_back(data_dir + "/" + program_invocation_short_name + "/pvrar-XXXXXX");
    }
    for (std::string& path : candidates) {
      if (IsNoExec(DirectoryOf(path))) continue;
      if (TryWrite(path, reason)) return;
    }
    throw EArchiveError(-1, "Cannot write the archiver: " + Utf8ToCp1250(reason));
  }

  bool TryWrite(std::string& path, std::string& reason) {
    const bool pattern = path.size() > 6 && path.compare(path.size() - 6, 6, "XXXXXX") == 0;
    if (pattern) ::mkdir(DirectoryOf(path).c_str(), 0700);
    UniqueFd fd(pattern ? ::mkostemp(path.data(), O_CLOEXEC)
                  : ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
    if (fd.get() < 0) {
      reason = path + ": " + std::strerror(errno);
      return false;
    }
    const bool written = WriteAll(fd.get(), pv_archiver_image_begin, Size()) && ::fchmod(fd.get(), 0700) == 0;
    const int error = errno;
    fd.Reset();
    if (!written) {
      ::unlink(path.c_str());
      reason = path + ": " + std::strerror(error);
      return false;
    }
    file_ = path_ = path;
    return true;
  }

  int fd_ = -1;
  std::string path_;
  std::string file_;
};

TRARFileSystem::TRARFileSystem(const std::string& file_name, const std::string& password, int mode,
                               bool read_damaged)
    : TPackFileSystem(file_name, password, mode), read_damaged_(read_damaged) {
  Open();
}

TRARFileSystem::~TRARFileSystem() { FinalClose(); }

std::string TRARFileSystem::UnpackCommand(int password_fd) const {
  return Password().empty() ? "x -p-" : "x -pfd:" + std::to_string(password_fd);
}

bool TRARFileSystem::UpdatesArchive(const std::string& archive, bool update) const {
  return update && !PasswordChanged() && FileSizeOf(archive) != 0;
}

std::string TRARFileSystem::PackCommand(bool update, int password_fd) const {
  std::string options;
  switch (compression_) {
    case 1: options = "-m0"; break;
    case 2: options = "-m3"; break;
    case 3: options = "-m5"; break;
  }
  if (!Password().empty()) options += " -hpfd:" + std::to_string(password_fd);
  if (update) return "a -u -r -md4096 -tl " + options;
  if (compression_ == 3) options += " -s";
  return "a -r -md4096 -tl " + options;
}

std::string TRARFileSystem::CommandLine(const std::string& command, const std::string& archive) const {
  return "\"" + archiver_path_ + "\" " + command + " \"" + archive + "\" *.*";
}

std::vector<std::string> TRARFileSystem::BuildCommand(const std::string& command, const std::string& archive) {
  std::vector<std::string> args;
  size_t pos = 0;
  while (pos < command.size()) {
    size_t end = command.find(' ', pos);
    if (end == std::string::npos) end = command.size();
    if (end > pos) args.push_back(command.substr(pos, end - pos));
    pos = end + 1;
  }
  args.push_back(archive);
  args.push_back("*.*");
  return args;
}

void TRARFileSystem::EnsureArchiver() {
  if (archiver_) return;
  archiver_ = ArchiverCopy::Write(PreferInMemoryArchiver());
  archiver_path_ = Utf8ToCp1250(archiver_->Path());
}

int TRARFileSystem::RunArchiver(const std::string& archive, const std::string& dir, const std::string& command,
                                int password_fd) {
  failure_detail_.clear();
  EnsureArchiver();
  std::string work_dir = dir;
  RemoveBackslash(work_dir);
  std::vector<std::string> args = BuildCommand(command, Cp1250ToUtf8(archive));
  args.insert(args.begin(), "pvrar");
  const ChildRun run = StartAndWait(archiver_->Fd(), archiver_->Path(), Cp1250ToUtf8(work_dir), args,
                                    Password().empty() ? -1 : password_fd);
  if (run.exec_error != 0) {
    throw EArchiveError(-1, "Exec(\"" + CommandLine(command, archive) + "\")=" + std::to_string(run.exec_error) +
                                "\r\r" + ErrnoText(run.exec_error));
  }
  const int code = run.exit_code;
  if (code == 0 || code == 1) return 0;
  if (code == kExitBadPassword) return -2;
  failure_detail_ = run.signal != 0 ? "the archiver was killed by signal " + std::to_string(run.signal)
                                    : ExitCodeMeaning(code);
  const std::string output = Utf8ToCp1250(LastLines(run.error_output));
  if (!output.empty()) failure_detail_ += " (" + output + ")";
  return code;
}

int TRARFileSystem::Unpack(const std::string& archive, const std::string& dir) {
  PasswordPipe password(Password());
  const int result = RunArchiver(archive, dir, UnpackCommand(password.ReadFd()), password.ReadFd());
  if (result == kExitDamaged && read_damaged_ && Mode() == kReadOnly) {
    damage_report_ = failure_detail_;
    return 0;
  }
  return result;
}

int TRARFileSystem::Pack(const std::string& archive, const std::string& dir, bool update) {
  PasswordPipe password(Password());
  if (UpdatesArchive(archive, update)) {
    return RunArchiver(archive, dir, PackCommand(true, password.ReadFd()), password.ReadFd());
  }
  return PackFromScratch(archive, dir, PackCommand(false, password.ReadFd()), password.ReadFd());
}

// The new archive is written under a temporary name beside the old one and
// renamed over it only once complete: until then the old archive stays as it
// was, so a failed pack loses nothing.
int TRARFileSystem::PackFromScratch(const std::string& archive, const std::string& dir,
                                    const std::string& command, int password_fd) {
  const std::string target = Cp1250ToUtf8(archive);
  std::string temp = target + ".XXXXXX";
  // The archiver treats an empty file as no archive and writes a new one.
  UniqueFd reserved(::mkostemp(temp.data(), O_CLOEXEC));
  if (reserved.get() < 0) {
    failure_detail_ = "cannot create \"" + Utf8ToCp1250(temp) + "\": " + ErrnoText(errno);
    return 9;
  }
  reserved.Reset();
  int result;
  try {
    result = RunArchiver(Utf8ToCp1250(temp), dir, command, password_fd);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  if (result == 0 && (::chmod(temp.c_str(), ArchiveMode(target)) != 0 || ::rename(temp.c_str(), target.c_str()) != 0)) {
    failure_detail_ = "cannot replace the archive: " + ErrnoText(errno);
    result = 9;
  }
  if (result != 0) ::unlink(temp.c_str());
  return result;
}

bool HasRarSignature(const std::string& file_name) {
  try {
    auto stream = OSFileSystem().OpenStream(file_name, fmOpenRead | fmShareDenyWrite);
    char head[sizeof kRarSignature];
    return stream->Size() > 6 && stream->Read(head, sizeof head) == static_cast<int64_t>(sizeof head) &&
           std::memcmp(head, kRarSignature, sizeof head) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace pv
