// The connection level: keep-alive and pipelining, the limits on request
// size, idle time, request time and number of clients (in all and per
// address), malformed input, many stalled clients at once, and starting
// and stopping the listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QHostAddress>
#include <QTcpServer>

#include "webserver_support.h"

namespace pv {
namespace {

using test::PumpUntil;
using test::TReply;
using test::TTestClient;

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    docs.Write("a.txt", "A");
    server.Port = 0;
    server.UrlPrefix = "pelmar";
    server.DocDir = docs.Root();
  }
  void Start() { server.SetActive(true); }
  // Whether the client gets a.txt.
  static bool Served(TTestClient& client) {
    auto reply = client.Request("GET /a.txt HTTP/1.1\r\n\r\n");
    return reply && reply->body == "A";
  }
  // Whether a new client from `from` gets it.
  bool NewClientServed(const char* from = "127.0.0.1") {
    TTestClient client(server.ActualPort(), from);
    return Served(client);
  }

  test::TFakeGenerator gen;
  TWebServer server{gen};
  test::TDocRoot docs;
};

TEST_F(ConnectionTest, KeepAliveFollowsVersionAndConnectionHeader) {
  Start();
  struct TCase {
    std::string version, connection;
    bool staysOpen;
    std::string replyHeader;
  };
  const TCase cases[] = {
      {"HTTP/1.1", "", true, ""},
      {"HTTP/1.1", "close", false, "close"},
      {"HTTP/1.0", "", false, ""},
      {"HTTP/1.0", "keep-alive", true, "keep-alive"},
  };
  for (const auto& c : cases) {
    TTestClient client(server.ActualPort());
    std::string head = c.connection.empty() ? "" : "Connection: " + c.connection + "\r\n";
    for (const char* target : {"/a.txt", "/pelmar/"}) {
      auto reply = client.Request(std::string("GET ") + target + " " + c.version + "\r\n" + head + "\r\n");
      ASSERT_TRUE(reply) << c.version << c.connection;
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->statusLine.substr(0, 8), c.version);
      EXPECT_EQ(reply->Header("Connection"), c.replyHeader) << c.version << c.connection;
      if (!c.staysOpen) {
        EXPECT_TRUE(client.WaitClosed()) << c.version << c.connection;
        break;
      }
    }
  }
}

TEST_F(ConnectionTest, PipelinedRequestsAreAnsweredInOrder) {
  Start();
  TTestClient client(server.ActualPort());
  std::string requests;
  for (int i = 0; i < 100; ++i)
    requests += i % 2 ? "GET /a.txt HTTP/1.1\r\n\r\n" : "GET /pelmar/?n=" + std::to_string(i) + " HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(client.Send(requests));
  for (int i = 0; i < 100; ++i) {
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->Header("Content-Type"), i % 2 ? "text/plain" : "text/html") << i;
  }
  EXPECT_EQ(gen.request.value().Params, (TQueryParams{{"n", "98"}}));
}

TEST_F(ConnectionTest, OversizedAndMalformedRequestsAreRefused) {
  Start();
  struct TCase {
    std::string name;
    std::string request;
    int status;
  };
  const std::string big(70 * 1024, 'a');
  const TCase cases[] = {
      {"long header", "GET /a.txt HTTP/1.1\r\nX-Big: " + big + "\r\n\r\n", 431},
      {"long target", "GET /" + big + " HTTP/1.1\r\n\r\n", 431},
      {"many headers", [] {
         std::string r = "GET /a.txt HTTP/1.1\r\n";
         for (int i = 0; i < 5000; ++i) r += "X-" + std::to_string(i) + ": 0123456789\r\n";
         return r + "\r\n";
       }(), 431},
      {"big body", "POST /a.txt HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'b'), 413},
      {"garbage", "\x01\x02\x03 nonsense\r\n\r\n", 400},
      {"space in target", "GET /a b HTTP/1.1\r\n\r\n", 400},
      {"bad version", "GET /a.txt HTTP/9.1\r\n\r\n", 505},
      {"bad header", "GET /a.txt HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    TTestClient client(server.ActualPort());
    client.Send(c.request);  // the server may close before it has read everything
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_EQ(reply->Header("Connection"), "close") << c.name;
    EXPECT_TRUE(client.WaitClosed()) << c.name;
  }
  // The server still answers.
  TTestClient client(server.ActualPort());
  auto reply = client.Request("GET /a.txt HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "A");
}

// Fifty clients send half a request and stall; another client is answered
// all the while, and the stalled ones are closed when their time is up.
TEST_F(ConnectionTest, StalledClientsDoNotBlockOthersAndAreClosed) {
  server.Limits.IdleTimeoutMs = 400;
  server.Limits.RequestTimeoutMs = 400;
  Start();
  std::vector<std::unique_ptr<TTestClient>> stalled;
  for (int i = 0; i < 50; ++i) {
    stalled.push_back(std::make_unique<TTestClient>(server.ActualPort()));
    const char* halves[] = {"GET /pelmar/ HTTP/1.1\r\nHost: 127.0.0.1\r\n", "GET /pel",
                            "POST /a.txt HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", ""};
    stalled.back()->Send(halves[i % 4]);
  }
  TTestClient client(server.ActualPort());
  for (int i = 0; i < 3; ++i) {
    auto reply = client.Request("GET /pelmar/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->status, 200);
  }
  for (auto& s : stalled) {
    EXPECT_TRUE(s->WaitClosed());
    EXPECT_TRUE(s->Pending().empty());  // closed without a reply
  }
}

// The idle time between requests counts from the last reply, not from
// the accept: a keep-alive connection used now and then stays open, one
// left alone is closed.
TEST_F(ConnectionTest, TheIdleTimeCountsFromTheLastReply) {
  server.Limits.IdleTimeoutMs = 1000;
  Start();
  TTestClient client(server.ActualPort());
  for (int i = 0; i < 2; ++i) {
    PumpUntil([] { return false; }, 600);
    ASSERT_TRUE(Served(client)) << i;
  }
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_TRUE(client.Pending().empty());
}

// A client that pipelines many requests for a big file and reads nothing
// holds back only its own requests; it gets every reply once it reads.
TEST_F(ConnectionTest, AClientThatDoesNotReadHoldsBackOnlyItself) {
  const std::string big(256 * 1024, 'x');
  docs.Write("big.txt", big);
  Start();
  TTestClient greedy(server.ActualPort());
  std::string requests;
  for (int i = 0; i < 40; ++i) requests += "GET /big.txt HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(greedy.Send(requests));
  TTestClient other(server.ActualPort());
  for (int i = 0; i < 3; ++i) {
    auto reply = other.Request("GET /a.txt HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->body, "A");
  }
  for (int i = 0; i < 40; ++i) {
    auto reply = greedy.ReadReply();
    ASSERT_TRUE(reply) << i;
    ASSERT_EQ(reply->body.size(), big.size()) << i;
  }
}

// At the connection limit a new client takes the place of the connection
// idle longest; one that is in the middle of a request keeps its place.
TEST_F(ConnectionTest, AtTheLimitTheLongestIdleConnectionMakesRoom) {
  server.Limits.MaxConnections = 3;
  Start();
  TTestClient busy(server.ActualPort());  // the oldest, but sending a request
  ASSERT_TRUE(busy.Send("GET /a.txt HTTP/1.1\r\n"));
  std::vector<std::unique_ptr<TTestClient>> idle;
  for (int i = 0; i < 2; ++i) {
    idle.push_back(std::make_unique<TTestClient>(server.ActualPort()));
    ASSERT_TRUE(Served(*idle.back()));
    PumpUntil([] { return false; }, 20);  // the two differ in age
  }
  std::vector<std::unique_ptr<TTestClient>> newcomers;  // they stay
  for (int round = 0; round < 2; ++round) {
    newcomers.push_back(std::make_unique<TTestClient>(server.ActualPort()));
    EXPECT_TRUE(Served(*newcomers.back())) << round;
    // The longest idle one went, the younger one stays.
    EXPECT_TRUE(idle[round]->WaitClosed()) << round;
    EXPECT_TRUE(idle[round]->Pending().empty()) << round;
  }
  // The busy client was never taken for idle: its request is answered.
  auto reply = busy.Request("\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "A");
}

// Sends one byte of its own to each client every 50 ms for `ms` or until
// `done`: requests that trickle in far too slowly.
bool Trickle(std::vector<std::unique_ptr<TTestClient>>& clients, const std::function<bool()>& done,
             int ms) {
  auto last = std::chrono::steady_clock::now();
  return PumpUntil(
      [&] {
        if (std::chrono::steady_clock::now() - last > std::chrono::milliseconds(50)) {
          last = std::chrono::steady_clock::now();
          for (auto& c : clients)
            if (!c->WaitClosed(0)) c->Send("X");
        }
        return done();
      },
      ms);
}

// When every connection is reading a request, a new client is refused;
// the slow requests are closed at their deadline, however steadily they
// trickle and whatever came before them on the connection, and then a
// new client is served.
TEST_F(ConnectionTest, SlowRequestsAreClosedAtTheirDeadline) {
  server.Limits.MaxConnections = 3;
  server.Limits.RequestTimeoutMs = 600;
  Start();
  std::vector<std::unique_ptr<TTestClient>> slow;
  for (int i = 0; i < 3; ++i) slow.push_back(std::make_unique<TTestClient>(server.ActualPort()));
  // A keep-alive connection with a request behind it, a fresh one, and a
  // body that never ends.
  ASSERT_TRUE(slow[0]->Request("GET /a.txt HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(slow[0]->Send("GET /a.txt HTTP/1.1\r\nX-Slow: "));
  ASSERT_TRUE(slow[1]->Send("GET /a.txt HTTP/1.1\r\nX-Slow: "));
  ASSERT_TRUE(slow[2]->Send("POST /a.txt HTTP/1.1\r\nContent-Length: 50000\r\n\r\n"));
  Trickle(slow, [] { return false; }, 100);

  TTestClient refused(server.ActualPort());
  EXPECT_TRUE(refused.WaitClosed());
  EXPECT_TRUE(refused.Pending().empty());

  auto allClosed = [&] {
    return std::all_of(slow.begin(), slow.end(), [](auto& c) { return c->WaitClosed(0); });
  };
  ASSERT_TRUE(Trickle(slow, allClosed, 10000));
  for (auto& c : slow) EXPECT_TRUE(c->Pending().empty());
  EXPECT_TRUE(NewClientServed());
}

// One address over its limit is refused while another one is served;
// an address listed as unlimited is not counted.
TEST_F(ConnectionTest, OneAddressOverItsLimitDoesNotKeepOthersOut) {
  server.Limits.MaxConnectionsPerPeer = 2;
  server.Limits.UnlimitedPeers = {"127.0.0.3"};
  Start();
  std::vector<std::unique_ptr<TTestClient>> clients;
  for (int i = 0; i < 2; ++i) {
    clients.push_back(std::make_unique<TTestClient>(server.ActualPort(), "127.0.0.2"));
    ASSERT_TRUE(Served(*clients.back())) << i;
  }
  TTestClient over(server.ActualPort(), "127.0.0.2");
  EXPECT_TRUE(over.WaitClosed());
  EXPECT_TRUE(over.Pending().empty());

  EXPECT_TRUE(NewClientServed("127.0.0.1"));
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<TTestClient>(server.ActualPort(), "127.0.0.3"));
    EXPECT_TRUE(Served(*clients.back())) << "unlimited " << i;
  }
  // The limited address gets its place back once one of its clients leaves.
  clients.erase(clients.begin());
  ASSERT_TRUE(PumpUntil([&] { return NewClientServed("127.0.0.2"); }));
}

// An oversized request is answered with its status even while the client
// is still sending it (it sends on for a while, as browsers do, before it
// looks at the reply): the server reads and drops the rest instead of
// resetting the connection, which would make the client lose the reply.
TEST_F(ConnectionTest, OversizedRequestsAreAnsweredWhileTheClientKeepsSending) {
  Start();
  struct TCase {
    std::string name, request, statusLine;
  };
  const TCase cases[] = {
      {"200 KB header", "GET /a.txt HTTP/1.1\r\nX-Big: " + std::string(200 * 1024, 'h') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"600 KB body", "POST /a.txt HTTP/1.1\r\nContent-Length: 614400\r\n\r\n" + std::string(600 * 1024, 'b'),
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (const auto& c : cases) {
    TTestClient client(server.ActualPort());
    client.LimitSendBuffer(4096);
    ASSERT_TRUE(client.Send(c.request)) << c.name;  // whole, in one go
    ASSERT_TRUE(client.Send(std::string(256 * 1024, 'x'))) << c.name;  // and more
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->statusLine, c.statusLine) << c.name;
    EXPECT_EQ(reply->Header("Connection"), "close") << c.name;
    EXPECT_TRUE(client.WaitClosed()) << c.name;
  }
}

// What a closing connection drops is bounded in bytes (a client that
// sends on and on is cut off, however long the linger) and in time (a
// client that never closes is closed).
TEST_F(ConnectionTest, TheLingerAfterTheLastReplyIsBounded) {
  const std::string tooLong = "GET /a.txt HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'h') + "\r\n\r\n";
  server.Limits.MaxLingerBytes = 256 * 1024;
  server.Limits.LingerMs = 600000;
  Start();
  {
    TTestClient endless(server.ActualPort());
    EXPECT_FALSE(endless.Send(tooLong + std::string(8 << 20, 'x')));
  }
  server.SetActive(false);
  server.Limits.MaxLingerBytes = 1u << 30;
  server.Limits.LingerMs = 300;
  Start();
  {
    TTestClient quiet(server.ActualPort());
    ASSERT_TRUE(quiet.Send(tooLong));
    auto reply = quiet.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 431);
    EXPECT_TRUE(quiet.WaitClosed());
  }
}

TEST_F(ConnectionTest, AllowAnyPortFallsBackWhenThePortIsTaken) {
  QTcpServer blocker;
  ASSERT_TRUE(blocker.listen(QHostAddress::AnyIPv4, 0));
  const int taken = blocker.serverPort();

  server.Port = taken;
  EXPECT_THROW(server.SetActive(true), ESocketError);
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(server.ActualPort(), taken);

  int startedOn = -1;
  server.OnServerStarted = [&](TWebServer& sender) { startedOn = sender.ActualPort(); };
  server.AllowAnyPort = true;
  server.SetActive(true);
  EXPECT_TRUE(server.Active());
  EXPECT_NE(server.ActualPort(), taken);
  EXPECT_GT(server.ActualPort(), 0);
  EXPECT_EQ(startedOn, server.ActualPort());
  EXPECT_EQ(server.Port, taken);  // the configured port stays
  TTestClient client(server.ActualPort());
  auto reply = client.Request("GET /a.txt HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "A");
}

// OnServerStarted runs once the server listens: its error reaches the
// caller, and the server it was told about keeps working.
TEST_F(ConnectionTest, AnErrorOfOnServerStartedLeavesTheServerRunning) {
  int startedOn = -1;
  server.OnServerStarted = [&](TWebServer& sender) {
    startedOn = sender.ActualPort();
    TTestClient early(sender.ActualPort());  // already listening here
    throw Exception("cannot open the start page");
  };
  EXPECT_THROW(server.SetActive(true), Exception);
  EXPECT_TRUE(server.Active());
  EXPECT_GT(startedOn, 0);
  EXPECT_EQ(server.ActualPort(), startedOn);
  TTestClient client(server.ActualPort());
  auto reply = client.Request("GET /a.txt HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "A");
  server.SetActive(false);
  EXPECT_FALSE(server.Active());
}

// The head limit counts every byte from the request line through the
// empty line: exactly the limit is accepted, one byte more is 431.
TEST_F(ConnectionTest, AHeadOfExactlyTheLimitIsAccepted) {
  Start();
  const size_t limit = THttpRequestParser::kDefaultMaxHeaderBytes;
  const std::string start = "GET /a.txt HTTP/1.1\r\nX-Fill: ";
  for (size_t size : {limit - 1, limit, limit + 1}) {
    const std::string request = start + std::string(size - start.size() - 4, 'f') + "\r\n\r\n";
    ASSERT_EQ(request.size(), size);
    TTestClient client(server.ActualPort());
    client.Send(request);
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply) << size;
    EXPECT_EQ(reply->status, size <= limit ? 200 : 431) << size;
  }
}

// A page of several megabytes to a client that reads slowly: the kernel
// takes it in parts, the rest waits for the socket, and every byte arrives
// in order; the next reply follows it.
TEST_F(ConnectionTest, ALargePageReachesASlowReaderWhole) {
  std::string big;
  for (int i = 0; big.size() < (6u << 20); ++i) big += std::to_string(i) + ",";
  gen.onIndex = [&](TPage& g) { g.Out(big); };
  Start();
  TTestClient client(server.ActualPort());
  ASSERT_TRUE(client.Send("GET /pelmar/ HTTP/1.1\r\n\r\nGET /a.txt HTTP/1.1\r\n\r\n"));
  PumpUntil([] { return false; }, 300);  // read nothing for a while
  auto page = client.ReadReply(false, 20000);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  ASSERT_NE(page->body.find(big), std::string::npos);
  auto next = client.ReadReply();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "A");
}

TEST_F(ConnectionTest, StoppingClosesEverythingAndFiresOnStopped) {
  int stopped = 0;
  server.OnStopped = [&](TWebServer&) { ++stopped; };
  Start();
  const int port = server.ActualPort();
  TTestClient client(port);
  ASSERT_TRUE(client.Request("GET /a.txt HTTP/1.1\r\n\r\n"));
  server.SetActive(true);  // no effect
  server.SetActive(false);
  EXPECT_EQ(stopped, 1);
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(server.ActualPort(), 0);  // Port again
  EXPECT_TRUE(client.WaitClosed());
  server.SetActive(false);
  EXPECT_EQ(stopped, 1);
  {
    TWebServer other(gen);
    other.Port = 0;
    other.OnStopped = [&](TWebServer&) { ++stopped; };
    other.SetActive(true);
  }
  EXPECT_EQ(stopped, 1);  // not while being destroyed
}

}  // namespace
}  // namespace pv
