// Password guessing against the web server over a real socket: one
// client on one keep-alive connection sends wrong Basic credentials as
// fast as the server answers, for a fixed time on the real clock, with
// the log-on limiter guarding the client and, for reference, without it
// (the client on this machine is not guarded, as the desktop program
// leaves its own browser). The server's log-on check only counts and
// refuses; what a real check costs (a password hash, the system's
// accounts) comes on top and does not change the count.
//
// Counters: answered_per_s, the requests answered a second (401 or 429);
// checks, the guesses that reached the password check; checks_per_min,
// the guesses checked a minute once the limit began (from the first 429
// on), or over the whole run where nothing was refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench_support.h"
#include "foundation/log.h"
#include "webserver/webserver.h"

namespace pv {
namespace {

using bench::App;
using bench::Fetch;
using bench::TFixedPageGenerator;
using TClock = std::chrono::steady_clock;

// Args: whether the limiter guards the client, seconds of guessing.
void BM_PasswordGuessing(benchmark::State& state) {
  App();
  const bool limited = state.range(0) != 0;
  const auto duration = std::chrono::seconds(state.range(1));
  TFixedPageGenerator gen;
  gen.body = "<p>in</p>";
  TWebServer server(gen);
  server.Port = 0;
  server.UrlPrefix = "pelmar";
  server.LogonLimitLoopback = limited;
  std::vector<TClock::time_point> checks;
  server.OnRequest = [&](TRequestPhase phase, const std::string&, const std::string&,
                         const std::string&) {
    if (phase != TRequestPhase::BeforePage) return;
    checks.push_back(TClock::now());
    throw EBadPassword("");
  };
  const TLogSink previousSink = SetLogSink([](std::string_view) {});  // the failures' lines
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
  // "jana:guess0" to "jana:guess2", in turn.
  const std::string guesses[] = {"amFuYTpndWVzczA=", "amFuYTpndWVzczE=", "amFuYTpndWVzczI="};
  size_t answered = 0;
  TClock::time_point start, firstRefusal{};
  for (auto _ : state) {
    start = TClock::now();
    while (TClock::now() - start < duration) {
      const std::string request = "GET /pelmar/ HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                                  guesses[answered % 3] + "\r\n\r\n";
      const int status = Fetch(fd, request).status;
      if (status == 429 && firstRefusal == TClock::time_point{}) firstRefusal = TClock::now();
      ++answered;
    }
  }
  const TClock::time_point end = TClock::now();
  ::close(fd);
  server.SetActive(false);
  SetLogSink(previousSink);

  const auto seconds = [](TClock::duration d) { return std::chrono::duration<double>(d).count(); };
  const TClock::time_point from = firstRefusal == TClock::time_point{} ? start : firstRefusal;
  size_t checkedSince = 0;
  for (const auto& check : checks)
    if (check >= from) ++checkedSince;
  state.counters["answered_per_s"] =
      static_cast<double>(answered) / seconds(end - start);
  state.counters["checks"] = static_cast<double>(checks.size());
  state.counters["checks_per_min"] =
      static_cast<double>(checkedSince) * 60 / seconds(end - from);
}
BENCHMARK(BM_PasswordGuessing)
    ->ArgNames({"limited", "seconds"})
    ->Args({0, 10})
    ->Args({1, 10})
    ->Args({1, 70})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace pv
