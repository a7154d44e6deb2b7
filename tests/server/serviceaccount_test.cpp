/*
 * Tests EnterServiceSetup, which takes the running program, the settings path it was given, the
 * command's arguments and a TServiceSetup. In the cases here, a program other than the setup's,
 * settings other than empty or the setup's, or a missing settings file make it hand back the given
 * settings and leave XDG_DATA_HOME as it was. Otherwise a caller who is not the setup's account is
 * refused with the command to use, and root becomes the account with its folders set. TInstalled
 * builds such a setup in a scratch folder around this test program, and the refusal and the switch
 * run in lambdas of AsUnprivilegedUser and InChild that report success by returning zero.
 */
#include "server/serviceaccount.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/errors.h"
#include "../test_support.h"

namespace pv {
namespace {

using testing::AsUnprivilegedUser;
using testing::InChild;
using testing::ScratchDir;

// An installed setup in a scratch folder: this test program stands for the
// installed server, <dir>/etc/vostrel/vostrel.ini for the service's
// settings, `account` for the service's account.
struct TInstalled {
  ScratchDir dir;
  TServiceSetup setup;
  // Read from /proc/self/exe, so passing it as the executable matches the setup's program exactly.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  explicit TInstalled(const std::string& account) {
    // Open to the unprivileged user of the refusal's test.
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
    std::filesystem::create_directories(dir / "etc/vostrel");
    std::ofstream(dir / "etc/vostrel/vostrel.ini") << "[Options]\n";
    // Filled only after the settings file exists; the first test removes that file to show that a
    // setup without it counts as not installed.
    setup = {self, dir / "etc/vostrel/vostrel.ini", account};
  }
};

// Unset variables read as empty, so results compare without null checks; the FIREBIRD check calls
// getenv itself because here unset and empty look alike.
const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

TEST(ServiceSetup, OtherProgramsAndOtherSettingsAreLeftAsTheyAre) {
  TInstalled installed("daemon");
  ::setenv("XDG_DATA_HOME", "/home/dev/.local/share", 1);
  struct TCase {
    const char* what;
    std::string executable, settings;
  };
  const TCase cases[] = {
      {"a build tree's program", "/work/build/server/app/vostrel", ""},
      {"a build tree's program given the service's settings", "/work/build/server/app/vostrel",
       installed.setup.SettingsFile},
      {"the installed program with its own settings", installed.self, installed.dir / "mine.ini"},
  };
  // Each case differs from the setup in program or settings, so the call must hand back the given
  // settings unchanged, an empty one staying empty.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The account is not the caller's: the installed setup would refuse.
    EXPECT_EQ(EnterServiceSetup(c.executable, c.settings, {"user", "list"}, installed.setup), c.settings);
    EXPECT_STREQ(Env("XDG_DATA_HOME"), "/home/dev/.local/share");
  }
  // Without the service's settings file there is no installed setup.
  std::filesystem::remove(installed.setup.SettingsFile);
  EXPECT_EQ(EnterServiceSetup(installed.self, "", {"user", "list"}, installed.setup), "");
}

TEST(ServiceSetup, AnotherUserIsRefusedWithTheCommandThatWorks) {
  TInstalled installed("daemon");
  const int result = AsUnprivilegedUser([&] {
    try {
      EnterServiceSetup(installed.self, "", {"user", "add", "jana"}, installed.setup);
    } catch (const Exception& e) {
      const std::string message = e.what();
      // The refusal must name the account and here the first two words of the command followed by
      // "..."; 2 reports any other message, 1 a call that did not throw.
      if (message.find("sudo -u daemon vostrel user add ...") == std::string::npos) {
        std::fprintf(stderr, "refusal: %s\n", e.what());
        return 2;
      }
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(result, 0);
}

TEST(ServiceSetup, RootBecomesTheAccountWithTheServicesFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching accounts needs root";
  TInstalled installed("nobody");
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string home = nobody->pw_dir;
  ::setenv("FIREBIRD", "/tmp/elsewhere", 1);
  const int result = InChild([&] {
    const std::string settings = EnterServiceSetup(installed.self, "", {"group", "list"}, installed.setup);
    int failures = 0;
    auto expect = [&](bool ok, const std::string& what) {
      if (!ok) std::fprintf(stderr, "not so: %s\n", what.c_str());
      failures += ok ? 0 : 1;
    };
    expect(settings == installed.setup.SettingsFile, "settings " + settings);
    expect(::getuid() == nobody->pw_uid && ::geteuid() == nobody->pw_uid, "user");
    expect(::getgid() == nobody->pw_gid && ::getegid() == nobody->pw_gid, "group");
    // Must fail: the switch gives up root for good, not only as the effective user.
    expect(::setuid(0) != 0, "root can be taken back");
    expect(Env("HOME") == home, std::string("HOME ") + Env("HOME"));
    // The data folder is the parent of the account's home, the config folder the etc above the
    // settings' vostrel folder, the cache a folder inside the home.
    expect(Env("XDG_DATA_HOME") == std::filesystem::path(home).parent_path().string(),
           std::string("XDG_DATA_HOME ") + Env("XDG_DATA_HOME"));
    expect(Env("XDG_CONFIG_HOME") == installed.dir / "etc", std::string("XDG_CONFIG_HOME ") + Env("XDG_CONFIG_HOME"));
    expect(Env("XDG_CACHE_HOME") == home + "/cache", std::string("XDG_CACHE_HOME ") + Env("XDG_CACHE_HOME"));
    expect(!std::getenv("FIREBIRD"), "FIREBIRD still set");
    return failures;
  });
  ::unsetenv("FIREBIRD");
  EXPECT_EQ(result, 0);
}

TEST(ServiceSetup, AMissingAccountIsAnError) {
  // No account of that name exists, so the call throws whoever runs the test.
  TInstalled installed("no-such-account-here");
  EXPECT_THROW(EnterServiceSetup(installed.self, "", {"user", "list"}, installed.setup), Exception);
}

}  // namespace
}  // namespace pv
