// The two decodings of the web server: a path keeps "+" and refuses an
// encoded zero byte; a query or a document name reads "+" as a blank. Both
// answer a faulty escape with EBadRequest (a 400 reply).
#include <gtest/gtest.h>

#include <string>

#include "webserver/httprequest.h"
#include "webserver/httpserver.h"
#include "webserver/webserver.h"

namespace pv {
namespace {

TEST(UrlDecoding, PathsKeepPlusAndRefuseZeroBytes) {
  EXPECT_EQ(DecodeUrlPath("/a+b%20c/%2e%2E"), "/a+b c/..");
  EXPECT_EQ(DecodeUrlPath(""), "");
  for (const char* bad : {"/a%00.gif", "%", "/a%", "/a%4", "/a%zz", "/%g0"}) {
    EXPECT_THROW(DecodeUrlPath(bad), EBadRequest) << bad;
  }
}

TEST(UrlDecoding, QueriesReadPlusAsABlankAndAllowZeroBytes) {
  EXPECT_EQ(TWebServer::UrlDecode("a+b%20c%2B"), "a b c+");
  EXPECT_EQ(TWebServer::UrlDecode("%00"), std::string(1, '\0'));
  for (const char* bad : {"%", "a%4", "%zz", "%%41"}) EXPECT_THROW(TWebServer::UrlDecode(bad), EBadRequest) << bad;
  const TQueryParams params = TWebServer::ParseQuery("a=1+2&b=%3D&&c");
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0], (std::pair<std::string, std::string>("a", "1 2")));
  EXPECT_EQ(params[1], (std::pair<std::string, std::string>("b", "=")));
  EXPECT_EQ(params[2], (std::pair<std::string, std::string>("c", "")));
}

}  // namespace
}  // namespace pv
