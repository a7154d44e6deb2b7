// TWebServer connects the embedded HTTP server to the page generator.
// Every user action in the pages of either program arrives as a GET
// request: a path under the URL prefix ("/pelmar/...") becomes a generated
// page, any other path a static file from the document root (the icons).
// The server extracts the query parameters and the Basic credentials,
// calls the generator and turns its page or its exception into the reply:
// 200 with the page (gzip-compressed when the client accepts it), 302 for
// ERedirect, 401 for EBadPassword, 404 for any other error, which is also
// written to the operator log (foundation/log.h) with the request path. A
// page that names its own media type (a change feed, TPageReply) is sent
// with that type and its ETag, and as 304 without a body to a request
// whose If-None-Match names the tag; it is made (and the request
// authenticated) first, like every page.
//
// Password guessing is limited (webserver/logonlimit.h): a generated page
// that carries credentials from a guarded client is refused at once with
// 429 while its address or its user name is blocked; refused credentials
// (EBadPassword) count as failures and go to the operator log with the
// address and the user name.
//
// It runs on the program's main thread; requests are handled one at a
// time, so the generator's per-request state needs no lock.
//
// With CertificateFile and KeyFile set the server speaks HTTPS only (TLS
// 1.2 or newer); otherwise plain HTTP.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "webserver/httpserver.h"
#include "webserver/logonlimit.h"
#include "webserver/tls.h"
#include "webui/pagegen.h"

namespace pv {

class TGzipEncoder;

// When OnRequest is called: before the page is generated, or after it
// (whether it succeeded or failed).
enum class TRequestPhase { BeforePage, AfterPage };

class TWebServer {
 public:
  explicit TWebServer(TPageGenerator& generator);
  // Deactivates the server (without OnStopped).
  virtual ~TWebServer();
  TWebServer(const TWebServer&) = delete;
  TWebServer& operator=(const TWebServer&) = delete;

  // ---- Fields ----
  // Whether a URL-decoded first path segment names a known document.
  std::function<bool(const std::string& name)> OnCheckDocument;
  // Called before each generated page with the Host header, user name and
  // password, and after it (also after a failed page) with three empty
  // strings. An error raised before the page ends the request like an
  // error of the page.
  std::function<void(TRequestPhase phase, const std::string& host, const std::string& user,
                     const std::string& password)>
      OnRequest;
  // Called before each generated page with the page's mode, which it may
  // change (the desktop program's single-document mode does).
  std::function<void(TWebServer& sender, TPageFlags& flags)> OnBeforeRequest;
  // When the configured port is taken, retry once on a port the system picks.
  bool AllowAnyPort = false;
  int32_t Port = 8081;
  // The numeric address to listen on ("127.0.0.1"); "" = every IPv4 interface.
  std::string Address;
  // PEM files of the server's certificate (its own first, then the chain)
  // and of its private key (without a passphrase). With both set every
  // connection speaks TLS; a file that cannot be used makes Start fail.
  std::string CertificateFile;
  std::string KeyFile;
  std::string DefaultDoc = "index.htm";
  // Document root of static files; "" serves none.
  std::string DocDir;
  // First path segment of generated pages; "" routes every request to the generator.
  std::string UrlPrefix;
  // Fired by SetActive(true) once the server listens and is Active
  // (ActualPort is valid then). An error of the handler propagates to the
  // caller of SetActive; the server stays active and keeps answering.
  std::function<void(TWebServer& sender)> OnServerStarted;
  // Fired after the listener was stopped, unless the server is being destroyed.
  std::function<void(TWebServer& sender)> OnStopped;
  // Limits of the HTTP layer (connections, timeouts, request sizes),
  // applied at Start.
  THttpLimits Limits;
  // Whether the log-on limiter guards clients on this machine (loopback
  // addresses) too. Remote clients are always guarded. The server program
  // guards everyone; the desktop program leaves its own window's browser
  // alone.
  bool LogonLimitLoopback = false;

  TPageGenerator& Generator() { return generator_; }
  // The failed log-ons and blocks of the guarded clients (a program or a
  // test may give it a clock of its own).
  TLogonLimiter& LogonLimiter() { return *logonLimiter_; }

  // ---- Interfaces ----
  bool Active() const { return active_; }
  void SetActive(bool active);
  // Creates and starts the listener; on failure none is left and the
  // error propagates: ETlsError (webserver/tls.h) when a certificate or
  // key file is set and cannot be used (or only one of them is set),
  // ESocketError when the socket cannot be opened. Does not fire
  // OnServerStarted.
  virtual void Start();
  // Closes the listener and every client connection.
  virtual void Stop();
  // The listener calls this for every GET request with `mode` set to
  // serve the static file (or to forbidden for a path that leaves the
  // document root); a generated page sets it to answered, not found,
  // unauthorized or too many requests (log-ons refused for a while).
  // Raises EBadRequest for a malformed percent escape in the query or the
  // first segment (answered with 400).
  virtual void HandleRequest(THttpClient& client, THttpReplyMode& mode);
  // The port of the listening socket while listening, else Port.
  int ActualPort() const;
  // Whether the settings ask for TLS (a certificate or a key file is set).
  bool UsesTls() const { return !CertificateFile.empty() || !KeyFile.empty(); }
  // Whether the server is (or would be, once started) reachable from other
  // machines over plain HTTP: no TLS, and Address is not a loopback
  // address. Basic credentials would then cross the network readable; the
  // programs warn about it.
  bool PlainHttpOnNetwork() const;

  // The client of the request being handled: its address ("127.0.0.1")
  // and whether it is this machine. Valid in OnBeforeRequest, OnRequest
  // and the generator; "" and false between requests. The Host header is
  // what the client claims; this is where the request really came from.
  const std::string& PeerAddress() const { return peerAddress_; }
  bool PeerIsLoopback() const { return peerIsLoopback_; }

  // ---- Request helpers ----
  // Path segments: the path lower-cased, split at "/", leading and
  // trailing blanks and slashes dropped; not URL-decoded.
  static std::vector<std::string> SplitPath(std::string_view path);
  // The segments joined with commas.
  static std::string JoinPath(const std::vector<std::string>& segments);
  // Whether the segments (after the prefix) address a folder whose
  // default page is meant: none at all, "D/todo" and "D/todo/N".
  bool NeedsDefaultDoc(const std::vector<std::string>& segments) const;
  // The same with OnCheckDocument's answer about the first segment given.
  bool NeedsDefaultDoc(const std::vector<std::string>& segments, bool knownDocument) const;
  // The first path segment as the pages' links write it. They name a
  // document in code page 1250; a name typed into a browser's address bar
  // (or copied from elsewhere) arrives in UTF-8. A segment that names no
  // document (OnCheckDocument) as it stands, but does when its bytes are
  // read as UTF-8, is given in code page 1250; any other stays as it is.
  // `known`: whether the segment returned names a document (true without
  // OnCheckDocument). A malformed escape raises EBadRequest.
  std::string DocumentSegment(const std::string& segment, bool& known) const;
  // Whether the segments (after the prefix) ask for the update action
  // that changes a document: any segment "update.exe", also escaped. Such
  // a request from a page of another site (THttpRequest::FromOtherSite)
  // is answered with 403 and reaches no generator.
  static bool IsUpdateAction(const std::vector<std::string>& segments);
  // "+" is a blank, "%" and two hexadecimal digits one byte. Raises
  // EBadRequest on a malformed escape.
  static std::string UrlDecode(std::string_view text);
  // The query string as name=value pairs in their order; each item is
  // decoded before it is split at its first "=". Empty items are skipped.
  static TQueryParams ParseQuery(std::string_view query);
  // User name and password of a "Basic " Authorization header; both empty
  // without "Basic ", without a colon or with invalid Base64.
  static void ParseBasicAuth(std::string_view header, std::string& user, std::string& password);
  // Answers with "302 Moved Temporarily" to `url`.
  void SendRedirect(THttpClient& client, const std::string& url);
  // Whether an Accept-Encoding header value admits gzip: "gzip" (or
  // "x-gzip") or "*" listed with a weight above 0, gzip not refused by
  // its own entry.
  static bool AcceptsGzip(std::string_view acceptEncoding);

 private:
  void GeneratePage(THttpClient& client, THttpReplyMode& mode, const TPageRequest& page);
  void EndPage();
  // Counts refused credentials and writes them to the operator log (the
  // password never), with the block they started.
  void LogFailedLogon(const std::string& peer, const std::string& user,
                      const std::string& password);
  // Answers with the page in the body buffer, its kept texts at `kept`:
  // with its tag when `tagged`, 304 when If-None-Match names the tag,
  // compressed when the client accepts gzip.
  void AnswerPage(THttpClient& client, const TKeptParts& kept, bool tagged);
  // A page that is no HTML page (a change feed): its own type and tag.
  void AnswerTypedPage(THttpClient& client, const TPageReply& reply);

  TPageGenerator& generator_;
  std::unique_ptr<THttpServer> listener_;
  std::unique_ptr<TGzipEncoder> gzip_;
  std::unique_ptr<TLogonLimiter> logonLimiter_;
  std::string gzipped_;  // compression buffer, kept for the next page
  bool active_ = false;
  bool destroying_ = false;
  std::string peerAddress_;
  bool peerIsLoopback_ = false;
};

}  // namespace pv
