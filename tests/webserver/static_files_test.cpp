// Static files from the document root: content types, the default page of
// folders, paths that leave the root (by ".." or by a symbolic link),
// missing files, HEAD, the validators (ETag, If-None-Match, 304), and the
// methods other than GET.
#include <gtest/gtest.h>

#include "webserver_support.h"

namespace pv {
namespace {

using test::TReply;
using test::TTestClient;

// Fixture giving each test a fresh temporary document root and a started server built on the fake
// generator `gen`, with pages under the prefix "pelmar". `gen` is declared before `server` so that
// it is already constructed when passed to the server's constructor.
class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The GIF bytes contain a NUL, so the length 9 is given explicitly; a plain literal would end
    // the string at the NUL, and the body checks would no longer prove that binary content comes
    // through intact.
    docs.Write("images/bug.gif", std::string("GIF89a\0\x01\x02", 9));
    docs.Write("images/index.htm", "<p>images</p>");
    docs.Write("index.htm", "<p>root</p>");
    docs.Write("style.css", "body{}");
    docs.Write("about.txt", "about");
    docs.Write("data.bin", "raw");
    // Three links: `escape.txt` points at a file outside the root, `outdir` at the outside folder
    // itself, and `inside.gif` at a file within the root. Only the last may be served.
    docs.Link("escape.txt", docs.Outside() / "secret.txt");
    docs.Link("outdir", docs.Outside());
    docs.Link("inside.gif", "images/bug.gif");
    // Port 0 leaves the choice of a free port to the system; the tests read it back through
    // ActualPort.
    server.Port = 0;
    server.UrlPrefix = "pelmar";
    server.DocDir = docs.Root();
    server.SetActive(true);
  }

  // Each call opens its own connection. For HEAD the second argument is true, as with
  // ReadReply(true) below, so the client does not wait for a body.
  TReply Send(const std::string& method, const std::string& target) {
    TTestClient client(server.ActualPort());
    auto reply = client.Request(method + " " + target + " HTTP/1.1\r\nHost: x\r\n\r\n",
                                method == "HEAD");
    EXPECT_TRUE(reply.has_value()) << method << " " << target;
    // When no reply arrives, the EXPECT records the failure and an empty TReply is returned. The
    // caller's status checks then fail instead of dereferencing an empty optional.
    return reply.value_or(TReply());
  }

  test::TFakeGenerator gen;
  TWebServer server{gen};
  test::TDocRoot docs;
};

TEST_F(StaticFilesTest, FilesAreServedWithTheirContentType) {
  struct TCase {
    std::string path, type, body;
  };
  // An empty type marks a 404 case. "/images" without a slash still serves that folder's
  // index.htm. "%61" decodes to 'a'. "." and ".." that stay within the root resolve normally.
  const TCase cases[] = {
      {"/images/bug.gif", "image/gif", std::string("GIF89a\0\x01\x02", 9)},
      {"/images/BUG.gif", "", ""},  // file names are case-sensitive: 404
      {"/style.css", "text/css", "body{}"},
      {"/about.txt", "text/plain", "about"},
      {"/data.bin", "application/octet-stream", "raw"},
      {"/", "text/html", "<p>root</p>"},
      {"/images/", "text/html", "<p>images</p>"},
      {"/images", "text/html", "<p>images</p>"},
      {"/inside.gif", "image/gif", std::string("GIF89a\0\x01\x02", 9)},  // a link inside the root
      {"/images/./bug.gif", "image/gif", std::string("GIF89a\0\x01\x02", 9)},
      {"/images/../style.css", "text/css", "body{}"},
      {"/im%61ges/bug.gif", "image/gif", std::string("GIF89a\0\x01\x02", 9)},
  };
  for (const auto& c : cases) {
    TReply reply = Send("GET", c.path);
    if (c.type.empty()) {
      EXPECT_EQ(reply.status, 404) << c.path;
      continue;
    }
    EXPECT_EQ(reply.status, 200) << c.path;
    EXPECT_EQ(reply.Header("Content-Type"), c.type) << c.path;
    EXPECT_EQ(reply.body, c.body) << c.path;
    EXPECT_FALSE(reply.HasHeader("Pragma")) << c.path;  // only generated pages
  }
}

TEST_F(StaticFilesTest, PathsOutsideTheRootAreForbidden) {
  // Each path tries a different way out of the root: a literal "..", percent-encoded dots in
  // either case, an encoded slash, and the two outward links. Every one must give 403 with no
  // trace of the outside file's content.
  for (const char* path : {"/../outside/secret.txt", "/images/../../outside/secret.txt",
                           "/%2e%2e/outside/secret.txt", "/images/%2E%2E%2F%2E%2E/outside/secret.txt",
                           "/escape.txt", "/outdir/secret.txt"}) {
    TReply reply = Send("GET", path);
    EXPECT_EQ(reply.status, 403) << path;
    EXPECT_EQ(reply.body.find("classified"), std::string::npos) << path;
  }
}

TEST_F(StaticFilesTest, MissingFilesAndBadPaths) {
  EXPECT_EQ(Send("GET", "/nothing.gif").status, 404);
  EXPECT_EQ(Send("GET", "/images/nothing/").status, 404);
  // A malformed escape and an escape that decodes to NUL both give 400, not 404.
  EXPECT_EQ(Send("GET", "/a%zz.gif").status, 400);
  EXPECT_EQ(Send("GET", "/a%00.gif").status, 400);
  TReply reply = Send("GET", "/%3Cscript%3E.gif");
  EXPECT_EQ(reply.status, 404);
  // The 404 page repeats the path as it was requested, still percent-encoded.
  EXPECT_NE(reply.body.find("/%3Cscript%3E.gif"), std::string::npos);
  // The server is stopped, its root cleared, and then started again.
  server.SetActive(false);
  server.DocDir = "";
  server.SetActive(true);
  EXPECT_EQ(Send("GET", "/style.css").status, 404);  // no document root, no files
}

TEST_F(StaticFilesTest, HeadGivesTheHeadersOnly) {
  TTestClient client(server.ActualPort());
  ASSERT_TRUE(client.Send("HEAD /style.css HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto reply = client.ReadReply(true);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  // 6 is the length of "body{}": HEAD reports the size of the body it does not send.
  EXPECT_EQ(reply->Header("Content-Length"), "6");
  EXPECT_EQ(reply->Header("Content-Type"), "text/css");
  // No body follows: the next reply starts right after the headers.
  auto next = client.Request("GET /about.txt HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "about");
  EXPECT_EQ(Send("HEAD", "/nothing").status, 404);
  EXPECT_EQ(Send("HEAD", "/pelmar/").status, 404);  // HEAD never makes a page
}

TEST_F(StaticFilesTest, AFileCarriesItsValidatorAndUnchangedIsAnswered304) {
  TReply first = Send("GET", "/style.css");
  const std::string etag = first.Header("ETag");
  // 34 is the 32 characters of the digest plus the two quotes.
  ASSERT_EQ(etag.size(), 34u) << etag;  // a strong tag: a quoted digest, no W/
  EXPECT_EQ(etag.front(), '"');
  EXPECT_EQ(first.Header("Cache-Control"), "max-age=3600");
  EXPECT_EQ(Send("GET", "/style.css").Header("ETag"), etag) << "the same content, the same tag";
  EXPECT_NE(Send("GET", "/about.txt").Header("ETag"), etag);

  // A W/ prefix, a tag inside a list, and "*" all match. A tag without its quotes does not match.
  // An empty string means the header is left out entirely (see the header line in the loop).
  struct {
    const char* what;
    std::string ifNoneMatch;
    int status;
  } const cases[] = {
      {"the tag", etag, 304},
      {"the tag, weak", "W/" + etag, 304},
      {"in a list", "\"other\", " + etag + " ", 304},
      {"any", "*", 304},
      {"another tag", "\"0123\"", 200},
      {"the tag unquoted", etag.substr(1, 32), 200},
      {"empty", "", 200},
  };
  for (const auto& c : cases) {
    TTestClient client(server.ActualPort());
    const std::string header = c.ifNoneMatch.empty() ? "" : "If-None-Match: " + c.ifNoneMatch + "\r\n";
    auto reply = client.Request("GET /style.css HTTP/1.1\r\nHost: x\r\n" + header + "\r\n");
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->status, c.status) << c.what;
    // The validators come with the 304 as well as with the 200.
    EXPECT_EQ(reply->Header("ETag"), etag) << c.what;
    EXPECT_EQ(reply->Header("Cache-Control"), "max-age=3600") << c.what;
    EXPECT_EQ(reply->body, c.status == 304 ? "" : "body{}") << c.what;
    if (c.status == 304) {
      EXPECT_FALSE(reply->HasHeader("Content-Length")) << c.what;
      // Nothing follows the 304's head: the connection goes on with the next reply.
      auto next = client.Request("GET /about.txt HTTP/1.1\r\nHost: x\r\n\r\n");
      ASSERT_TRUE(next) << c.what;
      EXPECT_EQ(next->body, "about") << c.what;
    }
  }

  // HEAD revalidates alike; a file changed in place (same size) is sent again.
  TTestClient head(server.ActualPort());
  ASSERT_TRUE(head.Send("HEAD /style.css HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + etag + "\r\n\r\n"));
  auto headReply = head.ReadReply(true);
  ASSERT_TRUE(headReply);
  EXPECT_EQ(headReply->status, 304);
  // "p{x:0}" has the same 6 bytes as "body{}", so a tag derived from size alone would not change;
  // this checks that the tag follows the content.
  docs.Write("style.css", "p{x:0}");
  TTestClient client(server.ActualPort());
  auto changed = client.Request("GET /style.css HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + etag + "\r\n\r\n");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  EXPECT_EQ(changed->body, "p{x:0}");
  EXPECT_NE(changed->Header("ETag"), etag);
}

TEST_F(StaticFilesTest, OtherMethods) {
  // POST is not refused with 405 like the others; it gives 404, both for a file and for the page
  // prefix.
  EXPECT_EQ(Send("POST", "/style.css").status, 404);
  EXPECT_EQ(Send("POST", "/pelmar/").status, 404);
  for (const char* method : {"PUT", "DELETE", "OPTIONS", "PATCH"}) {
    TReply reply = Send(method, "/style.css");
    EXPECT_EQ(reply.status, 405) << method;
    EXPECT_EQ(reply.Header("Allow"), "GET, HEAD") << method;
  }
  // The generator was never called, so its recorded request stays empty.
  EXPECT_FALSE(gen.request.has_value());  // none of them reached the generator
}

// ContentTypeForFile matches the extension regardless of case ("a.PNG"). Only the last path
// component counts ("dir.gif/a"). A name with no extension, or one ending in a dot, gets
// application/octet-stream.
TEST(ContentTypeTest, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.gif", "image/gif"},   {"a.PNG", "image/png"},        {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"}, {"favicon.ico", "image/x-icon"}, {"a.css", "text/css"},
      {"a.js", "application/javascript"}, {"a.htm", "text/html"}, {"a.html", "text/html"},
      {"a.txt", "text/plain"},  {"a", "application/octet-stream"},
      {"dir.gif/a", "application/octet-stream"}, {"a.", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(ContentTypeForFile(name), type) << name;
}

}  // namespace
}  // namespace pv
