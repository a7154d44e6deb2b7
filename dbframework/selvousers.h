// The people who may use the server: one TSelvoUser per row of the store's
// USERS table. The list is read lazily, changes are written at once,
// passwords are kept only as hashes (foundation/passwordhash.h). With
// WindowsAccounts set, passwords are checked against the operating system's
// accounts through AccountCheck instead, with accepted pairs cached.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

class TSelvoStore;
class TSelvoUsers;

class TSelvoUser {
 public:
  TSelvoUser(TSelvoUsers& list, int32_t id, std::string name, int32_t flags, std::string hash);

  TSelvoUsers& List() const { return list_; }
  const std::string& Name() const { return name_; }
  int32_t ID() const { return id_; }
  bool Enabled() const { return (flags_ & 1) == 0; }
  int32_t Flags() const { return flags_; }
  const std::string& PasswordHash() const { return hash_; }
  // The hash for an enabled user, "*" for a disabled one.
  std::string DisplayPassword() const { return Enabled() ? hash_ : "*"; }

  // Each changes the user and writes it at once. SetName raises
  // "Duplicate user name" when another user has the name.
  void SetName(std::string_view name);
  void SetEnabled(bool value);
  void SetPassword(std::string_view password);

 private:
  friend class TSelvoUsers;
  TSelvoUsers& list_;
  int32_t id_;
  std::string name_;
  int32_t flags_;  // bit 0: disabled
  std::string hash_;
};

class TSelvoUsers {
 public:
  // The operating system's account check: 0 when the password is accepted.
  using TAccountCheck = std::function<int(std::string_view user, std::string_view password, std::string_view domain)>;

  explicit TSelvoUsers(TSelvoStore& store);

  int Count();
  TSelvoUser& Items(int index);
  TSelvoUser* FindByName(std::string_view name);
  TSelvoUser* FindByID(int32_t id);
  // "name=hash" (or "name=*" for a disabled user), joined with ",".
  std::string AsText();
  // Creates or updates a user under the lock "slv.users".
  TSelvoUser& SetUser(std::string_view name, std::string_view password, bool enabled);
  // The user's number when the name is known, enabled and the password
  // right; 0 otherwise.
  bool Login(std::string_view name, std::string_view password, int32_t& id);

  bool WindowsAccounts() const { return windowsAccounts_; }
  void SetWindowsAccounts(bool value);
  const std::string& Domain() const { return domain_; }
  void SetDomain(std::string_view domain);
  // CheckWindowsPassword (the system's accounts through PAM) unless a
  // program or a test puts another check here.
  TAccountCheck AccountCheck;

  // Appends a user read from the table (writes nothing).
  TSelvoUser& AddUser(int32_t id, std::string_view name, int32_t flags, std::string_view hash);
  // Frees all users; with reset the list is read again at next use.
  void Clear(bool reset);
  bool Loaded() const { return loaded_; }
  TSelvoStore& Store() { return store_; }

 private:
  friend class TSelvoUser;
  void EnsureLoaded();
  bool CheckPassword(const TSelvoUser& user, std::string_view password);
  void Save(TSelvoUser& user, bool isNew);

  bool windowsAccounts_ = false;
  std::string domain_ = ".";
  std::set<std::string> logonCache_;
  std::vector<std::unique_ptr<TSelvoUser>> items_;
  TSelvoStore& store_;
  bool loaded_ = false;
};

}  // namespace pv
