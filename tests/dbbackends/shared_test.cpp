// Several processes on one database file: the embedded engine in
// SuperClassic mode through a private configuration folder (set up here;
// no server is needed), with the peer program as the other processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fb_fixture.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// The engine's configuration for several processes on one file: its own
// firebird.conf in SuperClassic mode (with the program's deadlock time-out)
// and a copy of the character set module (a link to it is not accepted).
std::string SuperClassicFolder() {
  const std::string folder = testing::TFirebirdFolder::Path() + "/superclassic";
  if (fs::exists(folder)) return folder;
  fs::create_directories(folder + "/intl");
  std::ofstream(folder + "/firebird.conf") << "ServerMode = SuperClassic\nDeadlockTimeout = 1\n";
  const fs::path intl = "/usr/lib/x86_64-linux-gnu/firebird/3.0/intl";
  for (const char* name : {"libfbintl.so", "fbintl.conf"})
    fs::copy_file(intl / name, fs::path(folder) / "intl" / name, fs::copy_options::overwrite_existing);
  return folder;
}

// A peer process in SuperClassic mode.
class TPeer : public testing::TChild {
 public:
  explicit TPeer(const std::vector<std::string>& args)
      : TChild(PV_DB_PEER, args, {"FIREBIRD=" + SuperClassicFolder(), "FIREBIRD_LOCK="}) {}
};

std::string Word(const std::string& line, int index) {
  std::istringstream in(line);
  std::string word;
  for (int i = 0; i <= index; ++i) in >> word;
  return word;
}

// Kills one peer and reads the other's next line; the time between is
// recorded (the property "after_kill_ms") and printed after `what`.
std::string LineAfterKill(TPeer& killed, TPeer& waiting, const char* what) {
  killed.Kill();
  const auto start = std::chrono::steady_clock::now();
  const std::string line = waiting.Line(90000);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  ::testing::Test::RecordProperty("after_kill_ms", std::to_string(ms));
  std::cout << what << " " << ms << " ms after the kill\n";
  return line;
}

TEST(SharedDatabase, LocksSessionsAndAKilledHolder) {
  const std::string folder = testing::TFirebirdFolder::Path() + "/shared";
  fs::create_directories(folder);
  const std::string db = folder + "/shared.fdb";

  TPeer holder({"hold", db, "job"});
  const std::string held = holder.Line(30000);
  ASSERT_EQ(Word(held, 0), "held") << held;
  TPeer taker({"take", db, "job"});
  const std::string waiting = taker.Line(30000);
  ASSERT_EQ(Word(waiting, 0), "waiting") << waiting;
  EXPECT_EQ(taker.Line(2500), "") << "the lock is held by a live process";

  // Both sessions are listed by a third process.
  TPeer lister({"sessions", db});
  const std::string sessions = lister.Line(30000);
  EXPECT_NE((" " + sessions + " ").find(" " + Word(held, 1) + " "), std::string::npos) << sessions;
  EXPECT_NE((" " + sessions + " ").find(" " + Word(waiting, 1) + " "), std::string::npos) << sessions;

  // Killing the holder leaves nothing that blocks the waiter: its session
  // is removed at the waiter's next sweep. The time from the kill is
  // recorded (the property "after_kill_ms"), not asserted.
  const std::string taken = LineAfterKill(holder, taker, "The lock of a killed holder was taken");
  EXPECT_EQ(Word(taken, 0), "taken") << taken;
}

// A process killed in the middle of a transaction holds the engine's lock
// of a row that another process writes: the engine notices the dead owner
// at its deadlock time-out (1 s here, as the program configures it; 10 s
// by default) and the other goes on. The time from the kill to the
// write is recorded (the property "after_kill_ms"), not asserted.
TEST(SharedDatabase, AWriterKilledInTheMiddleOfATransactionBlocksNobody) {
  const std::string folder = testing::TFirebirdFolder::Path() + "/killedwriter";
  fs::create_directories(folder);
  const std::string db = folder + "/killedwriter.fdb";
  TPeer writer({"write", db, "row"});
  const std::string writing = writer.Line(30000);
  ASSERT_EQ(Word(writing, 0), "writing") << writing;
  TPeer other({"try", db, "row"});
  EXPECT_EQ(other.Line(1500), "") << "the live writer's row lock holds the other";
  const std::string tried = LineAfterKill(writer, other, "The row of a killed writer was written");
  EXPECT_EQ(Word(tried, 0), "try") << tried;
  EXPECT_EQ(Word(tried, 2), "inserted") << "the dead writer's row was not committed: " << tried;
}

// Processes that start together on a new file: one creates the database,
// the others open it; all of them create the system tables at once.
TEST(SharedDatabase, ProcessesStartingTogetherOnANewFile) {
  const std::string folder = testing::TFirebirdFolder::Path() + "/together";
  fs::create_directories(folder);
  const std::string db = folder + "/together.fdb";
  std::vector<std::unique_ptr<TPeer>> peers;
  for (int i = 0; i < 3; ++i) peers.push_back(std::make_unique<TPeer>(std::vector<std::string>{"sessions", db}));
  for (auto& peer : peers) {
    const std::string line = peer->Line(60000);
    EXPECT_EQ(Word(line, 0), "sessions") << line;
  }
}

// An ordinary user runs the embedded engine: the lock folder lies beside
// the database, in a folder the user can write, whatever root made of the
// engine's default folder.
TEST(EmbeddedEngine, AnOrdinaryUserCreatesAndOpensADatabase) {
  std::string base = (fs::temp_directory_path() / "pvfbuser.XXXXXX").string();
  ASSERT_NE(::mkdtemp(base.data()), nullptr);
  ::chmod(base.c_str(), 0755);
  const std::string folder = base + "/data";
  fs::create_directories(folder);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  }
  const std::string db = folder + "/user.fdb";
  std::vector<std::string> args{"sessions", db};
  std::string program = PV_DB_PEER;
  if (root) {
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", PV_DB_PEER});
    program = "/usr/bin/setpriv";
  }
  testing::TChild peer(program, args, {"FIREBIRD=", "FIREBIRD_LOCK="});
  const std::string line = peer.Line(60000);
  EXPECT_EQ(Word(line, 0), "sessions") << line;
  struct stat info {};
  ASSERT_EQ(::stat((folder + "/.firebird-lock").c_str(), &info), 0);
  if (root) {
    EXPECT_EQ(info.st_uid, 65534u);
    struct stat file {};
    ASSERT_EQ(::stat(db.c_str(), &file), 0);
    EXPECT_EQ(file.st_uid, 65534u) << "the database belongs to the user who created it";
  }
  std::error_code ec;
  fs::remove_all(base, ec);
}

TEST(SharedDatabase, ARegionChangedByOneProcessFiresInAnother) {
  const std::string folder = testing::TFirebirdFolder::Path() + "/regions";
  fs::create_directories(folder);
  const std::string db = folder + "/regions.fdb";
  TPeer watcher({"watch", db, "orders"});
  ASSERT_EQ(watcher.Line(30000), "watching");
  TPeer signaller({"signal", db, "orders"});
  EXPECT_EQ(signaller.Line(30000), "signalled");
  EXPECT_EQ(watcher.Line(60000), "changed");
}

}  // namespace
}  // namespace pv
