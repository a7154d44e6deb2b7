#include "foundation/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../test_support.h"

namespace pv {
namespace {

using Args = std::vector<std::string>;
const std::string kEcho = PV_ARGV_ECHO;

// Starts programs in a scratch folder and reads back what argv_echo (or a
// copy of it) wrote there.
class ShellExecuteTest : public ::testing::Test {
 protected:
  std::string Dir() const { return dir_.Path(); }
  std::string ArgvFile() const { return dir_ / "argv.txt"; }

  Args ReadArgs() const {
    std::ifstream in(ArgvFile(), std::ios::binary);
    EXPECT_TRUE(in) << "the program wrote no argv.txt";
    std::stringstream text;
    text << in.rdbuf();
    Args args;
    std::string item;
    while (std::getline(text, item, '\0')) args.push_back(item);
    return args;
  }

  // Runs and waits; the arguments the program received.
  Args Run(const std::string& command, const std::string& parameters, const std::string& directory) {
    std::filesystem::remove(ArgvFile());
    pid_t pid = 12345;
    EXPECT_TRUE(ShellExecuteProgram(command, parameters, directory, &pid, seWait))
        << command << " | " << parameters;
    EXPECT_EQ(pid, 0);
    return ReadArgs();
  }
  Args Run(const std::string& command, const std::string& parameters) { return Run(command, parameters, Dir()); }

  // A copy of argv_echo at the given place in the scratch folder.
  std::string CopyEcho(const std::string& relative) {
    const std::string target = dir_ / relative;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    std::filesystem::copy_file(kEcho, target);
    ::chmod(target.c_str(), 0755);
    return target;
  }

  // Puts the scratch folder's "bin" first in PATH for this test, with a
  // stand-in for xdg-open that writes down what it was asked to open.
  void UseFakeXdgOpen() {
    CopyEcho("bin/xdg-open");
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    ::setenv("PATH", (dir_ / "bin" + ":" + savedPath_).c_str(), 1);
    pathChanged_ = true;
  }
  void TearDown() override {
    if (pathChanged_) ::setenv("PATH", savedPath_.c_str(), 1);
  }

  pv::testing::ScratchDir dir_;

 private:
  std::string savedPath_;
  bool pathChanged_ = false;
};

TEST_F(ShellExecuteTest, SubstitutesAndSplitsArguments) {
  struct Case {
    std::string command, parameters;
    Args expected;
  };
  const Case cases[] = {
      {kEcho + " %1", "a.txt", {"a.txt"}},
      {"  " + kEcho + "   a  ", "", {"a"}},
      {kEcho, "-a \"b c\" d\\\"e", {"-a", "b c", "d\"e"}},
      {kEcho + " -a", "b", {"-a", "b"}},
      {kEcho + " \"\" x", "", {"", "x"}},
      {kEcho + " a\\\\\"b c\" d\\e", "", {"a\\b c", "d\\e"}},
      // What "%1" receives stays one argument, whatever it holds, and no
      // shell ever interprets it.
      {kEcho + " %1", "my file; rm -rf x.txt", {"my file; rm -rf x.txt"}},
      {kEcho + " \"%1\" tail", "a \"quoted\" $(touch pwned) `touch pwned` name", {"a \"quoted\" $(touch pwned) `touch pwned` name", "tail"}},
      {kEcho + " --file=%1 %%", "x y", {"--file=x y", "%"}},
      {kEcho + " %1", "", {""}},
      {kEcho + " %1 again=%0:s", "p q", {"p q", "again=p q"}},
      // The parameters are not passed besides when "%1" took them.
      {kEcho + " first %1 last", "p", {"first", "p", "last"}},
      // CP1250 text reaches the program as UTF-8.
      {kEcho + " %1", "\xF8\x9E", {"\xC5\x99\xC5\xBE"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.command, c.parameters), c.expected) << c.command << " | " << c.parameters;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pwned"));
}

TEST_F(ShellExecuteTest, AQuotedProgramPathMayHoldBlanks) {
  const std::string program = CopyEcho("my programs/echo it");
  EXPECT_EQ(Run("\"" + program + "\" -v", "y"), (Args{"-v", "y"}));
  EXPECT_EQ(Run("\"%1\" -v", program), (Args{"-v"}));
}

TEST_F(ShellExecuteTest, FindsTheProgramInPathOrInTheDirectory) {
  UseFakeXdgOpen();
  CopyEcho("bin/pv-echo");
  EXPECT_EQ(Run("pv-echo a b", ""), (Args{"a", "b"}));
  CopyEcho("tools/local-echo");
  EXPECT_EQ(Run("tools/local-echo c", ""), (Args{"c"}));
  EXPECT_EQ(Run("./tools/local-echo d", ""), (Args{"d"}));
}

TEST_F(ShellExecuteTest, DocumentsFoldersAndUrlsGoToXdgOpen) {
  UseFakeXdgOpen();
  std::ofstream(dir_ / "my doc.txt") << "text";
  std::filesystem::create_directory(dir_ / "folder");
  struct Case {
    std::string command, parameters;
    Args expected;
  };
  const Case cases[] = {
      {"%1", "my doc.txt", {dir_ / "my doc.txt"}},
      {"%1", dir_ / "my doc.txt", {dir_ / "my doc.txt"}},
      {"folder", "", {dir_ / "folder"}},
      {"https://example.org/a?b=1", "", {"https://example.org/a?b=1"}},
      {"%1", "https://example.org/?q=a b;c", {"https://example.org/?q=a b;c"}},
      {"mailto:jan@example.org", "", {"mailto:jan@example.org"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.command, c.parameters), c.expected) << c.command << " | " << c.parameters;
  }
}

TEST_F(ShellExecuteTest, FailsWithoutStartingAnything) {
  struct Case {
    std::string command, parameters, directory;
  };
  const Case cases[] = {
      {kEcho + " %1 %d", "x", Dir()},  // a second directive without an argument
      {kEcho + " 50% %1", "x", Dir()},   // "%" before a blank
      {kEcho + " %1 %1", "x", Dir()},    // only the first "%1" is the parameters
      {Dir() + "/no-such-program", "", Dir()},
      {"pv-no-such-program-anywhere", "", Dir()},
      {kEcho, "", Dir() + "/no-such-folder"},
      {"", "x", Dir()},
      {"   ", "", Dir()},
      {"\"\" x", "", Dir()},
  };
  for (const Case& c : cases) {
    pid_t pid = 12345;
    EXPECT_FALSE(ShellExecuteProgram(c.command, c.parameters, c.directory, &pid, seWait))
        << c.command << " | " << c.parameters << " | " << c.directory;
    EXPECT_EQ(pid, 0);
  }
  EXPECT_FALSE(std::filesystem::exists(ArgvFile()));
}

TEST_F(ShellExecuteTest, WaitsForTheEndOnlyWhenAsked) {
  // With the wait flag the program has ended and been reaped on return.
  pid_t pid = 12345;
  ASSERT_TRUE(ShellExecuteProgram(kEcho + " --slow", "w", Dir(), &pid, seWait));
  EXPECT_EQ(pid, 0);
  EXPECT_EQ(ReadArgs(), (Args{"--slow", "w"}));
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  // Without it the caller receives the process and waits for it.
  std::filesystem::remove(ArgvFile());
  ASSERT_TRUE(ShellExecuteProgram(kEcho + " --slow", "h", Dir(), &pid, seHide));
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadArgs(), (Args{"--slow", "h"}));
}

TEST_F(ShellExecuteTest, WithoutWaitOrProcessLeavesNoChildBehind) {
  ASSERT_TRUE(ShellExecuteProgram(kEcho, "detached", Dir(), nullptr, 0));
  // The program runs on as the child of init: nothing here to wait for.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  for (int i = 0; i < 1000 && !std::filesystem::exists(ArgvFile()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadArgs(), (Args{"detached"}));
  EXPECT_FALSE(ShellExecuteProgram(Dir() + "/no-such-program", "", Dir(), nullptr, 0));
}

TEST(SetPrivilege, HasNothingToDoAndSucceeds) {
  EXPECT_TRUE(SetPrivilege("SeTcbPrivilege", true));
  EXPECT_TRUE(SetPrivilege("SeShutdownPrivilege", false));
}

// A name of this test run, so parallel runs do not meet.
std::string InstanceName(const std::string& tag) {
  return "pv-test." + std::to_string(::getpid()) + "." + tag;
}

TEST(InstanceExists, TheFirstCallerHoldsTheNameUntilItReleases) {
  const std::string held = InstanceName("held");
  EXPECT_FALSE(InstanceExists(held, false));
  EXPECT_TRUE(InstanceExists(held, false));
  EXPECT_TRUE(InstanceExists(held, true));
  EXPECT_TRUE(InstanceExists(held, false));  // a check does not free it
  EXPECT_FALSE(InstanceExists(held + "x", true));
  EXPECT_FALSE(InstanceExists(held.substr(0, held.size() - 1), true));

  const std::string released = InstanceName("released");
  EXPECT_FALSE(InstanceExists(released, true));
  EXPECT_FALSE(InstanceExists(released, true));

  EXPECT_FALSE(InstanceExists(std::string(200, 'n'), false));  // longer than a socket name
}

TEST(InstanceExists, AnotherProcessHoldsTheNameUntilItIsKilled) {
  const std::string name = InstanceName("child");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    const char held = InstanceExists(name, false) ? 'n' : 'y';
    if (::write(ready[1], &held, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(held, 'y');

  EXPECT_TRUE(InstanceExists(name, true));
  // Every user of the machine sees it taken.
  EXPECT_EQ(pv::testing::AsUnprivilegedUser([&] { return InstanceExists(name, true) ? 0 : 1; }), 0);

  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(InstanceExists(name, false));
  EXPECT_TRUE(InstanceExists(name, false));
}

}  // namespace
}  // namespace pv
