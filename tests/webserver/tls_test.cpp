// HTTPS: the server with a certificate and key speaks TLS only. Pages,
// static files, keep-alive, gzip and large replies over TLS; what a
// plain-HTTP client gets from the TLS port; certificate and key files
// that cannot be used; protocol versions; the connection limits and
// timeouts, the handshake included; the refusal of updates from other
// sites; an independent client (curl); and the check the programs warn with.
#include <gtest/gtest.h>

#include <QProcess>

#include <openssl/ssl.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "tls_support.h"
#include "webserver/tls.h"
#include "webserver_support.h"

namespace pv {
namespace {

using test::PumpUntil;
using test::TCertFiles;
using test::TReply;
using test::TTestClient;
using test::TTlsTestClient;

// ---------------------------------------------------------------- the fixture

class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The test clients write with plain write(): a server that closed the
    // connection must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
  }
  // Each test gets fresh cert files, generator, document root and server. Port 0 asks the system
  // for a free port, so tests read the bound one through ActualPort. The server is only configured
  // here and started by Start, so a test can change Limits or files first.
  void SetUp() override {
    docs.Write("a.txt", "A");
    docs.Write("images/bug.gif", "GIF89a-bug");
    server.Port = 0;
    server.UrlPrefix = "pelmar";
    server.DocDir = docs.Root();
    server.CertificateFile = certs.Cert();
    server.KeyFile = certs.Key();
  }
  // A fatal assertion here ends only this helper, not the calling test, but the failure is still
  // recorded for the test.
  void Start() {
    server.SetActive(true);
    ASSERT_TRUE(server.Active());
  }
  // Client options that trust the fixture's self-signed certificate, so the client's handshake can
  // verify the server.
  TTlsTestClient::TOptions Trusting() const { return {.trustedCert = certs.Cert()}; }
  // Whether a new TLS client from `from` gets a.txt.
  bool NewClientServed(const char* from = "127.0.0.1") {
    // A fresh client on each call, so the check covers accepting a new connection rather than
    // reusing one. `from` binds the client to another loopback address, which the server sees as a
    // different peer.
    TTlsTestClient client(server.ActualPort(), {.trustedCert = certs.Cert(), .from = from});
    auto reply = client.Request("GET /a.txt HTTP/1.1\r\n\r\n");
    // False both when no reply came (refused handshake, closed connection) and when the body
    // differs.
    return reply && reply->body == "A";
  }

  // Members are built in declaration order: gen exists before server, which takes it by reference.
  // They are destroyed in reverse order, so the server goes before the generator it uses.
  TCertFiles certs;
  test::TFakeGenerator gen;
  TWebServer server{gen};
  test::TDocRoot docs;
};

// ---------------------------------------------------------------- tests

TEST_F(TlsTest, PagesAndFilesShareOneKeptAliveConnection) {
  // The hook replaces the real document index, so the index body is known in advance.
  gen.onIndex = [](TPage& g) { g.Out("<p>the index</p>"); };
  Start();
  TTlsTestClient client(server.ActualPort(), Trusting());
  // The handshake runs once, and every request below goes over this one connection. A server that
  // closed after a reply would fail the later cases.
  ASSERT_TRUE(client.Handshake()) << client.Error();
  struct TCase {
    std::string request;
    int status;
    std::string contentType, bodyPart;
    bool headOnly = false;
  };
  const TCase cases[] = {
      {"GET /a.txt HTTP/1.1\r\n\r\n", 200, "text/plain", "A"},
      {"GET /pelmar/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, "text/html", "<p>the index</p>"},
      {"GET /images/bug.gif HTTP/1.1\r\n\r\n", 200, "image/gif", "GIF89a-bug"},
      {"HEAD /a.txt HTTP/1.1\r\n\r\n", 200, "text/plain", "", true},
      {"GET /missing.txt HTTP/1.1\r\n\r\n", 404, "text/html", "/missing.txt"},
      {"GET /a.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, "text/plain", "A"},
  };
  for (const auto& c : cases) {
    auto reply = client.Request(c.request, c.headOnly);
    ASSERT_TRUE(reply) << c.request;
    EXPECT_EQ(reply->status, c.status) << c.request;
    EXPECT_EQ(reply->Header("Content-Type"), c.contentType) << c.request;
    // find of an empty bodyPart returns 0, so the HEAD case passes this check whatever its body
    // is.
    EXPECT_NE(reply->body.find(c.bodyPart), std::string::npos) << c.request << reply->body;
    // Only the HTTP/1.0 request that asked for keep-alive expects an explicit keep-alive header;
    // the HTTP/1.1 requests expect no Connection header at all.
    EXPECT_EQ(reply->Header("Connection"), c.request.find("HTTP/1.0") != std::string::npos ? "keep-alive" : "")
        << c.request;
  }
  // Read after the requests, with default client versions, so it reports the protocol actually
  // negotiated.
  EXPECT_EQ(client.Version(), "TLSv1.3");
  // With Connection: close the server must echo close and then end the connection, which
  // WaitClosed sees as the peer closing.
  auto closing = client.Request("GET /a.txt HTTP/1.1\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(closing);
  EXPECT_EQ(closing->Header("Connection"), "close");
  EXPECT_TRUE(client.WaitClosed());
}

TEST_F(TlsTest, LargeAndCompressedPagesArriveWhole) {
  std::string page;
  // Numbered rows are appended until the page reaches 6 MiB (6 << 20 = 6,291,456 bytes). It stays
  // highly compressible without being one repeated string.
  for (int i = 0; page.size() < (6u << 20); ++i) page += "<tr><td>task " + std::to_string(i) + "</td></tr>\n";
  gen.onIndex = [&](TPage& g) { g.Out(page); };
  Start();
  // A small receive buffer: the server cannot write a page at once.
  TTlsTestClient client(server.ActualPort(), {.trustedCert = certs.Cert(), .receiveBuffer = 16384});
  // Two rounds on one connection: after a large write that had to wait on a full socket, the next
  // request must still be answered.
  for (int round = 0; round < 2; ++round) {
    auto plain = client.Request("GET /pelmar/ HTTP/1.1\r\n\r\n", false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200);
    EXPECT_FALSE(plain->HasHeader("Content-Encoding"));
    // The page is searched for inside the body because the index body sits within the generator's
    // page frame.
    EXPECT_NE(plain->body.find(page), std::string::npos);
    auto gzipped = client.Request("GET /pelmar/ HTTP/1.1\r\nAccept-Encoding: gzip\r\n\r\n");
    ASSERT_TRUE(gzipped);
    EXPECT_EQ(gzipped->Header("Content-Encoding"), "gzip");
    // Under a quarter of the plain size shows the body really was compressed, not merely labelled
    // gzip.
    EXPECT_LT(gzipped->body.size(), plain->body.size() / 4);
    // Gunzip yields no value for a broken stream, and an empty optional never equals a string, so
    // this check fails then too.
    EXPECT_EQ(test::Gunzip(gzipped->body), plain->body);
  }
}

TEST_F(TlsTest, PlainHttpToTheTlsPortGetsNoHttpReply) {
  Start();
  for (const char* request : {"GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                              "GET /pelmar/ HTTP/1.0\r\n\r\n", "HEAD / HTTP/1.1\r\n\r\n"}) {
    // A client without TLS: its HTTP text reaches the server where a handshake is expected.
    TTestClient plain(server.ActualPort());
    ASSERT_TRUE(plain.Send(request));
    EXPECT_TRUE(plain.WaitClosed()) << request;
    // Pending holds whatever the server sent before closing. Neither a status line nor the file's
    // content may be in it.
    EXPECT_EQ(plain.Pending().find("HTTP/"), std::string::npos) << request << plain.Pending();
    EXPECT_EQ(plain.Pending().find("A"), std::string::npos) << request;
  }
  // The port still serves TLS clients.
  EXPECT_TRUE(NewClientServed());
}

// One server serves every case. Each failed activation must leave it inactive and unbound, or the
// next case and the final start would meet leftovers.
TEST_F(TlsTest, UnusableCertificateOrKeyFailsActivation) {
  struct TCase {
    const char* name;
    std::string cert, key, message;
  };
  // Only a substring of each message is checked. The missing-file cases expect the path followed
  // by the system's reason.
  const TCase cases[] = {
      {"missing certificate", certs.Path("none.pem"), certs.Key(),
       "Cannot read the TLS certificate file " + certs.Path("none.pem") + ": No such file"},
      {"missing key", certs.Cert(), certs.Path("none.pem"),
       "Cannot read the TLS key file " + certs.Path("none.pem") + ": No such file"},
      {"certificate not PEM", certs.Path("garbage.pem"), certs.Key(), "holds no PEM certificate"},
      {"empty certificate", certs.Path("empty.pem"), certs.Key(), "holds no PEM certificate"},
      {"key given as certificate", certs.Key(), certs.Key(), "holds no PEM certificate"},
      {"key not PEM", certs.Cert(), certs.Path("garbage.pem"), "holds no PEM private key"},
      {"certificate given as key", certs.Cert(), certs.Cert(), "holds no PEM private key"},
      {"key of another certificate", certs.Cert(), certs.Path("other-key.pem"),
       "does not belong to the certificate"},
      {"certificate of another key", certs.Path("other-cert.pem"), certs.Key(),
       "does not belong to the certificate"},
      {"key under a passphrase", certs.Cert(), certs.Path("locked-key.pem"), "passphrase"},
      {"damaged chain certificate", certs.Path("damaged-chain.pem"), certs.Key(), "is damaged"},
      {"certificate without key", certs.Cert(), "", "No TLS key file is set"},
      {"key without certificate", "", certs.Key(), "No TLS certificate file is set"},
  };
  for (const auto& c : cases) {
    server.CertificateFile = c.cert;
    server.KeyFile = c.key;
    // Activating counts as a failure. An exception of another type than ETlsError escapes the loop
    // and fails the test.
    try {
      server.SetActive(true);
      ADD_FAILURE() << c.name << ": activated";
    } catch (const ETlsError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_FALSE(server.Active()) << c.name;
    // ActualPort 0 shows that no listening socket stayed bound after the failed start.
    EXPECT_EQ(server.ActualPort(), 0) << c.name << ": a listener was left";
    // Called in every case even though the server is already inactive.
    server.SetActive(false);
  }
  // The same server starts once the files are right.
  server.CertificateFile = certs.Cert();
  server.KeyFile = certs.Key();
  Start();
  EXPECT_TRUE(NewClientServed());
}

TEST_F(TlsTest, ChainCertificatesAreSent) {
  // The client trusts the root only: it needs the intermediate from the server.
  struct TCase {
    const char* certificate;
    bool verified;
  };
  // The client trusts only root.pem, so verification succeeds only when the server sends the
  // missing intermediate with its own certificate.
  const TCase cases[] = {{"chain.pem", true}, {"leaf-only.pem", false}};
  for (const auto& c : cases) {
    // Stops the previous case's server so that the next activation reads the new certificate file;
    // the key stays the fixture's.
    server.SetActive(false);
    server.CertificateFile = certs.Path(c.certificate);
    Start();
    TTlsTestClient client(server.ActualPort(), {.trustedCert = certs.Path("root.pem")});
    EXPECT_EQ(client.Handshake(), c.verified) << c.certificate << ": " << client.Error();
  }
}

TEST_F(TlsTest, OnlyTls12AndNewerAreSpoken) {
  Start();
  struct TCase {
    int version;
    bool accepted;
    const char* name;
  };
  // Each client is pinned to one version (minimum equals maximum); the versions below 1.2 must be
  // refused.
  const TCase cases[] = {
      {TLS1_VERSION, false, "TLSv1"},
      {TLS1_1_VERSION, false, "TLSv1.1"},
      {TLS1_2_VERSION, true, "TLSv1.2"},
      {TLS1_3_VERSION, true, "TLSv1.3"},
  };
  for (const auto& c : cases) {
    TTlsTestClient client(server.ActualPort(),
                          {.trustedCert = certs.Cert(), .minVersion = c.version, .maxVersion = c.version});
    const bool done = client.Handshake();
    EXPECT_EQ(done, c.accepted) << c.name << ": " << client.Error();
    if (done) {
      // Version reports the protocol in the same spelling as the case's name, so the name doubles
      // as the expected value.
      EXPECT_EQ(client.Version(), c.name);
      auto reply = client.Request("GET /a.txt HTTP/1.1\r\n\r\n");
      ASSERT_TRUE(reply) << c.name;
      EXPECT_EQ(reply->body, "A");
    } else {
      // Refused by the server, not by the client's own settings.
      EXPECT_NE(client.Error().find("protocol version"), std::string::npos) << c.name << client.Error();
    }
  }
}

TEST_F(TlsTest, IdleAndSlowTlsConnectionsAreClosed) {
  struct TCase {
    const char* name;
    int idleMs, requestMs;
    // What the client does before it waits: nothing, the first bytes of
    // a handshake only, a whole request, or a whole request and then the
    // first bytes of a record.
    enum { Nothing, PartOfHandshake, OneRequest, PartOfRecord } before;
    bool closedSoon;
  };
  // Two limits apply: IdleTimeoutMs while no request is under way, and RequestTimeoutMs once a
  // handshake, request or record has begun. With idle 60000 and request 300, a connection that
  // sent nothing outlives the 1500 ms wait, but one that began a handshake is closed after about
  // 300 ms.
  const TCase cases[] = {
      {"idle after a request", 300, 60000, TCase::OneRequest, true},
      {"connected, no handshake", 300, 60000, TCase::Nothing, true},
      {"handshake begun, idle limit long", 60000, 300, TCase::PartOfHandshake, true},
      {"nothing sent, idle limit long", 60000, 300, TCase::Nothing, false},
      {"request done, idle limit long", 60000, 300, TCase::OneRequest, false},
      {"record begun, idle limit long", 60000, 300, TCase::PartOfRecord, true},
  };
  for (const auto& c : cases) {
    // The limits are set while the server is inactive and take effect on the restart below.
    server.SetActive(false);
    server.Limits.IdleTimeoutMs = c.idleMs;
    server.Limits.RequestTimeoutMs = c.requestMs;
    Start();
    bool closed = false;
    // Cases that need a finished request use a TLS client; the others use a raw socket whose bytes
    // go out as they are.
    if (c.before == TCase::OneRequest || c.before == TCase::PartOfRecord) {
      TTlsTestClient client(server.ActualPort(), Trusting());
      auto reply = client.Request("GET /a.txt HTTP/1.1\r\n\r\n");
      ASSERT_TRUE(reply) << c.name;
      EXPECT_EQ(reply->body, "A");
      // The header of an application-data record and 16 of its 80 bytes.
      if (c.before == TCase::PartOfRecord) {
        ASSERT_TRUE(client.SendRaw(std::string("\x17\x03\x03\x00\x50", 5) + std::string(16, 'x')));
      }
      // 1500 ms is five times the short limit of 300 ms and far below 60000 ms, so the wait tells
      // the two limits apart.
      closed = client.WaitClosed(1500);
    } else {
      TTestClient raw(server.ActualPort());
      // The record header of a ClientHello, and nothing of its body.
      if (c.before == TCase::PartOfHandshake) {
        ASSERT_TRUE(raw.Send(std::string("\x16\x03\x01\x00\xc8", 5)));
      }
      closed = raw.WaitClosed(1500);
      // A raw connection closed for a timeout gets no bytes at all, not even an error reply.
      EXPECT_TRUE(raw.Pending().empty()) << c.name;
    }
    EXPECT_EQ(closed, c.closedSoon) << c.name;
  }
}

// A record that arrives in pieces but carries no request (a key update)
// leaves the connection idle, not with a request whose time runs out.
TEST_F(TlsTest, AKeyUpdateInPiecesIsNoRequest) {
  // Short request time, long idle time: if the split record counted as a begun request, the
  // connection would close within the 1000 ms wait below.
  server.Limits.RequestTimeoutMs = 300;
  server.Limits.IdleTimeoutMs = 60000;
  Start();
  TTlsTestClient client(server.ActualPort(), Trusting());
  auto first = client.Request("GET /a.txt HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(first);
  const std::string record = client.KeyUpdateRecord();
  // The record must be longer than the 8 bytes sent first, so that the second piece is not empty.
  ASSERT_GT(record.size(), 10u);
  ASSERT_TRUE(client.SendRaw(record.substr(0, 8)));
  // A predicate that never holds makes PumpUntil just turn the event loop for 100 ms, so the
  // server reads the first piece on its own.
  PumpUntil([] { return false; }, 100);
  ASSERT_TRUE(client.SendRaw(record.substr(8)));
  EXPECT_FALSE(client.WaitClosed(1000));
  // The key update must leave the session usable for a further request.
  auto second = client.Request("GET /a.txt HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "A");
}

TEST_F(TlsTest, RequestLimitsHoldOverTls) {
  // The 5000-byte header line and the 2000-byte body each exceed their limit.
  server.Limits.MaxHeaderBytes = 4096;
  server.Limits.MaxBodyBytes = 1000;
  Start();
  struct TCase {
    const char* name;
    std::string request;
    int status;
  };
  const TCase cases[] = {
      {"head too large", "GET /a.txt HTTP/1.1\r\nX-Big: " + std::string(5000, 'x') + "\r\n\r\n", 431},
      {"body too large", "POST /a.txt HTTP/1.1\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'b'), 413},
      {"not HTTP inside TLS", "\x01\x02 nonsense\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    TTlsTestClient client(server.ActualPort(), Trusting());
    auto reply = client.Request(c.request);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    // After each of these errors the server closes the connection instead of keeping it alive.
    EXPECT_TRUE(client.WaitClosed()) << c.name;
  }
}

TEST_F(TlsTest, ConnectionsPerAddressAreLimitedOverTls) {
  server.Limits.MaxConnectionsPerPeer = 2;
  Start();
  TTlsTestClient first(server.ActualPort(), Trusting());
  TTlsTestClient second(server.ActualPort(), Trusting());
  ASSERT_TRUE(first.Handshake()) << first.Error();
  ASSERT_TRUE(second.Handshake()) << second.Error();
  {
    // The third connection from the same address is refused. It is destroyed at the end of the
    // block, so its socket is gone before the next check.
    TTlsTestClient third(server.ActualPort(), Trusting());
    EXPECT_FALSE(third.Handshake());
  }
  EXPECT_TRUE(NewClientServed("127.0.0.2"));
  // The two accepted connections still work after the refusal.
  for (TTlsTestClient* client : {&first, &second}) {
    auto reply = client->Request("GET /a.txt HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "A");
  }
}

// When every place is taken, a new client takes that of a connection
// idle after its handshake, never that of one in the middle of it.
TEST_F(TlsTest, AFullServerMakesRoomOnlyFromIdleTlsConnections) {
  server.Limits.MaxConnections = 2;
  Start();
  {
    TTlsTestClient first(server.ActualPort(), Trusting());
    TTlsTestClient second(server.ActualPort(), Trusting());
    ASSERT_TRUE(first.Handshake()) << first.Error();
    ASSERT_TRUE(second.Handshake()) << second.Error();
    // The third client is served by taking the place of an idle connection. first finished its
    // handshake earliest, so it has been idle longest and is the one closed.
    EXPECT_TRUE(NewClientServed());
    EXPECT_TRUE(first.WaitClosed(1000)) << "the longest idle connection stays";
  }
  // Leaving the block closes the clients' sockets; pumping lets the server notice and free both
  // places.
  PumpUntil([] { return false; }, 100);  // the closed connections go
  TTestClient slowFirst(server.ActualPort()), slowSecond(server.ActualPort());
  for (TTestClient* slow : {&slowFirst, &slowSecond}) {
    // Each raw client sends only a record header, so both stay in the middle of a handshake.
    ASSERT_TRUE(slow->Send(std::string("\x16\x03\x01\x00\xc8", 5)));
  }
  PumpUntil([] { return false; }, 100);
  // With both places held by unfinished handshakes, the new client is refused, and neither slow
  // connection is closed to make room.
  EXPECT_FALSE(NewClientServed());
  EXPECT_FALSE(slowFirst.WaitClosed(200));
  EXPECT_FALSE(slowSecond.WaitClosed(200));
}

TEST_F(TlsTest, UpdatesFromOtherSitesAreRefusedOverTls) {
  // A non-empty title means a request that gets through reaches SelectDocument and is recorded in
  // gen.selects, a second signal beside the status.
  gen.onSelect = [] { return std::string("Doc"); };
  Start();
  const std::string port = std::to_string(server.ActualPort());
  struct TCase {
    const char* name;
    std::string headers;
    bool refused;
  };
  // Over TLS, a foreign Origin, a cross-site Sec-Fetch-Site and an http Origin all count as other
  // sites. An https Origin matching Host, or a Referer whose portless host matches a portless
  // Host, count as the same site.
  const TCase cases[] = {
      {"origin of another site", "Host: 127.0.0.1:" + port + "\r\nOrigin: https://evil.example\r\n", true},
      {"cross-site fetch", "Host: 127.0.0.1:" + port + "\r\nSec-Fetch-Site: cross-site\r\n", true},
      {"plain-HTTP origin on the port", "Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1\r\n", true},
      {"same origin", "Host: 127.0.0.1:" + port + "\r\nOrigin: https://127.0.0.1:" + port + "\r\n", false},
      {"same origin on the default port", "Host: example.org\r\nReferer: https://example.org/pelmar/\r\n", false},
  };
  for (const auto& c : cases) {
    // Cleared in each case so the emptiness check sees only this case's request.
    gen.selects.clear();
    test::TLogCapture log;
    TTlsTestClient client(server.ActualPort(), Trusting());
    auto reply = client.Request("GET /pelmar/doc/todo/update.exe?ID=1 HTTP/1.1\r\n" + c.headers + "\r\n");
    ASSERT_TRUE(reply) << c.name;
    // A case is refused exactly when the status is 403.
    EXPECT_EQ(reply->status == 403, c.refused) << c.name << " " << reply->statusLine;
    EXPECT_EQ(gen.selects.empty(), c.refused) << c.name;
  }
}

// The default port of a Host header follows the connection: 443 over TLS.
TEST(TlsRequestTest, HostWithoutPortMeansTheSchemesPort) {
  struct TCase {
    const char* host;
    const char* origin;
    bool secure, foreign;
  };
  const TCase cases[] = {
      {"example.org", "https://example.org", true, false},
      {"example.org", "https://example.org", false, true},
      {"example.org", "http://example.org", false, false},
      {"example.org", "http://example.org", true, true},
      {"example.org:443", "https://example.org", false, false},
      {"example.org:8443", "https://example.org:8443", true, false},
  };
  for (const auto& c : cases) {
    THttpRequest request;
    request.Secure = c.secure;
    request.Headers = {{"Host", c.host}, {"Origin", c.origin}};
    EXPECT_EQ(request.FromOtherSite(), c.foreign) << c.host << " " << c.origin << " " << c.secure;
  }
}

TEST_F(TlsTest, CurlFetchesOverOneConnectionAndPlainHttpFails) {
  gen.onIndex = [](TPage& g) { g.Out("<p>curl index</p>"); };
  Start();
  const QString base = QString("https://127.0.0.1:%1").arg(server.ActualPort());
  struct TRun {
    int exitCode = -1;
    std::string out, err;
  };
  // curl runs as a child process while the event loop turns, because the server on this thread
  // must answer it. After 15 s it is killed and exitCode stays -1.
  auto curl = [](const QStringList& args) {
    QProcess process;
    process.start("curl", args);
    TRun run;
    if (!PumpUntil([&] { return process.state() == QProcess::NotRunning; }, 15000)) {
      process.kill();
      process.waitForFinished();
      return run;
    }
    // An abnormal exit also counts as -1, so only a normal exit with code 0 passes.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
  };
  // --cacert trusts the fixture's certificate. Two URLs in one run let curl reuse its connection,
  // and -v writes its connection notes to stderr.
  const TRun good = curl({"-sS", "-v", "--cacert", QString::fromStdString(certs.Cert()),
                          base + "/a.txt", base + "/pelmar/"});
  ASSERT_EQ(good.exitCode, 0) << good.err;
  // curl writes both bodies back to back: "A" from a.txt, then the index page, which starts with
  // "<html>".
  EXPECT_EQ(good.out.substr(0, 7), "A<html>");
  EXPECT_NE(good.out.find("<p>curl index</p>"), std::string::npos) << good.out;
  // The text leaves out its first letter so that it matches either capitalisation of the word.
  EXPECT_NE(good.err.find("e-using existing connection"), std::string::npos) << good.err;
  const TRun untrusted = curl({"-sS", base + "/a.txt"});
  EXPECT_NE(untrusted.exitCode, 0) << "a self-signed certificate was trusted";
  // Plain HTTP to the TLS port: curl must fail and print nothing on stdout.
  const TRun plain = curl({"-sS", QString("http://127.0.0.1:%1/a.txt").arg(server.ActualPort())});
  EXPECT_NE(plain.exitCode, 0);
  EXPECT_EQ(plain.out, "");
}

TEST(TlsSettingsTest, PlainHttpOnTheNetworkIsReported) {
  struct TCase {
    std::string address, cert, key;
    bool exposed;
  };
  // Reported when certificate and key are unset and the address is empty, a wildcard, or not a
  // loopback address. 127.x addresses and ::1 are not reported, and neither is any address once
  // both files are set.
  const TCase cases[] = {
      {"", "", "", true},
      {"0.0.0.0", "", "", true},
      {"192.168.1.20", "", "", true},
      {"::", "", "", true},
      {"127.0.0.1", "", "", false},
      {"127.0.0.2", "", "", false},
      {"::1", "", "", false},
      {"", "cert.pem", "key.pem", false},
      {"0.0.0.0", "cert.pem", "key.pem", false},
  };
  test::TFakeGenerator gen;
  for (const auto& c : cases) {
    // A new server in each case, never activated: PlainHttpOnNetwork is judged from the settings
    // alone.
    TWebServer server(gen);
    server.Address = c.address;
    server.CertificateFile = c.cert;
    server.KeyFile = c.key;
    EXPECT_EQ(server.PlainHttpOnNetwork(), c.exposed) << "'" << c.address << "' " << c.cert;
  }
}

TEST(TlsSettingsTest, ListenAddressIsUsed) {
  test::TFakeGenerator gen;
  test::TDocRoot docs;
  docs.Write("a.txt", "A");
  // No certificate or key, so the server speaks plain HTTP, read here by a client without TLS.
  TWebServer loopback(gen);
  loopback.Port = 0;
  loopback.DocDir = docs.Root();
  loopback.UrlPrefix = "pelmar";
  loopback.Address = "127.0.0.1";
  loopback.SetActive(true);
  TTestClient client(loopback.ActualPort());
  auto reply = client.Request("GET /a.txt HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "A");

  TWebServer bad(gen);
  bad.Port = 0;
  bad.Address = "not-an-address";
  // An address that is not an IP address makes activation throw ESocketError and leaves the server
  // inactive.
  EXPECT_THROW(bad.SetActive(true), ESocketError);
  EXPECT_FALSE(bad.Active());
}

}  // namespace
}  // namespace pv
