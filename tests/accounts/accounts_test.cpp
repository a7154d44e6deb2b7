#include "foundation/accounts/accounts.h"

#include <gtest/gtest.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "../test_support.h"

namespace pv {
namespace {

// The PAM failure delay the service asks for after a wrong password.
constexpr int kServiceFailDelaySeconds = 10;

// The service "vostrel" of these tests: "guest" accepts any password (as a
// guest account can), "locked" has a right password but fails the account
// check, everyone else is checked against the password file.
class PamServiceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<pv::testing::ScratchDir>();
    const std::string modules = PV_PAM_MODULE_DIR;
    const std::string matrix = std::string(PV_PAM_MATRIX) + " passdb=" + (*dir_ / "passdb");
    std::ofstream(*dir_ / kAccountService)
        << "auth    optional   " << modules << "/pam_faildelay.so delay=" << kServiceFailDelaySeconds * 1000000
        << "\n"
        << "auth    sufficient " << modules << "/pam_succeed_if.so user = guest quiet\n"
        << "auth    required   " << matrix << "\n"
        << "account sufficient " << modules << "/pam_succeed_if.so user = guest quiet\n"
        << "account requisite  " << modules << "/pam_succeed_if.so user != locked quiet\n"
        << "account required   " << matrix << "\n";
    std::ofstream(*dir_ / "other") << "auth required " << modules << "/pam_deny.so\n"
                                   << "account required " << modules << "/pam_deny.so\n";
    // One "user:password:service" a line, in UTF-8 as PAM sees them.
    std::ofstream(*dir_ / "passdb") << "alice:secret:vostrel\n"
                                    << "locked:secret:vostrel\n"
                                    << "ji\xC5\x99\xC3\xAD:heslo \xC4\x8D; x'y:vostrel\n"
                                    << "carol@corp:pw:vostrel\n"
                                    << "dave:other:sshd\n";
    ::setenv("PAM_WRAPPER_SERVICE_DIR", dir_->Path().c_str(), 1);
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<pv::testing::ScratchDir> dir_;
};

TEST(WindowsLogon, ChecksNameAndPasswordWithPam) {
  struct Case {
    std::string user, password, domain;
    bool accepted;
  };
  const Case cases[] = {
      {"alice", "secret", "", true},
      {"alice", "secret", ".", true},
      {"alice", "wrong", "", false},
      {"alice", "Secret", "", false},
      {"alice", "secretx", "", false},
      {"alice", "", "", false},
      {"Alice", "secret", "", false},
      {"bob", "secret", "", false},      // no such account
      {"dave", "other", "", false},      // an account of another service
      {"locked", "secret", "", false},   // the account check refuses it
      {"guest", "anything", "", true},
      {"guest", "", "", false},          // an empty password never passes
      // CP1250 name and password reach PAM as UTF-8.
      {"ji\xF8\xED", "heslo \xE8; x'y", "", true},
      {"ji\xF8\xED", "heslo \xE8", "", false},
      // Another domain is the account "user@domain".
      {"carol", "pw", "corp", true},
      {"carol", "pw", "", false},
      {"alice", "secret", "corp", false},
      // A zero byte would cut the text short where PAM reads it.
      {std::string("alice\0x", 7), "secret", "", false},
      {"alice", std::string("secret\0x", 8), "", false},
      {"alice", "secret", std::string("\0", 1), false},
  };
  for (const Case& c : cases) {
    const int result = WindowsLogon(c.user, c.password, c.domain);
    if (c.accepted) {
      EXPECT_EQ(result, 0) << c.user << " / " << c.password << " / " << c.domain;
    } else {
      EXPECT_NE(result, 0) << c.user << " / " << c.password << " / " << c.domain;
    }
  }
  EXPECT_EQ(WindowsLogon("alice", "wrong", ""), PAM_AUTH_ERR);
}

TEST(CheckWindowsPassword, AnAccountThatAcceptsAnyPasswordGives2202) {
  EXPECT_EQ(CheckWindowsPassword("alice", "secret", "."), 0);
  EXPECT_EQ(CheckWindowsPassword("alice", "secre", "."), PAM_AUTH_ERR);
  EXPECT_EQ(CheckWindowsPassword("guest", "anything", "."), kAnyPasswordAccepted);
  EXPECT_EQ(CheckWindowsPassword("guest", "right", ""), 2202);
  EXPECT_NE(CheckWindowsPassword("guest", "", ""), 0);
  EXPECT_NE(CheckWindowsPassword("locked", "secret", ""), 0);
  EXPECT_EQ(CheckWindowsPassword("ji\xF8\xED", "heslo \xE8; x'y", ""), 0);
}

TEST(CheckWindowsPassword, AFailedCheckDoesNotWaitPamsFailureDelay) {
  // The service asks for a delay of 10 s after a failure; a right password
  // also meets one (the second logon with "x" appended fails). Neither may
  // hold the caller: all of these together take far less than one delay.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(WindowsLogon("alice", "wrong", ""), 0);
  EXPECT_NE(CheckWindowsPassword("bob", "x", ""), 0);
  EXPECT_EQ(CheckWindowsPassword("alice", "secret", ""), 0);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(kServiceFailDelaySeconds / 2));
}

}  // namespace
}  // namespace pv

// PAM reads its service files from /etc/pam.d; pam_wrapper, preloaded,
// makes it read them from PAM_WRAPPER_SERVICE_DIR instead. The program
// starts itself again with the wrapper loaded when it is not yet, so it
// runs the same from CTest and by hand. For AddressSanitizer the wrapper
// may come before the sanitizer's runtime among the loaded libraries, and
// must load libpam without RTLD_DEEPBIND (the wrapper reads that switch
// under the name uid_wrapper uses).
int main(int argc, char** argv) {
  if (!std::getenv("PAM_WRAPPER")) {
    std::string preload = PV_PAM_WRAPPER;
    if (const char* old = std::getenv("LD_PRELOAD"); old && *old) preload += std::string(":") + old;
    std::string asan = "verify_asan_link_order=0";
    if (const char* old = std::getenv("ASAN_OPTIONS"); old && *old) asan = std::string(old) + ":" + asan;
    ::setenv("PAM_WRAPPER", "1", 1);
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
    ::setenv("UID_WRAPPER_DISABLE_DEEPBIND", "1", 1);
    ::execv("/proc/self/exe", argv);
    std::perror("starting the tests again with pam_wrapper");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new pv::PamServiceEnvironment);
  return RUN_ALL_TESTS();
}
