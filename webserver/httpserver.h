// The embedded HTTP server: a QTcpServer on the main thread's event loop
// that parses requests with http_parser, serves static files from a
// document root and hands every GET request to a handler first.
//
// Requests are handled one at a time: a request is answered completely,
// synchronously, before the next one of any connection is looked at, so
// the handler needs no locks. Everything a client can make the server
// hold is bounded (THttpLimits): request line and headers, body,
// unanswered replies, the number of connections (in all and per client
// address), the time a connection may sit between requests and the time
// one request may take to arrive.
//
// With a TLS context (webserver/tls.h) every connection speaks TLS only:
// the handshake is read like a request (RequestTimeoutMs from its first
// byte), and requests and replies take the same way as over plain TCP,
// decrypted on reading and encrypted on writing.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/errors.h"
#include "webserver/httprequest.h"

namespace pv {

class TTlsContext;

// The listening socket could not be opened (port in use, no permission).
class ESocketError : public Exception {
 public:
  using Exception::Exception;
};

// What the server does with a GET request after the handler has seen it.
enum class THttpReplyMode {
  ServeFile,     // serve the static file the path names (the default)
  Forbidden,     // 403: the path leaves the document root
  Answered,      // the handler wrote the reply itself
  NotFound,      // 404
  Unauthorized,  // 401 asking for Basic credentials in THttpClient::Realm
  TooManyRequests,  // 429 with THttpClient::RetryAfterSeconds: too many failed log-ons
};

// One request as the handler sees it, and the reply it writes. The reply
// is collected here and sent by the server when the handler returns: the
// head (status line and headers) and the body are two buffers that go to
// the socket together, so a large body is never copied to put the head in
// front of it.
//
// Every reply, whoever writes it, carries the headers that protect the
// pages in a browser (added where the head is built):
//   X-Frame-Options: DENY and Content-Security-Policy: frame-ancestors
//     'none': no page of another site may show these pages in a frame
//     and steer the user's clicks into their forms (the pages use no
//     frames of their own);
//   X-Content-Type-Options: nosniff: a file is only what its Content-Type
//     says, never a script guessed from its bytes;
//   Referrer-Policy: same-origin: the page addresses (group, document and
//     task names) are not told to the sites the notes link to;
//   and over HTTPS Strict-Transport-Security: max-age=31536000: the
//     browser asks for HTTPS itself for a year, and the credentials are
//     never sent in clear text to an address typed without "https://".
class THttpClient {
 public:
  // `bodyBuffer` becomes the (emptied) body buffer: a buffer of an earlier
  // reply, whose capacity a large page can reuse.
  explicit THttpClient(THttpRequest request, std::string bodyBuffer = {});

  const THttpRequest& Request() const { return request_; }

  // Writes a complete reply: the status line (the request's version text,
  // a blank, `status`), `headerLines` (each ending in CR LF), the
  // Connection header the keep-alive state needs, an empty line and the
  // body (left out when `headOnly`). Replaces any reply written before.
  void Send(std::string_view status, std::string_view headerLines, std::string_view body,
            bool headOnly = false);
  // A text body: status "200 OK", "Content-Type: ", "Content-Length: ",
  // the caller's header lines, then the body.
  void AnswerString(std::string_view contentType, std::string_view extraHeaderLines,
                    std::string_view body);
  // The body buffer of the reply. A handler may write a body into it and
  // then call AnswerBody, which sends it as it is.
  std::string& Body() { return body_; }
  // Like AnswerString, with the body that Body() holds.
  void AnswerBody(std::string_view contentType, std::string_view extraHeaderLines);
  // The server's own short replies (400, 401, 403, 404, 405, 413, 429, 431,
  // 500, 505): a small HTML body naming the path; 401 asks for Basic
  // credentials for Realm, 405 lists the allowed methods, 429 says when to
  // ask again (RetryAfterSeconds).
  void SendStatus(int status, bool headOnly = false);

  // The connection is closed after this reply, whatever the request asked.
  void ForceClose() { forceClose_ = true; }
  bool CloseAfterReply() const { return forceClose_ || !request_.KeepAlive; }

  // The reply as it goes to the client: head, then body.
  std::string Output() const { return head_ + body_; }
  bool Answered() const { return !head_.empty(); }
  // Hand the reply over for sending; the client is left without one.
  std::string TakeHead() { return std::move(head_); }
  std::string TakeBody() { return std::move(body_); }

  // Realm of a 401 reply; the handler sets it.
  std::string Realm;
  // Seconds in the Retry-After header of a 429 reply; the handler sets it.
  int RetryAfterSeconds = 0;

 private:
  std::string ConnectionHeader() const;
  void SetHead(std::string_view status, std::string_view headerLines);

  THttpRequest request_;
  std::string head_;
  std::string body_;
  bool forceClose_ = false;
};

// Reason phrase of a status code ("Not Found"); "" for unknown codes.
std::string HttpReasonPhrase(int status);
// Content type of a file name by its extension ("image/gif").
std::string ContentTypeForFile(std::string_view fileName);
// Whether an If-None-Match list names `etag` (or is "*"). The comparison
// is the weak one the header calls for: a "W/" prefix does not count.
bool NoneMatchNames(std::string_view header, std::string_view etag);
// Decodes percent escapes of a URL path ("+" stays a plus sign). Raises
// EBadRequest on a malformed escape or an encoded NUL byte.
std::string DecodeUrlPath(std::string_view path);

// The limits of the HTTP layer: what a client can make the server hold
// and for how long. Times of 0 or less mean "no limit".
struct THttpLimits {
  // Between requests (after the connection was accepted or a reply was
  // written), and while a reply waits for a client that reads nothing.
  int IdleTimeoutMs = 30000;
  // From the first byte of a request to its last: a request trickled in
  // more slowly is closed without a reply.
  int RequestTimeoutMs = 5000;
  // Connections at a time. When they are all in use, a new client takes
  // the place of the one that has been idle longest (no request being
  // read, no reply waiting); only when every connection is busy is the
  // new client closed at once.
  size_t MaxConnections = 512;
  // Connections at a time from one address (a browser with many tabs
  // opens a few); further ones are closed at once. Addresses listed in
  // UnlimitedPeers ("127.0.0.1") are not counted.
  size_t MaxConnectionsPerPeer = 64;
  std::vector<std::string> UnlimitedPeers;
  size_t MaxHeaderBytes = THttpRequestParser::kDefaultMaxHeaderBytes;
  size_t MaxBodyBytes = THttpRequestParser::kDefaultMaxBodyBytes;
  // After its last reply a closing connection reads and discards what the
  // client still sends, so that the client gets to read the reply (an
  // error status, typically), for at most this long and this many bytes.
  int LingerMs = 2000;
  size_t MaxLingerBytes = 1u << 20;
};

class THttpServer {
 public:
  using TGetHandler = std::function<void(THttpClient& client, THttpReplyMode& mode)>;

  THttpServer();
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // ---- Settings, read by Listen and by each request ----
  int Port = 0;                      // 0 = a free port chosen by the system
  // The address to listen on, numeric ("127.0.0.1", "::1"); "" = every
  // IPv4 interface (0.0.0.0).
  std::string Address;
  // Set: every connection speaks TLS with this certificate; null: plain HTTP.
  std::shared_ptr<const TTlsContext> Tls;
  std::string DocDir;                // document root of static files; "" = none
  std::string DefaultDoc = "index.htm";  // appended to directory paths
  THttpLimits Limits;
  size_t MaxStaticFileBytes = 64u << 20;

  // Called for every GET request before the static file is served.
  TGetHandler OnGet;

  // Listens on Address (all IPv4 interfaces when empty) and Port. Raises
  // ESocketError.
  void Listen();
  // Closes the listening socket and every client connection. Must not be
  // called from inside OnGet.
  void Close();
  bool Listening() const;
  // The local port of the listening socket, 0 when not listening.
  int LocalPort() const;
  size_t ConnectionCount() const;

  // Answers one request: GET through OnGet and the reply mode, HEAD with
  // the headers of the static file, POST with 404, other methods with 405.
  // Never throws; used by the connections and directly by tests.
  void Dispatch(THttpClient& client);

 private:
  class TConnection;
  friend class TConnection;

  void Accept();
  // Makes room for one more connection by closing the one idle longest;
  // false when every connection is busy.
  bool CloseLongestIdle();
  size_t ConnectionsFrom(const std::string& peerAddress) const;
  void ScheduleRemoval();
  void RemoveClosed();
  void DispatchGet(THttpClient& client);
  void ServeStaticFile(THttpClient& client, bool headOnly);
  bool PathLeavesRoot(const std::string& rawPath) const;
  // Reply buffers, kept for the next replies so that a large page is
  // written into memory that is already there.
  std::string TakeBuffer();
  void ReturnBuffer(std::string&& buffer);

  struct TQt;
  std::unique_ptr<TQt> qt_;
  std::vector<std::unique_ptr<TConnection>> connections_;
  std::vector<std::string> spareBuffers_;
  bool removalScheduled_ = false;
};

}  // namespace pv
