// TLS for the web server's connections, on OpenSSL.
//
// TTlsContext holds the server's certificate and private key (PEM files)
// and the protocol settings, shared by every connection. TTlsSession is
// the TLS state of one connection: it takes the bytes the client sent
// from a read function (the connection's socket buffer) and writes its
// records straight to the socket's descriptor, so a reply is encrypted
// from its own buffers without being copied first.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "foundation/errors.h"

struct ssl_ctx_st;
struct ssl_st;

namespace pv {

// The certificate or the key cannot be used: missing or unreadable file,
// not PEM, a key protected by a passphrase, a key of another certificate.
class ETlsError : public Exception {
 public:
  using Exception::Exception;
};

class TTlsContext {
 public:
  // Loads the certificate (the server's own first, then any chain
  // certificates) and its private key. The file names are code page 1250
  // text, like every setting. Raises ETlsError naming the file and what is
  // wrong with it. TLS 1.2 is the oldest version accepted.
  TTlsContext(const std::string& certificateFile, const std::string& keyFile);
  ~TTlsContext();
  TTlsContext(const TTlsContext&) = delete;
  TTlsContext& operator=(const TTlsContext&) = delete;

  ssl_ctx_st* Handle() const { return ctx_; }

 private:
  ssl_ctx_st* ctx_ = nullptr;
};

// What a step of a session came to.
enum class TTlsStatus {
  Ok,         // done (Read, Write: Bytes were moved)
  WantRead,   // the client must send more first
  WantWrite,  // the socket takes nothing now; try again when it is writable
  Closed,     // the client ended the session (close_notify)
  Failed,     // protocol error, not TLS at all, or the socket failed
};

struct TTlsResult {
  TTlsStatus Status = TTlsStatus::Ok;
  size_t Bytes = 0;
};

class TTlsSession {
 public:
  // Copies up to `size` received bytes into `buffer`; 0 when none are there.
  using TReader = std::function<size_t(char* buffer, size_t size)>;

  // The server side of a session on socket `fd`. The context must outlive it.
  TTlsSession(const TTlsContext& context, int fd, TReader read);
  ~TTlsSession();
  TTlsSession(const TTlsSession&) = delete;
  TTlsSession& operator=(const TTlsSession&) = delete;

  // Carries the handshake on as far as the bytes at hand allow.
  TTlsStatus Handshake();
  bool HandshakeDone() const { return handshakeDone_; }
  // Whether any byte of the client has been taken in.
  bool Started() const { return received_ > 0; }
  // Decrypts what has arrived into `buffer`, at most `size` bytes.
  TTlsResult Read(char* buffer, size_t size);
  // Decrypted bytes that wait inside the session for the next Read.
  size_t Pending() const;
  // Whether the session holds bytes of a record that has not arrived whole.
  bool HasPartialRecord() const;
  // Encrypts and sends up to `size` bytes (one record at a time). After
  // WantWrite the same bytes must be offered again.
  TTlsResult Write(const char* data, size_t size);
  // Sends close_notify if the socket takes it now; never waits.
  void Shutdown();

 private:
  friend struct TTlsBio;  // the socket side of the session's OpenSSL object
  TTlsStatus StatusOf(int result);

  ssl_st* ssl_ = nullptr;
  int fd_;
  TReader read_;
  size_t received_ = 0;
  bool handshakeDone_ = false;
  bool socketFailed_ = false;
};

// Holds back partial TCP segments while a batch of TLS records is written
// (TCP_CORK), and sends them as full segments when it ends.
class TTcpCork {
 public:
  explicit TTcpCork(int fd);
  ~TTcpCork();
  TTcpCork(const TTcpCork&) = delete;
  TTcpCork& operator=(const TTcpCork&) = delete;

 private:
  int fd_;
};

}  // namespace pv
