#include "webserver/tls.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/text.h"

namespace pv {

namespace {

// The reason of the newest OpenSSL error ("" when there is none); the
// error queue is emptied.
std::string OpenSslReason() {
  unsigned long last = 0;
  while (unsigned long e = ERR_get_error()) last = e;
  if (last == 0) return "";
  const char* reason = ERR_reason_error_string(last);
  return reason ? reason : "error " + std::to_string(last);
}

// The whole content of a settings-named file; ETlsError when it cannot be read.
std::string ReadPemFile(const std::string& fileName, const char* what) {
  if (fileName.empty()) throw ETlsError(std::string("No TLS ") + what + " file is set");
  std::FILE* file = std::fopen(Cp1250ToUtf8(fileName).c_str(), "rb");
  if (!file)
    throw ETlsError(std::string("Cannot read the TLS ") + what + " file " + fileName + ": " +
                    std::strerror(errno));
  std::string text;
  char chunk[8192];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed)
    throw ETlsError(std::string("Cannot read the TLS ") + what + " file " + fileName + ": " +
                    std::strerror(error));
  return text;
}

struct TBioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using TBioPtr = std::unique_ptr<BIO, TBioDeleter>;

TBioPtr MemoryBio(const std::string& text) {
  return TBioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// A passphrase is never asked for (OpenSSL would prompt on the terminal).
int NoPassphrase(char*, int, int, void*) { return -1; }

void LoadCertificates(SSL_CTX* ctx, const std::string& fileName) {
  const std::string text = ReadPemFile(fileName, "certificate");
  TBioPtr bio = MemoryBio(text);
  X509* own = PEM_read_bio_X509_AUX(bio.get(), nullptr, NoPassphrase, nullptr);
  if (!own) {
    OpenSslReason();
    throw ETlsError("The TLS certificate file " + fileName + " holds no PEM certificate");
  }
  const int used = SSL_CTX_use_certificate(ctx, own);
  X509_free(own);
  if (used != 1)
    throw ETlsError("The certificate in " + fileName + " cannot be used: " + OpenSslReason());
  // The rest of the file: the chain up to the issuing authority.
  while (X509* next = PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr)) {
    if (SSL_CTX_add0_chain_cert(ctx, next) != 1) {
      X509_free(next);
      throw ETlsError("A chain certificate in " + fileName + " cannot be used: " + OpenSslReason());
    }
  }
  // The loop ends at the end of the file, or at text that is not a certificate.
  const unsigned long last = ERR_peek_last_error();
  const bool atEnd = ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
  const std::string reason = OpenSslReason();
  if (last != 0 && !atEnd)
    throw ETlsError("The TLS certificate file " + fileName + " is damaged: " + reason);
}

// The key, after the certificate it must belong to.
void LoadKey(SSL_CTX* ctx, const std::string& fileName, const std::string& certificateFile) {
  const std::string text = ReadPemFile(fileName, "key");
  TBioPtr bio = MemoryBio(text);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr);
  if (!key) {
    OpenSslReason();
    if (text.find("ENCRYPTED") != std::string::npos)
      throw ETlsError("The TLS key file " + fileName +
                      " is protected by a passphrase; the server needs the key without one");
    throw ETlsError("The TLS key file " + fileName + " holds no PEM private key");
  }
  const int used = SSL_CTX_use_PrivateKey(ctx, key);
  EVP_PKEY_free(key);
  if (used == 1) return;
  const unsigned long last = ERR_peek_last_error();
  const std::string reason = OpenSslReason();
  if (ERR_GET_LIB(last) == ERR_LIB_X509 && ERR_GET_REASON(last) == X509_R_KEY_VALUES_MISMATCH)
    throw ETlsError("The TLS key in " + fileName + " does not belong to the certificate in " +
                    certificateFile);
  throw ETlsError("The key in " + fileName + " cannot be used: " + reason);
}

}  // namespace

// ---------------------------------------------------------------- TTlsContext

TTlsContext::TTlsContext(const std::string& certificateFile, const std::string& keyFile) {
  ERR_clear_error();
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_) throw ETlsError("Cannot set up TLS: " + OpenSslReason());
  try {
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // Renegotiation asked for by a client costs the server a handshake
    // for nothing; the server never asks for one.
    SSL_CTX_set_options(ctx_, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                                  SSL_OP_NO_COMPRESSION);
    // A reply is written record by record straight from its buffers, and
    // offered again from wherever the last record ended.
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_default_passwd_cb(ctx_, NoPassphrase);
    LoadCertificates(ctx_, certificateFile);
    LoadKey(ctx_, keyFile, certificateFile);
    if (SSL_CTX_check_private_key(ctx_) != 1) {
      OpenSslReason();
      throw ETlsError("The TLS key in " + keyFile + " does not belong to the certificate in " +
                      certificateFile);
    }
  } catch (...) {
    SSL_CTX_free(ctx_);
    throw;
  }
}

TTlsContext::~TTlsContext() { SSL_CTX_free(ctx_); }

// ---------------------------------------------------------------- the socket side

// The session's OpenSSL object reads through the session's read function
// and writes to the socket without blocking and without SIGPIPE.
struct TTlsBio {
  static BIO_METHOD* Method() {
    static BIO_METHOD* const method = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "pv web socket");
      BIO_meth_set_write(m, Write);
      BIO_meth_set_read(m, Read);
      BIO_meth_set_ctrl(m, Control);
      return m;
    }();
    return method;
  }

  static int Write(BIO* bio, const char* data, int size) {
    auto* session = static_cast<TTlsSession*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    for (;;) {
      const ssize_t sent =
          ::send(session->fd_, data, static_cast<size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0) return static_cast<int>(sent);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        BIO_set_retry_write(bio);
      else
        session->socketFailed_ = true;
      return -1;
    }
  }

  static int Read(BIO* bio, char* buffer, int size) {
    auto* session = static_cast<TTlsSession*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const size_t n = session->read_(buffer, static_cast<size_t>(size));
    if (n == 0) {
      BIO_set_retry_read(bio);
      return -1;
    }
    session->received_ += n;
    return static_cast<int>(n);
  }

  static long Control(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;  // every write went to the socket already
  }
};

// ---------------------------------------------------------------- TTlsSession

TTlsSession::TTlsSession(const TTlsContext& context, int fd, TReader read)
    : fd_(fd), read_(std::move(read)) {
  ssl_ = SSL_new(context.Handle());
  BIO* bio = BIO_new(TTlsBio::Method());
  if (!ssl_ || !bio) {
    BIO_free(bio);
    SSL_free(ssl_);
    throw ETlsError("Cannot set up a TLS session: " + OpenSslReason());
  }
  BIO_set_data(bio, this);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_accept_state(ssl_);
  // The records of a reply leave under a cork (TTcpCork); what is left
  // when it is lifted must not wait for the client's acknowledgement.
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

TTlsSession::~TTlsSession() { SSL_free(ssl_); }

TTlsStatus TTlsSession::StatusOf(int result) {
  const int error = SSL_get_error(ssl_, result);
  ERR_clear_error();
  if (socketFailed_) return TTlsStatus::Failed;
  switch (error) {
    case SSL_ERROR_WANT_READ: return TTlsStatus::WantRead;
    case SSL_ERROR_WANT_WRITE: return TTlsStatus::WantWrite;
    case SSL_ERROR_ZERO_RETURN: return TTlsStatus::Closed;
    default: return TTlsStatus::Failed;
  }
}

TTlsStatus TTlsSession::Handshake() {
  if (handshakeDone_) return TTlsStatus::Ok;
  ERR_clear_error();
  TTcpCork cork(fd_);
  const int result = SSL_do_handshake(ssl_);
  if (result == 1) {
    handshakeDone_ = true;
    return TTlsStatus::Ok;
  }
  return StatusOf(result);
}

TTlsResult TTlsSession::Read(char* buffer, size_t size) {
  ERR_clear_error();
  size_t n = 0;
  if (SSL_read_ex(ssl_, buffer, size, &n) == 1) return {TTlsStatus::Ok, n};
  return {StatusOf(0), 0};
}

size_t TTlsSession::Pending() const { return static_cast<size_t>(SSL_pending(ssl_)); }

bool TTlsSession::HasPartialRecord() const { return SSL_pending(ssl_) == 0 && SSL_has_pending(ssl_) == 1; }

TTlsResult TTlsSession::Write(const char* data, size_t size) {
  ERR_clear_error();
  size_t n = 0;
  if (SSL_write_ex(ssl_, data, size, &n) == 1) return {TTlsStatus::Ok, n};
  return {StatusOf(0), 0};
}

void TTlsSession::Shutdown() {
  if (!handshakeDone_ || socketFailed_) return;
  ERR_clear_error();
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

// ---------------------------------------------------------------- TTcpCork

TTcpCork::TTcpCork(int fd) : fd_(fd) {
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

TTcpCork::~TTcpCork() {
  const int off = 0;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
}

}  // namespace pv
