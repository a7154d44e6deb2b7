#include "dbframework/selvousers.h"

#include "dbframework/selvostore.h"
#include "foundation/accounts/accounts.h"
#include "foundation/passwordhash.h"
#include "foundation/text.h"

namespace pv {

TSelvoUser::TSelvoUser(TSelvoUsers& list, int32_t id, std::string name, int32_t flags, std::string hash)
    : list_(list), id_(id), name_(std::move(name)), flags_(flags), hash_(std::move(hash)) {}

void TSelvoUser::SetName(std::string_view name) {
  if (SameText(name, name_)) return;
  TSelvoUser* other = list_.FindByName(name);
  if (other && other != this) list_.store_.Error("Duplicate user name");
  name_ = std::string(name);
  list_.Save(*this, false);
}

void TSelvoUser::SetEnabled(bool value) {
  if (value == Enabled()) return;
  flags_ = value ? (flags_ & ~1) : (flags_ | 1);
  list_.Save(*this, false);
}

void TSelvoUser::SetPassword(std::string_view password) {
  std::string hash = pv::PasswordHash(password);
  if (hash == hash_) return;
  hash_ = std::move(hash);
  list_.Save(*this, false);
}

void TSelvoUsers::EnsureLoaded() {
  if (loaded_) return;
  store_.Connect();
  items_.clear();
  store_.LoadUsers();
  loaded_ = true;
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
    if (SameText(items_[i]->name_, name)) return items_[i].get();
  return nullptr;
}

TSelvoUser* TSelvoUsers::FindByID(int32_t id) {
  EnsureLoaded();
  for (size_t i = items_.size(); i-- > 0;)
    if (items_[i]->id_ == id) return items_[i].get();
  return nullptr;
}

std::string TSelvoUsers::AsText() {
  EnsureLoaded();
  std::string out;
  for (const auto& user : items_) {
    if (!out.empty()) out += ',';
    out += user->name_ + "=" + user->DisplayPassword();
  }
  return out;
}

TSelvoUser& TSelvoUsers::SetUser(std::string_view name, std::string_view password, bool enabled) {
  auto lock = store_.AcquireLock("slv.users");
  TSelvoUser* user = FindByName(name);
  std::string hash = pv::PasswordHash(password);
  if (!user) {
    const int32_t id = store_.NextValue("SLV.USERID");
    TSelvoUser& added = AddUser(id, name, enabled ? 0 : 1, hash);
    try {
      Save(added, true);
    } catch (...) {
      items_.pop_back();
      throw;
    }
    return added;
  }
  if (hash == user->hash_ && enabled == user->Enabled()) return *user;
  user->hash_ = std::move(hash);
  user->flags_ = enabled ? (user->flags_ & ~1) : (user->flags_ | 1);
  Save(*user, false);
  return *user;
}

TSelvoUsers::TSelvoUsers(TSelvoStore& store) : AccountCheck(CheckWindowsPassword), store_(store) {}

bool TSelvoUsers::CheckPassword(const TSelvoUser& user, std::string_view password) {
  const std::string hash = pv::PasswordHash(password);
  if (!windowsAccounts_) return hash == user.hash_;
  const std::string key = user.name_ + ":" + hash;
  if (logonCache_.count(key)) return true;
  if (!AccountCheck || AccountCheck(user.name_, password, domain_) != 0) return false;
  logonCache_.insert(key);
  return true;
}

bool TSelvoUsers::Login(std::string_view name, std::string_view password, int32_t& id) {
  id = 0;
  TSelvoUser* user = FindByName(name);
  if (!user || !user->Enabled() || !CheckPassword(*user, password)) return false;
  id = user->id_;
  return true;
}

void TSelvoUsers::SetWindowsAccounts(bool value) {
  if (value == windowsAccounts_) return;
  windowsAccounts_ = value;
  logonCache_.clear();
}

void TSelvoUsers::SetDomain(std::string_view domain) {
  const std::string value = domain.empty() ? std::string(".") : std::string(domain);
  if (value == domain_) return;
  domain_ = value;
  if (windowsAccounts_) logonCache_.clear();
}

TSelvoUser& TSelvoUsers::AddUser(int32_t id, std::string_view name, int32_t flags, std::string_view hash) {
  items_.push_back(std::make_unique<TSelvoUser>(*this, id, std::string(name), flags, std::string(hash)));
  return *items_.back();
}

void TSelvoUsers::Clear(bool reset) {
  items_.clear();
  if (reset) loaded_ = false;
}

void TSelvoUsers::Save(TSelvoUser& user, bool isNew) { store_.SaveUser(user, isNew); }

}  // namespace pv
