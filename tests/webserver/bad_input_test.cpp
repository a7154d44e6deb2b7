// Bounded fuzz runs (fixed seeds, a few seconds at most) of the request
// parser, the request handling behind it and the query decoder: whatever
// the bytes, the server answers with a well-formed reply or closes, and
// never crashes (the tests run under AddressSanitizer).
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "webserver_support.h"

namespace pv {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kSeeds[] = {
    "GET /pelmar/doc/todo/12/edit.htm?ID=12&Note=a+b%20c HTTP/1.1\r\nHost: 127.0.0.1:8081\r\n"
    "User-Agent: Todo\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n",
    "GET /images/bug.gif HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
    "HEAD /index.htm HTTP/1.1\r\nHost: x\r\n\r\n",
    "POST /pelmar/ HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
    "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
    "GET http://h:8081/pelmar/?a=%41 HTTP/1.1\r\n\r\n",
    "GET /pelmar/%C8ern%FD/todo/ HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
    "GET /\r\n\r\n",
};

std::string Mutate(std::string s, std::mt19937& rng) {
  static const char kInteresting[] = "%/?&=+:\r\n \t\0\x80\xff.0123456789aZ";
  int edits = 1 + static_cast<int>(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    char c = rng() % 2 ? static_cast<char>(rng() % 256)
                       : kInteresting[rng() % (sizeof kInteresting - 1)];
    switch (rng() % 4) {
      case 0: if (pos < s.size()) s[pos] = c; break;
      case 1: s.insert(pos, 1, c); break;
      case 2: if (pos < s.size()) s.erase(pos, 1 + rng() % 4); break;
      case 3: s.insert(pos, s.substr(rng() % (s.size() + 1), rng() % 16)); break;
    }
  }
  return s;
}

std::string RandomBytes(std::mt19937& rng, size_t maxLen) {
  std::string s(rng() % (maxLen + 1), '\0');
  for (char& c : s) c = static_cast<char>(rng() % 256);
  return s;
}

// A reply must be: version, status, headers, empty line, and exactly
// Content-Length bytes of body (none after HEAD).
void ExpectWellFormed(const THttpClient& client) {
  const std::string& out = client.Output();
  ASSERT_EQ(out.rfind("HTTP/1.", 0), 0u) << out.substr(0, 80);
  size_t end = out.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  std::string head = out.substr(0, end);
  size_t cl = head.find("\r\nContent-Length: ");
  ASSERT_NE(cl, std::string::npos);
  size_t length = std::stoul(head.substr(cl + 18));
  size_t body = out.size() - end - 4;
  EXPECT_EQ(body, client.Request().Method == "HEAD" ? 0 : length);
  // Every line ends in CR LF: nothing from the request split a header.
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\n' || head[i] == '\r') {
      ASSERT_TRUE(head.compare(i - (head[i] == '\n'), 2, "\r\n") == 0) << head;
    }
  }
}

class BadInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    docs.Write("index.htm", "<p>root</p>");
    docs.Write("images/bug.gif", "GIF89a");
    web.UrlPrefix = "pelmar";
    web.DocDir = docs.Root();
    web.OnCheckDocument = [](const std::string& name) { return name.size() % 2 == 0; };
    // Documents fail in every way a generator can.
    gen.onSelect = [this]() -> std::string {
      switch (gen.selects.size() % 4) {
        case 0: return "";
        case 1: throw EBadPassword("");
        case 2: throw ERedirect("/pelmar/index.htm");
        default: throw std::runtime_error("broken");
      }
    };
    http.DocDir = docs.Root();
    http.OnGet = [this](THttpClient& c, THttpReplyMode& m) { web.HandleRequest(c, m); };
  }

  // Feeds the bytes in random pieces, answering every request the parser
  // completes; returns the number of requests.
  int Run(const std::string& input, std::mt19937& rng) {
    THttpRequestParser parser;
    size_t pos = 0;
    int requests = 0;
    for (int guard = 0; guard < 10000 && pos < input.size(); ++guard) {
      size_t piece = 1 + rng() % (input.size() - pos);
      size_t used = parser.Feed(input.data() + pos, piece);
      EXPECT_LE(used, piece);
      pos += used;
      if (parser.State() == THttpRequestParser::TState::Failed) {
        int status = parser.ErrorStatus();
        EXPECT_TRUE(status == 400 || status == 413 || status == 431 || status == 505) << status;
        break;
      }
      if (parser.State() == THttpRequestParser::TState::Ready) {
        THttpClient client(parser.TakeRequest());
        http.Dispatch(client);
        ExpectWellFormed(client);
        ++requests;
        if (client.CloseAfterReply()) break;
      }
    }
    return requests;
  }

  void TearDown() override {
    // Whatever the path, each failed page is one line of the operator log.
    for (const std::string& line : log.Lines())
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }

  test::TLogCapture log;  // the generator fails on purpose
  test::TFakeGenerator gen;
  TWebServer web{gen};
  THttpServer http;
  test::TDocRoot docs;
};

TEST_F(BadInputTest, SeedsAreAnswered) {
  std::mt19937 rng(1);
  for (const char* seed : kSeeds) EXPECT_EQ(Run(seed, rng), 1) << seed;
  EXPECT_EQ(Run(std::string(kSeeds[0]) + kSeeds[1] + kSeeds[2], rng), 3);
}

TEST_F(BadInputTest, RandomAndMutatedRequests) {
  std::mt19937 rng(20240601);
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  int runs = 0, answered = 0;
  for (; runs < 200000 && Clock::now() < deadline; ++runs) {
    std::string input;
    switch (runs % 4) {
      case 0: input = RandomBytes(rng, 200); break;
      case 1: input = "GET /" + RandomBytes(rng, 60) + " HTTP/1.1\r\n\r\n"; break;
      default: {
        input = kSeeds[rng() % std::size(kSeeds)];
        int rounds = 1 + static_cast<int>(rng() % 3);
        for (int r = 0; r < rounds; ++r) input = Mutate(input, rng);
      }
    }
    answered += Run(input, rng);
    if (HasFailure()) break;
  }
  EXPECT_GT(runs, 1000);
  EXPECT_GT(answered, runs / 20);  // enough mutations still reach the handler
}

// Percent-encoding any bytes and decoding them gives the bytes back;
// random text either decodes or is refused as a bad request.
TEST(QueryDecoderTest, RoundTripAndRandomText) {
  std::mt19937 rng(7);
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  for (int i = 0; i < 100000 && Clock::now() < deadline; ++i) {
    std::string value = RandomBytes(rng, 40);
    std::string encoded;
    for (unsigned char c : value) {
      if (std::isalnum(c) && rng() % 2) {
        encoded += static_cast<char>(c);
      } else if (c == ' ' && rng() % 2) {
        encoded += '+';
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, rng() % 2 ? "%%%02X" : "%%%02x", c);
        encoded += hex;
      }
    }
    TQueryParams params = TWebServer::ParseQuery("x=" + encoded + "&y=1");
    ASSERT_EQ(params.size(), 2u) << encoded;
    ASSERT_EQ(params[0].first, "x");
    ASSERT_EQ(params[0].second, value) << encoded;

    std::string text = RandomBytes(rng, 40);
    try {
      TQueryParams any = TWebServer::ParseQuery(text);
      EXPECT_LE(any.size(), text.size());
    } catch (const EBadRequest&) {
      EXPECT_NE(text.find('%'), std::string::npos);
    }
  }
}

TEST(QueryDecoderTest, MalformedEscapes) {
  for (const char* q : {"%", "a=%", "a=%4", "a=%4g", "a=%g4", "a=%%41", "b=1&a=%x"})
    EXPECT_THROW(TWebServer::ParseQuery(q), EBadRequest) << q;
  EXPECT_EQ(TWebServer::ParseQuery("a=%25%41"), (TQueryParams{{"a", "%A"}}));
  EXPECT_EQ(TWebServer::ParseQuery(""), TQueryParams{});
  EXPECT_EQ(TWebServer::ParseQuery("&&"), TQueryParams{});
}

// Mutated requests over real sockets: each gets a reply or a closed
// connection, and the server keeps answering.
TEST(BadInputSocketTest, MutatedRequestsOverTheWire) {
  test::TLogCapture log;
  test::TFakeGenerator gen;
  TWebServer server(gen);
  server.Port = 0;
  server.UrlPrefix = "pelmar";
  // Mutations may leave a request unfinished, or send nothing at all.
  server.Limits.RequestTimeoutMs = 200;
  server.Limits.IdleTimeoutMs = 200;
  server.SetActive(true);
  std::mt19937 rng(99);
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  for (int i = 0; i < 300 && Clock::now() < deadline; ++i) {
    test::TTestClient client(server.ActualPort());
    client.Send(Mutate(kSeeds[rng() % std::size(kSeeds)], rng));
    auto reply = client.ReadReply(true, 1000);
    if (!reply) EXPECT_TRUE(client.WaitClosed(1000)) << i;
    else EXPECT_GE(reply->status, 200);
  }
  test::TTestClient client(server.ActualPort());
  auto reply = client.Request("GET /pelmar/ HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

}  // namespace
}  // namespace pv
