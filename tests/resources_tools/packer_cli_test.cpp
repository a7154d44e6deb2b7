/*
 * Checks the resource build step from outside, through the command line. One test runs the demo
 * program and compares its one-line report with counts taken straight from the asset folder. The
 * other runs the packer on a copy of the already packed demo, then with bad arguments, and checks
 * each exit code and message. RunCommand is the only way these tests reach a process. It merges
 * stderr into the captured text so the error messages can be searched.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct CommandResult {
  int exitCode;
  std::string output;
};

// Runs a shell command line; stdout and stderr together.
CommandResult RunCommand(const std::string& command) {
  // Appending 2>&1 sends the program's error messages into the same pipe, so a failing run's
  // reason shows in the assertion output.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, ""};
  std::string output;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  // A process ended by a signal has no exit status, so it reports -1, the same value as a pipe
  // that could not be opened.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

size_t CountImages() {
  size_t n = 0;
  // is_regular_file adds 1 or 0, so subfolders of images are not counted; the demo program skips
  // them in its own loop in the same way.
  for (const auto& e : fs::directory_iterator(fs::path(PV_ASSETS_DIR) / "images")) n += e.is_regular_file();
  return n;
}

TEST(ResourceBuildStep, TheProgramFindsItsAppendedAssets) {
  const CommandResult run = RunCommand(Quote(PV_RESOURCES_DEMO));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string expected = "archive=1 about=" + std::to_string(fs::file_size(fs::path(PV_ASSETS_DIR) / "about.txt")) +
                               " images=" + std::to_string(CountImages()) + "\n";
  EXPECT_EQ(run.output, expected);
}

TEST(ResourceBuildStep, PackerRefusesASecondRunAndBadArguments) {
  const fs::path dir = fs::temp_directory_path() / ("pv_respack_cli_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path copy = dir / "demo";
  fs::copy_file(PV_RESOURCES_DEMO, copy, fs::copy_options::overwrite_existing);
  // The size is taken before the refused run, so the check below shows the packer wrote nothing to
  // the file before refusing.
  const auto size = fs::file_size(copy);

  const CommandResult again = RunCommand(Quote(PV_RESPACK) + " " + Quote(copy) + " " + Quote(PV_ASSETS_DIR));
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.output.find("already has data after its image"), std::string::npos) << again.output;
  EXPECT_EQ(fs::file_size(copy), size);

  const CommandResult usage = RunCommand(Quote(PV_RESPACK) + " " + Quote(copy));
  EXPECT_EQ(usage.exitCode, 2);
  const CommandResult missing = RunCommand(Quote(PV_RESPACK) + " " + Quote(copy) + " " + Quote(dir / "no-such-folder"));
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.output.find("does not exist"), std::string::npos) << missing.output;
  fs::remove_all(dir);
}

}  // namespace
