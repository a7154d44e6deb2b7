// TSelvoSQLStore: a store that keeps its bookkeeping in SQL tables written
// once in the keyword language, so every back end gets them through its
// dialect: APPS (applications and their schema versions), SESSIONS (the
// connections using each application), PROPS (property sets), USERS, LOCKS
// (named locks shared by all processes). It also brings the generic
// keywords, the script splitter ("SET TERM", comments) and generators
// driven by dialect keywords. A back end derives from it and adds the
// connection and the dialect.
//
// The dialect of a back end must define: slv.table.name (1 argument),
// db.type.string (1), db.type.generator, db.type.blob, db.operator.upper,
// db.operator.stricomp (2), db.table.exists (1; a row exactly when the table
// exists), db.generator.increment (1; one row with the new value),
// db.generator.setValue (2). It may define db.memo.inline (2: a text blob
// column's text when at most that many bytes long, else NULL) and
// db.memo.length (1: its length in bytes), which read texts inline.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbframework/selvoregion.h"
#include "dbframework/selvostore.h"

namespace pv {

// Cuts script text into statements: "//" line comments and "/* */" block
// comments outside quotes are removed, statements end at the terminator
// (";" until a "SET TERM x" statement changes it) outside quotes, and are
// trimmed; empty ones are dropped. A text without ";" and "/" is one
// statement as it is.
void SplitScript(std::string_view text, std::vector<std::string>& list);

// Who holds a session, as the session's rows record it.
struct TSessionOwner {
  int64_t Attachment = 0;    // the back end's number of the connection; 0 unknown
  int64_t Process = 0;       // the process an embedded engine runs in; 0 through a server
  std::string ProcessStart;  // that process's TProcessIdentity::StartStamp
  std::string PidNamespace;  // that process's PID namespace
  std::string DatabaseUser;  // the user a server knows the connection by
};

// What a connection can prove about the owner of a session.
enum class TOwnerLiveness { Alive, Gone, Unknown };

// One session as the SESSIONS and LOCKS tables have it.
struct TSessionInfo {
  int32_t Session = 0;
  int32_t User = 0;
  std::vector<std::string> Apps;  // the application ids of its rows
  TSessionOwner Owner;
  int64_t Started = 0;  // seconds since 1970 (UTC) when it connected; 0 not recorded
  std::vector<std::string> Locks;
  TOwnerLiveness Liveness = TOwnerLiveness::Unknown;
};

class TSelvoSQLStore : public TSelvoStore {
 public:
  const char* ClassName() const override { return "TSelvoSQLStore"; }

  // How long DoLock waits for a lock before it gives up with an error.
  int LockTimeoutMs = 120000;
  // How often DoLock, while it waits, looks for sessions whose owner is
  // gone (ClearDeadSessions).
  int DeadSessionSweepMs = 500;

  // Creates a table unless db.table.exists finds it; creation errors are
  // ignored (another process may create it at the same moment) and the test
  // repeated, up to a bound.
  void CreateTableIfMissing(std::string_view name, std::string_view columns, const TSelvoArgs& args = {});
  // An open in-memory table with one string field HODNOTA holding text.
  std::unique_ptr<TDataSet> OneValueTable(std::string_view text);

  void SplitStatements(std::string_view text, std::vector<std::string>& list) override;
  std::vector<TSelvoUserRow> ReadUserRows() override;
  std::optional<TSelvoUserRow> ReadUserRow(const std::string& name, int32_t id, const std::vector<std::string>& extra,
                                           std::vector<TVariant>* extraValues, int32_t* usersAge) override;
  void InsertUserRow(const TSelvoUserRow& row) override;
  void UpdateUserRow(const TSelvoUserRow& row, unsigned columns) override;
  std::unique_ptr<TRegionCloser> EnterUsersRegion() override;
  int32_t UsersRegionAge() override;
  // Makes a string column (db.type.string) of a table longer: the standard
  // ALTER COLUMN with the new type; a back end whose SQL differs says so.
  virtual void WidenStringColumn(const std::string& table, const std::string& column, int length);
  // The layout of the store's own tables this program writes.
  static constexpr int32_t kSystemTablesVersion = 2;
  // The width of USERS.USERPWD: the longest stored password form.
  static constexpr int kUserPasswordWidth = 128;
  // Removes the sessions (with their locks) whose owner is proven gone
  // (OwnerLiveness); each removal is logged.
  void ClearDeadSessions() override;
  // Adds a column to a table: the standard ADD COLUMN; a back end whose SQL
  // differs says so.
  virtual void AddColumn(const std::string& table, const std::string& column, const std::string& type);

  // Every session with its owner, locks and liveness, by session number.
  std::vector<TSessionInfo> ReadSessions();
  // Removes a session and its locks at an administrator's word. Refused
  // (ESelvoError) for this connection's own session, for a session that
  // does not exist and while its owner is proven alive.
  void RemoveSessionRows(int32_t session);
  // This connection's owner as its session rows record it.
  TSessionOwner OwnOwner();
  // What a connection whose owner is `self` can prove of the owner of a
  // row: an embedded owner is judged by an embedded connection in the same
  // PID namespace (gone: no process has the number any more, it has ended,
  // or it has another start stamp); an owner through a server by a
  // connection through a server as the same database user, from the
  // attachments its monitoring lists (`visible`, none when it cannot
  // tell). Anything else is unknown.
  static TOwnerLiveness OwnerLiveness(const TSessionOwner& owner, const TSessionOwner& self,
                                      const std::vector<int64_t>* visible);

  // Change regions. RegionID gives the number of a region by its name
  // (upper-cased, cut to 50 characters), adding it to the REGIONS table when
  // new; CreateRegion makes the object for a number.
  virtual void CreateRegionsTable();
  int32_t RegionID(std::string_view name, std::string* normalised = nullptr);
  std::unique_ptr<TRegion> CreateRegion(int32_t id);
  // A region's age as a scalar expression, to read in a statement beside
  // other values (NULL when the region has no row).
  static std::string RegionAgeExpression(int32_t id);
  // The ages of regions as the database has them now, in the order of
  // `ids`; -1 for a region without a row.
  std::vector<int32_t> ReadRegionAges(const std::vector<int32_t>& ids);
  // Watching a region: the back end's signal (database events), or else a
  // poll every 2 s through StartTimer; none when neither exists. The
  // callback's argument says whether the change is certain.
  virtual std::unique_ptr<TSelvoWatch> WatchRegion(int32_t id, std::function<void(bool)> callback);
  virtual void SignalRegion(int32_t) {}
  // A repeating timer of the program's event loop (the framework has none of
  // its own); empty: regions are not polled.
  std::function<std::unique_ptr<TSelvoWatch>(int intervalMs, std::function<void()> tick)> StartTimer;

  // The back end's number of this connection, kept in its session rows so
  // that rows of connections that no longer exist can be recognised; 0 when
  // the back end cannot tell.
  virtual int64_t AttachmentID() { return 0; }
  // The process that holds this connection's attachment when that process
  // is this one (an embedded engine), kept in the session rows so that the
  // rows of a process that died can be recognised on this machine; 0 when
  // the attachment lives in a server.
  virtual int64_t AttachmentProcess() { return 0; }
  // The user the server knows this connection by; empty when the back end
  // cannot tell or the attachment is in this process.
  virtual std::string DatabaseUser() { return {}; }
  // The attachments the back end's monitoring lists to this connection's
  // user; none when it cannot tell.
  virtual std::optional<std::vector<int64_t>> VisibleAttachments() { return std::nullopt; }

 protected:
  // The back ends' hooks (TSelvoStore).
  void DefineKeywords() override;
  void AddAppKeywords(TSelvoApp& app) override;
  int32_t GeneratorNext(const std::string& physical) override;
  void GeneratorReset(const std::string& physical) override;
  std::unique_ptr<TSelvoLock> DoLock(std::string_view name) override;
  void CreateLocksTable() override;
  void CreateAppsTable() override;
  void CreateSessionsTable() override;
  void AddSession(std::string_view appID, int32_t userID) override;
  void RemoveSession(std::string_view appID) override;
  void SetSessionUser(int32_t userID) override;
  void ClearForeignSessions() override;
  // Deletes this session's lock rows, also of locks whose release failed.
  void ReleaseSessionLocks() override;
  void CreatePropsTable() override;
  void ReadProps(std::string_view id, TStream& stream) override;
  // A null or empty stream deletes the row.
  void WriteProps(std::string_view id, TStream* stream) override;
  // Brings the store's own tables to the layout this program writes; the
  // layout a database has is the version of the row "SLV" in APPS.
  void UpgradeSystemTables() override;

 private:
  void EnsureUsersTable();
  // The users' change region of this connection (made at first use).
  TRegion& UsersRegion();

  // The session the USERS table was ensured in and the users' region made
  // for: a new connection (another database, perhaps) does both again.
  int32_t usersTableSession_ = 0;
  int32_t usersRegionSession_ = 0;
  std::unique_ptr<TRegion> usersRegion_;
  // Locks whose release failed: retried at the next lock and released at
  // disconnect.
  std::vector<std::string> unreleased_;
  void RetryReleases();

 public:
  // Deletes this session's row of the lock; a failure is logged and the
  // release retried later (the row belongs to a live session that nobody
  // else removes).
  void ReleaseLockRow(const std::string& name, int32_t session) noexcept;
};

}  // namespace pv
