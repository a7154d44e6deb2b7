// Requests that a browser marks as coming from a page of another site may
// not run the update action: the header rules, and the refusal through the
// real server with a real document behind it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/webui/taskpages_fixture.h"
#include "webserver/httprequest.h"
#include "webserver_support.h"

namespace pv {
namespace {

using THeaders = std::vector<std::pair<std::string, std::string>>;

TEST(CrossSiteTest, HeadersTellWhetherAnotherSiteSentTheRequest) {
  struct TCase {
    const char* what;
    THeaders headers;
    bool foreign;
  };
  const TCase cases[] = {
      {"no headers at all", {}, false},
      {"only a host", {{"Host", "127.0.0.1:8081"}}, false},
      {"fetch from the same origin", {{"Host", "127.0.0.1:8081"}, {"Sec-Fetch-Site", "same-origin"}}, false},
      {"typed into the address bar", {{"Host", "127.0.0.1:8081"}, {"Sec-Fetch-Site", "none"}}, false},
      {"fetch from another site", {{"Host", "127.0.0.1:8081"}, {"Sec-Fetch-Site", "cross-site"}}, true},
      {"fetch from a sibling site", {{"Host", "127.0.0.1:8081"}, {"sec-fetch-site", " Same-Site "}}, true},
      {"same origin", {{"Host", "127.0.0.1:8081"}, {"Origin", "http://127.0.0.1:8081"}}, false},
      {"origin host in other case", {{"Host", "LocalHost:8081"}, {"Origin", "http://localhost:8081"}}, false},
      {"origin on another port", {{"Host", "127.0.0.1:8081"}, {"Origin", "http://127.0.0.1:8082"}}, true},
      {"origin on another host", {{"Host", "127.0.0.1:8081"}, {"Origin", "http://evil.example:8081"}}, true},
      {"origin without port, host 80", {{"Host", "example.org"}, {"Origin", "http://example.org"}}, false},
      {"explicit 80 against default", {{"Host", "example.org:80"}, {"Origin", "http://example.org"}}, false},
      {"https origin, http host", {{"Host", "example.org"}, {"Origin", "https://example.org"}}, true},
      {"https on 443 both", {{"Host", "example.org:443"}, {"Origin", "https://example.org"}}, false},
      {"opaque origin", {{"Host", "127.0.0.1:8081"}, {"Origin", "null"}}, true},
      {"origin of another scheme", {{"Host", "127.0.0.1:8081"}, {"Origin", "file://127.0.0.1:8081"}}, true},
      {"origin but no host", {{"Origin", "http://127.0.0.1:8081"}}, true},
      {"malformed port", {{"Host", "127.0.0.1:8081"}, {"Origin", "http://127.0.0.1:80x1"}}, true},
      {"same-origin referer", {{"Host", "127.0.0.1:8081"}, {"Referer", "http://127.0.0.1:8081/pelmar/w/todo/1/edit.htm"}}, false},
      {"referer with query", {{"Host", "127.0.0.1:8081"}, {"Referer", "http://127.0.0.1:8081?x=1"}}, false},
      {"foreign referer", {{"Host", "127.0.0.1:8081"}, {"Referer", "http://evil.example/page.html"}}, true},
      {"referer with user info", {{"Host", "127.0.0.1:8081"}, {"Referer", "http://127.0.0.1:8081@evil.example/"}}, true},
      {"referer on default port", {{"Host", "127.0.0.1:8081"}, {"Referer", "http://127.0.0.1/"}}, true},
      {"relative referer", {{"Host", "127.0.0.1:8081"}, {"Referer", "/pelmar/"}}, true},
      {"IPv6 loopback", {{"Host", "[::1]:8081"}, {"Origin", "http://[::1]:8081"}}, false},
      {"IPv6 other port", {{"Host", "[::1]:8081"}, {"Origin", "http://[::1]:8080"}}, true},
      {"good origin, bad referer", {{"Host", "h:1"}, {"Origin", "http://h:1"}, {"Referer", "http://x:1/"}}, true},
      {"a second origin header", {{"Host", "h:1"}, {"Origin", "http://h:1"}, {"Origin", "http://x:1"}}, true},
      {"fetch metadata says so, origin agrees", {{"Host", "h:1"}, {"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://h:1"}}, true},
  };
  for (const TCase& c : cases) {
    THttpRequest request;
    request.Headers = c.headers;
    EXPECT_EQ(request.FromOtherSite(), c.foreign) << c.what;
  }
}

TEST(CrossSiteTest, TheUpdateActionIsFoundWhereverItStands) {
  struct TCase {
    std::vector<std::string> segments;
    bool update;
  } cases[] = {
      {{"doc", "todo", "update.exe"}, true},
      {{"my%20doc", "todo", "update.exe", "x"}, true},
      {{"update.exe"}, true},
      {{"doc", "todo", "update%2eexe"}, true},
      {{}, false},
      {{"doc", "todo", "index.htm"}, false},
      {{"doc", "todo", "12", "edit.htm"}, false},
      {{"doc", "todo", "update.exe.htm"}, false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TWebServer::IsUpdateAction(c.segments), c.update) << TWebServer::JoinPath(c.segments);
}

// The server over a real document: a task form sent from another site.
class CrossSiteServerTest : public pagetest::PagesTest {
 protected:
  CrossSiteServerTest() {
    server.Port = 0;
    server.UrlPrefix = "pelmar";
    server.SetActive(true);
    origin = "http://127.0.0.1:" + std::to_string(server.ActualPort());
  }

  test::TReply Get(const std::string& target, const std::string& headers) {
    test::TTestClient client(server.ActualPort());
    auto reply = client.Request("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(server.ActualPort()) + "\r\n" + headers + "\r\n");
    EXPECT_TRUE(reply.has_value()) << target;
    return reply.value_or(test::TReply());
  }

  test::TLogCapture log;
  TWebServer server{*gen};
  std::string origin;
};

TEST_F(CrossSiteServerTest, AForeignUpdateIsRefusedAndChangesNothing) {
  const int task = AddTask(pagetest::Task().Module("core"));
  const std::string change = "/pelmar/web/todo/update.exe?ID=" + std::to_string(task) + "&Module=later";
  const std::string create = "/pelmar/web/todo/update.exe?Category=1&Note=nov%FD";
  const char* foreign[] = {"Origin: http://evil.example\r\n", "Sec-Fetch-Site: cross-site\r\n",
                           "Referer: http://evil.example/attack.html\r\n", "Origin: null\r\n"};
  for (const char* headers : foreign) {
    for (const std::string& target : {change, create}) {
      gen->Selected.clear();
      EXPECT_EQ(Get(target, headers).status, 403) << headers << target;
      EXPECT_TRUE(gen->Selected.empty()) << "the generator was not even asked for the document";
    }
  }
  EXPECT_EQ(doc.Main()->RecordCount(), 1);
  EXPECT_EQ(Field(task, "Module"), "core");
  ASSERT_FALSE(log.Lines().empty());
  EXPECT_NE(log.Lines()[0].find("evil.example"), std::string::npos) << log.Lines()[0];

  // Pages other than the update action are still served to other sites.
  EXPECT_EQ(Get("/pelmar/web/todo/index.htm", "Origin: http://evil.example\r\n").status, 200);

  // The same requests from the program's own pages, and without any of
  // these headers, do their work.
  EXPECT_EQ(Get(create, "Origin: " + origin + "\r\nSec-Fetch-Site: same-origin\r\n").status, 302);
  EXPECT_EQ(Get(change, "Referer: " + origin + "/pelmar/web/todo/1/edit.htm\r\n").status, 302);
  EXPECT_EQ(doc.Main()->RecordCount(), 2);
  EXPECT_EQ(Field(task, "Module"), "later");
  EXPECT_EQ(Get(create, "").status, 302);
  EXPECT_EQ(doc.Main()->RecordCount(), 3);
}

}  // namespace
}  // namespace pv
