/*
 * Implements TLogonLimiter. Failed and Succeeded turn the address and user name into keys, touch
 * the entries in two bounded tables (peers_ and names_) and update their records, while Check and
 * Failed read the blocks back through CheckAt. Each table pairs an unordered_map with a list of
 * pointers to the map's own keys, newest first, so Touch can move an entry to the front or drop
 * the oldest without a search. Every time comes from clock_, so tests can step it.
 */
#include "webserver/logonlimit.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/text.h"

namespace pv {

namespace {

using std::chrono::seconds;
using TTime = TLogonLimiter::TTime;

// The length of the `blocks`-th block in a row: the first block, doubled
// for each one before it, up to the longest.
seconds BlockLength(int blocks) {
  // Block 1 lasts 60 s, block 3 lasts 240 s, and block 5 would be 960 s but is cut to 900. The
  // loop stops once the longest length is reached, so a large count never overflows.
  seconds length = TLogonLimiter::kFirstBlock;
  for (int i = 1; i < blocks && length < TLogonLimiter::kLongestBlock; ++i) length *= 2;
  return std::min(length, TLogonLimiter::kLongestBlock);
}

// Whole seconds from `now` to `end`, at least 1 (a client told 0 would
// ask again at once).
int SecondsUntil(TTime end, TTime now) {
  // ceil rounds up, so 1.2 s left gives 2. An end already past gives 0 or less, which is raised to
  // 1.
  const auto left = std::chrono::ceil<seconds>(end - now).count();
  return static_cast<int>(std::max<decltype(left)>(left, 1));
}

}  // namespace

// ---------------------------------------------------------------- the table

template <typename T>
const T* TLogonLimiter::TTable<T>::Find(const std::string& key) const {
  const auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second.value;
}

template <typename T>
T* TLogonLimiter::TTable<T>::Find(const std::string& key) {
  const auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second.value;
}

template <typename T>
T& TLogonLimiter::TTable<T>::Touch(const std::string& key, TTime now) {
  if (const auto it = map_.find(key); it != map_.end()) {
    // splice moves the list node without invalidating it, so the iterator stored in the slot stays
    // valid.
    order_.splice(order_.begin(), order_, it->second.order);
    return it->second.value;
  }
  // The oldest entries first: those that have nothing left to remember,
  // and one more when there is no room.
  while (!order_.empty() && map_.find(*order_.back())->second.value.Expired(now)) DropOldest();
  // When no expired entry was dropped and the table is full, the one touched longest ago goes,
  // whatever it still holds.
  if (map_.size() >= capacity_ && !order_.empty()) DropOldest();
  // A map node's key keeps its address across rehashing, which is what lets order_ point to it.
  auto [it, inserted] = map_.try_emplace(key);
  try {
    order_.push_front(&it->first);
  } catch (...) {
    // Every map entry must have its list node, or DropOldest would never reach it.
    map_.erase(it);
    throw;
  }
  it->second.order = order_.begin();
  return it->second.value;
}

template <typename T>
void TLogonLimiter::TTable<T>::DropOldest() {
  // The back of order_ is the entry touched longest ago.
  const std::string* key = order_.back();
  order_.pop_back();
  map_.erase(*key);
}

// ---------------------------------------------------------------- records

bool TLogonLimiter::TRecord::Expired(TTime now) const {
  // Never failed, or last failed a day ago, and any block has ended.
  return now >= blockedUntil && (!failed || now - lastFailure >= kMemory);
}

bool TLogonLimiter::TName::Expired(TTime now) const {
  // successes is kept oldest first, so back() is the newest success.
  return record.Expired(now) && (successes.empty() || now - successes.back().second >= kMemory);
}

// ---------------------------------------------------------------- the limiter

TLogonLimiter::TLogonLimiter(TClock clock) : clock_(std::move(clock)) {}

std::string TLogonLimiter::PeerKey(std::string_view peer) {
  const std::string text(peer);
  // A link-local address carries its interface ("fe80::1%eth0").
  const std::string address = text.substr(0, text.find('%'));
  in6_addr v6{};
  // Text without ':' (IPv4) or that does not parse as IPv6 is its own key.
  if (address.find(':') == std::string::npos || ::inet_pton(AF_INET6, address.c_str(), &v6) != 1)
    return text;
  char buffer[INET6_ADDRSTRLEN] = {};
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    // An IPv4 client of an IPv6 socket is that IPv4 address.
    return ::inet_ntop(AF_INET, v6.s6_addr + 12, buffer, sizeof buffer) ? std::string(buffer) : text;
  }
  // Clearing the last 8 bytes leaves the /64 prefix, so "2001:db8:1:2:aa:bb:cc:dd" becomes
  // "2001:db8:1:2::/64".
  std::memset(v6.s6_addr + 8, 0, 8);
  if (!::inet_ntop(AF_INET6, &v6, buffer, sizeof buffer)) return text;
  return std::string(buffer) + "/64";
}

std::string TLogonLimiter::NameKey(std::string_view user) {
  // The cut comes before case folding, so names that share their first 128 bytes share one entry.
  return UpperCase(user.substr(0, kMaxNameBytes));
}

bool TLogonLimiter::Exempt(const TName& name, const std::string& peerKey, TTime now) {
  return std::any_of(name.successes.begin(), name.successes.end(), [&](const auto& success) {
    return success.first == peerKey && now - success.second < kMemory;
  });
}

TLogonDecision TLogonLimiter::CheckAt(const std::string& peerKey, const std::string& nameKey,
                                      TTime now) const {
  // The address rule is checked first, so when both rules block, the address's remaining time is
  // reported.
  if (const TRecord* peer = peers_.Find(peerKey); peer && now < peer->blockedUntil)
    return {TLogonBlock::Peer, SecondsUntil(peer->blockedUntil, now)};
  if (const TName* name = names_.Find(nameKey);
      name && now < name->record.blockedUntil && !Exempt(*name, peerKey, now))
    return {TLogonBlock::Name, SecondsUntil(name->record.blockedUntil, now)};
  return {};
}

TLogonDecision TLogonLimiter::Check(std::string_view peer, std::string_view user,
                                    std::string_view password) const {
  if (!IsAttempt(user, password)) return {};
  return CheckAt(PeerKey(peer), NameKey(user), clock_());
}

void TLogonLimiter::AddFailure(TRecord& record, TTime now, size_t threshold, seconds window) {
  // A day without failures: the next block is a first one again.
  if (record.failed && now - record.lastFailure >= kMemory) record.blocks = 0;
  record.failed = true;
  record.failedSinceSuccess = true;
  record.lastFailure = now;
  // Failures older than the window are dropped first, so the count is at most threshold.
  std::erase_if(record.failures, [&](TTime failure) { return now - failure >= window; });
  record.failures.push_back(now);
  if (record.failures.size() < threshold) return;
  // The threshold is reached: a block, and the count starts afresh after it.
  record.failures.clear();
  // The cap only bounds the counter; BlockLength already stops at the longest block.
  record.blocks = std::min(record.blocks + 1, 16);  // 60 s doubled 4 times is past the longest
  // max keeps a running longer block from being cut short.
  record.blockedUntil = std::max(record.blockedUntil, now + BlockLength(record.blocks));
}

TLogonDecision TLogonLimiter::Failed(std::string_view peer, std::string_view user,
                                     std::string_view password) {
  if (!IsAttempt(user, password)) return {};
  const TTime now = clock_();
  const std::string peerKey = PeerKey(peer), nameKey = NameKey(user);
  AddFailure(peers_.Touch(peerKey, now), now, kPeerFailures, kPeerWindow);
  AddFailure(names_.Touch(nameKey, now).record, now, kNameFailures, kNameWindow);
  return CheckAt(peerKey, nameKey, now);
}

bool TLogonLimiter::Succeeded(std::string_view peer, std::string_view user,
                              std::string_view password) {
  if (!IsAttempt(user, password)) return false;
  const TTime now = clock_();
  const std::string peerKey = PeerKey(peer), nameKey = NameKey(user);
  bool hadFailures = false;
  // Only found here, never created: a success adds no address entry, but the name is touched to
  // hold the exemption.
  if (TRecord* peerRecord = peers_.Find(peerKey))
    hadFailures = std::exchange(peerRecord->failedSinceSuccess, false);
  TName& name = names_.Touch(nameKey, now);
  // The exchange comes first, so the name's flag is cleared even when the address already had
  // failures.
  hadFailures = std::exchange(name.record.failedSinceSuccess, false) || hadFailures;
  // An address appears at most once. After the oldest is dropped at 8, the list holds the 8 newest
  // addresses.
  std::erase_if(name.successes, [&](const auto& success) { return success.first == peerKey; });
  if (name.successes.size() >= kSuccessPeersPerName) name.successes.erase(name.successes.begin());
  name.successes.emplace_back(peerKey, now);
  return hadFailures;
}

}  // namespace pv
