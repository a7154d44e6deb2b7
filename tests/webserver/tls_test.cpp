// HTTPS: the server with a certificate and key speaks TLS only. Pages,
// static files, keep-alive, gzip and large replies over TLS; what a
// plain-HTTP client gets from the TLS port; certificate and key files
// that cannot be used; protocol versions; the connection limits and
// timeouts, the handshake included; the refusal of updates from other
// sites; an independent client (curl); and the check the programs warn with.
#include <gtest/gtest.h>

#include <QProcess>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "webserver/tls.h"
#include "webserver_support.h"

namespace pv {
namespace {

using test::PumpUntil;
using test::TReply;
using test::TTestClient;

// ---------------------------------------------------------------- certificates

struct TKeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct TX509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyDeleter>;
using TCert = std::unique_ptr<X509, TX509Deleter>;

TKey NewKey() {
  TKey key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("EC key generation failed");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!extension) throw std::runtime_error("bad extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `key`, valid for a day: an authority's (`name`) or
// the server's (localhost and 127.0.0.1). Without an issuer it signs
// itself.
TCert Issue(EVP_PKEY* key, const char* name, bool authority, long serial, X509* issuer = nullptr,
            EVP_PKEY* issuerKey = nullptr) {
  TCert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  if (!issuer) {
    issuer = cert.get();
    issuerKey = key;
  }
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
  if (authority) {
    AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  if (X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) throw std::runtime_error("signing failed");
  return cert;
}

// Throw-away certificates and keys in a temporary folder: a good pair, a
// second key, a key under a passphrase, files that are no PEM at all, and
// a server certificate issued by an intermediate authority of a root
// authority (chain.pem: the server's certificate, then the intermediate's).
class TCertFiles {
 public:
  TCertFiles() {
    TKey key = NewKey(), other = NewKey();
    TCert cert = Issue(key.get(), "localhost", false, 1);
    TCert otherCert = Issue(other.get(), "localhost", false, 2);
    TKey rootKey = NewKey(), middleKey = NewKey();
    TCert root = Issue(rootKey.get(), "Test Root", true, 3);
    TCert middle = Issue(middleKey.get(), "Test Intermediate", true, 4, root.get(), rootKey.get());
    TCert leaf = Issue(key.get(), "localhost", false, 5, middle.get(), middleKey.get());
    Write("root.pem", [&](FILE* f) { return PEM_write_X509(f, root.get()); });
    Write("chain.pem", [&](FILE* f) {
      return PEM_write_X509(f, leaf.get()) & PEM_write_X509(f, middle.get());
    });
    Write("leaf-only.pem", [&](FILE* f) { return PEM_write_X509(f, leaf.get()); });
    Write("damaged-chain.pem", [&](FILE* f) {
      return PEM_write_X509(f, leaf.get()) &
             (std::fputs("-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n", f) >= 0);
    });
    Write("cert.pem", [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
    Write("key.pem", [&](FILE* f) {
      return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    Write("other-key.pem", [&](FILE* f) {
      return PEM_write_PrivateKey(f, other.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    Write("other-cert.pem", [&](FILE* f) { return PEM_write_X509(f, otherCert.get()); });
    Write("locked-key.pem", [&](FILE* f) {
      static char passphrase[] = "secret";
      return PEM_write_PrivateKey(f, key.get(), EVP_aes_128_cbc(), nullptr, 0, nullptr, passphrase);
    });
    docs_.Write("../garbage.pem", "this is no certificate\n");
    docs_.Write("../empty.pem", "");
  }
  std::string Path(const std::string& name) const { return docs_.Root() + "/../" + name; }
  std::string Cert() const { return Path("cert.pem"); }
  std::string Key() const { return Path("key.pem"); }

 private:
  template <typename F>
  void Write(const std::string& name, F write) {
    FILE* f = std::fopen(Path(name).c_str(), "wb");
    if (!f || write(f) != 1) throw std::runtime_error("cannot write " + name);
    std::fclose(f);
  }
  test::TDocRoot docs_;  // only for its temporary folder
};

// ---------------------------------------------------------------- a TLS client

// An OpenSSL client on a non-blocking socket; every wait turns the event
// loop, so that the server on this thread can answer. Sending shakes hands
// first; ReadReply, Request and WaitClosed work as for the plain client.
class TTlsTestClient : public TTestClient {
 public:
  struct TOptions {
    std::string trustedCert;  // verify the server against it ("" = no check)
    int minVersion = 0, maxVersion = 0;
    const char* from = "127.0.0.1";
    int receiveBuffer = 0;  // bytes; small, the server meets a full socket
  };

  TTlsTestClient(int port, const TOptions& options)
      : TTestClient(port, options.from, options.receiveBuffer) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (options.minVersion || options.maxVersion) {
      // Old versions are disabled at the default security level.
      SSL_CTX_set_security_level(ctx_, 0);
      SSL_CTX_set_min_proto_version(ctx_, options.minVersion);
      SSL_CTX_set_max_proto_version(ctx_, options.maxVersion);
    }
    if (!options.trustedCert.empty()) {
      SSL_CTX_load_verify_locations(ctx_, options.trustedCert.c_str(), nullptr);
      SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    }
    ssl_ = SSL_new(ctx_);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
    SSL_set_fd(ssl_, Descriptor());
  }
  ~TTlsTestClient() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }

  // Completes the handshake; false with Error() when it failed.
  bool Handshake(int ms = 5000) {
    bool done = false, failed = false;
    PumpUntil(
        [&] {
          ERR_clear_error();
          const int rc = SSL_connect(ssl_);
          if (rc == 1) return done = true;
          if (!Retry(rc)) failed = true;
          return failed;
        },
        ms);
    if (!done && !failed) error_ = "handshake timed out";
    return done;
  }
  const std::string& Error() const { return error_; }
  std::string Version() const { return SSL_get_version(ssl_); }
  // Bytes past the TLS session, straight to the socket.
  bool SendRaw(const std::string& bytes) {
    return ::send(Descriptor(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // The record of a TLS 1.3 key update, as the session would send it.
  std::string KeyUpdateRecord() {
    BIO* captured = BIO_new(BIO_s_mem());
    SSL_set0_wbio(ssl_, captured);  // the socket BIO stays the read side
    SSL_key_update(ssl_, SSL_KEY_UPDATE_NOT_REQUESTED);
    SSL_do_handshake(ssl_);
    char* data = nullptr;
    const long size = BIO_get_mem_data(captured, &data);
    std::string record(data, static_cast<size_t>(size));
    SSL_set0_wbio(ssl_, BIO_new_socket(Descriptor(), BIO_NOCLOSE));
    return record;
  }

  bool Send(const std::string& bytes) override {
    if (!Handshake()) return false;
    size_t sent = 0;
    bool failed = false;
    PumpUntil([&] {
      ERR_clear_error();
      size_t n = 0;
      if (SSL_write_ex(ssl_, bytes.data() + sent, bytes.size() - sent, &n) == 1)
        sent += n;
      else if (!Retry(0))
        failed = true;
      return sent == bytes.size() || failed;
    });
    return sent == bytes.size();
  }

 private:
  // Whether an operation that returned `rc` may go on later.
  bool Retry(int rc) {
    const int error = SSL_get_error(ssl_, rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return true;
    const unsigned long e = ERR_peek_error();
    const char* reason = e ? ERR_reason_error_string(e) : nullptr;
    error_ = reason ? reason : "connection closed (" + std::to_string(error) + ")";
    ERR_clear_error();
    return false;
  }

  void Receive() override {
    char chunk[16384];
    for (;;) {
      ERR_clear_error();
      size_t n = 0;
      if (SSL_read_ex(ssl_, chunk, sizeof chunk, &n) == 1) {
        buffer_.append(chunk, n);
        continue;
      }
      if (!Retry(0)) closed_ = true;
      return;
    }
  }

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string error_;
};

// ---------------------------------------------------------------- the fixture

class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The test clients write with plain write(): a server that closed the
    // connection must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
  }
  void SetUp() override {
    docs.Write("a.txt", "A");
    docs.Write("images/bug.gif", "GIF89a-bug");
    server.Port = 0;
    server.UrlPrefix = "pelmar";
    server.DocDir = docs.Root();
    server.CertificateFile = certs.Cert();
    server.KeyFile = certs.Key();
  }
  void Start() {
    server.SetActive(true);
    ASSERT_TRUE(server.Active());
  }
  TTlsTestClient::TOptions Trusting() const { return {.trustedCert = certs.Cert()}; }
  // Whether a new TLS client from `from` gets a.txt.
  bool NewClientServed(const char* from = "127.0.0.1") {
    TTlsTestClient client(server.ActualPort(), {.trustedCert = certs.Cert(), .from = from});
    auto reply = client.Request("GET /a.txt HTTP/1.1\r\n\r\n");
    return reply && reply->body == "A";
  }

  TCertFiles certs;
  test::TFakeGenerator gen;
  TWebServer server{gen};
  test::TDocRoot docs;
};

// ---------------------------------------------------------------- tests

TEST_F(TlsTest, PagesAndFilesShareOneKeptAliveConnection) {
  gen.onIndex = [](TPageGenerator& g) { g.Out("<p>the index</p>"); };
  Start();
  TTlsTestClient client(server.ActualPort(), Trusting());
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
    EXPECT_NE(reply->body.find(c.bodyPart), std::string::npos) << c.request << reply->body;
    EXPECT_EQ(reply->Header("Connection"), c.request.find("HTTP/1.0") != std::string::npos ? "keep-alive" : "")
        << c.request;
  }
  EXPECT_EQ(client.Version(), "TLSv1.3");
  auto closing = client.Request("GET /a.txt HTTP/1.1\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(closing);
  EXPECT_EQ(closing->Header("Connection"), "close");
  EXPECT_TRUE(client.WaitClosed());
}

TEST_F(TlsTest, LargeAndCompressedPagesArriveWhole) {
  std::string page;
  for (int i = 0; page.size() < (6u << 20); ++i) page += "<tr><td>task " + std::to_string(i) + "</td></tr>\n";
  gen.onIndex = [&](TPageGenerator& g) { g.Out(page); };
  Start();
  // A small receive buffer: the server cannot write a page at once.
  TTlsTestClient client(server.ActualPort(), {.trustedCert = certs.Cert(), .receiveBuffer = 16384});
  for (int round = 0; round < 2; ++round) {
    auto plain = client.Request("GET /pelmar/ HTTP/1.1\r\n\r\n", false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200);
    EXPECT_FALSE(plain->HasHeader("Content-Encoding"));
    EXPECT_NE(plain->body.find(page), std::string::npos);
    auto gzipped = client.Request("GET /pelmar/ HTTP/1.1\r\nAccept-Encoding: gzip\r\n\r\n");
    ASSERT_TRUE(gzipped);
    EXPECT_EQ(gzipped->Header("Content-Encoding"), "gzip");
    EXPECT_LT(gzipped->body.size(), plain->body.size() / 4);
    EXPECT_EQ(test::Gunzip(gzipped->body), plain->body);
  }
}

TEST_F(TlsTest, PlainHttpToTheTlsPortGetsNoHttpReply) {
  Start();
  for (const char* request : {"GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                              "GET /pelmar/ HTTP/1.0\r\n\r\n", "HEAD / HTTP/1.1\r\n\r\n"}) {
    TTestClient plain(server.ActualPort());
    ASSERT_TRUE(plain.Send(request));
    EXPECT_TRUE(plain.WaitClosed()) << request;
    EXPECT_EQ(plain.Pending().find("HTTP/"), std::string::npos) << request << plain.Pending();
    EXPECT_EQ(plain.Pending().find("A"), std::string::npos) << request;
  }
  // The port still serves TLS clients.
  EXPECT_TRUE(NewClientServed());
}

TEST_F(TlsTest, UnusableCertificateOrKeyFailsActivation) {
  struct TCase {
    const char* name;
    std::string cert, key, message;
  };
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
    try {
      server.SetActive(true);
      ADD_FAILURE() << c.name << ": activated";
    } catch (const ETlsError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_FALSE(server.Active()) << c.name;
    EXPECT_EQ(server.ActualPort(), 0) << c.name << ": a listener was left";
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
  const TCase cases[] = {{"chain.pem", true}, {"leaf-only.pem", false}};
  for (const auto& c : cases) {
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
  const TCase cases[] = {
      {"idle after a request", 300, 60000, TCase::OneRequest, true},
      {"connected, no handshake", 300, 60000, TCase::Nothing, true},
      {"handshake begun, idle limit long", 60000, 300, TCase::PartOfHandshake, true},
      {"nothing sent, idle limit long", 60000, 300, TCase::Nothing, false},
      {"request done, idle limit long", 60000, 300, TCase::OneRequest, false},
      {"record begun, idle limit long", 60000, 300, TCase::PartOfRecord, true},
  };
  for (const auto& c : cases) {
    server.SetActive(false);
    server.Limits.IdleTimeoutMs = c.idleMs;
    server.Limits.RequestTimeoutMs = c.requestMs;
    Start();
    bool closed = false;
    if (c.before == TCase::OneRequest || c.before == TCase::PartOfRecord) {
      TTlsTestClient client(server.ActualPort(), Trusting());
      auto reply = client.Request("GET /a.txt HTTP/1.1\r\n\r\n");
      ASSERT_TRUE(reply) << c.name;
      EXPECT_EQ(reply->body, "A");
      // The header of an application-data record and 16 of its 80 bytes.
      if (c.before == TCase::PartOfRecord) {
        ASSERT_TRUE(client.SendRaw(std::string("\x17\x03\x03\x00\x50", 5) + std::string(16, 'x')));
      }
      closed = client.WaitClosed(1500);
    } else {
      TTestClient raw(server.ActualPort());
      // The record header of a ClientHello, and nothing of its body.
      if (c.before == TCase::PartOfHandshake) {
        ASSERT_TRUE(raw.Send(std::string("\x16\x03\x01\x00\xc8", 5)));
      }
      closed = raw.WaitClosed(1500);
      EXPECT_TRUE(raw.Pending().empty()) << c.name;
    }
    EXPECT_EQ(closed, c.closedSoon) << c.name;
  }
}

// A record that arrives in pieces but carries no request (a key update)
// leaves the connection idle, not with a request whose time runs out.
TEST_F(TlsTest, AKeyUpdateInPiecesIsNoRequest) {
  server.Limits.RequestTimeoutMs = 300;
  server.Limits.IdleTimeoutMs = 60000;
  Start();
  TTlsTestClient client(server.ActualPort(), Trusting());
  auto first = client.Request("GET /a.txt HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(first);
  const std::string record = client.KeyUpdateRecord();
  ASSERT_GT(record.size(), 10u);
  ASSERT_TRUE(client.SendRaw(record.substr(0, 8)));
  PumpUntil([] { return false; }, 100);
  ASSERT_TRUE(client.SendRaw(record.substr(8)));
  EXPECT_FALSE(client.WaitClosed(1000));
  auto second = client.Request("GET /a.txt HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "A");
}

TEST_F(TlsTest, RequestLimitsHoldOverTls) {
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
    TTlsTestClient third(server.ActualPort(), Trusting());
    EXPECT_FALSE(third.Handshake());
  }
  EXPECT_TRUE(NewClientServed("127.0.0.2"));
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
    EXPECT_TRUE(NewClientServed());
    EXPECT_TRUE(first.WaitClosed(1000)) << "the longest idle connection stays";
  }
  PumpUntil([] { return false; }, 100);  // the closed connections go
  TTestClient slowFirst(server.ActualPort()), slowSecond(server.ActualPort());
  for (TTestClient* slow : {&slowFirst, &slowSecond}) {
    ASSERT_TRUE(slow->Send(std::string("\x16\x03\x01\x00\xc8", 5)));
  }
  PumpUntil([] { return false; }, 100);
  EXPECT_FALSE(NewClientServed());
  EXPECT_FALSE(slowFirst.WaitClosed(200));
  EXPECT_FALSE(slowSecond.WaitClosed(200));
}

TEST_F(TlsTest, UpdatesFromOtherSitesAreRefusedOverTls) {
  gen.onSelect = [] { return std::string("Doc"); };
  Start();
  const std::string port = std::to_string(server.ActualPort());
  struct TCase {
    const char* name;
    std::string headers;
    bool refused;
  };
  const TCase cases[] = {
      {"origin of another site", "Host: 127.0.0.1:" + port + "\r\nOrigin: https://evil.example\r\n", true},
      {"cross-site fetch", "Host: 127.0.0.1:" + port + "\r\nSec-Fetch-Site: cross-site\r\n", true},
      {"plain-HTTP origin on the port", "Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1\r\n", true},
      {"same origin", "Host: 127.0.0.1:" + port + "\r\nOrigin: https://127.0.0.1:" + port + "\r\n", false},
      {"same origin on the default port", "Host: example.org\r\nReferer: https://example.org/pelmar/\r\n", false},
  };
  for (const auto& c : cases) {
    gen.selects.clear();
    test::TLogCapture log;
    TTlsTestClient client(server.ActualPort(), Trusting());
    auto reply = client.Request("GET /pelmar/doc/todo/update.exe?ID=1 HTTP/1.1\r\n" + c.headers + "\r\n");
    ASSERT_TRUE(reply) << c.name;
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
  gen.onIndex = [](TPageGenerator& g) { g.Out("<p>curl index</p>"); };
  Start();
  const QString base = QString("https://127.0.0.1:%1").arg(server.ActualPort());
  struct TRun {
    int exitCode = -1;
    std::string out, err;
  };
  auto curl = [](const QStringList& args) {
    QProcess process;
    process.start("curl", args);
    TRun run;
    if (!PumpUntil([&] { return process.state() == QProcess::NotRunning; }, 15000)) {
      process.kill();
      process.waitForFinished();
      return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
  };
  const TRun good = curl({"-sS", "-v", "--cacert", QString::fromStdString(certs.Cert()),
                          base + "/a.txt", base + "/pelmar/"});
  ASSERT_EQ(good.exitCode, 0) << good.err;
  EXPECT_EQ(good.out.substr(0, 7), "A<html>");
  EXPECT_NE(good.out.find("<p>curl index</p>"), std::string::npos) << good.out;
  EXPECT_NE(good.err.find("e-using existing connection"), std::string::npos) << good.err;
  const TRun untrusted = curl({"-sS", base + "/a.txt"});
  EXPECT_NE(untrusted.exitCode, 0) << "a self-signed certificate was trusted";
  const TRun plain = curl({"-sS", QString("http://127.0.0.1:%1/a.txt").arg(server.ActualPort())});
  EXPECT_NE(plain.exitCode, 0);
  EXPECT_EQ(plain.out, "");
}

TEST(TlsSettingsTest, PlainHttpOnTheNetworkIsReported) {
  struct TCase {
    std::string address, cert, key;
    bool exposed;
  };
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
  EXPECT_THROW(bad.SetActive(true), ESocketError);
  EXPECT_FALSE(bad.Active());
}

}  // namespace
}  // namespace pv
