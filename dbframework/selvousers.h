// The people who may use the server: one TSelvoUser per row of the store's
// USERS table, and the one answer to "who is this, and may they in"
// (Logon).
//
// The database is the truth; the list follows it:
// - Every write of a user reads the user's row as the database has it now,
//   changes only the column edited and applies the change to the object
//   only after the statement succeeded. On failure the object is exactly as
//   before and the error reaches the caller.
// - Every write enters the users' change region ("SLV.USERS"), so other
//   processes learn of additions, renames, enabling and passwords: Logon
//   reads the region's age with the user's row, and CheckChanged reads it
//   alone (the server window's lists). A moved region reads the rows again
//   into the objects that are there (an object lives as long as its row).
// - A new user never overwrites another: a number that is taken (a
//   generator set back, a restored database) is given up for the next.
//
// Passwords are stored as Argon2id (foundation/passwordhash.h); the old
// 32-digit form is still accepted and replaced at the user's next
// successful log-on. Verified credentials are kept for a few minutes as
// keyed digests (foundation/credentialcache.h), so a known user's request
// costs no key derivation. With WindowsAccounts set, passwords are checked
// against the operating system's accounts through AccountCheck instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbframework/userrows.h"
#include "foundation/credentialcache.h"
#include "foundation/passwordhash.h"
#include "foundation/variant.h"

namespace pv {

class TSelvoUsers;

class TSelvoUser {
 public:
  TSelvoUser(TSelvoUsers& list, TSelvoUserRow row);

  TSelvoUsers& List() const { return list_; }
  const std::string& Name() const { return row_.Name; }
  int32_t ID() const { return row_.ID; }
  bool Enabled() const { return UserFlagsEnabled(row_.Flags); }
  int32_t Flags() const { return row_.Flags; }
  const std::string& PasswordHash() const { return row_.PasswordHash; }
  const TSelvoUserRow& Row() const { return row_; }
  // The hash for an enabled user, "*" for a disabled one.
  std::string DisplayPassword() const { return Enabled() ? row_.PasswordHash : "*"; }

  // Each writes the one column it changes against the row as the database
  // has it now, then shows that row. They return true when another process
  // had changed the user since this list read it (the object shows the
  // row as it is now). SetName raises "Duplicate user name" when another
  // user has the name in the database; a user whose row is gone raises.
  bool SetName(std::string_view name);
  bool SetEnabled(bool value);
  bool SetPassword(std::string_view password);

 private:
  friend class TSelvoUsers;
  TSelvoUsers& list_;
  TSelvoUserRow row_;
};

// The answer of a log-on.
struct TLogonResult {
  bool Accepted = false;
  int32_t ID = 0;
  // The name as the list spells it.
  std::string Name;
  // The values of the caller's extra columns, read with the user's row;
  // empty when there is no such user.
  std::vector<TVariant> Extra;
};

class TSelvoUsers {
 public:
  // The operating system's account check: 0 when the password is accepted.
  using TAccountCheck = std::function<int(std::string_view user, std::string_view password, std::string_view domain)>;

  explicit TSelvoUsers(TUserRowStore& store);
  ~TSelvoUsers();

  int Count();
  TSelvoUser& Items(int index);
  TSelvoUser* FindByName(std::string_view name);
  TSelvoUser* FindByID(int32_t id);
  // "name=hash" (or "name=*" for a disabled user), joined with ",".
  std::string AsText();
  // Creates or updates a user under the lock "slv.users", looking the name
  // up in the database (not only in the list).
  TSelvoUser& SetUser(std::string_view name, std::string_view password, bool enabled);

  // Who is this, and may they in: reads the user's row (one statement,
  // with the caller's `extra` scalar expressions and the users' region
  // age), brings the list in step with it, and checks the password. An
  // unknown user, a disabled user and a wrong password are all refused, at
  // the same cost. A user whose stored hash is of an old form or cost is
  // given the new form after a successful check. After an accepted log-on
  // the list is in step with the database as of the log-on's statement:
  // the users' region age came with the row, and a moved region read all
  // rows again.
  TLogonResult Logon(std::string_view name, std::string_view password, const std::vector<std::string>& extra = {});
  // Logon without extras: true and the user's number, or false and 0.
  bool Login(std::string_view name, std::string_view password, int32_t& id);

  // Reads the users' region; when another process changed users, reads
  // them again. True when the list changed.
  bool CheckChanged();
  // Fired when a log-on or CheckChanged found the list changed by another
  // process (after the list is in step again; never during a write). The
  // objects of users whose rows are still there stay valid.
  std::function<void()> OnChange;
  // Changes whenever the list or a user in it changed (read from the
  // database or written by this process), and never repeats in the process
  // (NewDataGeneration, foundation/dataset.h), not even across lists: a
  // window compares it with the one it shows, and what is made from the
  // users' names may be kept under it.
  uint64_t Generation() const { return generation_; }

  bool WindowsAccounts() const { return windowsAccounts_; }
  void SetWindowsAccounts(bool value);
  const std::string& Domain() const { return domain_; }
  void SetDomain(std::string_view domain);
  // CheckWindowsPassword (the system's accounts through PAM) unless a
  // program or a test puts another check here.
  TAccountCheck AccountCheck;
  // The cost of new password hashes (the server's settings; tests make it
  // cheap).
  TPasswordCost PasswordCost = kDefaultPasswordCost;

  // Appends a user read from the table (writes nothing).
  TSelvoUser& AddUser(int32_t id, std::string_view name, int32_t flags, std::string_view hash);
  // Frees all users; with reset the list is read again at next use.
  void Clear(bool reset);
  bool Loaded() const { return loaded_; }
  TUserRowStore& Store() { return store_; }
  // The verified credentials kept (tests look at it).
  TCredentialCache& Credentials() { return credentials_; }

 private:
  friend class TSelvoUser;
  class TEnteredUsers;
  void EnsureLoaded();
  // Brings the list in step with all rows (objects of rows that are still
  // there stay); the cached credentials of changed users are dropped.
  void Reload();
  // Puts one row read from the database into the list; true when the
  // object changed.
  bool Merge(const TSelvoUserRow& row);
  // Runs a write of one user: enters the users' region, reads the row,
  // lets `write` change and store it, then shows the row in the object.
  // True when the row differed from the object before the write.
  bool WriteUser(TSelvoUser& user, const std::function<void(TSelvoUserRow& row)>& write);
  bool CheckPassword(const TSelvoUserRow& row, std::string_view password);
  // The work of a password check, for a name that has no enabled user.
  void CheckNobody(std::string_view name, std::string_view password);

  bool windowsAccounts_ = false;
  std::string domain_ = ".";
  TCredentialCache credentials_;
  std::vector<std::unique_ptr<TSelvoUser>> items_;
  TUserRowStore& store_;
  bool loaded_ = false;
  // The users' region age the list was read at; -1: not known.
  int32_t age_ = -1;
  // A stored hash of no one's password at the current cost, so that an
  // unknown user's check costs what a known user's does.
  std::string decoy_;
  uint64_t generation_ = 0;
};

}  // namespace pv
