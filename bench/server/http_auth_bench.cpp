// The cost of authenticating one page request in the server (before and
// after the page) when passwords are checked against the system's accounts
// and the pair is in the cache of accepted pairs, beside the database's own
// password hash path in the same run (vostrel_bench.cpp measures the
// database's users in more detail). Run alone:
// bench_server --benchmark_filter=BM_Authenticate_ (the engine of one
// process keeps the databases of one folder).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "dbframework/selvousers.h"
#include "foundation/errors.h"
#include "server/vostrel.h"

namespace pv {
namespace {

struct TAuthSetup {
  std::string folder;
  std::unique_ptr<TVostrelServer> server;
  std::unique_ptr<TVostrelServer> accounts;  // WindowsAuthentication on
  int systemChecks = 0;
};

std::unique_ptr<TVostrelServer> OpenServer(const std::string& folder, const std::string& name, bool accounts) {
  const std::string settings = folder + "/" + name + ".ini";
  std::ofstream(settings) << "[Options]\r\nDBName=" << folder << "/todo.fdb\r\nWindowsAuthentication="
                          << (accounts ? 1 : 0) << "\r\n";
  auto server = std::make_unique<TVostrelServer>(settings);
  server->ResourceDir = PV_SOURCE_DIR "/assets/server/";
  return server;
}

TAuthSetup& Setup() {
  static std::unique_ptr<TAuthSetup> setup = [] {
    auto s = std::make_unique<TAuthSetup>();
    s->folder = (std::filesystem::temp_directory_path() / "pvauthbench.XXXXXX").string();
    if (!::mkdtemp(s->folder.data())) throw std::runtime_error("no temporary folder");
    s->server = OpenServer(s->folder, "hash", false);
    s->server->CreateDatabase();
    s->server->Users().SetUser("bench", "bench-heslo", true);
    for (int i = 0; i < 50; ++i) s->server->Users().SetUser("user" + std::to_string(i), "x", true);
    s->accounts = OpenServer(s->folder, "accounts", true);
    s->accounts->AccountCheck = [s = s.get()](std::string_view, std::string_view password, std::string_view) {
      ++s->systemChecks;
      return password == "bench-heslo" ? 0 : 7;
    };
    s->accounts->OpenDatabase();
    return s;
  }();
  return *setup;
}

// One request: the check before the page and the log-off after it.
bool Request(TVostrelServer& server, const std::string& user, const std::string& password) {
  bool accepted = true;
  try {
    server.Authenticate(TRequestPhase::BeforePage, "127.0.0.1", user, password);
  } catch (const EBadPassword&) {
    accepted = false;
  }
  server.Authenticate(TRequestPhase::AfterPage, "", "", "");
  return accepted;
}

void RunRequests(benchmark::State& state, TVostrelServer& server, const std::string& user, const std::string& password,
                 bool expected) {
  for (auto _ : state)
    if (Request(server, user, password) != expected) state.SkipWithError("unexpected answer");
}

void BM_Authenticate_HashRightPassword(benchmark::State& state) {
  RunRequests(state, *Setup().server, "bench", "bench-heslo", true);
}
void BM_Authenticate_SystemAccountCached(benchmark::State& state) {
  TAuthSetup& s = Setup();
  Request(*s.accounts, "bench", "bench-heslo");  // fills the cache
  const int before = s.systemChecks;
  RunRequests(state, *s.accounts, "bench", "bench-heslo", true);
  state.counters["system_checks"] = s.systemChecks - before;
}
BENCHMARK(BM_Authenticate_HashRightPassword);
BENCHMARK(BM_Authenticate_SystemAccountCached);

}  // namespace
}  // namespace pv
