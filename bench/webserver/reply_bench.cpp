// The reply path of the web server alone: a page of the overview's size,
// written by a generator with a single append, goes through the server to
// one keep-alive client on this thread, which reads all of it. The rate is
// the ceiling the server puts on a page of that size; the generation of
// the real page (bench_webui) comes on top.
#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "webserver/webserver.h"

namespace pv {
namespace {

using bench::App;
using bench::Fetch;
using bench::TFixedPageGenerator;

// Rows like those of the overview, up to `size` bytes.
std::string PageBody(size_t size) {
  std::string body;
  for (int i = 0; body.size() < size; ++i)
    body += "<tr bgcolor=#FFFFFF><a name=" + std::to_string(i) + "></a><td align=right valign=top>"
            "<a href=\"" + std::to_string(i) + "/index.htm\">" + std::to_string(i) +
            "</a></td><td valign=top>modul" + std::to_string(i % 40) +
            "</td><td valign=top>Spole\xE8n\xFD \xFAkol t\xFDmu</td></tr>\r\n";
  return body;
}

// Args: page size in KiB, whether the client accepts gzip.
void BM_ReplyPath(benchmark::State& state) {
  App();
  TFixedPageGenerator gen;
  gen.body = PageBody(static_cast<size_t>(state.range(0)) << 10);
  TWebServer server(gen);
  server.Port = 0;
  server.UrlPrefix = "pelmar";
  server.SetActive(true);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server.ActualPort()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  const std::string request = std::string("GET /pelmar/ HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                              (state.range(1) ? "Accept-Encoding: gzip\r\n" : "") + "\r\n";
  size_t bytes = Fetch(fd, request).bytes;
  for (auto _ : state) bytes = Fetch(fd, request).bytes;
  ::close(fd);
  state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
  state.counters["reply_KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_ReplyPath)
    ->ArgNames({"page_KiB", "gzip"})
    ->Args({2771, 0})
    ->Args({5120, 0})
    ->Args({2771, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace pv
