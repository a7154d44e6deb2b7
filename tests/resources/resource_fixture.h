// Shared helpers of the resource tests: a private scratch folder that is
// also the process's temporary folder (so the tests can see every folder
// the reader makes and removes), file helpers and archive record bytes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pv::testing {

namespace fs = std::filesystem;

inline std::string ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline void WriteFileBytes(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string Le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; i++) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// One archive record with the given raw size field.
inline std::string Record(const std::string& name, uint32_t sizeField, uint32_t dosTime, const std::string& payload) {
  return std::string(1, static_cast<char>(name.size())) + name + Le32(sizeField) + Le32(dosTime) + payload;
}

// 17 May 2023 10:20:30, local time.
inline constexpr uint32_t kSomeDosTime = (43u << 25) | (5u << 21) | (17u << 16) | (10u << 11) | (20u << 5) | 15u;

class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    hadTmpdir_ = old != nullptr;
    if (old) oldTmpdir_ = old;
    root_ = fs::temp_directory_path() / ("pv_res_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(tmp());
    ::setenv("TMPDIR", tmp().c_str(), 1);
  }
  void TearDown() override {
    if (hadTmpdir_) {
      ::setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::remove_all(root_);
  }

  const fs::path& root() const { return root_; }
  // The temporary folder the code under test makes its folders in.
  fs::path tmp() const { return root_ / "tmp"; }
  bool TmpIsEmpty() const { return fs::is_empty(tmp()); }

  // A copy of this test program: a real ELF executable with nothing after
  // its image.
  fs::path CopyOfTestProgram(const std::string& name) const {
    const fs::path target = root_ / name;
    fs::copy_file("/proc/self/exe", target, fs::copy_options::overwrite_existing);
    return target;
  }

 private:
  fs::path root_;
  bool hadTmpdir_ = false;
  std::string oldTmpdir_;
};

}  // namespace pv::testing
