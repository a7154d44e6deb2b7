// The users' rows as a store keeps them (USERS: number, name, flags,
// password hash) and the store's operations the user list works through.
// TSelvoStore implements TUserRowStore (selvostore.h); the user list
// (selvousers.h) knows the store only by this interface, so the two depend
// one way.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/variant.h"

namespace pv {

class TRegionCloser;

// A held lock; destroying it releases the lock.
class TSelvoLock {
 public:
  virtual ~TSelvoLock() = default;
};

// Bit 0 of USERFLAGS marks a disabled user; the other bits are kept as
// read. The one place that reads or writes the bit.
inline constexpr int32_t kUserDisabledFlag = 1;
inline bool UserFlagsEnabled(int32_t flags) { return (flags & kUserDisabledFlag) == 0; }
inline int32_t UserFlagsWithEnabled(int32_t flags, bool enabled) {
  return enabled ? (flags & ~kUserDisabledFlag) : (flags | kUserDisabledFlag);
}

// One row of USERS as the database holds it.
struct TSelvoUserRow {
  int32_t ID = 0;
  std::string Name;
  int32_t Flags = 0;
  std::string PasswordHash;
  bool operator==(const TSelvoUserRow&) const = default;
};

// The columns of a row a write sets.
enum TUserColumns : unsigned { ucName = 1, ucFlags = 2, ucPassword = 4 };

// What the user list needs of its store (see TSelvoStore for each).
class TUserRowStore {
 public:
  virtual void Connect() = 0;
  [[noreturn]] virtual void Error(std::string_view message) const = 0;
  virtual std::unique_ptr<TSelvoLock> AcquireLock(std::string_view name) = 0;
  virtual int32_t NextValue(std::string_view generator) = 0;
  // All rows, in the table's order.
  virtual std::vector<TSelvoUserRow> ReadUserRows() = 0;
  // The row of the user of that name (any case; the last of several) or,
  // with an empty name, of that number. With `extraValues`, the scalar
  // expressions `extra` are read in the same statement (none when there is
  // no such user); with `usersAge`, the users' region age (-1 when none).
  virtual std::optional<TSelvoUserRow> ReadUserRow(const std::string& name, int32_t id,
                                                   const std::vector<std::string>& extra,
                                                   std::vector<TVariant>* extraValues, int32_t* usersAge) = 0;
  // Writes a new row; raises when the statement fails.
  virtual void InsertUserRow(const TSelvoUserRow& row) = 0;
  // Sets the columns (TUserColumns) of the row with that number; raises
  // when the statement fails or there is no such row.
  virtual void UpdateUserRow(const TSelvoUserRow& row, unsigned columns) = 0;
  // The users' change region, entered for writing by every write of a
  // user (it also keeps two writers apart); none when the store keeps no
  // regions.
  virtual std::unique_ptr<TRegionCloser> EnterUsersRegion() = 0;
  // The users' region age as the database has it; -1 when none.
  virtual int32_t UsersRegionAge() = 0;

 protected:
  ~TUserRowStore() = default;
};

}  // namespace pv
