#include "dbframework/selvousers.h"

#include "dbframework/selvoregion.h"
#include "foundation/accounts/accounts.h"
#include "foundation/dataset.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace pv {

namespace {

// Attempts of a new user at a free number: each taken number costs one
// failed INSERT, and a database restored beside a generator set back to 0
// has as many taken numbers as users; a team has far fewer than this.
constexpr int kNewUserAttempts = 1000;

}  // namespace

// The users' region entered for a write of this list. Leaving it after a
// write that succeeded keeps the list in step: when the list knew the age
// the write started from, it knows the one the write left (its own change
// reads nothing again).
class TSelvoUsers::TEnteredUsers {
 public:
  explicit TEnteredUsers(TSelvoUsers& users) : users_(users), closer_(users.store_.EnterUsersRegion()) {
    inStep_ = closer_ && closer_->Region().LastAge() == users_.age_;
  }
  void Leave() {
    if (!closer_) return;
    TRegion& region = closer_->Region();
    closer_.reset();
    if (inStep_) users_.age_ = region.LastAge();
  }

 private:
  TSelvoUsers& users_;
  std::unique_ptr<TRegionCloser> closer_;
  bool inStep_ = false;
};

TSelvoUser::TSelvoUser(TSelvoUsers& list, TSelvoUserRow row) : list_(list), row_(std::move(row)) {}

bool TSelvoUser::SetName(std::string_view name) {
  if (SameText(name, row_.Name)) return false;
  const std::string newName(name);
  return list_.WriteUser(*this, [&](TSelvoUserRow& row) {
    if (auto other = list_.store_.ReadUserRow(newName, 0, {}, nullptr, nullptr); other && other->ID != row.ID)
      list_.store_.Error("Duplicate user name");
    if (row.Name == newName) return;
    TSelvoUserRow changed = row;
    changed.Name = newName;
    list_.store_.UpdateUserRow(changed, ucName);
    row = changed;
  });
}

bool TSelvoUser::SetEnabled(bool value) {
  return list_.WriteUser(*this, [&](TSelvoUserRow& row) {
    if (UserFlagsEnabled(row.Flags) == value) return;
    TSelvoUserRow changed = row;
    changed.Flags = UserFlagsWithEnabled(row.Flags, value);
    list_.store_.UpdateUserRow(changed, ucFlags);
    row = changed;
  });
}

bool TSelvoUser::SetPassword(std::string_view password) {
  return list_.WriteUser(*this, [&](TSelvoUserRow& row) {
    if (CheckStoredPassword(row.PasswordHash, password) && !StoredHashNeedsUpgrade(row.PasswordHash, list_.PasswordCost))
      return;
    TSelvoUserRow changed = row;
    changed.PasswordHash = StoredPasswordHash(password, list_.PasswordCost);
    list_.store_.UpdateUserRow(changed, ucPassword);
    row = changed;
  });
}

TSelvoUsers::TSelvoUsers(TUserRowStore& store) : AccountCheck(CheckWindowsPassword), store_(store) {}

TSelvoUsers::~TSelvoUsers() = default;

void TSelvoUsers::EnsureLoaded() {
  if (loaded_) return;
  store_.Connect();
  const int32_t age = store_.UsersRegionAge();
  std::vector<TSelvoUserRow> rows = store_.ReadUserRows();
  items_.clear();
  for (TSelvoUserRow& row : rows) items_.push_back(std::make_unique<TSelvoUser>(*this, std::move(row)));
  age_ = age;
  loaded_ = true;
  generation_ = NewDataGeneration();
}

void TSelvoUsers::Reload() {
  // The age first: a change made while the rows are read moves it again,
  // and the next check reads them once more.
  const int32_t age = store_.UsersRegionAge();
  std::vector<TSelvoUserRow> rows = store_.ReadUserRows();
  std::vector<std::unique_ptr<TSelvoUser>> next;
  next.reserve(rows.size());
  for (TSelvoUserRow& row : rows) {
    std::unique_ptr<TSelvoUser> kept;
    for (auto& item : items_)
      if (item && item->row_.ID == row.ID) {
        kept = std::move(item);
        break;
      }
    if (kept) {
      if (kept->row_ != row) {
        credentials_.DropUser(kept->row_.Name);
        credentials_.DropUser(row.Name);
      }
      kept->row_ = std::move(row);
    } else {
      credentials_.DropUser(row.Name);
      kept = std::make_unique<TSelvoUser>(*this, std::move(row));
    }
    next.push_back(std::move(kept));
  }
  for (auto& gone : items_)
    if (gone) credentials_.DropUser(gone->row_.Name);
  items_ = std::move(next);
  age_ = age;
  loaded_ = true;
  generation_ = NewDataGeneration();
}

bool TSelvoUsers::Merge(const TSelvoUserRow& row) {
  for (auto& item : items_)
    if (item->row_.ID == row.ID) {
      if (item->row_ == row) return false;
      generation_ = NewDataGeneration();
      credentials_.DropUser(item->row_.Name);
      credentials_.DropUser(row.Name);
      item->row_ = row;
      return true;
    }
  credentials_.DropUser(row.Name);
  items_.push_back(std::make_unique<TSelvoUser>(*this, row));
  generation_ = NewDataGeneration();
  return true;
}

bool TSelvoUsers::CheckChanged() {
  if (!loaded_) {
    EnsureLoaded();
    return true;
  }
  store_.Connect();
  if (store_.UsersRegionAge() == age_) return false;
  Reload();
  if (OnChange) OnChange();
  return true;
}

int TSelvoUsers::Count() {
  EnsureLoaded();
  return static_cast<int>(items_.size());
}

TSelvoUser& TSelvoUsers::Items(int index) {
  EnsureLoaded();
  if (index < 0 || index >= static_cast<int>(items_.size())) store_.Error("List index out of bounds");
  return *items_[static_cast<size_t>(index)];
}

TSelvoUser* TSelvoUsers::FindByName(std::string_view name) {
  EnsureLoaded();
  for (size_t i = items_.size(); i-- > 0;)
    if (SameText(items_[i]->row_.Name, name)) return items_[i].get();
  return nullptr;
}

TSelvoUser* TSelvoUsers::FindByID(int32_t id) {
  EnsureLoaded();
  for (size_t i = items_.size(); i-- > 0;)
    if (items_[i]->row_.ID == id) return items_[i].get();
  return nullptr;
}

std::string TSelvoUsers::AsText() {
  EnsureLoaded();
  std::string out;
  for (const auto& user : items_) {
    if (!out.empty()) out += ',';
    out += user->row_.Name + "=" + user->DisplayPassword();
  }
  return out;
}

bool TSelvoUsers::WriteUser(TSelvoUser& user, const std::function<void(TSelvoUserRow& row)>& write) {
  EnsureLoaded();
  const int32_t id = user.row_.ID;
  const std::string name = user.row_.Name;
  TEnteredUsers entered(*this);
  std::optional<TSelvoUserRow> row = store_.ReadUserRow({}, id, {}, nullptr, nullptr);
  if (!row) store_.Error("The user " + name + " no longer exists");
  const bool changedElsewhere = !(*row == user.row_);
  write(*row);
  // The statement succeeded (or nothing needed writing): the object shows
  // the row as it is now. `user` is still there: nothing above frees users.
  credentials_.DropUser(name);
  credentials_.DropUser(row->Name);
  user.row_ = std::move(*row);
  generation_ = NewDataGeneration();
  entered.Leave();
  return changedElsewhere;
}

TSelvoUser& TSelvoUsers::SetUser(std::string_view name, std::string_view password, bool enabled) {
  EnsureLoaded();
  auto lock = store_.AcquireLock("slv.users");
  TEnteredUsers entered(*this);
  const std::string newName(name);
  if (std::optional<TSelvoUserRow> row = store_.ReadUserRow(newName, 0, {}, nullptr, nullptr)) {
    TSelvoUserRow changed = *row;
    unsigned columns = 0;
    if (!CheckStoredPassword(row->PasswordHash, password) || StoredHashNeedsUpgrade(row->PasswordHash, PasswordCost)) {
      changed.PasswordHash = StoredPasswordHash(password, PasswordCost);
      columns |= ucPassword;
    }
    if (UserFlagsEnabled(row->Flags) != enabled) {
      changed.Flags = UserFlagsWithEnabled(row->Flags, enabled);
      columns |= ucFlags;
    }
    if (columns) store_.UpdateUserRow(changed, columns);
    Merge(changed);
    entered.Leave();
    return *FindByID(changed.ID);
  }
  TSelvoUserRow added{0, newName, enabled ? 0 : kUserDisabledFlag, StoredPasswordHash(password, PasswordCost)};
  for (int attempt = 0;; ++attempt) {
    added.ID = store_.NextValue("SLV.USERID");
    try {
      store_.InsertUserRow(added);
      break;
    } catch (const std::exception& e) {
      // A statement that failed after the row was written: the row is this
      // user's. A number held by another user: the next one. Anything else
      // is the error.
      std::optional<TSelvoUserRow> holder = store_.ReadUserRow({}, added.ID, {}, nullptr, nullptr);
      if (!holder) throw;
      if (holder->Name == added.Name && holder->PasswordHash == added.PasswordHash) break;
      if (attempt + 1 >= kNewUserAttempts) throw;
      LogError("The user number " + std::to_string(added.ID) + " is taken by " + holder->Name + "; " + newName +
               " takes the next");
    }
  }
  Merge(added);
  entered.Leave();
  return *FindByID(added.ID);
}

bool TSelvoUsers::CheckPassword(const TSelvoUserRow& row, std::string_view password) {
  // The stamp: a verified pair holds only while the stored hash (or, for
  // the system's accounts, the user's row) is the one it was verified at.
  const std::string stamp = windowsAccounts_ ? std::to_string(row.ID) + ":" + std::to_string(row.Flags) : row.PasswordHash;
  if (credentials_.Contains(row.Name, stamp, password)) return true;
  const bool ok = windowsAccounts_ ? AccountCheck && AccountCheck(row.Name, password, domain_) == 0
                                   : CheckStoredPassword(row.PasswordHash, password);
  if (ok) credentials_.Add(row.Name, stamp, password);
  return ok;
}

void TSelvoUsers::CheckNobody(std::string_view name, std::string_view password) {
  if (windowsAccounts_) {
    if (AccountCheck) AccountCheck(name, password, domain_);
    return;
  }
  if (decoy_.empty() || StoredHashNeedsUpgrade(decoy_, PasswordCost)) decoy_ = StoredPasswordHash("", PasswordCost);
  CheckStoredPassword(decoy_, password);
}

TLogonResult TSelvoUsers::Logon(std::string_view name, std::string_view password, const std::vector<std::string>& extra) {
  EnsureLoaded();
  TLogonResult result;
  if (name.empty()) {
    // No credentials at all (a browser's first request) is no attempt:
    // nothing to check, nothing to hide.
    if (!password.empty()) CheckNobody(name, password);
    return result;
  }
  int32_t age = -1;
  std::optional<TSelvoUserRow> row = store_.ReadUserRow(std::string(name), 0, extra, &result.Extra, &age);
  bool changed = false;
  // The region's age comes with a row only: an unknown name (a guess)
  // never makes the list be read again.
  if (row && age != age_) {
    Reload();
    changed = true;
  } else if (row) {
    changed = Merge(*row);
  } else if (FindByName(name)) {
    // The row is gone (or renamed) while the region says nothing: read all.
    Reload();
    changed = true;
  }
  if (changed && OnChange) OnChange();
  if (!row || !UserFlagsEnabled(row->Flags)) {
    CheckNobody(name, password);
    return result;
  }
  if (!CheckPassword(*row, password)) return result;
  result.Accepted = true;
  result.ID = row->ID;
  result.Name = row->Name;
  if (!windowsAccounts_ && StoredHashNeedsUpgrade(row->PasswordHash, PasswordCost)) {
    // The stored form of before: the password is at hand now, so the row
    // gets today's form. Failing to write it costs nothing but the upgrade.
    try {
      if (TSelvoUser* user = FindByID(row->ID)) user->SetPassword(password);
    } catch (const std::exception& e) {
      LogError("Storing the new password form of " + row->Name + " failed: " + e.what());
    }
  }
  return result;
}

bool TSelvoUsers::Login(std::string_view name, std::string_view password, int32_t& id) {
  const TLogonResult result = Logon(name, password);
  id = result.ID;
  return result.Accepted;
}

void TSelvoUsers::SetWindowsAccounts(bool value) {
  if (value == windowsAccounts_) return;
  windowsAccounts_ = value;
  credentials_.Clear();
}

void TSelvoUsers::SetDomain(std::string_view domain) {
  const std::string value = domain.empty() ? std::string(".") : std::string(domain);
  if (value == domain_) return;
  domain_ = value;
  if (windowsAccounts_) credentials_.Clear();
}

TSelvoUser& TSelvoUsers::AddUser(int32_t id, std::string_view name, int32_t flags, std::string_view hash) {
  items_.push_back(std::make_unique<TSelvoUser>(*this, TSelvoUserRow{id, std::string(name), flags, std::string(hash)}));
  generation_ = NewDataGeneration();
  return *items_.back();
}

void TSelvoUsers::Clear(bool reset) {
  items_.clear();
  generation_ = NewDataGeneration();
  credentials_.Clear();
  if (reset) {
    loaded_ = false;
    age_ = -1;
  }
}

}  // namespace pv
