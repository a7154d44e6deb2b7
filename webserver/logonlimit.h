// The brake on password guessing: TLogonLimiter remembers failed log-ons
// (Basic credentials that a page refused) and tells the web server when a
// further attempt is to be refused at once, without checking anything.
// It never waits or sleeps: the single-threaded server answers a refused
// attempt with "429 Too Many Requests" and the seconds to wait, and goes
// on with the next request.
//
// Rules (all counted in memory; a restart of the program forgets them):
// - An attempt is a request with credentials: a user name or a password
//   (a document password is often sent without a name). A request with
//   neither is no attempt and is never refused or counted.
// - Per client address: 5 failures within a minute refuse further
//   attempts from that address for a minute. Each further block of the
//   address (5 failures again after a block) doubles the time, up to 15
//   minutes. The doubling is forgotten after a day without failures from
//   the address (a success does not reset it: a page that needs no
//   password "succeeds" with any credentials, and must not wipe the record
//   of someone who guesses).
// - Per user name, across addresses (names compare without regard to
//   case, code page 1250): 20 failures within an hour refuse attempts for
//   that name for a minute, doubling in the same way, except from
//   addresses where that name logged on successfully within the last day.
//   Someone guessing from many addresses thus cannot lock the real user
//   out from the machine the user works at.
// - A success neither clears the failures of its address nor those of its
//   name (otherwise a guesser could mix successful requests into the
//   guesses and never reach a threshold).
// - An IPv6 address counts by its first 64 bits: a host picks addresses
//   in its /64 network at will.
// - Memory is bounded: at most kMaxPeers addresses and kMaxNames names
//   (their first kMaxNameBytes bytes) are tracked. A new entry first
//   drops the oldest ones with nothing left to remember (no block, no
//   failure or success within a day), and when the table is full the one
//   touched longest ago.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pv {

// Which rule refuses an attempt.
enum class TLogonBlock {
  None,  // allowed
  Peer,  // too many failures from this address
  Name,  // too many failures for this user name, from anywhere
};

struct TLogonDecision {
  TLogonBlock Block = TLogonBlock::None;
  // While blocked: whole seconds until the block ends (at least 1).
  int RetryAfterSeconds = 0;
  bool Allowed() const { return Block == TLogonBlock::None; }
};

class TLogonLimiter {
 public:
  using TTime = std::chrono::steady_clock::time_point;
  using TClock = std::function<TTime()>;

  // Per address: a browser asks again after each refusal, so a user who
  // mistypes gets several tries; 5 a minute is far below what a guessing
  // program would need, and a blocked address may not try again for a
  // minute.
  static constexpr size_t kPeerFailures = 5;
  static constexpr std::chrono::seconds kPeerWindow{60};
  // Per name: all the addresses together; the whole team behind one
  // address mistyping does not reach 20 in an hour, a distributed guesser
  // does, and the exemption below keeps the real user in.
  static constexpr size_t kNameFailures = 20;
  static constexpr std::chrono::seconds kNameWindow{3600};
  // The first block, and the longest one the doubling reaches: a quarter
  // of an hour keeps a guesser at a few tries an hour without keeping a
  // user who mistyped out for long.
  static constexpr std::chrono::seconds kFirstBlock{60};
  static constexpr std::chrono::seconds kLongestBlock{15 * 60};
  // A day without failures forgets the doubling; a success exempts its
  // address from the name's block for a day (a working day and a night).
  static constexpr std::chrono::hours kMemory{24};
  // What is tracked at most. Addresses and names are only added by
  // log-ons (failed ones, and for names successful ones), which the rules
  // above keep slow; a team server sees a few dozen of each. Each entry
  // takes some hundred bytes (a name's up to a few hundred), so the table
  // stays below a few megabytes whatever a client sends. Someone who
  // pushes a blocked address out of the table needs more than 4096 other
  // addresses to fail, and with that many the per-address rule is moot
  // anyway: the per-name rule is what holds then.
  static constexpr size_t kMaxPeers = 4096;
  static constexpr size_t kMaxNames = 4096;
  // Addresses remembered per name for the exemption: a user's desktop,
  // laptop, phone, home...; the oldest goes first.
  static constexpr size_t kSuccessPeersPerName = 8;
  // Bytes of a name that are told apart: no user name is this long, and
  // a client cannot make the table hold megabytes of names.
  static constexpr size_t kMaxNameBytes = 128;

  explicit TLogonLimiter(TClock clock = std::chrono::steady_clock::now);

  // The time source (tests and benchmarks give their own).
  void SetClock(TClock clock) { clock_ = std::move(clock); }

  // The password is only looked at for whether it is empty (an attempt
  // without a name still counts); it is never kept.
  //
  // Whether an attempt from `peer` (a numeric address) as `user` may go on
  // to the password check.
  TLogonDecision Check(std::string_view peer, std::string_view user,
                       std::string_view password) const;
  // The credentials were refused. Returns what Check says now: blocked
  // when this failure started a block.
  TLogonDecision Failed(std::string_view peer, std::string_view user, std::string_view password);
  // The credentials were accepted. Returns whether the address or the
  // name failed since its last success (the caller logs such a success
  // once, not every page after it).
  bool Succeeded(std::string_view peer, std::string_view user, std::string_view password);

  // Tracked addresses and names (memory bound).
  size_t TrackedPeers() const { return peers_.size(); }
  size_t TrackedNames() const { return names_.size(); }

  // The key an address counts under: an IPv4 address as it is, an IPv6
  // address its /64 network ("2001:db8:1:2::/64"); text that is no
  // numeric address as it is.
  static std::string PeerKey(std::string_view peer);

 private:
  // The failures of one address or name and its block.
  struct TRecord {
    std::vector<TTime> failures;  // within the window, oldest first, at most the threshold
    TTime lastFailure{};
    bool failed = false;  // lastFailure is set
    TTime blockedUntil{};
    int blocks = 0;  // blocks since the last day without failures (the doubling)
    bool failedSinceSuccess = false;
    // Nothing left to remember: no block, no failure within a day.
    bool Expired(TTime now) const;
  };
  struct TName {
    TRecord record;
    // Addresses (keys) of successful log-ons with their times, oldest first.
    std::vector<std::pair<std::string, TTime>> successes;
    bool Expired(TTime now) const;
  };

  // A table of entries that drops the entry touched longest ago when full.
  template <typename T>
  class TTable {
   public:
    explicit TTable(size_t capacity) : capacity_(capacity) {}
    const T* Find(const std::string& key) const;
    T* Find(const std::string& key);
    // The entry, created when missing; it becomes the newest. A new
    // entry first drops the oldest ones that have expired, and the oldest
    // one when the table is full.
    T& Touch(const std::string& key, TTime now);
    size_t size() const { return map_.size(); }

   private:
    struct TSlot;
    using TMap = std::unordered_map<std::string, TSlot>;
    // Keys of the map (a node's key stays where it is), newest first.
    using TOrder = std::list<const std::string*>;
    struct TSlot {
      T value;
      typename TOrder::iterator order;
    };
    void DropOldest();
    size_t capacity_;
    TOrder order_;
    TMap map_;
  };

  static std::string NameKey(std::string_view user);
  static bool IsAttempt(std::string_view user, std::string_view password) {
    return !user.empty() || !password.empty();
  }
  // Adds a failure to `record`; starts a block when `threshold` failures
  // fall within `window`.
  static void AddFailure(TRecord& record, TTime now, size_t threshold, std::chrono::seconds window);
  static bool Exempt(const TName& name, const std::string& peerKey, TTime now);
  TLogonDecision CheckAt(const std::string& peerKey, const std::string& nameKey, TTime now) const;

  TClock clock_;
  TTable<TRecord> peers_{kMaxPeers};
  TTable<TName> names_{kMaxNames};
};

}  // namespace pv
