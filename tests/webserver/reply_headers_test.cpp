// The headers that protect the pages in a browser: every kind of reply,
// whoever writes it, carries them, over plain HTTP and over HTTPS; only
// HTTPS replies carry Strict-Transport-Security.
#include <gtest/gtest.h>

#include <csignal>

#include "tls_support.h"
#include "webserver_support.h"

namespace pv {
namespace {

using test::TReply;
using test::TTestClient;
using test::TTlsTestClient;

class ReplyHeadersTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  void SetUp() override {
    docs.Write("a.txt", "A");
    server.Port = 0;
    server.UrlPrefix = "pelmar";
    server.DocDir = docs.Root();
    server.LogonLimitLoopback = true;
    if (Secure()) {
      certs = std::make_unique<test::TCertFiles>();
      server.CertificateFile = certs->Cert();
      server.KeyFile = certs->Key();
    }
    // "jana" with "right" gets in; a document named "nodoc" redirects.
    server.OnRequest = [](TRequestPhase phase, const std::string&, const std::string& user,
                          const std::string& password) {
      if (phase == TRequestPhase::BeforePage && (user != "jana" || password != "right"))
        throw EBadPassword("");
    };
    gen.onSelect = [] { return std::string(); };
    server.SetActive(true);
  }
  bool Secure() const { return GetParam(); }
  std::unique_ptr<TTestClient> Client(const char* from) {
    if (Secure()) {
      const TTlsTestClient::TOptions options{.trustedCert = certs->Cert(), .from = from};
      return std::make_unique<TTlsTestClient>(server.ActualPort(), options);
    }
    return std::make_unique<TTestClient>(server.ActualPort(), from);
  }

  std::unique_ptr<test::TCertFiles> certs;
  test::TFakeGenerator gen;
  TWebServer server{gen};
  test::TDocRoot docs;
  test::TLogCapture log;
};

TEST_P(ReplyHeadersTest, EveryReplyCarriesTheProtectiveHeaders) {
  // Five failures make 127.0.0.3 a blocked address.
  for (int i = 0; i < 5; ++i) server.LogonLimiter().Failed("127.0.0.3", "jana", "guess");
  const std::string right = "Authorization: Basic amFuYTpyaWdodA==\r\n";  // jana:right
  struct TCase {
    const char* what;
    std::string request;
    int status;
    const char* from = "127.0.0.1";
  };
  const TCase cases[] = {
      {"page", "GET /pelmar/ HTTP/1.1\r\n" + right + "\r\n", 200},
      {"redirect", "GET /pelmar/nodoc/todo/ HTTP/1.1\r\n" + right + "\r\n", 302},
      {"credentials asked for", "GET /pelmar/ HTTP/1.1\r\n\r\n", 401},
      {"too many log-ons", "GET /pelmar/ HTTP/1.1\r\n" + right + "\r\n", 429, "127.0.0.3"},
      {"static file", "GET /a.txt HTTP/1.1\r\n\r\n", 200},
      {"HEAD of a static file", "HEAD /a.txt HTTP/1.0\r\n\r\n", 200},
      {"missing file", "GET /missing.txt HTTP/1.1\r\n\r\n", 404},
      {"HEAD of a missing file", "HEAD /missing.txt HTTP/1.1\r\n\r\n", 404},
      {"outside the root", "GET /../a.txt HTTP/1.1\r\n\r\n", 403},
      {"other method", "DELETE /a.txt HTTP/1.1\r\n\r\n", 405},
      {"malformed escape", "GET /pelmar/?a=%zz HTTP/1.1\r\n\r\n", 400},
      {"unparsable request", "GET /a b HTTP/1.1\r\n\r\n", 400},
      {"unknown version", "GET /a.txt HTTP/9.1\r\n\r\n", 505},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TTestClient> client = Client(c.from);
    auto reply = client->Request(c.request, c.request.starts_with("HEAD"));
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->status, c.status) << c.what;
    EXPECT_EQ(reply->Header("X-Frame-Options"), "DENY") << c.what;
    EXPECT_EQ(reply->Header("Content-Security-Policy"), "frame-ancestors 'none'") << c.what;
    EXPECT_EQ(reply->Header("X-Content-Type-Options"), "nosniff") << c.what;
    EXPECT_EQ(reply->Header("Referrer-Policy"), "same-origin") << c.what;
    EXPECT_EQ(reply->Header("Strict-Transport-Security"), Secure() ? "max-age=31536000" : "") << c.what;
    EXPECT_EQ(reply->HasHeader("Strict-Transport-Security"), Secure()) << c.what;
    // Each header once: a reply written twice would show it twice.
    EXPECT_EQ(reply->head.find("X-Frame-Options", reply->head.find("X-Frame-Options") + 1),
              std::string::npos)
        << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndHttps, ReplyHeadersTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Https" : "Plain"; });

}  // namespace
}  // namespace pv
