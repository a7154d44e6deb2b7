// The server's change feeds over HTTP, on the real database engine: a
// group's at ".../todo/zmeny.atom" and every group's at
// "/pelmar/zmeny.atom", behind the pages' log-on, answered as Atom with a
// tag that follows the changes of this server and of another one on the
// same database.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dbframework/selvousers.h"
#include "foundation/passwordhash.h"
#include "foundation/text.h"
#include "server/dbpelmar.h"
#include "server/groupsearch.h"
#include "tests/server/vostrel_fixture.h"
#include "tests/webserver/webserver_support.h"
#include "tests/webui/atomfeed_check.h"

namespace pv::servertest {
namespace {

using atomcheck::TParsedFeed;

constexpr char kAnna[] = "Authorization: Basic YW5uYTpoZXNsbw==\r\n";  // anna:heslo

struct ChangeFeedRoute : ::testing::Test {
  ChangeFeedRoute() {
    s.server.StartServer(true);
    s.server.Users().PasswordCost = kTestPasswordCost;
    s.server.Users().SetUser("anna", "heslo", true);
    s.server.AddGroup("Web");
    s.server.AddGroup("Tisk");
  }
  std::optional<test::TReply> Get(const std::string& path, const std::string& headers = kAnna) {
    return test::HttpGet(s.server.Port(), path, headers);
  }
  // A new task through the group's pages, as anna.
  int AddTask(const std::string& group, const std::string& text) {
    return test::NewTaskThroughPages(s.server.Port(), group, text, kAnna);
  }

  std::string db = NewDatabasePath("feedroute");
  TServer s{db};
};

TEST_F(ChangeFeedRoute, TheFeedsOfAGroupAndOfAllGroupsFollowTheChangesMadeThroughThePages) {
  AddTask("Web", "Prvni ve webu");
  AddTask("Tisk", "Prvni v tisku");
  AddTask("Web", "Druhy ve webu");
  // The index links the feed of all groups, relative to itself.
  const auto index = Get("/pelmar/index.htm");
  ASSERT_TRUE(index.has_value());
  EXPECT_NE(index->body.find("<link rel=\"alternate\" type=\"application/atom+xml\" title=\"" +
                             Utf8ToCp1250("Změny ve všech úkolnících") + "\" href=\"zmeny.atom\"></head>"),
            std::string::npos);

  const auto all = Get("/pelmar/zmeny.atom");
  ASSERT_TRUE(all.has_value());
  const TParsedFeed before = atomcheck::ParseFeedReply(*all);
  ASSERT_EQ(before.error, "");
  EXPECT_EQ(before.feed.titles, std::vector<std::string>{"Změny ve všech úkolnících"});
  EXPECT_EQ(before.feed.authorNames, std::vector<std::string>{"Vostrel"});
  ASSERT_EQ(before.entries.size(), 3u) << "the events of both groups";
  for (const auto& entry : before.entries) EXPECT_EQ(entry.authorNames, std::vector<std::string>{"anna"});
  const std::string allTag = all->Header("ETag");
  atomcheck::ExpectNotModified([&](const std::string& h) { return Get("/pelmar/zmeny.atom", kAnna + h); }, allTag);

  const auto group = Get("/pelmar/Web/todo/zmeny.atom");
  ASSERT_TRUE(group.has_value());
  const TParsedFeed web = atomcheck::ParseFeedReply(*group);
  EXPECT_EQ(web.feed.titles, std::vector<std::string>{"Změny: Web"});
  ASSERT_EQ(web.entries.size(), 2u);
  EXPECT_EQ(web.entries[0].titles, std::vector<std::string>{"Úkol 2 vytvořen: Druhy ve webu"});
  const std::string webTag = group->Header("ETag");
  auto getWeb = [&](const std::string& h) { return Get("/pelmar/Web/todo/zmeny.atom", kAnna + h); };
  atomcheck::ExpectNotModified(getWeb, webTag);

  // A change of the other group: the feed of all groups lists it first
  // with another tag; the group's own is as it was.
  const int number = AddTask("Tisk", Utf8ToCp1250("Tisk štítků"));
  ASSERT_EQ(number, 2);
  const auto changed = Get("/pelmar/zmeny.atom", kAnna + ("If-None-Match: " + allTag + "\r\n"));
  ASSERT_TRUE(changed.has_value());
  const TParsedFeed after = atomcheck::ParseFeedReply(*changed);
  EXPECT_NE(changed->Header("ETag"), allTag);
  ASSERT_EQ(after.entries.size(), 4u);
  EXPECT_EQ(after.entries[0].titles, std::vector<std::string>{"Úkol 2 vytvořen: Tisk štítků"});
  EXPECT_EQ(after.entries[0].links,
            (std::vector<std::pair<std::string, std::string>>{{"alternate", "/pelmar/Tisk/todo/2/index.htm"}}));
  atomcheck::ExpectNotModified(getWeb, webTag);
}

TEST_F(ChangeFeedRoute, NoFeedByteNorANotModifiedWithoutTheUsersPassword) {
  AddTask("Web", "Tajny ukol");
  const auto feed = Get("/pelmar/zmeny.atom");
  ASSERT_TRUE(feed.has_value());
  ASSERT_EQ(feed->status, 200);
  const std::string tag = "If-None-Match: " + feed->Header("ETag") + "\r\n";
  const std::string wrong = "Authorization: Basic YW5uYTpzcGF0bmU=\r\n";  // anna:spatne
  for (const char* path : {"/pelmar/zmeny.atom", "/pelmar/Web/todo/zmeny.atom"}) {
    for (const std::string& headers : {std::string(), tag, wrong, wrong + tag}) {
      SCOPED_TRACE(std::string(path) + " " + headers);
      const auto reply = Get(path, headers);
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->status, 401);
      EXPECT_TRUE(reply->HasHeader("WWW-Authenticate"));
      EXPECT_FALSE(reply->HasHeader("ETag"));
      EXPECT_EQ(reply->body.find("Tajny"), std::string::npos);
      EXPECT_EQ(reply->body.find("<feed"), std::string::npos);
    }
  }
}

// The feed of all groups reads the copies of the search over every group:
// a change of another server on the same database is there at the next
// request, and only the group it changed is read again; groups it deleted
// are gone from the feed.
TEST_F(ChangeFeedRoute, TheFeedOfAllGroupsSeesAnotherServersChangeReadingOnlyItsGroup) {
  AddTask("Web", "Zde");
  AddTask("Tisk", "Zde take");
  ASSERT_EQ(Get("/pelmar/zmeny.atom")->status, 200);
  TGroupSearch& copies = s.Generator().GroupSearch();
  const size_t reads = copies.Reads();
  EXPECT_EQ(reads, 2u);
  ASSERT_EQ(Get("/pelmar/zmeny.atom")->status, 200);
  EXPECT_EQ(copies.Reads(), reads) << "nothing changed, nothing read";

  TServer b(db);
  b.server.OpenDatabase();
  b.server.SelectDocument("Tisk");
  TDataSet& tasks = *b.server.Document()->Main();
  ASSERT_TRUE(tasks.Locate("Num", TVariant(1)));
  tasks.Edit();
  tasks.FieldByName("Activity").SetAsInteger(6);  // resolved
  tasks.FieldByName("Resolved").SetAsDateTime(Now() + 1.0 / 24);
  b.server.Document()->PostRecord(tasks);

  const auto reply = Get("/pelmar/zmeny.atom");
  ASSERT_TRUE(reply.has_value());
  const TParsedFeed f = atomcheck::ParseFeedReply(*reply);
  ASSERT_EQ(f.entries.size(), 3u);
  EXPECT_EQ(f.entries[0].titles, std::vector<std::string>{"Úkol 1 vyřešen: Zde take"});
  EXPECT_EQ(copies.Reads(), reads + 1);

  // The groups deleted elsewhere: a feed without entries.
  b.server.DeleteGroup(b.server.FindGroup("Web"));
  b.server.DeleteGroup(b.server.FindGroup("Tisk"));
  const auto none = Get("/pelmar/zmeny.atom");
  ASSERT_TRUE(none.has_value());
  const TParsedFeed empty = atomcheck::ParseFeedReply(*none);
  EXPECT_EQ(empty.error, "");
  EXPECT_TRUE(empty.entries.empty());
}

// Whatever a task's text holds comes back as that text in both feeds.
TEST_F(ChangeFeedRoute, ProbeTextsComeBackAsText) {
  for (const std::string& probe : atomcheck::ProbeTexts()) {
    SCOPED_TRACE(probe);
    AddTask("Web", probe);
    for (const char* path : {"/pelmar/zmeny.atom", "/pelmar/Web/todo/zmeny.atom"}) {
      const auto reply = Get(path);
      ASSERT_TRUE(reply.has_value());
      const TParsedFeed f = atomcheck::ParseFeedReply(*reply);
      ASSERT_EQ(f.error, "") << path;
      ASSERT_FALSE(f.entries.empty()) << path;
      EXPECT_EQ(f.entries[0].contents, std::vector<std::string>{atomcheck::AsFeedText(probe)}) << path;
    }
  }
}

}  // namespace
}  // namespace pv::servertest
