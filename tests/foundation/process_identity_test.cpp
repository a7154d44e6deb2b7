// What the system tells of a process number: whether a process has it,
// whether it has ended without being waited for, and the stamp that tells
// it apart from a later process given the same number.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/process.h"

namespace pv {
namespace {

TEST(ProcessIdentity, ALiveAnEndedAndAGoneProcess) {
  const TProcessIdentity self = ProcessIdentity(::getpid());
  EXPECT_TRUE(self.Exists);
  EXPECT_FALSE(self.Ended);
  ASSERT_FALSE(self.StartStamp.empty());
  EXPECT_EQ(ProcessIdentity(::getpid()).StartStamp, self.StartStamp) << "the stamp stays while the process lives";
  EXPECT_NE(self.StartStamp.find(':'), std::string::npos) << self.StartStamp;

  // A child started later: its own stamp; once it has ended and before it
  // is waited for, it still has its number, ended; then no process has it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    char c = 0;
    (void)!::read(ready[0], &c, 1);  // runs until the parent has looked
    ::_exit(0);
  }
  const TProcessIdentity running = ProcessIdentity(child);
  EXPECT_TRUE(running.Exists);
  EXPECT_FALSE(running.Ended);
  EXPECT_FALSE(running.StartStamp.empty());
  (void)!::write(ready[1], "x", 1);
  ::close(ready[0]);
  ::close(ready[1]);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  const TProcessIdentity zombie = ProcessIdentity(child);
  EXPECT_TRUE(zombie.Exists);
  EXPECT_TRUE(zombie.Ended);
  EXPECT_EQ(zombie.StartStamp, running.StartStamp);
  ::waitpid(child, nullptr, 0);
  const TProcessIdentity gone = ProcessIdentity(child);
  EXPECT_FALSE(gone.Exists);
  EXPECT_TRUE(gone.StartStamp.empty());

  EXPECT_FALSE(ProcessIdentity(0).Exists);
  EXPECT_FALSE(ProcessIdentity(-1).Exists);
  EXPECT_FALSE(OwnPidNamespace().empty());
}

}  // namespace
}  // namespace pv
