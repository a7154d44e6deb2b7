// Helpers of the HTTPS tests: throw-away certificates and keys in a
// temporary folder, and an OpenSSL client on the non-blocking test client
// that keeps the Qt event loop turning while it waits.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "webserver_support.h"

namespace pv::test {

// ---------------------------------------------------------------- certificates

struct TKeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct TX509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyDeleter>;
using TCert = std::unique_ptr<X509, TX509Deleter>;

inline TKey NewKey() {
  TKey key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("EC key generation failed");
  return key;
}

inline void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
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
inline TCert Issue(EVP_PKEY* key, const char* name, bool authority, long serial, X509* issuer = nullptr,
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

}  // namespace pv::test
