/*
 * Implements the archiver test helpers: a temporary folder deleted with all its contents on
 * destruction, whole-file reads and writes, a snapshot of a tree as path-to-contents, and running
 * the pvrar binary as a child process. RunPvrar sends the child's stdout and stderr to files in
 * its own ScratchDir and reads them back once the child exits. It can also feed the child a
 * password through a pipe on descriptor 3. ArchiveInMemory drives an ArchiveWriter over a memory
 * stream by calling Begin, then Add once per member, then Finish.
 */
#include "archiver_harness.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "rar_dostime.h"

namespace pv::rar::test {

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "pvrar-test-XXXXXX").string();
  // mkdtemp fills in the trailing XXXXXX in place, so pattern holds the created folder's path
  // afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, ec);
}

void WriteFile(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(entry.path(), root).generic_string();
    tree[rel] = entry.is_directory() ? "<dir>" : ReadFile(entry.path());
  }
  return tree;
}

RunResult RunPvrar(const fs::path& cwd, const std::vector<std::string>& args,
                   const std::string* password_fd_data) {
  ScratchDir capture;
  const std::string out_path = capture / "out", err_path = capture / "err";
  int pipe_fds[2] = {-1, -1};
  if (password_fd_data && ::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Exit code 127 is what the parent reports when chdir or execv fails in the child.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The child closes its copy of the write end so that reads on descriptor 3 reach end of file
    // once the parent closes its own.
    if (password_fd_data) {
      ::close(pipe_fds[1]);
      ::dup2(pipe_fds[0], 3);
    }
    std::vector<char*> argv;
    std::string program = PV_PVRAR_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  if (password_fd_data) {
    ::close(pipe_fds[0]);
    const std::string& data = *password_fd_data;
    if (::write(pipe_fds[1], data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
      throw std::runtime_error("password pipe write failed");
    }
    ::close(pipe_fds[1]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  RunResult result;
  // A child killed by a signal is reported as 128 plus the signal number, as shells do; SIGKILL
  // (9) gives 137.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

std::string TestData(const std::string& name) { return std::string(PV_RAR_TESTDATA_DIR) + "/" + name; }

}  // namespace pv::rar::test

namespace pv::rar::test {

std::string ArchiveInMemory(const std::vector<std::pair<std::string, std::string>>& members,
                            const WriterOptions& options) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = ::open_memstream(&buffer, &size);
  {
    // The writer leaves scope before fclose, which sets buffer and size to the final bytes of the
    // memory stream.
    ArchiveWriter writer(out, options);
    writer.Begin();
    // Each member is stamped with the current time, converted to a DOS timestamp.
    for (const auto& [name, data] : members) writer.Add({name, false, ToDosTime(std::time(nullptr))}, data);
    writer.Finish();
  }
  std::fclose(out);
  std::string bytes(buffer, size);
  std::free(buffer);
  return bytes;
}

}  // namespace pv::rar::test
