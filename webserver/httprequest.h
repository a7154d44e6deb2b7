// The request side of the embedded HTTP server: one parsed request and the
// incremental parser that turns the bytes of a connection into requests.
//
// The parser is independent of sockets so that it can be fed arbitrary
// bytes in tests; it wraps http_parser and adds the limits the server
// needs to stay small: the request line and headers of one request, and
// its body, are bounded, and anything beyond is answered with an error
// status instead of being buffered.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/errors.h"

namespace pv {

// A request the server cannot make sense of (a malformed percent escape,
// for instance); answered with "400 Bad Request".
class EBadRequest : public Exception {
 public:
  using Exception::Exception;
};

struct THttpRequest {
  std::string Method;              // "GET", "HEAD", "POST", ...
  std::string Version = "HTTP/1.0";  // the version text replies repeat
  std::string Path;                // raw path, without the query string
  std::string Query;               // raw text after the first "?"
  std::vector<std::pair<std::string, std::string>> Headers;  // in order
  bool KeepAlive = false;          // the connection stays open after the reply
  std::string PeerAddress;         // textual address of the client ("127.0.0.1")
  bool PeerIsLoopback = false;
  bool Secure = false;             // it came over TLS (HTTPS)

  // Value of the first header of that name (case-insensitive), "" if none.
  std::string Header(std::string_view name) const;
  // The values of every header of that name joined with commas, as a list
  // header that comes more than once reads ("" if none).
  std::string HeaderList(std::string_view name) const;

  // Whether the browser says that a page of another site made this
  // request: a "Sec-Fetch-Site" of "cross-site" or "same-site", or an
  // "Origin" or "Referer" whose host or port differs from the "Host"
  // header's. Hosts compare without regard to case; a missing port is the
  // scheme's (80 for http, 443 for https, and in "Host" 443 for a request
  // that came over TLS, else 80). "Origin: null",
  // a value that is no http or https URL, and an Origin or Referer without
  // a Host header to compare with count as another site. Every header of
  // these names is looked at. A request with none of them (a typed
  // address, an older client) is not from another site.
  bool FromOtherSite() const;
};

class THttpRequestParser {
 public:
  enum class TState { NeedMore, Ready, Failed };

  // Limits of one request. The head is every byte from the request line
  // through the empty line that ends the headers, all CR LF included (and
  // any empty lines before the request line); a head of exactly
  // maxHeaderBytes is accepted, one byte more is answered with 431. The
  // body limit counts the body's bytes after any chunked framing.
  static constexpr size_t kDefaultMaxHeaderBytes = 64 * 1024;
  static constexpr size_t kDefaultMaxBodyBytes = 64 * 1024;

  explicit THttpRequestParser(size_t maxHeaderBytes = kDefaultMaxHeaderBytes,
                              size_t maxBodyBytes = kDefaultMaxBodyBytes);
  ~THttpRequestParser();
  THttpRequestParser(const THttpRequestParser&) = delete;
  THttpRequestParser& operator=(const THttpRequestParser&) = delete;

  // Consumes bytes until one request is complete (state Ready), the bytes
  // run out (NeedMore) or the input is unacceptable (Failed). Returns how
  // many bytes were consumed; the rest belongs to later requests. Must not
  // be called in state Ready (take the request first) or Failed.
  size_t Feed(const char* data, size_t size);
  TState State() const { return state_; }
  // The completed request; the parser then waits for the next one.
  THttpRequest TakeRequest();
  // In state Failed: the status to answer with (400, 413, 431 or 505).
  int ErrorStatus() const { return errorStatus_; }

 private:
  struct TCallbacks;
  friend struct TCallbacks;

  void Fail(int status);
  void FinishRequest();

  struct TImpl;
  std::unique_ptr<TImpl> impl_;
  size_t maxHeaderBytes_;
  size_t maxBodyBytes_;
  TState state_ = TState::NeedMore;
  int errorStatus_ = 0;
};

}  // namespace pv
