// The cost of authenticating one request to the Vostrel server on the
// embedded Firebird engine, beside the password hash alone in the same run:
// a known user with the right password, a wrong password, a disabled user
// and an unknown user (the last three should cost about the same as the
// first: the answer must not tell whether the user exists), and the check
// for changes of other processes that runs before each page.
// Run alone: bench_server --benchmark_filter=Vostrel (the engine of one
// process keeps the databases of one folder).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "dbframework/selvousers.h"
#include "foundation/errors.h"
#include "foundation/passwordhash.h"
#include "server/vostrel.h"

namespace pv {
namespace {

struct TSetup {
  std::string folder;
  std::unique_ptr<QCoreApplication> qt;
  std::unique_ptr<TVostrelServer> server;
};

TSetup& Setup() {
  static std::unique_ptr<TSetup> setup = [] {
    auto s = std::make_unique<TSetup>();
    static int argc = 1;
    static char name[] = "bench_server";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) s->qt = std::make_unique<QCoreApplication>(argc, argv);
    s->folder = (std::filesystem::temp_directory_path() / "pvvostrelbench.XXXXXX").string();
    if (!::mkdtemp(s->folder.data())) throw std::runtime_error("no temporary folder");
    const std::string settings = s->folder + "/vostrel.ini";
    std::ofstream(settings) << "[Options]\r\nDBName=" << s->folder << "/vostrel.fdb\r\nPort=0\r\n";
    s->server = std::make_unique<TVostrelServer>(settings);
    s->server->ResourceDir = PV_SOURCE_DIR "/assets/server/";
    s->server->CreateDatabase();
    s->server->StartServer(true);
    TSelvoUsers& users = s->server->Users();
    users.SetUser("anna", "heslo", true);
    users.SetUser("karel", "heslo", false);
    for (int i = 0; i < 20; ++i) users.SetUser("user" + std::to_string(i), "x", true);
    s->server->AddGroup("Web");
    return s;
  }();
  return *setup;
}

void Request(benchmark::State& state, const char* user, const char* password, bool accepted) {
  TVostrelServer& server = *Setup().server;
  for (auto _ : state) {
    bool ok = true;
    try {
      server.Authenticate(TRequestPhase::BeforePage, "127.0.0.1", user, password);
    } catch (const EBadPassword&) {
      ok = false;
    }
    server.Authenticate(TRequestPhase::AfterPage, "", "", "");
    if (ok != accepted) state.SkipWithError("unexpected answer");
  }
}

void BM_Vostrel_PasswordHashAlone(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PasswordHash("heslo"));
}
BENCHMARK(BM_Vostrel_PasswordHashAlone)->Unit(benchmark::kMicrosecond);

void BM_Vostrel_AuthenticateKnownUser(benchmark::State& state) { Request(state, "anna", "heslo", true); }
BENCHMARK(BM_Vostrel_AuthenticateKnownUser)->Unit(benchmark::kMicrosecond);

void BM_Vostrel_AuthenticateWrongPassword(benchmark::State& state) { Request(state, "anna", "spatne", false); }
BENCHMARK(BM_Vostrel_AuthenticateWrongPassword)->Unit(benchmark::kMicrosecond);

void BM_Vostrel_AuthenticateDisabledUser(benchmark::State& state) { Request(state, "karel", "heslo", false); }
BENCHMARK(BM_Vostrel_AuthenticateDisabledUser)->Unit(benchmark::kMicrosecond);

void BM_Vostrel_AuthenticateUnknownUser(benchmark::State& state) { Request(state, "nikdo", "heslo", false); }
BENCHMARK(BM_Vostrel_AuthenticateUnknownUser)->Unit(benchmark::kMicrosecond);

void BM_Vostrel_CheckChangesNothingChanged(benchmark::State& state) {
  TVostrelServer& server = *Setup().server;
  server.SelectDocument("Web");
  for (auto _ : state)
    if (server.CheckChanges()) state.SkipWithError("a change nobody made");
}
BENCHMARK(BM_Vostrel_CheckChangesNothingChanged)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pv
