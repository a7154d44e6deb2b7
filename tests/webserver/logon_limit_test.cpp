// The limit on password guessing: the rules of TLogonLimiter on a clock
// the tests move (per address, per user name with the exemption of
// addresses that logged on, the doubling, what is no attempt, the bounded
// tables), and the web server refusing guesses over real sockets.
#include <gtest/gtest.h>

#include <QByteArray>

#include "foundation/text.h"
#include "webserver/logonlimit.h"
#include "webserver_support.h"

namespace pv {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using test::TLogCapture;
using test::TReply;
using test::TTestClient;

// ---------------------------------------------------------------- the rules

class LogonLimiterTest : public ::testing::Test {
 protected:
  void Advance(seconds step) { now += step; }
  // `count` failures from `peer`, each under a name of its own (the name
  // rule stays out of the way).
  void FailFrom(const std::string& peer, int count) {
    for (int i = 0; i < count; ++i) limiter.Failed(peer, "user" + std::to_string(next++), "guess");
  }
  TLogonDecision CheckPeer(const std::string& peer) { return limiter.Check(peer, "someone", "pw"); }

  TLogonLimiter::TTime now = TLogonLimiter::TTime{} + hours(1000);
  TLogonLimiter limiter{[this] { return now; }};
  int next = 0;
};

// Five failures within a minute block the address for a minute; each
// further block doubles, up to a quarter of an hour; a day without
// failures starts again at a minute. Other addresses are not affected.
TEST_F(LogonLimiterTest, AnAddressIsBlockedAfterFiveFailuresAndEachBlockDoubles) {
  const int expected[] = {60, 120, 240, 480, 900, 900};
  for (int length : expected) {
    FailFrom("10.0.0.1", 4);
    ASSERT_TRUE(CheckPeer("10.0.0.1").Allowed()) << length;
    const TLogonDecision started = limiter.Failed("10.0.0.1", "user" + std::to_string(next++), "guess");
    EXPECT_EQ(started.Block, TLogonBlock::Peer) << length;
    EXPECT_EQ(started.RetryAfterSeconds, length);
    EXPECT_EQ(CheckPeer("10.0.0.1").RetryAfterSeconds, length);
    EXPECT_TRUE(CheckPeer("10.0.0.2").Allowed());
    Advance(seconds(length - 1));
    EXPECT_EQ(CheckPeer("10.0.0.1").Block, TLogonBlock::Peer) << length;
    EXPECT_EQ(CheckPeer("10.0.0.1").RetryAfterSeconds, 1) << length;
    Advance(seconds(1));
    EXPECT_TRUE(CheckPeer("10.0.0.1").Allowed()) << length;
  }
  Advance(hours(24));
  FailFrom("10.0.0.1", 5);
  EXPECT_EQ(CheckPeer("10.0.0.1").RetryAfterSeconds, 60);
}

// Only failures within the last minute count toward the five.
TEST_F(LogonLimiterTest, FailuresCountWithinAMinute) {
  struct TCase {
    std::vector<int> gaps;  // seconds before each failure
    bool blocked;
  };
  const TCase cases[] = {
      {{0, 0, 0, 0, 0}, true},
      {{0, 10, 10, 10, 29}, true},    // the fifth 59 s after the first
      {{0, 15, 15, 15, 15}, false},   // the first is a minute old by the fifth
      {{0, 0, 0, 0}, false},
      {{0, 0, 0, 0, 61, 0, 0, 0}, false},  // four, then four more
      {{0, 0, 0, 0, 61, 0, 0, 0, 0}, true},
  };
  int round = 0;
  for (const auto& c : cases) {
    const std::string peer = "10.1.0." + std::to_string(++round);
    for (int gap : c.gaps) {
      Advance(seconds(gap));
      FailFrom(peer, 1);
    }
    EXPECT_EQ(!CheckPeer(peer).Allowed(), c.blocked) << round;
  }
}

// A request without credentials is no attempt: it never counts and is
// never refused. A password without a name (a document's password) is
// an attempt.
TEST_F(LogonLimiterTest, OnlyRequestsWithCredentialsAreAttempts) {
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(limiter.Failed("10.0.0.1", "", "").Allowed());
  EXPECT_TRUE(CheckPeer("10.0.0.1").Allowed());
  EXPECT_FALSE(limiter.Succeeded("10.0.0.1", "", ""));
  EXPECT_EQ(limiter.TrackedPeers(), 0u);
  EXPECT_EQ(limiter.TrackedNames(), 0u);

  for (int i = 0; i < 5; ++i) limiter.Failed("10.0.0.1", "", "guess");
  EXPECT_EQ(limiter.Check("10.0.0.1", "", "guess").Block, TLogonBlock::Peer);
  EXPECT_EQ(limiter.Check("10.0.0.1", "jana", "").Block, TLogonBlock::Peer);
  EXPECT_TRUE(limiter.Check("10.0.0.1", "", "").Allowed());
}

// A success clears no failures (a page without a password succeeds with
// any credentials); it says, once, whether the address or the name failed
// since their last success, for the log.
TEST_F(LogonLimiterTest, ASuccessDoesNotWipeTheFailures) {
  EXPECT_FALSE(limiter.Succeeded("10.0.0.1", "jana", "right"));
  FailFrom("10.0.0.1", 4);
  EXPECT_TRUE(limiter.Succeeded("10.0.0.1", "jana", "right"));   // the address failed
  EXPECT_FALSE(limiter.Succeeded("10.0.0.1", "jana", "right"));  // told already
  EXPECT_TRUE(limiter.Succeeded("10.0.0.9", "USER0", "right"));  // the name failed
  EXPECT_FALSE(limiter.Succeeded("10.0.0.9", "jana", "right"));
  FailFrom("10.0.0.1", 1);
  EXPECT_EQ(CheckPeer("10.0.0.1").Block, TLogonBlock::Peer);
}

// Twenty failures for one name within an hour, from any addresses, block
// that name (in any case) for a minute, doubling; not from an address
// where the name logged on within the last day.
TEST_F(LogonLimiterTest, ANameIsBlockedAcrossAddressesExceptWhereItLoggedOn) {
  const std::string name = "\x8A\xE1rka";  // "Šárka" in code page 1250
  const std::string upper = UpperCase(name);
  limiter.Succeeded("192.168.1.5", upper, "right");
  Advance(hours(2));
  limiter.Succeeded("192.168.1.6", name, "right");
  Advance(hours(23));  // .5 logged on 25 hours ago, .6 23 hours ago
  for (int i = 0; i < 19; ++i) {
    limiter.Failed("10.2.0." + std::to_string(i), i % 2 ? name : upper, "guess");
    Advance(seconds(150));
  }
  EXPECT_TRUE(limiter.Check("10.9.9.9", name, "pw").Allowed());
  const TLogonDecision started = limiter.Failed("10.2.1.1", name, "guess");
  EXPECT_EQ(started.Block, TLogonBlock::Name);
  EXPECT_EQ(started.RetryAfterSeconds, 60);
  struct TCase {
    std::string peer, user;
    bool allowed;
  };
  const TCase cases[] = {
      {"10.9.9.9", name, false},
      {"10.9.9.9", upper, false},
      {"10.9.9.9", "\x9A\xC1RKA", false},  // "šÁRKA": the same name
      {"10.9.9.9", "Sarka", true},           // another name
      {"10.9.9.9", "jana", true},
      {"192.168.1.6", name, true},         // logged on within the day
      {"192.168.1.6", upper, true},
      {"192.168.1.5", name, false},        // a day is over
  };
  for (const auto& c : cases)
    EXPECT_EQ(limiter.Check(c.peer, c.user, "pw").Allowed(), c.allowed) << c.peer << " " << c.user;
  Advance(seconds(60));
  EXPECT_TRUE(limiter.Check("10.9.9.9", name, "pw").Allowed());
  // Twenty more within the hour: two minutes.
  for (int i = 0; i < 20; ++i) limiter.Failed("10.3.0." + std::to_string(i), name, "guess");
  EXPECT_EQ(limiter.Check("10.9.9.9", name, "pw").RetryAfterSeconds, 120);
  // The exemption is from the name's block only: an address that guesses
  // is blocked all the same.
  for (int i = 0; i < 5; ++i) limiter.Failed("192.168.1.6", "other" + std::to_string(i), "guess");
  EXPECT_EQ(limiter.Check("192.168.1.6", name, "right").Block, TLogonBlock::Peer);
}

// Failures more than an hour apart do not add up; names differing after
// their first 128 bytes are one name (the table keeps no more of them).
TEST_F(LogonLimiterTest, NameFailuresCountWithinAnHour) {
  for (int i = 0; i < 40; ++i) {
    limiter.Failed("10.4.0." + std::to_string(i), "jana", "guess");
    Advance(seconds(190));  // 19 an hour
  }
  EXPECT_TRUE(limiter.Check("10.9.9.9", "jana", "pw").Allowed());
  const std::string longName(128, 'x');
  for (int i = 0; i < 20; ++i)
    limiter.Failed("10.5.0." + std::to_string(i), longName + std::to_string(i), "guess");
  EXPECT_EQ(limiter.Check("10.9.9.9", longName + "tail", "pw").Block, TLogonBlock::Name);
  EXPECT_TRUE(limiter.Check("10.9.9.9", longName.substr(1), "pw").Allowed());
}

// An IPv6 client counts by its /64 network, an IPv4 client of an IPv6
// socket as its IPv4 address.
TEST_F(LogonLimiterTest, AddressesCountByTheirNetworkInIpv6) {
  struct TCase {
    const char* peer;
    const char* key;
  };
  const TCase cases[] = {
      {"10.1.2.3", "10.1.2.3"},
      {"::ffff:10.1.2.3", "10.1.2.3"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:DB8:1:2::", "2001:db8:1:2::/64"},
      {"fe80::1%eth0", "fe80::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(TLogonLimiter::PeerKey(c.peer), c.key) << c.peer;
  for (int i = 1; i <= 5; ++i) FailFrom("2001:db8:1:2::" + std::to_string(i), 1);
  EXPECT_EQ(CheckPeer("2001:db8:1:2:ffff::9").Block, TLogonBlock::Peer);
  EXPECT_TRUE(CheckPeer("2001:db8:1:3::1").Allowed());
}

// The tables stay bounded: entries with nothing left to remember go when
// a new one comes, the oldest one when the table is full; what was
// touched lately stays.
TEST_F(LogonLimiterTest, TheTablesStayBounded) {
  for (int i = 0; i < 10; ++i) FailFrom("10.6.0." + std::to_string(i), 1);
  EXPECT_EQ(limiter.TrackedPeers(), 10u);
  Advance(hours(25));
  FailFrom("10.7.0.1", 1);
  EXPECT_EQ(limiter.TrackedPeers(), 1u);  // the others expired
  EXPECT_EQ(limiter.TrackedNames(), 1u);

  FailFrom("10.7.0.1", 3);  // four failures on record
  for (int i = 0; i < 10000; ++i) {
    const std::string peer = "10.8." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    FailFrom(peer, 1);
    if (i % 3000 == 2999) FailFrom("10.7.0.2", 1);  // touched now and then: 3 failures
  }
  EXPECT_EQ(limiter.TrackedPeers(), TLogonLimiter::kMaxPeers);
  EXPECT_EQ(limiter.TrackedNames(), TLogonLimiter::kMaxNames);
  FailFrom("10.7.0.2", 1);
  EXPECT_TRUE(CheckPeer("10.7.0.2").Allowed());
  FailFrom("10.7.0.2", 1);  // its fifth: it was kept with its failures
  EXPECT_EQ(CheckPeer("10.7.0.2").Block, TLogonBlock::Peer);
  FailFrom("10.7.0.1", 1);  // pushed out long ago: this is its first
  EXPECT_TRUE(CheckPeer("10.7.0.1").Allowed());
  // A success per name keeps its name table bounded as well.
  for (int i = 0; i < 10000; ++i) limiter.Succeeded("10.9.0.1", "name" + std::to_string(i), "pw");
  EXPECT_EQ(limiter.TrackedNames(), TLogonLimiter::kMaxNames);
}

// ---------------------------------------------------------------- over sockets

// The web server with a log-on of its own: "jana" with "right" gets in,
// any other credentials raise EBadPassword (as the server program's check
// does). The limiter runs on the test's clock.
class LogonGuessingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Port = 0;
    server.UrlPrefix = "pelmar";
    server.LogonLimitLoopback = true;
    server.LogonLimiter().SetClock([this] { return now; });
    server.OnRequest = [this](TRequestPhase phase, const std::string&, const std::string& user,
                              const std::string& password) {
      if (phase != TRequestPhase::BeforePage) return;
      ++checks;
      if (user != "jana" || password != "right") throw EBadPassword("");
    };
    gen.onIndex = [](TPage& g) { g.Out("<p>in</p>"); };
  }
  void Start() { server.SetActive(true); }

  // The index with these credentials (none when both are empty).
  static std::optional<TReply> Get(TTestClient& client, const std::string& user,
                                   const std::string& password) {
    std::string request = "GET /pelmar/ HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!user.empty() || !password.empty())
      request += "Authorization: Basic " +
                 QByteArray::fromStdString(user + ":" + password).toBase64().toStdString() + "\r\n";
    return client.Request(request + "\r\n");
  }
  int Status(TTestClient& client, const std::string& user, const std::string& password) {
    auto reply = Get(client, user, password);
    return reply ? reply->status : 0;
  }

  TLogCapture log;
  test::TFakeGenerator gen;
  TWebServer server{gen};
  TLogonLimiter::TTime now = TLogonLimiter::TTime{} + hours(1000);
  int checks = 0;  // passwords the server looked at
};

TEST_F(LogonGuessingTest, GuessesAreRefusedWithoutLockingTheUserOut) {
  Start();
  TTestClient guesser(server.ActualPort());
  // Requests without credentials count for nothing.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Status(guesser, "", ""), 401) << i;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Status(guesser, "jana", "wrong" + std::to_string(i)), 401) << i;
  EXPECT_EQ(checks, 15);
  auto refused = Get(guesser, "jana", "wrong5");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(refused->statusLine, "HTTP/1.1 429 Too Many Requests");
  EXPECT_EQ(refused->Header("Retry-After"), "60");
  EXPECT_EQ(refused->Header("Connection"), "");  // the connection stays
  EXPECT_EQ(checks, 15);  // answered without looking at anything
  EXPECT_EQ(Status(guesser, "jana", "right"), 429);
  EXPECT_EQ(Status(guesser, "", ""), 401);  // no attempt: the page asks for credentials
  EXPECT_EQ(checks, 16);

  // Another address with the right credentials gets in.
  TTestClient colleague(server.ActualPort(), "127.0.0.2");
  auto page = Get(colleague, "jana", "right");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<p>in</p>"), std::string::npos);

  now += seconds(59);
  auto stillRefused = Get(guesser, "jana", "right");
  ASSERT_TRUE(stillRefused);
  EXPECT_EQ(stillRefused->status, 429);
  EXPECT_EQ(stillRefused->Header("Retry-After"), "1");
  now += seconds(1);
  EXPECT_EQ(Status(guesser, "jana", "right"), 200);
  EXPECT_EQ(Status(guesser, "jana", "right"), 200);  // logged once, not every page

  // The operator log has each failure with address and name, the block,
  // and the successes after failures; never a password.
  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i) expected.push_back("Failed log-on from 127.0.0.1 as \"jana\"");
  expected.back() += "; log-ons from 127.0.0.1 refused for 60 s";
  expected.push_back("Log-on from 127.0.0.2 as \"jana\" after failed log-ons");
  expected.push_back("Log-on from 127.0.0.1 as \"jana\" after failed log-ons");
  ASSERT_EQ(log.Lines().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NE(log.Lines()[i].find(expected[i]), std::string::npos) << log.Lines()[i];
    EXPECT_EQ(log.Lines()[i].find("wrong"), std::string::npos) << log.Lines()[i];
    EXPECT_EQ(log.Lines()[i].find("right"), std::string::npos) << log.Lines()[i];
  }
}

// A user name in the log cannot start a line of its own.
TEST_F(LogonGuessingTest, TheLoggedNameIsQuotedAndCleaned) {
  Start();
  TTestClient client(server.ActualPort());
  ASSERT_EQ(Status(client, "ja\r\nna", "x"), 401);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].find("as \"ja??na\""), std::string::npos) << log.Lines()[0];
}

// The desktop program does not guard its own window's browser: guesses
// from this machine are checked every time and counted nowhere.
TEST_F(LogonGuessingTest, LoopbackIsNotGuardedUnlessAsked) {
  server.LogonLimitLoopback = false;
  Start();
  TTestClient client(server.ActualPort());
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Status(client, "jana", "wrong"), 401) << i;
  EXPECT_EQ(checks, 20);
  EXPECT_EQ(Status(client, "jana", "right"), 200);
  EXPECT_EQ(server.LogonLimiter().TrackedPeers(), 0u);
  EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
}  // namespace pv
