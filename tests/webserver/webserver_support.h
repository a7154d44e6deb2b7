// Helpers of the web server tests: a page generator whose hooks record
// what they were given, a client on a plain non-blocking socket that keeps
// the Qt event loop turning while it waits (the server runs on this same
// thread), a GET and a new task through the pages with it, and a document
// root in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/todobook.h"
#include "../test_support.h"
#include "foundation/datetime.h"
#include "foundation/errors.h"
#include "foundation/escape.h"
#include "foundation/log.h"
#include "webserver/webserver.h"
#include "webui/pagecontext.h"

namespace pv::test {

// Turns the event loop for up to `ms` milliseconds or until `done`.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (done()) return true;
    ::usleep(500);
  }
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return done();
}

// A generator whose hooks answer trivially; it records the requests that
// reach it, SelectDocument records its arguments and does what the test
// asks of it.
class TFakeGenerator : public TPageGenerator {
 public:
  struct TSelect {
    std::string name, user, password;
  };
  std::vector<TSelect> selects;
  // The last request that reached the generator; none before one.
  std::optional<TPageRequest> request;
  // Run by SelectDocument; returns the title (an empty title redirects).
  std::function<std::string()> onSelect = [] { return std::string(); };
  // Set: the selected document's own log-on names this user.
  std::optional<std::string> documentUser;
  // The user the program logged on for the requests; "" = none.
  std::string logonUser;
  int fontSize = 10;
  // When set, writes the body of the document index ("/pelmar/") instead
  // of the real index.
  std::function<void(TPage& page)> onIndex;

  TPageReply Generate(const TPageRequest& r, std::string& out, TKeptParts& kept) override {
    request = r;
    return TPageGenerator::Generate(r, out, kept);
  }
  std::string SelectDocument(const std::string& name, const std::string& user,
                             const std::string& password, TDocumentView& view) override {
    selects.push_back({name, user, password});
    if (documentUser) view.LogonUser = *documentUser;
    return onSelect();
  }
  std::string LogonUser() override { return logonUser; }
  std::string HomeUrl() override { return "/pelmar/index.htm"; }
  std::string DocumentFileBase() override { return ""; }
  std::string DefaultDocName() override { return "index.htm"; }
  int FontSize() override { return fontSize; }
  // The footer's clock stands still: two requests for one page give the
  // same bytes whenever they run (a second may pass between them).
  TDateTime CurrentTime() override { return EncodeDateTime({2026, 12, 15, 9, 5, 30, 0}); }
  TCfgReader& ResourceReader() override { throw Exception("no resources in this test"); }
  TTodoBook& Book() override { return book_; }
  void WriteDocumentIndex(TPage& page) override {
    if (onIndex)
      onIndex(page);
    else
      TPageGenerator::WriteDocumentIndex(page);
  }

 private:
  TTodoBook book_;
};

// The bytes of a gzip member, inflated; none when they are not one.
inline std::optional<std::string> Gunzip(const std::string& data) {
  testing::TInflated inflated = testing::InflateGzip(data);
  if (!inflated.Error.empty()) return std::nullopt;
  return std::move(inflated.Plain);
}

// Collects the lines of the operator log while it lives.
using TLogCapture = pv::testing::LogCapture;

// The header lines every reply carries (over HTTPS one more, HSTS), as
// the exact replies of the tests spell them.
inline constexpr const char* kProtectiveHeaderLines =
    "X-Frame-Options: DENY\r\n"
    "Content-Security-Policy: frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: same-origin\r\n";

// One parsed reply.
struct TReply {
  std::string raw;        // the exact bytes
  std::string head;       // status line and headers, without the empty line
  std::string statusLine;
  int status = 0;
  std::string body;
  std::string Header(const std::string& name) const {
    size_t pos = 0;
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
      pos += 2;
      size_t end = head.find("\r\n", pos);
      std::string line = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos && strcasecmp(line.substr(0, colon).c_str(), name.c_str()) == 0)
        return line.substr(colon + 2);
    }
    return "";
  }
  bool HasHeader(const std::string& name) const {
    return head.find("\r\n" + name + ":") != std::string::npos;
  }
};

// Takes one complete reply (by its Content-Length) from the front of
// `buffer`; none while it is not all there.
inline std::optional<TReply> TakeReplyFrom(std::string& buffer, bool headOnly) {
  size_t end = buffer.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  TReply r;
  r.head = buffer.substr(0, end);
  r.statusLine = r.head.substr(0, r.head.find("\r\n"));
  size_t sp = r.statusLine.find(' ');
  r.status = sp == std::string::npos ? 0 : std::atoi(r.statusLine.c_str() + sp + 1);
  std::string length = r.Header("Content-Length");
  size_t bodySize = headOnly || length.empty() ? 0 : std::stoul(length);
  if (buffer.size() < end + 4 + bodySize) return std::nullopt;
  r.body = buffer.substr(end + 4, bodySize);
  r.raw = buffer.substr(0, end + 4 + bodySize);
  buffer.erase(0, end + 4 + bodySize);
  return r;
}

// A client with a non-blocking socket: every wait turns the event loop so
// that the server on this thread can answer. It connects to 127.0.0.1
// from `from` (any address of 127/8 is this machine: a second one stands
// for another client address).
class TTestClient {
 public:
  // `receiveBuffer` > 0 fixes the socket's receive buffer (bytes) before
  // it connects: the server then meets a full socket with a large reply.
  explicit TTestClient(int port, const char* from = "127.0.0.1", int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    if (receiveBuffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd_);
      throw std::runtime_error("bind failed");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno != EINPROGRESS) throw std::runtime_error("connect failed");
    bool ok = PumpUntil([&] { return Poll(POLLOUT, 0) & POLLOUT; });
    if (!ok) throw std::runtime_error("connect timed out");
  }
  virtual ~TTestClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  TTestClient(const TTestClient&) = delete;
  TTestClient& operator=(const TTestClient&) = delete;

  // A small send buffer: what the client sends beyond it must be read by
  // the server before the client can go on (loopback buffers are large).
  void LimitSendBuffer(int bytes) {
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  }

  // Sends everything (pumping while the socket buffer is full). False when
  // the server closed the connection.
  virtual bool Send(const std::string& bytes) {
    size_t sent = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sent < bytes.size() && std::chrono::steady_clock::now() < deadline) {
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        QCoreApplication::processEvents();
        Poll(POLLOUT, 1);
      } else {
        return false;
      }
    }
    return sent == bytes.size();
  }

  // Waits for one complete reply (by its Content-Length); none when the
  // connection closed first or nothing came in time.
  std::optional<TReply> ReadReply(bool headOnly = false, int ms = 5000) {
    std::optional<TReply> reply;
    PumpUntil(
        [&] {
          Receive();
          reply = TakeReply(headOnly);
          return reply.has_value() || closed_;
        },
        ms);
    if (!reply) reply = TakeReply(headOnly);
    return reply;
  }

  // Sends a request and reads its reply.
  std::optional<TReply> Request(const std::string& bytes, bool headOnly = false) {
    if (!Send(bytes)) return std::nullopt;
    return ReadReply(headOnly);
  }

  // Waits until the server closed the connection.
  bool WaitClosed(int ms = 5000) {
    return PumpUntil(
        [&] {
          Receive();
          return closed_;
        },
        ms);
  }

  const std::string& Pending() const { return buffer_; }
  // The connected socket (a TLS client of the tests runs over it).
  int Descriptor() const { return fd_; }

 protected:
  short Poll(short events, int ms) {
    pollfd p{fd_, events, 0};
    return ::poll(&p, 1, ms) > 0 ? p.revents : 0;
  }

  // Takes in what has arrived (into buffer_); closed_ once the server closed.
  virtual void Receive() {
    char chunk[16384];
    for (int i = 0; i < 64; ++i) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n > 0) {
        buffer_.append(chunk, static_cast<size_t>(n));
      } else {
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed_ = true;
        return;
      }
    }
  }

  std::optional<TReply> TakeReply(bool headOnly) { return TakeReplyFrom(buffer_, headOnly); }

  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
};

// A request of `method` for `path` from the server on `port` with the
// header lines given ("Name: value\r\n" each); its reply (a HEAD's without
// a body).
inline std::optional<TReply> HttpRequest(int port, const std::string& method, const std::string& path,
                                         const std::string& headers = "") {
  TTestClient client(port);
  return client.Request(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n",
                        method == "HEAD");
}
// The same for a GET.
inline std::optional<TReply> HttpGet(int port, const std::string& path, const std::string& headers = "") {
  return HttpRequest(port, "GET", path, headers);
}

// A new task of the first category made through the update action of a
// document's pages (its name as in the address), its text `text` (code
// page 1250); its number, from the page the update goes to ("N/index.htm"),
// 0 (and a failure) when the update was not answered with a redirect.
inline int NewTaskThroughPages(int port, const std::string& document, const std::string& text,
                               const std::string& headers = "") {
  const auto reply = HttpGet(port, "/pelmar/" + document + "/todo/update.exe?Category=1&Note=" + UrlEncode(text), headers);
  if (!reply || reply->status != 302) {
    ADD_FAILURE() << "the update was not answered with a redirect";
    return 0;
  }
  return std::atoi(reply->Header("Location").c_str());
}

// A document root in a fresh temporary folder, removed afterwards; a
// sibling folder holds a file that must stay out of reach.
class TDocRoot {
 public:
  TDocRoot() {
    char tmpl[] = "/tmp/pv-webserver-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    base_ = tmpl;
    root_ = base_ / "root";
    std::filesystem::create_directories(root_ / "images");
    Write("outside/secret.txt", "classified content");
  }
  ~TDocRoot() {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  // Writes a file below the root (or, with "outside/", next to it).
  void Write(const std::string& relative, const std::string& content) {
    std::filesystem::path p = relative.rfind("outside/", 0) == 0 ? base_ / relative : root_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  void Link(const std::string& relative, const std::filesystem::path& target) {
    std::filesystem::create_symlink(target, root_ / relative);
  }
  std::filesystem::path Outside() const { return base_ / "outside"; }
  std::string Root() const { return root_.string(); }

 private:
  std::filesystem::path base_, root_;
};

}  // namespace pv::test
