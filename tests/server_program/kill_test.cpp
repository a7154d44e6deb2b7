// One of two vostrel processes on one database is killed (SIGKILL) in the
// middle of adding tasks while the other adds through its pages: every
// task either server answered is in the database, every number is unique,
// the survivor goes on, and the killed process's session is removed as
// proven dead. Then a writer (the peer program) is killed inside the
// group's lock with its transaction open, and the survivor's next add goes
// through once the survivor has removed the dead sessions. On the embedded
// engine in its shared mode, and through a private Firebird server with an
// ordinary user. The survivor's longest add after the first kill and its
// add after the writer's are recorded (the properties "longest_add_ms" and
// "add_after_killed_holder_ms") and printed, not asserted.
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

#ifndef PV_DB_PEER
#define PV_DB_PEER "dbbackends_peer-not-built"
#endif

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

// `database` is the store's name of the database for the peer program,
// `peerEnv` its environment.
void KillOneServerInTheMiddleOfAdds(THome& home, const std::string& database, const std::vector<std::string>& peerEnv) {
  const std::vector<std::string> env;
  ASSERT_EQ(Vostrel(home, {"user", "add", "jana"}, "a\n", env).code, 0);
  const TRun group = Vostrel(home, {"group", "add", "Spolecny"}, {}, env);
  std::smatch number;
  ASSERT_TRUE(std::regex_search(group.output, number, std::regex(R"(\(number (\d+)\))"))) << group.output;
  const std::string groupRegion = "TODO.GROUP" + std::string(number[1]);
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
  ::testing::Test::RecordProperty("longest_add_ms", std::to_string(longestAfterKillMs));
  std::cout << "The survivor's longest add after the kill: " << longestAfterKillMs << " ms\n";

  // A writer killed inside the group's lock with its transaction open (the
  // kill above falls there only by chance): the survivor's next add waits
  // for its sweep of dead sessions and, on the embedded engine, for the
  // engine's deadlock time-out.
  std::string holderSession;
  {
    testing::TChild holder(PV_DB_PEER, {"hold-region", database, groupRegion}, peerEnv);
    const std::string held = holder.Line(60000);
    ASSERT_EQ(held.rfind("held ", 0), 0u) << held;
    holderSession = held.substr(5);
    holder.Kill();
  }
  const auto start = std::chrono::steady_clock::now();
  const int afterHolder = AddTask(survivor.Port, "after-the-holder", "jana", "a");
  const auto afterHolderMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(afterHolder, 0) << "the survivor refused the add after the holder's kill";
  record(afterHolder, "after-the-holder");
  ::testing::Test::RecordProperty("add_after_killed_holder_ms", std::to_string(afterHolderMs));
  std::cout << "The survivor's add after a writer was killed in the group's lock: " << afterHolderMs << " ms\n";
  // Only the survivor's session and the listing's own are left.
  const TRun listed = Vostrel(home, {"db", "sessions"}, {}, env);
  ASSERT_EQ(listed.code, 0) << listed.output;
  EXPECT_EQ(survivor.Stop(), 0) << survivor.Output;
  // The survivor removed the writer's session in its sweep while it waited
  // for the writer's lock (the killed server's went at the writer's
  // connect at the latest).
  EXPECT_NE(survivor.Output.find("Removing the database session " + holderSession + " "), std::string::npos)
      << "the survivor did not remove the killed writer's session " << holderSession << ":\n"
      << survivor.Output;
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
  std::cout << answered.size() << " answered tasks, all stored\n";
}

TEST(KilledServer, OnTheSharedEmbeddedEngine) {
  THome home;
  // The peer shares the engine configuration the program writes.
  KillOneServerInTheMiddleOfAdds(home, home.Database, {"FIREBIRD=" + home.Dir + "/share/vostrel/firebird", "FIREBIRD_LOCK="});
}

class KilledServerThroughAFirebirdServer : public testing::PrivateServer {};

TEST_F(KilledServerThroughAFirebirdServer, WithAnOrdinaryUser) {
  AddOrdinaryUser("WORKER", "Work-Pass.7");
  THome home;
  const std::string database =
      "host=localhost;port=" + std::to_string(port_) + ";user=WORKER;password=Work-Pass.7;db=" + Database();
  home.WriteSettings("DBName=" + database + "\n", false);
  KillOneServerInTheMiddleOfAdds(home, database, {});
}

}  // namespace
}  // namespace pv::programtest
