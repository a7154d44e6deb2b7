// Validators of generated pages over real sockets: every page carries a
// strong tag of its bytes (another for its gzip form), a request that
// names it gets 304 without a body, and only while the page is the same;
// a page with kept texts is compressed from their pieces and inflates to
// the plain page. Redirects and errors get no tag.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "webserver_support.h"

namespace pv {
namespace {

using test::Gunzip;
using test::TFakeGenerator;
using test::TReply;
using test::TTestClient;

class PageValidatorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Port = 0;
    server.UrlPrefix = "pelmar";
    // The document index: text written for the request around two kept
    // texts, as a list page writes its rows.
    gen.onIndex = [this](TPage& page) {
      page.Out("<p>" + head + "</p>");
      page.Writer.OutKept(rows);
      page.Out("<hr>");
      page.Writer.OutKept(more);
    };
    SetRows("row");
    server.SetActive(true);
  }

  void SetRows(const std::string& text) {
    std::string big;
    for (int i = 0; i < 3000; ++i) big += "<tr><td>" + std::to_string(i) + "</td><td>" + text + "</td></tr>";
    rows = std::make_shared<const TKeptText>(big);
    more = std::make_shared<const TKeptText>("<p>" + text + "</p>");
  }

  TReply Get(const std::string& target, const std::string& headers = "", const std::string& method = "GET") {
    auto reply = test::HttpRequest(server.ActualPort(), method, target, headers);
    EXPECT_TRUE(reply.has_value()) << target;
    return reply.value_or(TReply());
  }

  // The page's body as the plain page: inflated when it came compressed.
  static std::string PlainBody(const TReply& reply) {
    if (reply.Header("Content-Encoding") != "gzip") return reply.body;
    return Gunzip(reply.body).value_or("(no gzip member)");
  }

  TFakeGenerator gen;
  TWebServer server{gen};
  std::string head = "head";
  std::shared_ptr<const TKeptText> rows, more;
};

constexpr const char* kGzip = "Accept-Encoding: gzip\r\n";

TEST_F(PageValidatorsTest, AJoinedPageInflatesToThePlainPageAndEachFormHasItsTag) {
  const TReply plain = Get("/pelmar/");
  ASSERT_EQ(plain.status, 200);
  EXPECT_NE(plain.body.find(rows->Text()), std::string::npos);
  const TReply gzipped = Get("/pelmar/", kGzip);
  ASSERT_EQ(gzipped.Header("Content-Encoding"), "gzip");
  EXPECT_TRUE(Gunzip(gzipped.body) == plain.body);  // (pages of 100 KB are compared, not printed)
  EXPECT_LT(gzipped.body.size(), plain.body.size() / 4);
  EXPECT_EQ(gzipped.Header("ETag"), plain.Header("ETag").substr(0, 33) + "-gz\"");
  for (const TReply* reply : {&plain, &gzipped}) {
    EXPECT_EQ(reply->Header("Cache-Control"), "no-cache");
    EXPECT_EQ(reply->Header("Pragma"), "no-cache");
  }
  // The same page again: the same bytes, the same tags.
  EXPECT_TRUE(Get("/pelmar/").raw == plain.raw);
  EXPECT_TRUE(Get("/pelmar/", kGzip).raw == gzipped.raw);
}

// If-None-Match in every form a client sends, against the tag of the
// form asked for (plain or gzip), before and after the page changes.
TEST_F(PageValidatorsTest, NotModifiedOnlyWhileThePageIsTheSame) {
  struct TForm {
    const char* name;
    std::string headers;
  };
  for (const TForm& form : {TForm{"plain", ""}, TForm{"gzip", kGzip}}) {
    head = "head";
    SetRows("row");
    const TReply first = Get("/pelmar/", form.headers);
    const std::string tag = first.Header("ETag");
    ASSERT_FALSE(tag.empty()) << form.name;
    const std::string other = Get("/pelmar/", form.headers == kGzip ? "" : kGzip).Header("ETag");
    ASSERT_NE(other, tag) << form.name;
    const struct {
      std::string ifNoneMatch;
      bool matches;
    } cases[] = {
        {tag, true},
        {"W/" + tag, true},                   // weak comparison
        {"\"x\", " + tag, true},               // a list
        {"\"x\",\r\nIf-None-Match: " + tag, true},  // the header twice
        {"*", true},
        {"\"x\"", false},
        {other, false},                       // the other form's tag
        {tag.substr(0, tag.size() - 2) + "\"", false},
    };
    for (const auto& c : cases) {
      const TReply reply = Get("/pelmar/", form.headers + "If-None-Match: " + c.ifNoneMatch + "\r\n");
      const std::string where = std::string(form.name) + ", If-None-Match: " + c.ifNoneMatch;
      if (!c.matches) {
        EXPECT_EQ(reply.status, 200) << where;
        continue;
      }
      EXPECT_EQ(reply.statusLine, "HTTP/1.1 304 Not Modified") << where;
      EXPECT_EQ(reply.body, "") << where;
      EXPECT_FALSE(reply.HasHeader("Content-Length")) << where;
      EXPECT_EQ(reply.Header("ETag"), tag) << where;
      EXPECT_EQ(reply.Header("Cache-Control"), "no-cache") << where;
      EXPECT_EQ(reply.Header("Vary"), "Accept-Encoding") << where;
    }
    // Every kind of change: the text written for the request, a kept text,
    // the small one after it. Each is sent in full with a new tag.
    const std::function<void()> changes[] = {
        [&] { head = "Head"; }, [&] { SetRows("Row"); }, [&] { more = std::make_shared<const TKeptText>("<p>x</p>"); }};
    std::string lastTag = tag, lastPage = PlainBody(first);
    for (const auto& change : changes) {
      change();
      const TReply reply = Get("/pelmar/", form.headers + "If-None-Match: " + lastTag + "\r\n");
      ASSERT_EQ(reply.status, 200) << form.name;
      const TReply plain = Get("/pelmar/");
      EXPECT_TRUE(PlainBody(reply) == plain.body) << form.name;
      EXPECT_TRUE(plain.body != lastPage) << form.name;
      EXPECT_NE(reply.Header("ETag"), lastTag) << form.name;
      lastTag = reply.Header("ETag");
      lastPage = plain.body;
    }
  }
}

// Only a page answered 200 has a tag: a redirect (the update action ends
// with one), a credential challenge and an error never get one, nor a
// 304. HEAD never makes a page.
TEST_F(PageValidatorsTest, OnlyAnsweredPagesAreValidated) {
  const std::string any = "If-None-Match: *\r\n";
  gen.onSelect = []() -> std::string { return ""; };  // no such document: back to the index
  TReply reply = Get("/pelmar/nodoc/todo/", any);
  EXPECT_EQ(reply.status, 302);
  EXPECT_FALSE(reply.HasHeader("ETag"));
  gen.onSelect = []() -> std::string { throw EBadPassword("wrong password"); };
  reply = Get("/pelmar/doc/todo/", any);
  EXPECT_EQ(reply.status, 401);
  EXPECT_FALSE(reply.HasHeader("ETag"));
  gen.onSelect = []() -> std::string { throw Exception("broken"); };
  test::TLogCapture log;
  reply = Get("/pelmar/doc/todo/", any);
  EXPECT_EQ(reply.status, 404);
  EXPECT_FALSE(reply.HasHeader("ETag"));
  reply = Get("/pelmar/", any, "HEAD");
  EXPECT_EQ(reply.status, 404);
  EXPECT_FALSE(reply.HasHeader("ETag"));
}

}  // namespace
}  // namespace pv
