#include "webserver/httpserver.h"

#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "foundation/digest.h"
#include "foundation/escape.h"
#include "foundation/log.h"
#include "foundation/pathnames.h"
#include "foundation/text.h"
#include "webserver/tls.h"

namespace pv {

namespace fs = std::filesystem;

namespace {

// Bytes read from a socket at a time, and the unsent reply bytes above
// which a connection reads no further requests until the client catches up.
constexpr qint64 kReadChunk = 16 * 1024;
constexpr size_t kMaxWriteBacklog = 1 << 20;
// Buffers (head and body) handed to the kernel in one call at most.
constexpr size_t kMaxWriteParts = 32;
// Reply buffers kept for later replies, and the largest one kept.
constexpr size_t kSpareBuffers = 2;
constexpr size_t kMaxSpareCapacity = 64u << 20;
// Requests answered in one turn of a connection before the others get theirs.
constexpr int kRequestsPerTurn = 64;
// Connections the kernel completes before the server takes them. While a
// page is being built nothing is taken; with a short queue, clients that
// open connections over and over would fill it, and a new user's
// connection would be dropped (and retried by its system seconds later).
constexpr int kListenBacklog = 1024;

using TClock = std::chrono::steady_clock;

// The address a client connected from, IPv4 in its plain form
// ("::ffff:127.0.0.1" -> "127.0.0.1").
QHostAddress PlainAddress(const QHostAddress& address) {
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);
  return isV4 ? QHostAddress(v4) : address;
}

// A realm as the quoted-string of a WWW-Authenticate header.
std::string QuoteRealm(std::string_view realm) {
  std::string out = "\"";
  for (char c : realm) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// How long a browser may use a file of the document root without asking
// again. The icons' URLs never change, so a long lifetime would keep the
// old icons after an upgrade; an hour spares the requests of a working
// session, and after it the browser revalidates (a 304, no body).
constexpr const char* kStaticCacheControl = "Cache-Control: max-age=3600\r\n";

}  // namespace

bool NoneMatchNames(std::string_view header, std::string_view etag) {
  for (std::string_view item : SplitList(header, ',')) {
    std::string_view tag = TrimView(item);
    if (tag == "*") return true;
    if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
    if (tag == etag) return true;
  }
  return false;
}

std::string HttpReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Moved Temporarily";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

std::string ContentTypeForFile(std::string_view fileName) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"gif", "image/gif"},       {"png", "image/png"},
      {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
      {"ico", "image/x-icon"},    {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"},   {"css", "text/css"},
      {"js", "application/javascript"},
      {"htm", "text/html"},       {"html", "text/html"},
      {"txt", "text/plain"},      {"xml", "text/xml"},
  };
  size_t dot = fileName.rfind('.');
  size_t slash = fileName.rfind('/');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string_view ext = fileName.substr(dot + 1);
    for (const auto& [e, type] : kTypes)
      if (SameText(ext, e)) return type;
  }
  return "application/octet-stream";
}

std::string DecodeUrlPath(std::string_view path) {
  std::string out;
  switch (DecodeUrl(path, out, {.PlusIsBlank = false, .AllowNul = false})) {
    case TUrlDecodeResult::Ok: return out;
    case TUrlDecodeResult::EncodedNul: throw EBadRequest("Encoded NUL byte in the path");
    case TUrlDecodeResult::BadEscape: break;
  }
  throw EBadRequest("Malformed percent escape in the path");
}

// ---------------------------------------------------------------- THttpClient

THttpClient::THttpClient(THttpRequest request, std::string bodyBuffer)
    : request_(std::move(request)), body_(std::move(bodyBuffer)) {
  body_.clear();
}

std::string THttpClient::ConnectionHeader() const {
  // HTTP/1.1 keeps connections open unless told otherwise, HTTP/1.0 closes
  // them unless told otherwise: the header is needed only against the default.
  bool http10 = request_.Version == "HTTP/1.0";
  if (CloseAfterReply()) return http10 ? "" : "Connection: close\r\n";
  return http10 ? "Connection: keep-alive\r\n" : "";
}

void THttpClient::SetHead(std::string_view status, std::string_view headerLines) {
  head_.clear();
  head_.append(request_.Version).append(" ").append(status).append("\r\n");
  head_.append(headerLines);
  // What protects the pages in a browser (see httpserver.h), on every reply.
  head_.append(
      "X-Frame-Options: DENY\r\n"
      "Content-Security-Policy: frame-ancestors 'none'\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: same-origin\r\n");
  // Browsers take it only from a reply that came over HTTPS. A year, the
  // usual length: the browser's memory of it must outlast the time
  // between two visits.
  if (request_.Secure) head_.append("Strict-Transport-Security: max-age=31536000\r\n");
  head_.append(ConnectionHeader());
  head_.append("\r\n");
}

void THttpClient::Send(std::string_view status, std::string_view headerLines,
                       std::string_view body, bool headOnly) {
  SetHead(status, headerLines);
  if (headOnly)
    body_.clear();
  else
    body_.assign(body);
}

void THttpClient::AnswerString(std::string_view contentType, std::string_view extraHeaderLines,
                               std::string_view body) {
  body_.assign(body);
  AnswerBody(contentType, extraHeaderLines);
}

void THttpClient::AnswerBody(std::string_view contentType, std::string_view extraHeaderLines) {
  std::string headers = "Content-Type: " + std::string(contentType) + "\r\n" +
                        "Content-Length: " + std::to_string(body_.size()) + "\r\n" +
                        std::string(extraHeaderLines);
  SetHead("200 OK", headers);
}

void THttpClient::SendStatus(int status, bool headOnly) {
  std::string title = std::to_string(status) + " " + HttpReasonPhrase(status);
  std::string body = "<html><head><title>" + title + "</title></head><body><h1>" + title +
                     "</h1><p>" + AttrEscape(request_.Path) + "</p></body></html>\r\n";
  std::string headers = "Content-Type: text/html\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n";
  if (status == 401)
    headers += "WWW-Authenticate: Basic realm=" + QuoteRealm(Realm) + ", charset=\"UTF-8\"\r\n";
  if (status == 405) headers += "Allow: GET, HEAD\r\n";
  if (status == 429)
    headers += "Retry-After: " + std::to_string(std::max(RetryAfterSeconds, 1)) + "\r\n";
  // After a malformed request nothing more on the connection can be trusted.
  if (status == 400 || status == 413 || status == 431 || status == 500 || status == 505)
    ForceClose();
  Send(title, headers, body, headOnly);
}

// ---------------------------------------------------------------- connections

struct THttpServer::TQt {
  QTcpServer listener;
  QObject context;  // receiver of deferred work; its destruction cancels it
};

// One client connection: reads bytes, feeds the parser, answers each
// complete request through the server and writes the reply.
class THttpServer::TConnection {
 public:
  // `peer` is the socket's peer address in its plain form.
  TConnection(THttpServer& server, std::unique_ptr<QTcpSocket> socket, const QHostAddress& peer)
      : server_(server),
        limits_(server.Limits),
        socket_(std::move(socket)),
        parser_(limits_.MaxHeaderBytes, limits_.MaxBodyBytes),
        context_(std::make_unique<QObject>()),
        lastActivity_(TClock::now()) {
    peerAddress_ = peer.toString().toStdString();
    peerIsLoopback_ = peer.isLoopback();

    // Qt would otherwise take in everything a client sends, however far
    // the answers lag behind; this way TCP flow control holds the client.
    socket_->setReadBufferSize(4 * kReadChunk);
    idle_.setSingleShot(true);
    deadline_.setSingleShot(true);
    QObject* ctx = context_.get();
    QObject::connect(&idle_, &QTimer::timeout, ctx, [this] { IdleTimeout(); });
    QObject::connect(&deadline_, &QTimer::timeout, ctx, [this] { Abort(); });
    QObject::connect(socket_.get(), &QTcpSocket::readyRead, ctx, [this] {
      if (closing_)
        Discard();  // what follows the last reply is not looked at
      else
        Pump();
    });
    QObject::connect(socket_.get(), &QTcpSocket::disconnected, ctx, [this] { MarkClosed(); });
    QObject::connect(socket_.get(), &QTcpSocket::errorOccurred, ctx,
                     [this](QAbstractSocket::SocketError) { MarkClosed(); });
    if (server.Tls) {
      // The session reads what Qt's socket buffer holds, so the read
      // buffer limit above bounds TLS connections too.
      tls_ = std::make_unique<TTlsSession>(
          *server.Tls, static_cast<int>(socket_->socketDescriptor()), [this](char* buffer, size_t size) {
            const qint64 n = socket_->read(buffer, static_cast<qint64>(size));
            return n > 0 ? static_cast<size_t>(n) : size_t{0};
          });
    }
    RestartIdleTimer();
  }

  ~TConnection() {
    // Cut the signal connections first (they all have context_ as their
    // receiver): aborting the socket emits signals that must not reach
    // an object being destroyed. The write notifier, a child of
    // context_, goes with it, before the socket is closed.
    context_.reset();
    idle_.stop();
    deadline_.stop();
    socket_->abort();
  }

  bool Closed() const { return closed_; }
  const std::string& PeerAddress() const { return peerAddress_; }
  TClock::time_point LastActivity() const { return lastActivity_; }

  // Neither reading a request nor writing a reply (or only lingering
  // after its last one): the connection may give its place to a new client.
  bool Idle() const {
    if (closed_) return false;
    if (halfClosed_) return true;
    return !closing_ && !requestInProgress_ && !tlsRecordBegun_ && outgoing_.empty() &&
           inputPos_ >= input_.size() &&
           socket_->bytesAvailable() == 0 && !(tls_ && tls_->Pending() > 0);
  }
  // Bytes of the client that arrived but were not read yet.
  bool HasUnreadBytes() const {
    int pending = 0;
    return ::ioctl(static_cast<int>(socket_->socketDescriptor()), FIONREAD, &pending) == 0 &&
           pending > 0;
  }

  void Abort() {
    if (closed_) return;
    StopWriteNotifier();
    socket_->abort();
    MarkClosed();
  }

  // Reads and answers requests until the input runs out, the client lags
  // behind with reading replies, or this turn's share is used up.
  void Pump() {
    if (pumping_ || closed_ || closing_) return;
    if (tls_ && !tls_->HandshakeDone() && !Handshake()) return;
    pumping_ = true;
    int answered = 0;
    bool heldBack = false;
    while (!closed_ && !closing_ && answered < kRequestsPerTurn) {
      if (unsentBytes_ > kMaxWriteBacklog) {
        heldBack = true;
        break;  // resumed by WhenWritable
      }
      if (!FillInput()) break;
      size_t used = parser_.Feed(input_.data() + inputPos_, input_.size() - inputPos_);
      inputPos_ += used;
      if (used > 0) requestInProgress_ = true;
      auto state = parser_.State();
      if (state == THttpRequestParser::TState::Ready) {
        EndRequest();
        Answer(parser_.TakeRequest());
        ++answered;
      } else if (state == THttpRequestParser::TState::Failed) {
        EndRequest();
        THttpClient client(BareRequest());
        client.SendStatus(parser_.ErrorStatus());
        Reply(client);
      } else if (used == 0) {
        break;  // cannot happen with http_parser; never spin on it
      }
    }
    pumping_ = false;
    const bool begun = requestInProgress_ || tlsRecordBegun_;
    if (begun && !closed_ && !closing_)
      WaitForRequest(heldBack);
    else if (tls_ && !begun && deadline_.isActive())
      EndTlsRecord();
    // More complete requests may wait in the buffers: come back after the
    // other connections had their turn.
    if (answered == kRequestsPerTurn && !closed_ && !closing_)
      QTimer::singleShot(0, context_.get(), [this] { Pump(); });
  }

 private:
  // Carries the TLS handshake on; true once it is done. From its first
  // byte on, the handshake has RequestTimeoutMs to complete, like a request.
  bool Handshake() {
    switch (tls_->Handshake()) {
      case TTlsStatus::Ok:
        EndRequest();
        RestartIdleTimer();
        return true;
      case TTlsStatus::WantWrite:
        tlsWantsWritable_ = true;
        WatchWritable();
        [[fallthrough]];
      case TTlsStatus::WantRead:
        if (tls_->Started()) {
          lastActivity_ = TClock::now();
          requestInProgress_ = true;
          WaitForRequest(false);
        }
        return false;
      case TTlsStatus::Closed:
      case TTlsStatus::Failed:
        break;
    }
    Abort();  // not TLS, or a handshake that failed: nothing to answer
    return false;
  }

  // Makes sure unparsed input is at hand; false when there is none.
  bool FillInput() {
    if (inputPos_ < input_.size()) return true;
    input_.clear();
    inputPos_ = 0;
    if (tls_) return FillTlsInput();
    if (socket_->bytesAvailable() <= 0) return false;
    QByteArray chunk = socket_->read(kReadChunk);
    input_.assign(chunk.constData(), static_cast<size_t>(chunk.size()));
    lastActivity_ = TClock::now();
    return !input_.empty();
  }

  // Decrypts what has arrived into the input.
  bool FillTlsInput() {
    input_.resize(kReadChunk);
    const TTlsResult read = tls_->Read(input_.data(), input_.size());
    input_.resize(read.Bytes);
    switch (read.Status) {
      case TTlsStatus::Ok:
        lastActivity_ = TClock::now();
        tlsRecordBegun_ = false;
        return !input_.empty();
      case TTlsStatus::WantRead:
        // Part of a record is a request begun: its time runs.
        tlsRecordBegun_ = tls_->HasPartialRecord();
        return false;
      case TTlsStatus::WantWrite:  // a message of the protocol waits to go out
        tlsWantsWritable_ = true;
        WatchWritable();
        return false;
      case TTlsStatus::Closed:
      case TTlsStatus::Failed:
        break;
    }
    Abort();
    return false;
  }

  // A record that arrived in pieces carried no request bytes (a key
  // update of the protocol): the connection is idle again.
  void EndTlsRecord() {
    deadline_.stop();
    RestartIdleTimer();
  }

  // Part of a request is in: from its first bytes on it has
  // RequestTimeoutMs to arrive completely, however long the connection
  // was idle before. (A request that arrives whole is answered before
  // this, without a timer started and stopped for it.) While the client's
  // unread replies hold its requests back, the request's time stops, and
  // starts from the beginning when reading resumes; the idle timer
  // watches the replies drain meanwhile.
  void WaitForRequest(bool heldBack) {
    if (heldBack) {
      deadline_.stop();
      return;
    }
    if (deadline_.isActive()) return;
    if (outgoing_.empty()) idle_.stop();  // else it watches the replies drain
    if (limits_.RequestTimeoutMs > 0) deadline_.start(limits_.RequestTimeoutMs);
  }

  void EndRequest() {
    requestInProgress_ = false;
    deadline_.stop();
  }

  // Reads and drops what a closing connection receives, up to a bound.
  void Discard() {
    discarded_ += static_cast<size_t>(socket_->readAll().size());
    if (discarded_ > limits_.MaxLingerBytes) Abort();
  }

  // A request that stands for a connection whose input could not be parsed.
  THttpRequest BareRequest() const {
    THttpRequest r;
    r.Version = "HTTP/1.1";
    r.PeerAddress = peerAddress_;
    r.PeerIsLoopback = peerIsLoopback_;
    r.Secure = tls_ != nullptr;
    return r;
  }

  void Answer(THttpRequest request) {
    request.PeerAddress = peerAddress_;
    request.PeerIsLoopback = peerIsLoopback_;
    request.Secure = tls_ != nullptr;
    THttpClient client(std::move(request), server_.TakeBuffer());
    server_.Dispatch(client);
    if (closed_) return;  // the handler's work outlived the client
    Reply(client);
  }

  void Reply(THttpClient& client) {
    const bool close = client.CloseAfterReply();
    TOutgoing reply{client.TakeHead(), client.TakeBody()};
    unsentBytes_ += reply.head.size() + reply.body.size();
    outgoing_.push_back(std::move(reply));
    Flush();
    if (close && !closed_) {
      closing_ = true;
      if (outgoing_.empty()) HalfClose();
    }
    RestartIdleTimer();
  }

  // Writes the waiting replies straight from their buffers to the socket
  // (no copy into a socket buffer of Qt's); what the kernel does not take
  // now waits until the socket is writable again.
  void Flush() {
    if (tls_) return FlushTls();
    const int fd = static_cast<int>(socket_->socketDescriptor());
    while (!outgoing_.empty() && !closed_) {
      iovec parts[kMaxWriteParts];
      size_t count = 0;
      size_t skip = frontSent_;
      for (TOutgoing& reply : outgoing_) {
        if (count + 2 > kMaxWriteParts) break;
        for (std::string* part : {&reply.head, &reply.body}) {
          if (skip >= part->size()) {
            skip -= part->size();
            continue;
          }
          parts[count++] = {part->data() + skip, part->size() - skip};
          skip = 0;
        }
      }
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = count;
      const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          WatchWritable();
          return;
        }
        Abort();  // the client went away
        return;
      }
      Consume(static_cast<size_t>(sent));
    }
    if (writable_) writable_->setEnabled(false);
  }

  // The same over TLS: the session encrypts from the reply's buffers,
  // record by record, and writes each record to the socket. The cork
  // makes full TCP segments of the records and of the head and body.
  void FlushTls() {
    TTcpCork cork(static_cast<int>(socket_->socketDescriptor()));
    while (!outgoing_.empty() && !closed_) {
      const TOutgoing& front = outgoing_.front();
      const bool inHead = frontSent_ < front.head.size();
      const std::string& part = inHead ? front.head : front.body;
      const size_t offset = inHead ? frontSent_ : frontSent_ - front.head.size();
      const TTlsResult written = tls_->Write(part.data() + offset, part.size() - offset);
      if (written.Status == TTlsStatus::Ok) {
        Consume(written.Bytes);
      } else if (written.Status == TTlsStatus::WantWrite) {
        WatchWritable();
        return;
      } else {
        Abort();  // the client went away
        return;
      }
    }
    if (writable_ && !tlsWantsWritable_) writable_->setEnabled(false);
  }

  // Drops `n` sent bytes from the front of the waiting replies; the body
  // buffer of a reply sent completely goes back to the server.
  void Consume(size_t n) {
    lastActivity_ = TClock::now();
    unsentBytes_ -= n;
    n += frontSent_;
    while (!outgoing_.empty()) {
      TOutgoing& front = outgoing_.front();
      const size_t size = front.head.size() + front.body.size();
      if (n < size) break;
      n -= size;
      server_.ReturnBuffer(std::move(front.body));
      outgoing_.pop_front();
    }
    frontSent_ = n;
  }

  void WatchWritable() {
    if (!writable_) {
      // A child of context_: deleted with it, never inside its own signal.
      writable_ = new QSocketNotifier(socket_->socketDescriptor(), QSocketNotifier::Write,
                                      context_.get());
      QObject::connect(writable_, &QSocketNotifier::activated, context_.get(),
                       [this] { WhenWritable(); });
    }
    writable_->setEnabled(true);
  }

  void StopWriteNotifier() {
    if (writable_) writable_->setEnabled(false);
  }

  void WhenWritable() {
    if (tlsWantsWritable_) {
      // The session had something of its own to send (the handshake).
      tlsWantsWritable_ = false;
      if (outgoing_.empty()) StopWriteNotifier();
      Pump();
      if (closed_ || outgoing_.empty()) return;
    }
    const size_t before = unsentBytes_;
    Flush();
    if (closed_) return;
    if (closing_) {
      if (outgoing_.empty()) HalfClose();
      return;
    }
    if (unsentBytes_ < before) {
      RestartIdleTimer();
      Pump();  // a reply drained: requests held back may go on
    }
  }

  // Ends the sending side once the last reply is out, then reads and
  // drops what the client still sends until it closes, for LingerMs and
  // MaxLingerBytes at most. Closing at once would reset the connection
  // while unread request bytes sit in the buffers (the rest of an
  // oversized request, typically), and the client would lose the reply.
  void HalfClose() {
    if (halfClosed_ || closed_) return;
    halfClosed_ = true;
    deadline_.stop();
    if (limits_.LingerMs <= 0) {
      Abort();
      return;
    }
    if (tls_) tls_->Shutdown();
    ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_WR);
    idle_.start(limits_.LingerMs);
    Discard();
  }

  // The idle time counts from now. The timer is not started anew for
  // every reply (that costs more than the reply, with many connections):
  // when it fires early, it is set for the rest.
  void RestartIdleTimer() {
    if (limits_.IdleTimeoutMs <= 0 || halfClosed_ || closed_) return;
    idleSince_ = TClock::now();
    if (!idle_.isActive()) idle_.start(limits_.IdleTimeoutMs);
  }

  void IdleTimeout() {
    if (!halfClosed_) {
      using std::chrono::milliseconds;
      const auto left = idleSince_ + milliseconds(limits_.IdleTimeoutMs) - TClock::now();
      if (left > milliseconds(0)) {
        idle_.start(std::chrono::ceil<milliseconds>(left));
        return;
      }
    }
    Abort();  // idle too long, or the linger is over
  }

  void MarkClosed() {
    if (closed_) return;
    closed_ = true;
    StopWriteNotifier();
    outgoing_.clear();
    unsentBytes_ = 0;
    idle_.stop();
    deadline_.stop();
    server_.ScheduleRemoval();
  }

  THttpServer& server_;
  const THttpLimits& limits_;
  std::unique_ptr<QTcpSocket> socket_;
  std::unique_ptr<TTlsSession> tls_;  // null for plain HTTP
  THttpRequestParser parser_;
  QTimer idle_;      // between requests, while replies drain, and the linger
  QTimer deadline_;  // the request being read
  std::unique_ptr<QObject> context_;  // receiver of every signal connection
  // Replies not yet (completely) sent, oldest first; frontSent_ bytes of
  // the first one are out.
  struct TOutgoing {
    std::string head, body;
  };
  std::deque<TOutgoing> outgoing_;
  size_t frontSent_ = 0;
  size_t unsentBytes_ = 0;
  QSocketNotifier* writable_ = nullptr;  // owned by context_
  std::string input_;
  size_t inputPos_ = 0;
  std::string peerAddress_;
  bool peerIsLoopback_ = false;
  TClock::time_point lastActivity_;  // bytes last read or written
  TClock::time_point idleSince_;     // the idle time counts from here
  size_t discarded_ = 0;             // bytes dropped while closing
  bool requestInProgress_ = false;   // bytes of a request that is not complete yet
  bool pumping_ = false;
  bool tlsWantsWritable_ = false;  // the TLS session waits for the socket to take more
  bool tlsRecordBegun_ = false;    // part of a TLS record is in, the rest not yet
  bool closing_ = false;  // the last reply is on its way; read nothing more
  bool halfClosed_ = false;
  bool closed_ = false;
};

// ---------------------------------------------------------------- THttpServer

THttpServer::THttpServer() : qt_(std::make_unique<TQt>()) {
  QObject::connect(&qt_->listener, &QTcpServer::newConnection, &qt_->context, [this] { Accept(); });
}

THttpServer::~THttpServer() { Close(); }

void THttpServer::Listen() {
  if (Port < 0 || Port > 65535)
    throw ESocketError("Invalid port " + std::to_string(Port));
  qt_->listener.setMaxPendingConnections(5);
  qt_->listener.setListenBacklogSize(kListenBacklog);
  QHostAddress address(QHostAddress::AnyIPv4);
  if (!Address.empty() && !address.setAddress(QString::fromStdString(Address)))
    throw ESocketError("Invalid address to listen on: " + Address);
  if (!qt_->listener.listen(address, static_cast<quint16>(Port))) {
    std::string reason = qt_->listener.errorString().toStdString();
    throw ESocketError("Cannot listen on " + (Address.empty() ? std::string() : Address + " ") +
                       "port " + std::to_string(Port) + ": " + reason);
  }
}

void THttpServer::Close() {
  qt_->listener.close();
  connections_.clear();
  removalScheduled_ = false;
}

bool THttpServer::Listening() const { return qt_->listener.isListening(); }

int THttpServer::LocalPort() const {
  return qt_->listener.isListening() ? qt_->listener.serverPort() : 0;
}

size_t THttpServer::ConnectionCount() const {
  return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(),
                                           [](const auto& c) { return !c->Closed(); }));
}

void THttpServer::Accept() {
  while (QTcpSocket* next = qt_->listener.nextPendingConnection()) {
    next->setParent(nullptr);  // owned by its connection, not by the listener
    std::unique_ptr<QTcpSocket> socket(next);
    const QHostAddress peer = PlainAddress(socket->peerAddress());
    const std::string address = peer.toString().toStdString();
    const bool limited =
        std::find(Limits.UnlimitedPeers.begin(), Limits.UnlimitedPeers.end(), address) ==
        Limits.UnlimitedPeers.end();
    if ((limited && ConnectionsFrom(address) >= Limits.MaxConnectionsPerPeer) ||
        (ConnectionCount() >= Limits.MaxConnections && !CloseLongestIdle())) {
      socket->abort();
      continue;
    }
    try {
      connections_.push_back(std::make_unique<TConnection>(*this, std::move(socket), peer));
    } catch (const ETlsError& e) {
      LogError(e.what());  // no memory for a session: the client is closed
      continue;
    }
    connections_.back()->Pump();  // bytes may have arrived with the connection
  }
}

bool THttpServer::CloseLongestIdle() {
  std::vector<TConnection*> idle;
  for (const auto& c : connections_)
    if (c->Idle()) idle.push_back(c.get());
  std::sort(idle.begin(), idle.end(),
            [](const TConnection* a, const TConnection* b) { return a->LastActivity() < b->LastActivity(); });
  for (TConnection* c : idle) {
    if (c->HasUnreadBytes()) continue;  // a request is just arriving
    c->Abort();
    return true;
  }
  return false;
}

size_t THttpServer::ConnectionsFrom(const std::string& peerAddress) const {
  return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(), [&](const auto& c) {
    return !c->Closed() && c->PeerAddress() == peerAddress;
  }));
}

std::string THttpServer::TakeBuffer() {
  if (spareBuffers_.empty()) return {};
  std::string buffer = std::move(spareBuffers_.back());
  spareBuffers_.pop_back();
  return buffer;
}

void THttpServer::ReturnBuffer(std::string&& buffer) {
  if (buffer.capacity() > kMaxSpareCapacity) return;
  buffer.clear();
  if (spareBuffers_.size() < kSpareBuffers) {
    spareBuffers_.push_back(std::move(buffer));
    return;
  }
  // Keep the largest buffers: those are the ones worth reusing.
  auto smallest = std::min_element(spareBuffers_.begin(), spareBuffers_.end(),
                                   [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
  if (smallest->capacity() < buffer.capacity()) *smallest = std::move(buffer);
}

void THttpServer::ScheduleRemoval() {
  // Connections are destroyed from the event loop, never inside one of
  // their own signal handlers.
  if (removalScheduled_) return;
  removalScheduled_ = true;
  QTimer::singleShot(0, &qt_->context, [this] { RemoveClosed(); });
}

void THttpServer::RemoveClosed() {
  removalScheduled_ = false;
  std::erase_if(connections_, [](const auto& c) { return c->Closed(); });
}

void THttpServer::Dispatch(THttpClient& client) {
  const std::string& method = client.Request().Method;
  try {
    if (method == "GET")
      DispatchGet(client);
    else if (method == "HEAD")
      ServeStaticFile(client, true);
    else if (method == "POST")
      client.SendStatus(404);
    else
      client.SendStatus(405);
  } catch (const EBadRequest&) {
    client.SendStatus(400, method == "HEAD");
  } catch (...) {
    // The handler must not take the server down with it.
    client.SendStatus(500, method == "HEAD");
  }
}

void THttpServer::DispatchGet(THttpClient& client) {
  THttpReplyMode mode =
      PathLeavesRoot(client.Request().Path) ? THttpReplyMode::Forbidden : THttpReplyMode::ServeFile;
  if (OnGet) OnGet(client, mode);
  switch (mode) {
    case THttpReplyMode::ServeFile: ServeStaticFile(client, false); break;
    case THttpReplyMode::Forbidden: client.SendStatus(403); break;
    case THttpReplyMode::NotFound: client.SendStatus(404); break;
    case THttpReplyMode::Unauthorized: client.SendStatus(401); break;
    case THttpReplyMode::TooManyRequests: client.SendStatus(429); break;
    case THttpReplyMode::Answered:
      if (!client.Answered()) client.SendStatus(500);
      break;
  }
}

// Lexically: does ".." climb above the root? Symbolic links are checked
// when the file is served, and so is a malformed escape (answered 400).
bool THttpServer::PathLeavesRoot(const std::string& rawPath) const {
  std::string path;
  try {
    path = DecodeUrlPath(rawPath);
  } catch (const EBadRequest&) {
    return false;
  }
  return !PathSteps(path, TParentSteps::RefuseAboveRoot);
}

void THttpServer::ServeStaticFile(THttpClient& client, bool headOnly) {
  std::string path = DecodeUrlPath(client.Request().Path);
  if (PathLeavesRoot(client.Request().Path)) return client.SendStatus(403, headOnly);
  if (DocDir.empty()) return client.SendStatus(404, headOnly);
  std::error_code ec;
  fs::path root = fs::canonical(fs::path(DocDir), ec);
  if (ec) return client.SendStatus(404, headOnly);
  fs::path file = root / fs::path(path).relative_path();
  if (fs::is_directory(file, ec)) file /= DefaultDoc;
  fs::path real = fs::canonical(file, ec);
  if (ec || !fs::is_regular_file(real, ec)) return client.SendStatus(404, headOnly);
  // The real path, with every symbolic link resolved, must stay below the root.
  auto [rootEnd, realIt] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (rootEnd != root.end()) return client.SendStatus(403, headOnly);
  uintmax_t size = fs::file_size(real, ec);
  if (ec || size > MaxStaticFileBytes) return client.SendStatus(403, headOnly);
  // Read also for HEAD: the validator is made from the content, so a file
  // changed in place (same size, same second) gets a new one.
  std::string body;
  {
    std::ifstream in(real, std::ios::binary);
    body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return client.SendStatus(404, headOnly);
  }
  const std::string etag = ContentETag(body);
  const std::string validators = "ETag: " + etag + "\r\n" + kStaticCacheControl;
  const std::string ifNoneMatch = client.Request().Header("If-None-Match");
  if (!ifNoneMatch.empty() && NoneMatchNames(ifNoneMatch, etag))
    return client.Send("304 Not Modified", validators, "", true);
  std::string headers = "Content-Type: " + ContentTypeForFile(real.filename().string()) +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + validators;
  client.Send("200 OK", headers, body, headOnly);
}

}  // namespace pv
