// Two vostrel processes serving one database at once: on a file through
// the embedded engine in its shared mode, and through a private Firebird
// server. What one writes the other shows at its next page, tasks added
// through both at the same moment get numbers of their own, and a user
// disabled from the command line is refused by both.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "document/pelmar.h"
#include "document/taskenums.h"
#include "foundation/text.h"
#include "program_fixture.h"
#include "tests/dbbackends/fb_server_fixture.h"

namespace pv::programtest {
namespace {

// The whole scenario on the database that the home's settings name.
void TwoServersShareOneDatabase(THome& home, const std::vector<std::string>& env = {}) {
  ASSERT_EQ(Vostrel(home, {"user", "add", "jana"}, "a\n", env).code, 0);
  ASSERT_EQ(Vostrel(home, {"user", "add", "petr"}, "b\n", env).code, 0);
  ASSERT_EQ(Vostrel(home, {"group", "add", "Spolecny"}, {}, env).code, 0);

  TServing first(home, env), second(home, env);
  ASSERT_TRUE(first.Started()) << first.Output;
  ASSERT_TRUE(second.Started()) << second.Output;
  const std::string overview = "/pelmar/Spolecny/todo/index.htm";
  // Both have the group open before the other writes to it.
  ASSERT_EQ(Get(first.Port, overview, "jana", "a").status, 200);
  ASSERT_EQ(Get(second.Port, overview, "petr", "b").status, 200);

  ASSERT_EQ(AddTask(first.Port, "from-the-first-server", "jana", "a"), 1);
  THttpReply page = Get(second.Port, overview, "petr", "b");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("from-the-first-server"), std::string::npos) << "the second server shows a stale page";

  // Fifty tasks through each server at the same time.
  std::vector<int> numbers[2];
  std::thread writers[2];
  const int ports[2] = {first.Port, second.Port};
  for (int w = 0; w < 2; ++w)
    writers[w] = std::thread([&, w] {
      for (int i = 0; i < 50; ++i)
        numbers[w].push_back(AddTask(ports[w], "task-" + std::to_string(w) + "-" + std::to_string(i), "jana", "a"));
    });
  for (std::thread& t : writers) t.join();
  std::set<int> distinct;
  for (const auto& list : numbers)
    for (int n : list) {
      EXPECT_NE(n, 0) << "a task was refused";
      distinct.insert(n);
    }
  EXPECT_EQ(distinct.size(), 100u);

  // The database holds 101 tasks with 101 numbers: exported and counted.
  const std::string file = home.Dir + "/spolecny.pelmar";
  const TRun exported = Vostrel(home, {"group", "export", "Spolecny", file}, {}, env);
  ASSERT_EQ(exported.code, 0) << exported.output;
  {
    TPelmar doc;
    AssignTaskEnums(doc, DesktopTaskEnums());
    ASSERT_TRUE(doc.Open(file, false, true));
    doc.LoadData();
    std::set<int> ids;
    int rows = 0;
    for (doc.Main()->First(); !doc.Main()->Eof(); doc.Main()->Next(), ++rows)
      ids.insert(doc.Main()->FieldByName(doc.MainKeyField()).AsInteger());
    EXPECT_EQ(rows, 101);
    EXPECT_EQ(ids.size(), 101u);
  }
  page = Get(first.Port, overview, "jana", "a");
  for (const char* text : {"task-0-49", "task-1-49", "task-1-0"})
    EXPECT_NE(page.body.find(text), std::string::npos) << text;

  // Disabled from the command line while both run.
  ASSERT_EQ(Vostrel(home, {"user", "disable", "jana"}, {}, env).code, 0);
  for (int port : ports) {
    EXPECT_EQ(Get(port, overview, "jana", "a").status, 401) << port;
    EXPECT_EQ(Get(port, overview, "petr", "b").status, 200) << port;
  }
  EXPECT_EQ(first.Stop(), 0) << first.Output;
  EXPECT_EQ(second.Stop(), 0) << second.Output;
}

TEST(TwoServers, OneDatabaseFileSharedByTheEmbeddedEngine) {
  THome home;
  TwoServersShareOneDatabase(home);
}

using TwoServersThroughAFirebirdServer = testing::PrivateServer;

TEST_F(TwoServersThroughAFirebirdServer, OneDatabase) {
  THome home;
  home.WriteSettings("DBName=host=localhost;port=" + std::to_string(port_) + ";password=" + testing::kPassword +
                         ";db=" + Database() + "\n",
                     false);
  TwoServersShareOneDatabase(home);
}

}  // namespace
}  // namespace pv::programtest
