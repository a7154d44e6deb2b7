// Helpers shared by the archiver tests: a scratch folder, file helpers and
// running the pvrar program the way the programs do (a child process with
// its own working directory, optionally handed a password descriptor).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "rar_writer.h"

namespace pv::rar::test {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

void WriteFile(const fs::path& path, const std::string& data);
std::string ReadFile(const fs::path& path);

// Every regular file and folder below root: relative path -> contents
// (folders map to "<dir>").
std::map<std::string, std::string> Snapshot(const fs::path& root);

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs pvrar with args in cwd. When password_fd_data is given, it is
// readable by the child on descriptor 3 (through a pipe).
RunResult RunPvrar(const fs::path& cwd, const std::vector<std::string>& args,
                   const std::string* password_fd_data = nullptr);

std::string TestData(const std::string& name);

// An archive written in memory with exactly these members (name, data), in
// this order, as now; names as a hostile tool could write them.
std::string ArchiveInMemory(const std::vector<std::pair<std::string, std::string>>& members,
                            const WriterOptions& options = {});

}  // namespace pv::rar::test
