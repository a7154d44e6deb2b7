// Checking a stored password. Target: one check at the default cost
// (kDefaultPasswordCost) takes 20-50 ms on our machines; the old HMAC-MD5
// form, which a guesser runs billions of times a second, is the reference.
// A hit in the credential cache, which spares the check on every request
// after the first, should cost a few microseconds even in a full cache.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/credentialcache.h"
#include "foundation/passwordhash.h"

namespace pv {
namespace {

void BM_PasswordCheck_Argon2idDefault(benchmark::State& state) {
  const std::string stored = StoredPasswordHash("heslo123", kDefaultPasswordCost);
  for (auto _ : state) benchmark::DoNotOptimize(CheckStoredPassword(stored, "heslo123"));
}
BENCHMARK(BM_PasswordCheck_Argon2idDefault)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PasswordCheck_Legacy(benchmark::State& state) {
  const std::string stored = PasswordHash("heslo123");
  for (auto _ : state) benchmark::DoNotOptimize(CheckStoredPassword(stored, "heslo123"));
}
BENCHMARK(BM_PasswordCheck_Legacy)->Unit(benchmark::kMicrosecond);

// A hit on the last user added to a cache holding state.range(0) users.
void BM_CredentialCache_Hit(benchmark::State& state) {
  TCredentialCache cache(std::chrono::minutes(5), 1024);
  const int users = static_cast<int>(state.range(0));
  for (int i = 0; i < users; ++i) cache.Add("u\x9E" "ivatel" + std::to_string(i), "stamp", "heslo" + std::to_string(i));
  const std::string name = "U\x8E" "IVATEL" + std::to_string(users - 1);
  const std::string password = "heslo" + std::to_string(users - 1);
  for (auto _ : state) benchmark::DoNotOptimize(cache.Contains(name, "stamp", password));
  if (!cache.Contains(name, "stamp", password)) state.SkipWithError("the entry was not found");
}
BENCHMARK(BM_CredentialCache_Hit)->Arg(1)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pv
