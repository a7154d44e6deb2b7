#include "webserver/webserver.h"

#include <QByteArray>
#include <QHostAddress>

#include <algorithm>
#include <optional>

#include "foundation/escape.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "webserver/gzip.h"

namespace pv {

namespace {

// A task number: decimal digits only, within 32 bits.
bool IsTaskNumber(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  int32_t value = 0;
  return TryStrToInt(text, value);
}

// The caching headers of a generated page (with a 304 too): a browser
// may keep it but asks again before showing it (older ones go by the
// Pragma), and its compressed and plain forms are told apart.
constexpr std::string_view kPageCacheHeaders =
    "Cache-Control: no-cache\r\nPragma: no-cache\r\nVary: Accept-Encoding\r\n";

// The body of every redirect; its length (107) is part of the reply.
constexpr std::string_view kRedirectBody =
    "<HTML><HEAD><TITLE>302 Moved Temporarily</TITLE></HEAD>"
    "<BODY><H1>302 Moved Temporarily</H1></BODY></HTML>\r\n";

// Sets the peer of the request being handled and clears it afterwards.
class TPeerScope {
 public:
  TPeerScope(std::string& address, bool& loopback, const THttpRequest& request)
      : address_(address), loopback_(loopback) {
    address_ = request.PeerAddress;
    loopback_ = request.PeerIsLoopback;
  }
  ~TPeerScope() {
    address_.clear();
    loopback_ = false;
  }

 private:
  std::string& address_;
  bool& loopback_;
};

// A user name as the operator log shows it: quoted, control characters
// (a line break would start a line of its own) replaced, and cut short,
// since a client may send any bytes of any length.
std::string LogName(std::string_view user) {
  constexpr size_t kMaxShown = 64;  // longer than any real user name
  std::string out = "\"";
  for (char c : user.substr(0, kMaxShown)) {
    const unsigned char u = static_cast<unsigned char>(c);
    out += u < 0x20 || u == 0x7F ? '?' : c;
  }
  if (user.size() > kMaxShown) out += "...";
  return out + "\"";
}

}  // namespace

TWebServer::TWebServer(TPageGenerator& generator)
    : generator_(generator), logonLimiter_(std::make_unique<TLogonLimiter>()) {}

TWebServer::~TWebServer() {
  destroying_ = true;
  SetActive(false);
}

void TWebServer::SetActive(bool active) {
  if (active == active_) return;
  if (active) {
    Start();
    active_ = true;
    // Only now: an error of the handler must not take down a listener
    // that works. It reaches the caller; the server stays active.
    if (OnServerStarted) OnServerStarted(*this);
    return;
  }
  Stop();
  if (OnStopped && !destroying_) OnStopped(*this);
  active_ = false;
}

void TWebServer::Start() {
  // The certificate first: a server meant for HTTPS never listens without it.
  std::shared_ptr<const TTlsContext> tls;
  if (UsesTls()) tls = std::make_shared<const TTlsContext>(CertificateFile, KeyFile);
  listener_ = std::make_unique<THttpServer>();
  THttpServer& l = *listener_;
  l.Port = ActualPort();
  l.Address = Address;
  l.Tls = std::move(tls);
  l.DefaultDoc = DefaultDoc;
  l.DocDir = DocDir;
  l.Limits = Limits;
  l.OnGet = [this](THttpClient& client, THttpReplyMode& mode) { HandleRequest(client, mode); };
  try {
    try {
      l.Listen();
    } catch (const ESocketError&) {
      if (!AllowAnyPort || l.Port == 0) throw;
      l.Port = 0;
      l.Listen();
    }
  } catch (...) {
    listener_.reset();
    throw;
  }
}

void TWebServer::Stop() {
  if (!listener_) return;
  listener_->Close();
  listener_.reset();
}

bool TWebServer::PlainHttpOnNetwork() const {
  if (UsesTls()) return false;
  if (Address.empty()) return true;  // every interface
  const QHostAddress address(QString::fromStdString(Address));
  return !address.isLoopback();
}

int TWebServer::ActualPort() const {
  if (listener_ && listener_->Listening()) return listener_->LocalPort();
  return Port;
}

std::vector<std::string> TWebServer::SplitPath(std::string_view path) {
  // Every "/" is a line break; blanks and breaks at both ends go, the
  // lines in between (even empty ones) are the segments.
  std::string text = LowerCase(path);
  for (char& c : text)
    if (c == '/') c = '\n';
  text = Trim(text);
  std::vector<std::string> segments;
  if (text.empty()) return segments;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      segments.push_back(std::move(line));
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  segments.push_back(std::move(line));
  return segments;
}

std::string TWebServer::JoinPath(const std::vector<std::string>& segments) {
  std::string text;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) text += ',';
    text += segments[i];
  }
  return text;
}

bool TWebServer::IsUpdateAction(const std::vector<std::string>& segments) {
  for (const std::string& segment : segments) {
    std::string decoded;
    if (segment == "update.exe" || (DecodeUrl(segment, decoded) == TUrlDecodeResult::Ok &&
                                    SameText(Trim(decoded), "update.exe")))
      return true;
  }
  return false;
}

bool TWebServer::NeedsDefaultDoc(const std::vector<std::string>& segments) const {
  return NeedsDefaultDoc(segments, segments.empty() || !OnCheckDocument || OnCheckDocument(UrlDecode(segments[0])));
}

bool TWebServer::NeedsDefaultDoc(const std::vector<std::string>& segments, bool knownDocument) const {
  if (segments.empty()) return true;
  if (!knownDocument) return false;
  if (segments.size() < 2 || !SameText(segments[1], "todo")) return false;
  if (segments.size() == 2) return true;
  return segments.size() == 3 && IsTaskNumber(segments[2]);
}

std::string TWebServer::DocumentSegment(const std::string& segment, bool& known) const {
  const std::string name = UrlDecode(segment);
  known = !OnCheckDocument || OnCheckDocument(name);
  if (known || !IsValidUtf8(name)) return segment;
  if (std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return segment;
  // A character code page 1250 lacks names no document.
  const std::string cp1250 = Utf8ToCp1250(name, '\0');
  if (cp1250.find('\0') != std::string::npos || !OnCheckDocument(cp1250)) return segment;
  known = true;
  // Lower case as the other segments (escapes only change the case of
  // their digits).
  return LowerCase(pv::UrlEncode(cp1250));
}

std::string TWebServer::UrlDecode(std::string_view text) {
  std::string out;
  if (DecodeUrl(text, out) != TUrlDecodeResult::Ok)
    throw EBadRequest("Malformed percent escape in \"" + std::string(text) + "\"");
  return out;
}

TQueryParams TWebServer::ParseQuery(std::string_view query) {
  TQueryParams params;
  for (std::string_view raw : SplitList(query, '&')) {
    if (raw.empty()) continue;
    // Decoded first: an escaped "=" ("%3D") splits the item as well.
    const std::string item = UrlDecode(raw);
    const TNameValue pair = SplitNameValue(item);
    params.emplace_back(std::string(pair.Name), std::string(pair.Value));
  }
  return params;
}

void TWebServer::ParseBasicAuth(std::string_view header, std::string& user,
                                std::string& password) {
  user.clear();
  password.clear();
  if (header.size() < 6 || !SameText(header.substr(0, 6), "Basic ")) return;
  std::string encoded = Trim(header.substr(6));
  auto decoded = QByteArray::fromBase64Encoding(
      QByteArray(encoded.data(), static_cast<qsizetype>(encoded.size())),
      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return;
  std::string text(decoded.decoded.constData(), static_cast<size_t>(decoded.decoded.size()));
  // Browsers send credentials in UTF-8 (the challenge asks for it); the
  // system's user names and passwords are code page 1250. Bytes that are
  // not UTF-8 are taken as code page 1250 already.
  if (IsValidUtf8(text)) text = Utf8ToCp1250(text);
  size_t colon = text.find(':');
  if (colon == std::string::npos) return;
  user = text.substr(0, colon);
  password = text.substr(colon + 1);
}

void TWebServer::SendRedirect(THttpClient& client, const std::string& url) {
  // The URL comes from the generator; a line break in it must not be able
  // to start a header of its own.
  std::string location;
  for (char c : url)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) location += c;
  std::string headers = "Content-Type: text/html\r\nLocation: " + location +
                        "\r\nContent-Length: " + std::to_string(kRedirectBody.size()) + "\r\n";
  client.Send("302 Moved Temporarily", headers, kRedirectBody);
}

void TWebServer::HandleRequest(THttpClient& client, THttpReplyMode& mode) {
  const THttpRequest& request = client.Request();
  std::vector<std::string> segments = SplitPath(request.Path);
  if (!UrlPrefix.empty()) {
    if (segments.empty() || !SameText(segments[0], UrlPrefix)) return;  // a static file
    segments.erase(segments.begin());
  }
  // The update action changes documents: a page of another site must not
  // be able to make the browser run it (a form or a link on that page).
  if (IsUpdateAction(segments) && request.FromOtherSite()) {
    LogError("Refused " + request.Path + " from another site (Origin: " + request.Header("Origin") +
             ", Referer: " + request.Header("Referer") + ")");
    mode = THttpReplyMode::Forbidden;
    return;
  }
  // The generator decodes the first segment as the document name; a
  // malformed escape there is the client's error, not a missing page.
  bool knownDocument = true;
  if (!segments.empty()) segments[0] = DocumentSegment(segments[0], knownDocument);
  if (NeedsDefaultDoc(segments, knownDocument)) segments.push_back(DefaultDoc);
  std::string pathText = JoinPath(segments);
  TPageRequest page{std::move(segments), std::move(pathText), ParseQuery(request.Query), {}, {}, {}};
  const std::string& user = page.User;
  const std::string& password = page.Password;
  ParseBasicAuth(request.Header("Authorization"), page.User, page.Password);
  // A request without credentials is no log-on attempt (the browser asks
  // for them after the 401); one with them from a guarded client is
  // refused unchecked while its address or name is blocked.
  const bool guarded = (!user.empty() || !password.empty()) &&
                       (LogonLimitLoopback || !request.PeerIsLoopback);
  if (guarded) {
    const TLogonDecision decision = logonLimiter_->Check(request.PeerAddress, user, password);
    if (!decision.Allowed()) {
      client.RetryAfterSeconds = decision.RetryAfterSeconds;
      mode = THttpReplyMode::TooManyRequests;
      return;
    }
  }

  TPeerScope peer(peerAddress_, peerIsLoopback_, request);
  // The program's own browser control identifies itself as "Todo".
  if (request.Header("User-Agent") == "Todo")
    page.Flags = TPageFlags{pfFontSize, pfEmbedded};
  else
    page.Flags = TPageFlags{pfFontSize, pfFullNavigation};
  if (OnBeforeRequest) OnBeforeRequest(*this, page.Flags);
  if (generator_.FontSize() == 0) page.Flags.Exclude(pfFontSize);

  bool generated = false;
  try {
    GeneratePage(client, mode, page);
    generated = true;
  } catch (const EBadPassword&) {
    // The browser asks for credentials for this document and repeats the request.
    mode = THttpReplyMode::Unauthorized;
    client.Realm = page.Segments.empty() ? std::string() : page.Segments[0];
    if (guarded) LogFailedLogon(request.PeerAddress, user, password);
  } catch (const ERedirect& redirect) {
    SendRedirect(client, redirect.what());
    mode = THttpReplyMode::Answered;
  } catch (const std::exception& e) {
    // Errors of page generation never reach the client as text; the
    // operator log tells what went wrong. (A missing document or task is
    // no error: the generator redirects or shows an empty page.)
    LogError("Page " + request.Path + " failed: " + e.what());
    mode = THttpReplyMode::NotFound;
  }
  // A page was made with these credentials. (A redirect is not counted:
  // a name that is no document redirects before any password is looked at.)
  if (generated && guarded && logonLimiter_->Succeeded(request.PeerAddress, user, password))
    LogError("Log-on from " + request.PeerAddress + " as " + LogName(user) + " after failed log-ons");
}

void TWebServer::LogFailedLogon(const std::string& peer, const std::string& user,
                                const std::string& password) {
  const TLogonDecision next = logonLimiter_->Failed(peer, user, password);
  std::string line = "Failed log-on from " + peer + " as " + LogName(user);
  if (next.Block == TLogonBlock::Peer)
    line += "; log-ons from " + peer + " refused for " + std::to_string(next.RetryAfterSeconds) + " s";
  else if (next.Block == TLogonBlock::Name)
    line += "; log-ons as " + LogName(user) + " refused for " +
            std::to_string(next.RetryAfterSeconds) +
            " s, except from addresses where it logged on within a day";
  LogError(line);
}

void TWebServer::GeneratePage(THttpClient& client, THttpReplyMode& mode, const TPageRequest& page) {
  if (OnRequest)
    OnRequest(TRequestPhase::BeforePage, client.Request().Header("Host"), page.User, page.Password);
  try {
    // The page is written straight into the reply's body buffer.
    TKeptParts kept;
    const TPageReply reply = generator_.Generate(page, client.Body(), kept);
    if (reply.ContentType.empty())
      AnswerPage(client, kept, !IsUpdateAction(page.Segments));
    else
      AnswerTypedPage(client, reply);
    mode = THttpReplyMode::Answered;
  } catch (...) {
    EndPage();
    throw;
  }
  EndPage();
}

void TWebServer::AnswerPage(THttpClient& client, const TKeptParts& kept, bool tagged) {
  const std::string& text = client.Body();
  const bool gzip = AcceptsGzip(client.Request().HeaderList("Accept-Encoding"));
  std::string extraHeaders;
  if (tagged) {
    // The tag is made before anything is compressed: a 304 needs no body.
    const std::string etag = PageETag(text, kept, gzip ? "-gz" : "");
    extraHeaders = "ETag: " + etag + "\r\n";
    const std::string ifNoneMatch = client.Request().HeaderList("If-None-Match");
    if (!ifNoneMatch.empty() && IfNoneMatchNames(ifNoneMatch, etag)) {
      client.Send("304 Not Modified", extraHeaders + std::string(kPageCacheHeaders), "", true);
      return;
    }
  }
  extraHeaders += kPageCacheHeaders;
  if (gzip) {
    if (!gzip_) gzip_ = std::make_unique<TGzipEncoder>();
    gzip_->Compress(text, kept, gzipped_);
    // The page's buffer becomes the next page's compression buffer.
    client.Body().swap(gzipped_);
    extraHeaders += "Content-Encoding: gzip\r\n";
  }
  client.AnswerBody("text/html", extraHeaders);
}

// A page that is no HTML page (a change feed): its own type, and its tag,
// which a client that holds the same bytes gets back as 304 without them.
// The client revalidates every time; only it may keep the reply.
void TWebServer::AnswerTypedPage(THttpClient& client, const TPageReply& reply) {
  std::string validators = "Cache-Control: private, no-cache\r\n";
  if (!reply.ETag.empty()) {
    validators += "ETag: " + reply.ETag + "\r\n";
    const std::string ifNoneMatch = client.Request().HeaderList("If-None-Match");
    if (!ifNoneMatch.empty() && IfNoneMatchNames(ifNoneMatch, reply.ETag)) {
      client.Send("304 Not Modified", validators, "", true);
      return;
    }
  }
  client.AnswerBody(reply.ContentType, validators);
}

bool TWebServer::AcceptsGzip(std::string_view acceptEncoding) {
  // Each item is a coding with optional parameters: "gzip;q=0.5".
  std::optional<bool> gzip, any;
  for (std::string_view item : SplitList(acceptEncoding)) {
    const std::vector<std::string_view> parts = SplitList(item, ';');
    if (parts.empty()) continue;
    const std::string coding = Trim(parts[0]);
    bool accepted = true;
    for (size_t i = 1; i < parts.size(); ++i) {
      const std::string text = Trim(parts[i]);
      const TNameValue param = SplitNameValue(text);
      if (!SameText(Trim(param.Name), "q")) continue;
      // A weight is at most "1.000"; only zero digits mean "not acceptable".
      const std::string weight = Trim(param.Value);
      accepted = weight.find_first_not_of("0.") != std::string::npos;
    }
    if (SameText(coding, "gzip") || SameText(coding, "x-gzip"))
      gzip = accepted;
    else if (coding == "*")
      any = accepted;
  }
  return gzip.value_or(any.value_or(false));
}

void TWebServer::EndPage() {
  if (OnRequest) OnRequest(TRequestPhase::AfterPage, "", "", "");
}

}  // namespace pv
