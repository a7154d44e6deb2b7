// The store: the server's only way into its database. TSelvoStore keeps one
// connection, a session number, generators, named locks between processes,
// property sets kept in the database, the user list and the applications
// registered with it, and runs scripts of the command language (see
// selvolang.h and docs/dbframework.md). The base class does nothing with a
// database by itself: TSelvoSQLStore keeps the bookkeeping in SQL tables and
// a back end (dbbackends/) supplies the connection and the dialect.
//
// An application (TSelvoApp) is a named, versioned schema; when it becomes
// active it registers with the store, which installs or upgrades it by
// comparing the version kept in the database with the one the program
// expects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbframework/propset.h"
#include "dbframework/selvolang.h"
#include "dbframework/userrows.h"
#include "foundation/dataset.h"
#include "foundation/stream.h"

namespace pv {

class TSelvoApp;
class TSelvoUsers;
class TDatabaseDescriptor;
class TRegionCloser;

// Flags of Execute and ExecuteSQL.
enum TExecFlags : uint8_t {
  efReadOnly = 1,
  efForwardOnly = 2,
  efNoResult = 4,
  efNoOpen = 8,
};

// Describes one field of an in-memory table.
struct TFieldDefinition {
  std::string Name;
  TFieldType DataType = TFieldType::String;
  int32_t Size = 0;
};

class TSelvoStore : public TUserRowStore {
 public:
  using TCommandHandler = std::function<std::unique_ptr<TDataSet>(const TVariant& params)>;

  TSelvoStore();
  virtual ~TSelvoStore();
  TSelvoStore(const TSelvoStore&) = delete;
  TSelvoStore& operator=(const TSelvoStore&) = delete;

  // The component's name and class, the prefix of its errors.
  std::string ComponentName;
  virtual const char* ClassName() const { return "TSelvoStore"; }

  // A file name or "key=value;..." (see the back ends). Changing it while
  // connected takes effect at the next connect.
  std::string DatabaseName;
  // The user written into the session rows.
  int32_t UserID = 0;

  bool Connected() const { return connected_; }
  void SetConnected(bool value);
  // Connects (if not connected). When any step fails the store is left
  // disconnected and the error passes on.
  void Connect() override { SetConnected(true); }
  void Disconnect() { SetConnected(false); }

  int32_t SessionID() const { return sessionID_; }
  TPropSet& Keywords() { return keywords_; }
  TPropSet* Dialect() { return dialect_.get(); }
  TSelvoUsers& Users() { return *users_; }
  const std::vector<TSelvoApp*>& Apps() const { return apps_; }
  // The description of the applications' tables (dbdoc.h, which defines
  // it), created on first use and kept while the store lives.
  TDatabaseDescriptor& Descriptor();

  // Runs a script (statements separated by ";", assignments, command calls,
  // SQL). With arguments, each format directive of the script receives its
  // argument after expansion and splitting (see selvolang.h). Returns the
  // result of the last statement, or none.
  std::unique_ptr<TDataSet> Execute(std::string_view script, uint8_t flags = 0, const TSelvoArgs& args = {});
  // The first field of the first row, or def.
  TVariant ExecuteScalar(std::string_view script, const TSelvoArgs& args = {}, const TVariant& def = {});
  // Whether the script gives at least one row.
  bool Exists(std::string_view script, const TSelvoArgs& args = {});
  // The text with its keywords expanded and then formatted with args. The
  // result is text for the caller (a path, a message), not a statement.
  std::string Expand(std::string_view text, const TSelvoArgs& args = {});
  // The next value of a generator; a leading "\" and other "\" are dropped.
  int32_t NextValue(std::string_view generator) override;
  // Sets a generator back to 0.
  void ResetGenerator(std::string_view generator);
  // A named lock that holds between processes; none when the back end has
  // no locks.
  std::unique_ptr<TSelvoLock> AcquireLock(std::string_view name) override;
  // Adds or replaces a command of the language (names without regard to case).
  void RegisterCommand(std::string_view name, TCommandHandler handler);

  void RunScriptFile(const std::string& fileName, TPropSet& target);
  void RunScriptStream(TStream& stream, TPropSet& target);
  // Property sets kept in the PROPS table; mode as TPropSet::LoadFromStream.
  // SaveProps writes only a set marked modified.
  void LoadProps(std::string_view id, TPropSet& set, int mode);
  void SaveProps(std::string_view id, TPropSet& set);

  // Called by an application's activation and deactivation.
  void RegisterApp(TSelvoApp& app);
  void UnregisterApp(TSelvoApp& app);

  void Check(bool condition, std::string_view message) const;
  [[noreturn]] void Error(std::string_view message) const override;

  // The script runner with an explicit target of assignments.
  std::unique_ptr<TDataSet> ExecuteInto(std::string_view script, uint8_t flags, TPropSet& target,
                                        const TSelvoArgs& args);

  // An empty in-memory table with these fields, open.
  virtual std::unique_ptr<TDataSet> CreateMemoryTable(const std::vector<TFieldDefinition>& fields);

  // Cuts script text into statements; the base keeps the text whole.
  virtual void SplitStatements(std::string_view text, std::vector<std::string>& list);

  // The name the back end gives a generator.
  virtual std::string GeneratorName(std::string_view logical);
  // The users' rows (TUserRowStore, userrows.h): the SQL store keeps them
  // in USERS; the base keeps none and has no users' region.
  std::vector<TSelvoUserRow> ReadUserRows() override { return {}; }
  std::optional<TSelvoUserRow> ReadUserRow(const std::string& name, int32_t id, const std::vector<std::string>& extra,
                                           std::vector<TVariant>* extraValues, int32_t* usersAge) override;
  void InsertUserRow(const TSelvoUserRow&) override {}
  void UpdateUserRow(const TSelvoUserRow&, unsigned) override {}
  std::unique_ptr<TRegionCloser> EnterUsersRegion() override;
  int32_t UsersRegionAge() override { return -1; }
  // Removes the session and lock rows of connections whose owner is proven
  // gone (a process that was killed); the base cannot tell and does nothing.
  virtual void ClearDeadSessions() {}
  // Whether another connection to the database seems to exist: a count
  // that can be wrong, never a reason to remove another session's rows.
  virtual bool IsSoleConnection() { return false; }
  // Whether the back end opens the database exclusively: then no other
  // connection can exist, and rows of other sessions are left-overs.
  virtual bool OpensExclusively() const { return false; }
  virtual void StartTransaction() {}
  virtual void Commit() {}
  virtual void Rollback() {}

 protected:
  // The back ends' hooks: what a back end (the SQL store, dbbackends/)
  // supplies; the store calls them in its steps.
  virtual void DefineKeywords() {}
  virtual void AddAppKeywords(TSelvoApp& app);
  virtual void RemoveAppKeywords(TSelvoApp&) {}
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  virtual std::unique_ptr<TDataSet> ExecuteSQL(const std::string& sql, uint8_t flags);
  virtual int32_t GeneratorNext(const std::string& physical);
  virtual void GeneratorReset(const std::string& physical);
  virtual void PrepareGenerators() {}
  virtual std::unique_ptr<TSelvoLock> DoLock(std::string_view) { return nullptr; }
  virtual void CreateLocksTable() {}
  virtual void CreateAppsTable() {}
  virtual void CreateSessionsTable() {}
  virtual void AddSession(std::string_view, int32_t) {}
  virtual void RemoveSession(std::string_view) {}
  virtual void SetSessionUser(int32_t) {}
  // Brings the store's own tables to this program's layout, at connect
  // (after the session number is drawn, before the session row is
  // written); the base keeps no tables.
  virtual void UpgradeSystemTables() {}
  // Removes the session and lock rows of every other connection; used at
  // connect only by a back end that opens the database exclusively.
  virtual void ClearForeignSessions() {}
  // Releases every lock of this session, at disconnect.
  virtual void ReleaseSessionLocks() {}
  virtual void CreatePropsTable() {}
  virtual void ReadProps(std::string_view, TStream&) {}
  virtual void WriteProps(std::string_view, TStream*) {}

  // Runs the upgrade steps of an application from one version to another.
  void RunUpgradeSteps(TSelvoApp& app, int32_t from, int32_t to);
  friend class TSelvoApp;

 private:
  void DoConnectSteps();
  void DoDisconnectSteps();
  void AddAppSession(std::string_view appID);
  void EnsurePropsTable();
  std::string PhysicalGenerator(std::string_view logical);
  // Runs a script's text; an error names the source and the statement.
  void RunScriptText(const std::string& text, TPropSet& target, const std::string& source);

  std::unique_ptr<TPropSet> dialect_;
  std::vector<std::pair<std::string, std::string>> generatorNames_;
  bool locksReady_ = false, appsReady_ = false, generatorsReady_ = false, sessionsReady_ = false,
       propsReady_ = false;
  int32_t sessionID_ = 0;
  std::unique_ptr<TSelvoUsers> users_;
  std::vector<TSelvoApp*> apps_;
  TPropSet keywords_;
  bool connected_ = false;
  std::vector<std::pair<std::string, TCommandHandler>> commands_;  // sorted, case-insensitive
  std::string currentStatement_;  // the statement a script runs, for its errors
  // Made and destroyed by Descriptor() (dbdoc.cpp), so that the store
  // need not know the description's type.
  std::unique_ptr<TDatabaseDescriptor, void (*)(TDatabaseDescriptor*)> descriptor_{nullptr, nullptr};
};

// A transaction of the store, rolled back unless committed. Transactions
// nest: only the outermost commit commits, and a rollback anywhere undoes
// everything since the outermost start.
class TStoreTransaction {
 public:
  explicit TStoreTransaction(TSelvoStore& store) : store_(store) { store_.StartTransaction(); }
  ~TStoreTransaction();
  TStoreTransaction(const TStoreTransaction&) = delete;
  TStoreTransaction& operator=(const TStoreTransaction&) = delete;
  void Commit();

 private:
  TSelvoStore& store_;
  bool done_ = false;
};

// A named, versioned schema in a store.
class TSelvoApp {
 public:
  explicit TSelvoApp(TSelvoStore* store = nullptr);
  virtual ~TSelvoApp();
  TSelvoApp(const TSelvoApp&) = delete;
  TSelvoApp& operator=(const TSelvoApp&) = delete;

  std::string ComponentName;
  virtual const char* ClassName() const { return "TSelvoApp"; }

  // The schema version the program expects.
  int32_t Version = 0;
  TPropSet& Props() { return props_; }
  TPropSet* RuntimeKeys() { return runtimeKeys_.get(); }

  TSelvoStore* Store() const { return store_; }
  // A different store deactivates the application first.
  void SetStore(TSelvoStore* store);
  const std::string& AppID() const { return appID_; }
  // Upper-cased; a value that differs from the current one other than in
  // case deactivates the application first.
  void SetAppID(std::string_view id);
  bool Active() const { return active_; }
  void SetActive(bool value);

  // The store's operations with Props linked into the keywords for the call.
  std::unique_ptr<TDataSet> Execute(std::string_view script, uint8_t flags = 0, const TSelvoArgs& args = {});
  bool Exists(std::string_view script, const TSelvoArgs& args = {});
  std::string Expand(std::string_view text, const TSelvoArgs& args = {});
  void RunScriptFile(const std::string& fileName);
  // A name with "\" goes to the store as it is; any other is prefixed with
  // the application id and ".".
  int32_t NextValue(std::string_view name);
  TSelvoUsers& Users();

  void Check(bool condition, std::string_view message) const;
  [[noreturn]] void Error(std::string_view message) const;

  // Installation and upgrade; the base installs by the upgrade steps from -1
  // and cannot upgrade.
  virtual void Install();
  virtual int32_t Upgrade(int32_t from) { return from; }
  virtual void AfterRegister() {}
  virtual void BeforeUnregister() {}
  virtual void AfterActivate() {}
  virtual std::string GetDocument(std::string_view) { return {}; }

 private:
  friend class TSelvoStore;
  void Activate();
  void Deactivate();
  // Links Props into the store's keywords while it lives.
  class TLinkGuard;

  std::unique_ptr<TPropSet> runtimeKeys_;
  TPropSet props_;
  TSelvoStore* store_ = nullptr;
  std::string appID_;
  bool active_ = false;
};

}  // namespace pv
