// The Vostrel server answering real HTTP requests on its port: every page
// asks for credentials, and the pages of the database's groups are served
// to the users the database knows.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dbframework/selvousers.h"
#include "foundation/passwordhash.h"
#include "tests/server/vostrel_fixture.h"
#include "tests/webserver/webserver_support.h"

namespace pv::servertest {
namespace {

// The server started with the group "Web" and three users: anna (heslo)
// and O'Brien (tajne) enabled, karel (heslo) disabled.
void StartWithUsers(TServer& s) {
  s.server.StartServer(true);
  s.server.Users().SetUser("anna", "heslo", true);
  s.server.Users().SetUser("karel", "heslo", false);
  s.server.Users().SetUser("O'Brien", "tajne", true);
  s.server.AddGroup("Web");
}

// A request on its own connection with Basic `credentials` (Base64; ""
// sends none) and more header lines.
std::optional<pv::test::TReply> Get(int port, const std::string& path, const std::string& credentials,
                                    const std::string& headers = "", const std::string& method = "GET") {
  pv::test::TTestClient client(port);
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
  if (!credentials.empty()) request += "Authorization: Basic " + credentials + "\r\n";
  EXPECT_TRUE(client.Send(request + "\r\n"));
  return client.ReadReply(method == "HEAD");
}

TEST(VostrelHttp, PagesAreServedOnlyToEnabledUsersWithTheirPassword) {
  TServer s;
  StartWithUsers(s);
  const int port = s.server.Port();
  auto get = [&](const std::string& path, const std::string& credentials) { return Get(port, path, credentials); };
  struct {
    const char* path;
    const char* credentials;  // Base64 of "user:password"
    int status;
    const char* shows;
  } const kCases[] = {
      {"/pelmar/index.htm", "", 401, ""},
      {"/pelmar/index.htm", "YW5uYTpoZXNsbw==", 200, "Web"},            // anna:heslo
      {"/pelmar/index.htm", "a2FyZWw6aGVzbG8=", 401, ""},               // karel:heslo, disabled
      {"/pelmar/index.htm", "YW5uYTpzcGF0bmU=", 401, ""},               // anna:spatne
      {"/pelmar/web/todo/index.htm", "TydCcmllbjp0YWpuZQ==", 200, "Web"},  // O'Brien:tajne
      {"/pelmar/pending.htm", "YW5uYTpoZXNsbw==", 200, "ID"},
      {"/pelmar/web/todo/index.htm", "", 401, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.credentials);
    const auto reply = get(c.path, c.credentials);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.status) << reply->statusLine;
    if (c.status == 401) {
      EXPECT_TRUE(reply->HasHeader("WWW-Authenticate")) << reply->head;
      EXPECT_EQ(reply->body.find("Web"), std::string::npos) << "nothing of the pages without credentials";
    } else {
      EXPECT_NE(reply->body.find(c.shows), std::string::npos) << reply->body;
    }
  }
  EXPECT_EQ(s.server.App().LogonUserID, 0) << "nobody stays logged on between requests";
}

// A page's tag is answered 304 only after the same log-on as its 200: a
// request without credentials, with a wrong password, of a disabled user
// gets the challenge whatever tag it names, plain or gzip, and another
// user's page has its own tag. HEAD never makes a page.
TEST(VostrelHttp, PagesAreRevalidatedOnlyForTheUserWhoMayReadThem) {
  TServer s;
  StartWithUsers(s);
  const int port = s.server.Port();
  auto get = [&](const std::string& credentials, const std::string& headers, const std::string& method = "GET") {
    return Get(port, "/pelmar/web/todo/index.htm", credentials, headers, method).value_or(pv::test::TReply());
  };
  const std::string anna = "YW5uYTpoZXNsbw==";  // anna:heslo
  for (const std::string encoding : {"", "Accept-Encoding: gzip\r\n"}) {
    SCOPED_TRACE(encoding);
    // The footer's minute may turn between two requests: then the page is
    // another one, sent in full, and the next is answered 304.
    std::string tag;
    int status = 0;
    for (int attempt = 0; attempt < 3 && status != 304; ++attempt) {
      const auto page = get(anna, encoding);
      ASSERT_EQ(page.status, 200);
      tag = page.Header("ETag");
      ASSERT_FALSE(tag.empty());
      status = get(anna, encoding + "If-None-Match: " + tag + "\r\n").status;
    }
    EXPECT_EQ(status, 304);
    const struct {
      const char* credentials;
      int status;
    } cases[] = {
        {"", 401},
        {"YW5uYTpzcGF0bmU=", 401},  // anna:spatne
        {"a2FyZWw6aGVzbG8=", 401},  // karel:heslo, disabled
        {"TydCcmllbjp0YWpuZQ==", 200},  // O'Brien:tajne, his own page
    };
    for (const auto& c : cases) {
      const auto reply = get(c.credentials, encoding + "If-None-Match: " + tag + "\r\n");
      EXPECT_EQ(reply.status, c.status) << c.credentials;
      EXPECT_EQ(reply.HasHeader("ETag"), c.status == 200) << c.credentials;
      EXPECT_NE(reply.Header("ETag"), tag) << c.credentials;
    }
    EXPECT_EQ(get(anna, encoding + "If-None-Match: " + tag + "\r\n", "HEAD").status, 404);
  }
}

TEST(VostrelHttp, GuessingIsLimitedFromLoopbackTooAndThePagesCarryProtectiveHeaders) {
  TServer s;
  s.server.StartServer(true);
  s.server.Users().PasswordCost = kTestPasswordCost;
  s.server.Users().SetUser("anna", "heslo", true);
  s.server.AddGroup("Web");
  const int port = s.server.Port();
  auto get = [&](const std::string& credentials) {
    pv::test::TTestClient client(port);
    EXPECT_TRUE(client.Send("GET /pelmar/web/todo/index.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                            credentials + "\r\n\r\n"));
    return client.ReadReply();
  };
  const auto page = get("YW5uYTpoZXNsbw==");  // anna:heslo
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200);
  for (const char* header : {"X-Frame-Options", "Content-Security-Policy", "X-Content-Type-Options", "Referrer-Policy"})
    EXPECT_TRUE(page->HasHeader(header)) << header;
  EXPECT_FALSE(page->HasHeader("Strict-Transport-Security")) << "plain HTTP";
  EXPECT_EQ(page->body.find(".fdb"), std::string::npos) << "no database path in the pages";
  EXPECT_NE(page->body.find("Web.pelmar"), std::string::npos) << "the footer names the group";
  for (int i = 0; i < 5; ++i) {
    const auto refused = get("YW5uYTpzcGF0bmU=");  // anna:spatne
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 401);
  }
  const auto limited = get("YW5uYTpoZXNsbw==");
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(limited->status, 429) << "the sixth attempt from this address is not checked";
  EXPECT_TRUE(limited->HasHeader("Retry-After"));
}

}  // namespace
}  // namespace pv::servertest
