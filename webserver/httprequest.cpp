#include "webserver/httprequest.h"

#include <http_parser.h>

#include <cstring>
#include <optional>

#include "foundation/text.h"

namespace pv {

std::string THttpRequest::Header(std::string_view name) const {
  for (const auto& [field, value] : Headers)
    if (SameText(field, name)) return value;
  return {};
}

std::string THttpRequest::HeaderList(std::string_view name) const {
  std::string list;
  for (const auto& [field, value] : Headers) {
    if (!SameText(field, name)) continue;
    if (!list.empty()) list += ',';
    list += value;
  }
  return list;
}

namespace {

struct TAuthority {
  std::string host;  // lower case; an IPv6 address keeps its brackets
  int port = 0;
  bool operator==(const TAuthority&) const = default;
};

// "host", "host:port", "[v6]" or "[v6]:port"; none when malformed.
std::optional<TAuthority> ParseAuthority(std::string_view text, int defaultPort) {
  if (const size_t at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
  std::string_view host = text, port;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(0, close + 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  TAuthority authority{LowerCase(host), defaultPort};
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    authority.port = std::stoi(std::string(port));
    if (authority.port < 1 || authority.port > 65535) return std::nullopt;
  }
  return authority;
}

// The host and port of an http or https URL ("http://host:port/path").
std::optional<TAuthority> UrlAuthority(std::string_view url) {
  url = TrimView(url);
  int defaultPort = 0;
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string scheme = LowerCase(url.substr(0, sep));
  if (scheme == "http")
    defaultPort = 80;
  else if (scheme == "https")
    defaultPort = 443;
  else
    return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  return ParseAuthority(rest.substr(0, rest.find_first_of("/?#")), defaultPort);
}

}  // namespace

bool THttpRequest::FromOtherSite() const {
  const std::optional<TAuthority> host = ParseAuthority(TrimView(Header("Host")), Secure ? 443 : 80);
  for (const auto& [field, value] : Headers) {
    if (SameText(field, "Sec-Fetch-Site")) {
      const std::string site = Trim(value);
      if (SameText(site, "cross-site") || SameText(site, "same-site")) return true;
    } else if (SameText(field, "Origin") || SameText(field, "Referer")) {
      const std::optional<TAuthority> from = UrlAuthority(value);
      if (!from || !host || *from != *host) return true;
    }
  }
  return false;
}

struct THttpRequestParser::TImpl {
  http_parser parser;
  http_parser_settings settings;
  THttpRequest request;
  std::string url;
  bool lastWasValue = false;  // http_parser hands over fields and values in pieces
  // The head of the request being read: its bytes so far, and whether
  // its end was seen (when http_parser stops there for the count).
  size_t headBytes = 0;
  bool inHead = true;
  bool headEnded = false;
  size_t bodyBytes = 0;
  int limitStatus = 0;        // set when a callback stopped the parser on a limit
};

// The http_parser callbacks; `parser->data` is the THttpRequestParser.
struct THttpRequestParser::TCallbacks {
  static THttpRequestParser& Owner(http_parser* p) {
    return *static_cast<THttpRequestParser*>(p->data);
  }

  static int OnMessageBegin(http_parser* p) {
    TImpl& impl = *Owner(p).impl_;
    impl.request = THttpRequest();
    impl.url.clear();
    impl.lastWasValue = false;
    impl.bodyBytes = 0;
    return 0;
  }

  static int OnUrl(http_parser* p, const char* at, size_t n) {
    THttpRequestParser& self = Owner(p);
    self.impl_->url.append(at, n);
    return 0;
  }

  static int OnHeaderField(http_parser* p, const char* at, size_t n) {
    THttpRequestParser& self = Owner(p);
    TImpl& impl = *self.impl_;
    if (impl.lastWasValue || impl.request.Headers.empty()) {
      impl.request.Headers.emplace_back();
      impl.lastWasValue = false;
    }
    impl.request.Headers.back().first.append(at, n);
    return 0;
  }

  static int OnHeaderValue(http_parser* p, const char* at, size_t n) {
    THttpRequestParser& self = Owner(p);
    TImpl& impl = *self.impl_;
    if (impl.request.Headers.empty()) impl.request.Headers.emplace_back();
    impl.request.Headers.back().second.append(at, n);
    impl.lastWasValue = true;
    return 0;
  }

  static int OnHeadersComplete(http_parser* p) {
    THttpRequestParser& self = Owner(p);
    if (p->http_major != 1 && !(p->http_major == 0 && p->http_minor == 9)) {
      self.impl_->limitStatus = 505;
      return -1;  // any error other than 1 ("skip body") stops the parser
    }
    // Stop here so that Feed can count the head exactly: http_parser
    // returns before the final LF, which it reads again when resumed.
    self.impl_->headEnded = true;
    http_parser_pause(p, 1);
    return 0;
  }

  static int OnBody(http_parser* p, const char*, size_t n) {
    THttpRequestParser& self = Owner(p);
    TImpl& impl = *self.impl_;
    impl.bodyBytes += n;
    if (impl.bodyBytes > self.maxBodyBytes_) {
      impl.limitStatus = 413;
      return 1;
    }
    return 0;  // the server needs no request bodies: they are counted, not kept
  }

  static int OnMessageComplete(http_parser* p) {
    Owner(p).FinishRequest();
    // Stop after each request: it is answered completely before the next
    // one (a pipelined request in the same bytes) is looked at.
    http_parser_pause(p, 1);
    return 0;
  }
};

THttpRequestParser::THttpRequestParser(size_t maxHeaderBytes, size_t maxBodyBytes)
    : impl_(std::make_unique<TImpl>()),
      maxHeaderBytes_(maxHeaderBytes),
      maxBodyBytes_(maxBodyBytes) {
  http_parser_init(&impl_->parser, HTTP_REQUEST);
  impl_->parser.data = this;
  http_parser_settings& s = impl_->settings;
  std::memset(&s, 0, sizeof s);
  s.on_message_begin = &TCallbacks::OnMessageBegin;
  s.on_url = &TCallbacks::OnUrl;
  s.on_header_field = &TCallbacks::OnHeaderField;
  s.on_header_value = &TCallbacks::OnHeaderValue;
  s.on_headers_complete = &TCallbacks::OnHeadersComplete;
  s.on_body = &TCallbacks::OnBody;
  s.on_message_complete = &TCallbacks::OnMessageComplete;
}

THttpRequestParser::~THttpRequestParser() = default;

void THttpRequestParser::Fail(int status) {
  state_ = TState::Failed;
  errorStatus_ = status;
}

// Splits the request target into path and query. Browsers send the
// origin form ("/path?query"); the absolute form ("http://host/path") is
// accepted as HTTP/1.1 requires.
static bool SplitTarget(const std::string& url, bool isConnect, std::string& path,
                        std::string& query) {
  if (!url.empty() && url[0] == '/') {
    size_t q = url.find('?');
    path = url.substr(0, q);
    query = q == std::string::npos ? std::string() : url.substr(q + 1);
    // A fragment never belongs to the request; browsers do not send it.
    size_t hash = query.find('#');
    if (hash != std::string::npos) query.resize(hash);
    hash = path.find('#');
    if (hash != std::string::npos) path.resize(hash);
    return true;
  }
  http_parser_url parts;
  http_parser_url_init(&parts);
  if (http_parser_parse_url(url.data(), url.size(), isConnect ? 1 : 0, &parts) != 0) return false;
  auto field = [&](int f) {
    if (!(parts.field_set & (1u << f))) return std::string();
    return url.substr(parts.field_data[f].off, parts.field_data[f].len);
  };
  path = field(UF_PATH);
  if (path.empty()) path = "/";
  query = field(UF_QUERY);
  return true;
}

void THttpRequestParser::FinishRequest() {
  TImpl& impl = *impl_;
  THttpRequest& r = impl.request;
  const http_parser& p = impl.parser;
  r.Method = http_method_str(static_cast<http_method>(p.method));
  // A request line without version (HTTP/0.9) is answered as HTTP/1.0.
  if (p.http_major == 1 && p.http_minor <= 1)
    r.Version = "HTTP/1." + std::to_string(p.http_minor);
  else if (p.http_major == 1)
    r.Version = "HTTP/1.1";
  else
    r.Version = "HTTP/1.0";
  r.KeepAlive = http_should_keep_alive(&p) != 0 && !p.upgrade;
  // Optional white space around a header value is not part of it.
  for (auto& header : r.Headers) {
    std::string& v = header.second;
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  }
  if (!SplitTarget(impl.url, p.method == HTTP_CONNECT, r.Path, r.Query)) {
    Fail(400);
    return;
  }
  state_ = TState::Ready;
}

size_t THttpRequestParser::Feed(const char* data, size_t size) {
  if (state_ != TState::NeedMore || size == 0) return 0;
  TImpl& impl = *impl_;
  size_t total = 0;
  for (;;) {
    const size_t used = http_parser_execute(&impl.parser, &impl.settings, data + total, size - total);
    http_errno err = HTTP_PARSER_ERRNO(&impl.parser);
    if (err == HPE_PAUSED) http_parser_pause(&impl.parser, 0);
    if (err == HPE_PAUSED && impl.headEnded) {
      // Paused at the end of the head, before its final LF.
      impl.headEnded = false;
      impl.inHead = false;
      impl.headBytes += used + 1;
      total += used;
      if (impl.headBytes > maxHeaderBytes_) {
        Fail(431);
        return total;
      }
      continue;  // on to the body and the end of the message
    }
    if (impl.inHead) impl.headBytes += used;
    total += used;
    if (err == HPE_PAUSED) return total;  // state is Ready, or Failed on a bad target
    if (err != HPE_OK) {
      if (impl.limitStatus != 0)
        Fail(impl.limitStatus);
      else if (err == HPE_HEADER_OVERFLOW)
        Fail(431);
      else
        Fail(400);
      return total;
    }
    // Everything read and the head still incomplete: it must not grow
    // beyond the limit while the client keeps sending.
    if (impl.inHead && impl.headBytes > maxHeaderBytes_) {
      Fail(431);
      return total;
    }
    // An upgrade request stops the parser after the headers, without the
    // message-complete callback in some cases; it is answered like any other.
    if (impl.parser.upgrade && state_ == TState::NeedMore) FinishRequest();
    return total;
  }
}

THttpRequest THttpRequestParser::TakeRequest() {
  state_ = TState::NeedMore;
  impl_->headBytes = 0;  // the next request's head begins
  impl_->inHead = true;
  return std::move(impl_->request);
}

}  // namespace pv
