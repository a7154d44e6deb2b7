// The desktop program's change feed over HTTP: a document's feed at
// ".../todo/zmeny.atom", linked from its list pages, answered as Atom with
// a tag that follows the document's changes; no feed of all documents.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "desktop/pelmarapp.h"
#include "desktop/startup.h"
#include "document/pelmar.h"
#include "foundation/passwordhash.h"
#include "foundation/text.h"
#include "tests/desktop/qt_application.h"
#include "tests/webserver/webserver_support.h"
#include "tests/webui/atomfeed_check.h"
#include "webserver/webserver.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using atomcheck::TParsedFeed;

// Fixture: each test gets a fresh temporary folder with two demo documents. Plan is open to
// anyone, and Team has a user list. Both are added to the running program's book so its web server
// serves them.
class ChangeFeedRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    desktoptest::Application();
    std::string tmpl = (fs::temp_directory_path() / "feedroute.XXXXXX").string();
    // mkdtemp fills in the XXXXXX of the buffer in place, which is why tmpl is passed through
    // data() rather than as a constant string.
    dir_ = mkdtemp(tmpl.data());
    CreateDemoDocument(dir_ + "/Plan");
    CreateDemoDocument(dir_ + "/Team");
    TPelmar team;
    // Team's user list is written straight into the document before the program starts, so the
    // program sees it as protected from the first request on.
    ASSERT_TRUE(team.Open(dir_ + "/Team", false, false));
    // Only a hash of the password is stored. The test later sends the plain password in a Basic
    // header and expects it to be accepted.
    team.SetParam("Users", "alice=" + PasswordHash("a"));
    team.Close();
    app_ = std::make_unique<TPelmarApp>(dir_ + "/pelmar.ini", std::vector<std::string>{});
    app_->Start(0);
    // Registering both documents in the book is what makes them reachable under /pelmar/<name>/.
    app_->Book().Add(dir_ + "/Plan");
    app_->Book().Add(dir_ + "/Team");
  }
  void TearDown() override {
    // The program goes before its folder is removed, so its server and open documents are gone
    // before their files are deleted.
    app_.reset();
    fs::remove_all(dir_);
  }

  // headers holds raw header lines, each ended by CRLF, as the callers build them. Callers assert
  // that a reply came before reading it.
  std::optional<test::TReply> Get(const std::string& path, const std::string& headers = "") {
    return test::HttpGet(app_->Server().ActualPort(), path, headers);
  }
  // Creates the task through the web pages rather than the document API, so the feed sees the
  // change as one made from the browser. Returns the new task's number, which callers check is
  // positive.
  int AddTask(const std::string& document, const std::string& text) {
    return test::NewTaskThroughPages(app_->Server().ActualPort(), document, text);
  }

  std::string dir_;
  std::unique_ptr<TPelmarApp> app_;
};

TEST_F(ChangeFeedRoute, TheListPagesLinkTheFeedWhichFollowsTheDocumentsChanges) {
  const std::string feedLink = "<link rel=\"alternate\" type=\"application/atom+xml\" title=\"" +
                               Utf8ToCp1250("Změny úkolů") + "\" href=\"zmeny.atom\">";
  for (const char* list : {"index.htm", "resolved.htm", "history.htm"}) {
    const auto page = Get(std::string("/pelmar/Plan/todo/") + list);
    ASSERT_TRUE(page.has_value());
    // Searching for the link followed directly by "</head>" also pins it as the last element of
    // each page's head.
    EXPECT_NE(page->body.find(feedLink + "</head>"), std::string::npos) << list;
  }
  // The link is relative to the list's folder.
  const std::string feed = "/pelmar/Plan/todo/zmeny.atom";
  const auto first = Get(feed);
  ASSERT_TRUE(first.has_value());
  const TParsedFeed before = atomcheck::ParseFeedReply(*first);
  // An empty error means the reply parsed as an Atom feed.
  ASSERT_EQ(before.error, "");
  EXPECT_EQ(before.feed.titles, std::vector<std::string>{"Změny: Plan"});
  EXPECT_EQ(before.feed.authorNames, std::vector<std::string>{"Pelmar"});
  EXPECT_FALSE(before.entries.empty()) << "the demo document's tasks were created";
  const std::string etag = first->Header("ETag");
  auto get = [&](const std::string& headers) { return Get(feed, headers); };
  // Sends the tag back in a conditional request and expects the feed to be reported as not
  // modified.
  atomcheck::ExpectNotModified(get, etag);

  const int number = AddTask("Plan", Utf8ToCp1250("Nový úkol z feedu"));
  ASSERT_GT(number, 0);
  // The same conditional request that was answered as not modified above must now bring a full
  // feed, because the new task changed the tag.
  const auto changed = Get(feed, "If-None-Match: " + etag + "\r\n");
  ASSERT_TRUE(changed.has_value());
  const TParsedFeed after = atomcheck::ParseFeedReply(*changed);
  EXPECT_NE(changed->Header("ETag"), etag);
  // Exactly one new entry, and it is entries[0], so the newest entry comes first.
  ASSERT_EQ(after.entries.size(), before.entries.size() + 1);
  // The title joins the task number and its text. For example, task 7 gives "Úkol 7 vytvořen: Nový
  // úkol z feedu".
  EXPECT_EQ(after.entries[0].titles, std::vector<std::string>{"Úkol " + std::to_string(number) +
                                                             " vytvořen: Nový úkol z feedu"});
  EXPECT_EQ(after.entries[0].links, (std::vector<std::pair<std::string, std::string>>{
                                        {"alternate", "/pelmar/Plan/todo/" + std::to_string(number) + "/index.htm"}}));
  // The new tag holds again until the next change.
  atomcheck::ExpectNotModified(get, changed->Header("ETag"));
}

// Whatever a task's text holds comes back as that text, in the entry's
// title and content, and the feed stays well-formed.
TEST_F(ChangeFeedRoute, ProbeTextsComeBackAsText) {
  for (const std::string& probe : atomcheck::ProbeTexts()) {
    // Each probe adds one more task and reads entries[0], so every round relies on the newest
    // entry coming first.
    SCOPED_TRACE(probe);
    AddTask("Plan", probe);
    const auto reply = Get("/pelmar/Plan/todo/zmeny.atom");
    ASSERT_TRUE(reply.has_value());
    const TParsedFeed f = atomcheck::ParseFeedReply(*reply);
    ASSERT_EQ(f.error, "");
    ASSERT_FALSE(f.entries.empty());
    // AsFeedText gives the probe as it must read once the feed is parsed, so markup in a task's
    // text must come back as text, not as elements.
    EXPECT_EQ(f.entries[0].contents, std::vector<std::string>{atomcheck::AsFeedText(probe)});
  }
}

TEST_F(ChangeFeedRoute, AProtectedDocumentsFeedNeedsItsUserAndThereIsNoFeedOfAllDocuments) {
  const auto refused = Get("/pelmar/Team/todo/zmeny.atom");
  ASSERT_TRUE(refused.has_value());
  // Without credentials the document's feed is refused, and the refusal must not carry the feed
  // itself.
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->body.find("<feed"), std::string::npos);
  const std::string alice = "Authorization: Basic YWxpY2U6YQ==\r\n";  // alice:a
  const auto feed = Get("/pelmar/Team/todo/zmeny.atom", alice);
  ASSERT_TRUE(feed.has_value());
  EXPECT_EQ(atomcheck::ParseFeedReply(*feed).error, "");
  const auto revalidated = Get("/pelmar/Team/todo/zmeny.atom", "If-None-Match: " + feed->Header("ETag") + "\r\n");
  ASSERT_TRUE(revalidated.has_value());
  // A tag from an authorised reply is checked only after the user, so a known tag alone gets no
  // not-modified answer.
  EXPECT_EQ(revalidated->status, 401) << "no 304 without the user";

  // The capture stays in scope for the rest of the test and covers both 404 requests.
  test::TLogCapture log;
  // There is neither a feed over all documents nor one for a document the book does not hold.
  for (const char* path : {"/pelmar/zmeny.atom", "/pelmar/Nic/todo/zmeny.atom"}) {
    const auto missing = Get(path);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->status, 404) << path;
  }
  const auto index = Get("/pelmar/index.htm");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->body.find("application/atom+xml"), std::string::npos) << "the index links no feed";
}

}  // namespace
}  // namespace pv
