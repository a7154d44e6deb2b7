// The head limit of the request parser, whatever the head is made of and
// however its bytes are split into reads.
#include <gtest/gtest.h>

#include <string>

#include "webserver/httprequest.h"

namespace pv {
namespace {

// Feeds `bytes` in pieces of `piece` bytes until the parser is no longer
// waiting for more; returns its state.
THttpRequestParser::TState FeedInPieces(THttpRequestParser& parser, const std::string& bytes,
                                        size_t piece) {
  size_t pos = 0;
  while (pos < bytes.size() && parser.State() == THttpRequestParser::TState::NeedMore) {
    const size_t n = std::min(piece, bytes.size() - pos);
    const size_t used = parser.Feed(bytes.data() + pos, n);
    if (used == 0 && parser.State() == THttpRequestParser::TState::NeedMore) break;
    pos += used;
  }
  return parser.State();
}

// A head of exactly `size` bytes: `start`, filler in the last header
// value, the final empty line.
std::string HeadOfSize(const std::string& start, size_t size, const char* lineEnd = "\r\n") {
  const size_t ends = 2 * std::string(lineEnd).size();
  return start + std::string(size - start.size() - ends, 'x') + lineEnd + lineEnd;
}

TEST(RequestParserTest, TheHeadLimitIsExact) {
  constexpr size_t kLimit = 300;
  std::string manyHeaders = "GET /a HTTP/1.1\r\n";
  for (int i = 0; i < 20; ++i) manyHeaders += "H" + std::to_string(i) + ": v\r\n";
  manyHeaders += "Last: ";
  struct TCase {
    const char* name;
    std::string start;
    const char* lineEnd;
  };
  const TCase cases[] = {
      {"long value", "GET /a HTTP/1.1\r\nHost: h\r\nX-Fill: ", "\r\n"},
      {"long target", "GET /", "\r\n"},  // the filler ends the target: "GET /xxx\r\n\r\n"
      {"many headers", manyHeaders, "\r\n"},
      {"empty line before", "\r\nGET /a HTTP/1.1\r\nX-Fill: ", "\r\n"},
      {"bare line feeds", "GET /a HTTP/1.1\nX-Fill: ", "\n"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t(1), size_t(7), size_t(64), size_t(100000)}) {
      for (size_t size : {kLimit - 1, kLimit, kLimit + 1}) {
        std::string head = HeadOfSize(c.start, size, c.lineEnd);
        if (std::string(c.name) == "long target") head = "GET /" + std::string(size - 9, 'x') + "\r\n\r\n";
        ASSERT_EQ(head.size(), size) << c.name;
        THttpRequestParser parser(kLimit, 1024);
        const auto state = FeedInPieces(parser, head, piece);
        const std::string what = std::string(c.name) + ", " + std::to_string(size) + " bytes in pieces of " +
                                 std::to_string(piece);
        if (size <= kLimit) {
          ASSERT_EQ(state, THttpRequestParser::TState::Ready) << what;
          EXPECT_EQ(parser.TakeRequest().Method, "GET") << what;
        } else {
          ASSERT_EQ(state, THttpRequestParser::TState::Failed) << what;
          EXPECT_EQ(parser.ErrorStatus(), 431) << what;
        }
      }
    }
  }
}

// Each request of a pipeline has its own head: two heads of exactly the
// limit in one read are both accepted, and the body of the first does not
// count towards the head of the second.
TEST(RequestParserTest, EveryPipelinedRequestHasTheWholeLimit) {
  constexpr size_t kLimit = 200;
  const std::string first =
      HeadOfSize("POST /a HTTP/1.1\r\nContent-Length: 5\r\nX-Fill: ", kLimit) + "hello";
  const std::string second = HeadOfSize("GET /b HTTP/1.1\r\nX-Fill: ", kLimit);
  const std::string input = first + second;
  THttpRequestParser parser(kLimit, 1024);
  size_t pos = parser.Feed(input.data(), input.size());
  ASSERT_EQ(parser.State(), THttpRequestParser::TState::Ready);
  EXPECT_EQ(parser.TakeRequest().Path, "/a");
  EXPECT_EQ(pos, first.size());
  pos += parser.Feed(input.data() + pos, input.size() - pos);
  ASSERT_EQ(parser.State(), THttpRequestParser::TState::Ready);
  EXPECT_EQ(parser.TakeRequest().Path, "/b");
  EXPECT_EQ(pos, input.size());
}

}  // namespace
}  // namespace pv
