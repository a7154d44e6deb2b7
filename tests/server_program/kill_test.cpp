// One of two vostrel processes on one database is killed (SIGKILL) in the
// middle of adding tasks while the other adds through its pages: every
// task either server answered is in the database, every number is unique,
// the survivor goes on, and the killed process's session is removed as
// proven dead. On the embedded engine in its shared mode, and through a
// private Firebird server with an ordinary user. The survivor's longest
// add after the kill is recorded (the property "longest_add_ms") and
// printed, not asserted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "document/pelmar.h"
#include "document/taskenums.h"
#include "program_fixture.h"
#include "tests/dbbackends/fb_server_fixture.h"

namespace pv::programtest {
namespace {

// The task numbers and texts of the group, from an export.
std::map<int, std::string> ExportedTasks(THome& home, const std::vector<std::string>& env) {
  const std::string file = home.Dir + "/spolecny.pelmar";
  const TRun exported = Vostrel(home, {"group", "export", "Spolecny", file}, {}, env);
  EXPECT_EQ(exported.code, 0) << exported.output;
  std::map<int, std::string> tasks;
  TPelmar doc;
  AssignTaskEnums(doc, DesktopTaskEnums());
  if (!doc.Open(file, false, true)) return tasks;
  doc.LoadData();
  for (doc.Main()->First(); !doc.Main()->Eof(); doc.Main()->Next())
    tasks[doc.Main()->FieldByName(doc.MainKeyField()).AsInteger()] = doc.Main()->FieldByName("Note").AsString();
  return tasks;
}

void KillOneServerInTheMiddleOfAdds(THome& home, const std::vector<std::string>& env = {}) {
  ASSERT_EQ(Vostrel(home, {"user", "add", "jana"}, "a\n", env).code, 0);
  ASSERT_EQ(Vostrel(home, {"group", "add", "Spolecny"}, {}, env).code, 0);
  TServing victim(home, env), survivor(home, env);
  ASSERT_TRUE(victim.Started()) << victim.Output;
  ASSERT_TRUE(survivor.Started()) << survivor.Output;
  const std::string overview = "/pelmar/Spolecny/todo/index.htm";
  ASSERT_EQ(Get(victim.Port, overview, "jana", "a").status, 200);
  ASSERT_EQ(Get(survivor.Port, overview, "jana", "a").status, 200);

  std::mutex mutex;
  std::map<int, std::string> answered;  // number -> text, of both servers
  int duplicates = 0;
  auto record = [&](int number, const std::string& text) {
    if (number == 0) return;
    std::lock_guard<std::mutex> guard(mutex);
    if (!answered.emplace(number, text).second) ++duplicates;
  };

  // Three writers on the victim until it is gone.
  std::atomic<int> victimAnswers{0}, victimsWriting{3};
  std::vector<std::thread> victims;
  for (int w = 0; w < 3; ++w)
    victims.emplace_back([&, w] {
      for (int i = 0;; ++i) {
        const std::string text = "victim-" + std::to_string(w) + "-" + std::to_string(i);
        const int number = AddTask(victim.Port, text, "jana", "a");
        if (number == 0) break;
        record(number, text);
        ++victimAnswers;
      }
      --victimsWriting;
    });
  // One writer on the survivor, timing each add after the kill.
  std::atomic<bool> killed{false};
  std::atomic<int> survivorRefused{0};
  long long longestAfterKillMs = 0;
  std::thread writer([&] {
    int afterKill = 0;
    for (int i = 0; afterKill < 25; ++i) {
      const bool timed = killed;
      const auto start = std::chrono::steady_clock::now();
      const std::string text = "survivor-" + std::to_string(i);
      const int number = AddTask(survivor.Port, text, "jana", "a");
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      if (number == 0) ++survivorRefused;
      record(number, text);
      if (timed) {
        ++afterKill;
        longestAfterKillMs = std::max<long long>(longestAfterKillMs, ms);
      }
    }
  });
  while (victimAnswers < 20 && victimsWriting > 0) std::this_thread::yield();
  EXPECT_EQ(victimsWriting, 3) << "the victim refused adds before it was killed";
  victim.Kill();
  killed = true;
  for (std::thread& t : victims) t.join();
  writer.join();

  EXPECT_EQ(survivorRefused, 0) << "the survivor refused adds";
  EXPECT_EQ(duplicates, 0) << "two answered tasks got one number";
  // The killed process's session is no longer listed, only the survivor's
  // and the listing's own: the survivor removed it while waiting for a lock
  // the victim held, or the listing's process did at its connect (the
  // first process to connect after the kill).
  const TRun listed = Vostrel(home, {"db", "sessions"}, {}, env);
  ASSERT_EQ(listed.code, 0) << listed.output;
  EXPECT_EQ(survivor.Stop(), 0) << survivor.Output;
  const bool bySurvivor = survivor.Output.find("Removing the database session") != std::string::npos;
  std::cout << "The killed server's session was removed by "
            << (bySurvivor ? "the survivor" : "the next process to connect") << "\n";
  ::testing::Test::RecordProperty("removed_by_survivor", bySurvivor ? "yes" : "no");
  EXPECT_TRUE(bySurvivor || listed.output.find("Removing the database session") != std::string::npos)
      << "nobody removed the killed server's session:\n"
      << survivor.Output << listed.output;
  std::vector<std::string> sessions;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, std::regex(R"(^ *\d+  )"))) sessions.push_back(line);
  ASSERT_EQ(sessions.size(), 2u) << listed.output;
  EXPECT_NE(sessions[0].find(" alive "), std::string::npos) << "the survivor's: " << listed.output;
  EXPECT_NE(sessions[1].find(" this "), std::string::npos) << listed.output;

  const std::map<int, std::string> stored = ExportedTasks(home, env);
  for (const auto& [number, text] : answered) {
    auto it = stored.find(number);
    EXPECT_TRUE(it != stored.end() && it->second == text) << "answered task " << number << " (" << text << ") is lost";
  }
  ::testing::Test::RecordProperty("longest_add_ms", std::to_string(longestAfterKillMs));
  std::cout << "The survivor's longest add after the kill: " << longestAfterKillMs << " ms (" << answered.size()
            << " answered tasks)\n";
}

TEST(KilledServer, OnTheSharedEmbeddedEngine) {
  THome home;
  KillOneServerInTheMiddleOfAdds(home);
}

class KilledServerThroughAFirebirdServer : public testing::PrivateServer {};

TEST_F(KilledServerThroughAFirebirdServer, WithAnOrdinaryUser) {
  AddOrdinaryUser("WORKER", "Work-Pass.7");
  THome home;
  home.WriteSettings("DBName=host=localhost;port=" + std::to_string(port_) + ";user=WORKER;password=Work-Pass.7;db=" +
                         Database() + "\n",
                     false);
  KillOneServerInTheMiddleOfAdds(home);
}

}  // namespace
}  // namespace pv::programtest
