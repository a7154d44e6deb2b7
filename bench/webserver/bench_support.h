// What the web server's benchmarks share: the one Qt application of the
// program (the server runs on its event loop, on this thread), a page
// generator whose index is a fixed body, and a client that sends a
// request and turns the event loop while it waits for the reply.
#pragma once

#include <QCoreApplication>

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "document/todobook.h"
#include "foundation/errors.h"
#include "webui/pagecontext.h"
#include "webui/pagegen.h"

namespace pv::bench {

// The program's Qt application; there is only one per process.
inline QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "bench_webserver";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// The document index is `body`; a document name redirects to it.
class TFixedPageGenerator : public TPageGenerator {
 public:
  std::string body;
  std::string SelectDocument(const std::string&, const std::string&, const std::string&, TDocumentView&) override {
    return "";
  }
  std::string HomeUrl() override { return "/pelmar/index.htm"; }
  std::string DocumentFileBase() override { return ""; }
  std::string DefaultDocName() override { return "index.htm"; }
  int FontSize() override { return 10; }
  TCfgReader& ResourceReader() override { throw Exception("no resources here"); }
  TTodoBook& Book() override { return book_; }
  void WriteDocumentIndex(TPage& page) override { page.Out(body); }

 private:
  TTodoBook book_;
};

struct TFetched {
  int status = 0;
  size_t bytes = 0;  // head and body
};

// Sends one request and reads its reply (head and Content-Length bytes),
// turning the event loop while it waits. The body is counted, not kept.
inline TFetched Fetch(int fd, const std::string& request) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    throw std::runtime_error("send failed");
  std::string head;
  size_t received = 0, total = 0;
  static char chunk[1 << 16];
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    for (;;) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0) throw std::runtime_error("connection closed");
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        throw std::runtime_error("recv failed");
      }
      received += static_cast<size_t>(n);
      if (total == 0) {
        head.append(chunk, static_cast<size_t>(n));
        const size_t end = head.find("\r\n\r\n");
        const size_t length = head.find("Content-Length: ");
        if (end != std::string::npos && length < end)
          total = end + 4 + std::strtoul(head.c_str() + length + 16, nullptr, 10);
      }
    }
    if (total != 0 && received >= total) {
      const size_t space = head.find(' ');
      return {space == std::string::npos ? 0 : std::atoi(head.c_str() + space + 1), total};
    }
  }
}

}  // namespace pv::bench
