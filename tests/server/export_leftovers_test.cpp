// An export killed in the middle leaves its temporary file in the target's
// folder; the next export there removes the left-overs of processes that
// no longer run in this PID namespace, and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/server/vostrel_fixture.h"

namespace pv::servertest {
namespace {

namespace fs = std::filesystem;

// A process id that no process has now: a child that has ended.
pid_t EndedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(VostrelExport, TheNextExportRemovesTheLeftOversOfAKilledOne) {
  TServer s;
  s.server.OpenDatabase();
  const int32_t id = s.server.AddGroup("Web").ID;
  const std::string folder = NewFolder("leftovers");
  struct stat ns {};
  ASSERT_EQ(::stat("/proc/self/ns/pid", &ns), 0);
  const std::string here = ".export-" + std::to_string(ns.st_ino) + "-";
  const std::string dead = std::to_string(EndedProcess());
  const std::string alive = std::to_string(::getppid());  // an export running elsewhere
  const std::string gone[] = {here + dead + "-0.pelmar", here + dead + "-0.pelmar.lck", here + dead + "-7.pelmar"};
  const std::string kept[] = {here + alive + "-0.pelmar", here + "x-0.pelmar", "other.pelmar", here + dead + "-0.txt",
                              // an export in another PID namespace (a container): not known to be gone
                              ".export-" + std::to_string(ns.st_ino + 1) + "-" + dead + "-0.pelmar"};
  for (const std::string& name : gone) WriteFile(folder + "/" + name, "half");
  for (const std::string& name : kept) WriteFile(folder + "/" + name, "keep");

  s.server.ExportGroup(id, folder + "/web.pelmar");
  EXPECT_TRUE(fs::exists(folder + "/web.pelmar"));
  for (const std::string& name : gone) EXPECT_FALSE(fs::exists(folder + "/" + name)) << name;
  for (const std::string& name : kept) EXPECT_EQ(ReadFile(folder + "/" + name), "keep") << name;
  // The export's own temporary file is gone too.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, std::size(kept) + 1);
}

}  // namespace
}  // namespace pv::servertest
