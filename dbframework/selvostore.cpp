/*
 * Implements the base store's connection lifecycle, generator name mapping, lock entry, property
 * sets, application registration and transactions. Connecting runs the back end's DoConnect, then
 * builds the dialect and keywords, clears foreign and dead sessions, draws a session number,
 * upgrades the system tables and records the "SLV" session and properties; disconnecting
 * deactivates the apps and then undoes those steps. The sessions, locks, apps, generators and
 * props tables are prepared lazily once per connection behind ready flags, which are cleared
 * whenever a connection ends or fails. The back-end hooks here do nothing: GeneratorNext gives 0
 * and ExecuteSQL gives null.
 */
#include "dbframework/selvostore.h"

#include <algorithm>

#include "dbframework/selvoregion.h"
#include "dbframework/selvousers.h"
#include "foundation/filestream.h"
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/memtable.h"
#include "foundation/text.h"

namespace pv {

// ---- Store ----

TSelvoStore::TSelvoStore() : users_(std::make_unique<TSelvoUsers>(*this)) {}

std::optional<TSelvoUserRow> TSelvoStore::ReadUserRow(const std::string&, int32_t, const std::vector<std::string>&,
                                                      std::vector<TVariant>*, int32_t* usersAge) {
  // Without a back end there is no USERS table, so no row is found and the age is reported as -1.
  if (usersAge) *usersAge = -1;
  return std::nullopt;
}

std::unique_ptr<TRegionCloser> TSelvoStore::EnterUsersRegion() { return nullptr; }

TSelvoStore::~TSelvoStore() {
  // A destructor must not throw, so a failed disconnect is only logged.
  try {
    SetConnected(false);
  } catch (const std::exception& e) {
    LogError(std::string("Closing the database failed: ") + e.what());
  }
  // Any app still listed loses its pointer back to the store, which is about to be destroyed.
  for (TSelvoApp* app : apps_) app->store_ = nullptr;
}

void TSelvoStore::Check(bool condition, std::string_view message) const {
  if (!condition) Error(message);
}

void TSelvoStore::Error(std::string_view message) const {
  throw ESelvoError(ComponentMessage(ComponentName, ClassName(), message));
}

void TSelvoStore::SetConnected(bool value) {
  // Asking for the state the store is already in does nothing, so a repeated connect or disconnect
  // never runs the steps twice.
  if (value == connected_) return;
  if (value) {
    DoConnectSteps();
  } else {
    DoDisconnectSteps();
  }
}

void TSelvoStore::DoConnectSteps() {
  DoConnect();
  try {
    dialect_ = std::make_unique<TPropSet>();
    DefineKeywords();
    keywords_.Link(*dialect_);
    generatorNames_.clear();
    // The flag is set before the steps that run statements, since NextValue goes through
    // PhysicalGenerator, which calls Connect. The session number is drawn before
    // UpgradeSystemTables and AddAppSession, which record it.
    connected_ = true;
    if (OpensExclusively()) ClearForeignSessions();
    ClearDeadSessions();
    sessionID_ = NextValue("SLV.SESSION");
    UpgradeSystemTables();
    AddAppSession("SLV");
    LoadProps("SLV", keywords_, 1);
  } catch (...) {
    // A failed connect closes the back end and resets every per-connection value so that a later
    // attempt starts afresh; a close error is only logged and the original exception passes on.
    connected_ = false;
    try {
      DoDisconnect();
    } catch (const std::exception& e) {
      LogError(std::string("Closing a failed connection: ") + e.what());
    }
    dialect_.reset();
    generatorNames_.clear();
    locksReady_ = appsReady_ = generatorsReady_ = sessionsReady_ = propsReady_ = false;
    throw;
  }
}

void TSelvoStore::DoDisconnectSteps() {
  // Each step is attempted; the first failure passes on after the
  // connection is closed, so the store ends disconnected in any case.
  std::exception_ptr failure;
  auto attempt = [&failure](const auto& step) {
    try {
      step();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  // SetActive(false) may already remove the app from the list, so it is erased only while it is
  // still at the front; the loop thus ends even when deactivation throws.
  while (!apps_.empty()) {
    TSelvoApp* app = apps_.front();
    attempt([app] { app->SetActive(false); });
    if (!apps_.empty() && apps_.front() == app) apps_.erase(apps_.begin());
  }
  // The properties and lock rows go before the session row they belong to, and the back end is
  // closed last.
  attempt([this] { SaveProps("SLV", keywords_); });
  attempt([this] { ReleaseSessionLocks(); });
  attempt([this] { RemoveSession("SLV"); });
  attempt([this] { DoDisconnect(); });
  dialect_.reset();
  generatorNames_.clear();
  locksReady_ = appsReady_ = generatorsReady_ = sessionsReady_ = propsReady_ = false;
  users_->Clear(true);
  connected_ = false;
  // The next connection starts with no user.
  UserID = 0;
  if (failure) std::rethrow_exception(failure);
}

void TSelvoStore::AddAppSession(std::string_view appID) {
  if (!sessionsReady_) {
    CreateSessionsTable();
    sessionsReady_ = true;
  }
  // App ids are stored upper-cased, so "app" and "APP" share one session row.
  AddSession(UpperCase(appID), UserID);
}

// ---- Generators and locks ----

std::string TSelvoStore::PhysicalGenerator(std::string_view logical) {
  std::string name(logical);
  // Backslashes are dropped from the logical name: "\SLV.SESSION" becomes "SLV.SESSION" and "A\B"
  // becomes "AB".
  if (!name.empty() && name[0] == '\\') name.erase(0, 1);
  name.erase(std::remove(name.begin(), name.end(), '\\'), name.end());
  Connect();
  // A linear search through the names mapped on this connection; the list is cleared at connect
  // and disconnect because the physical names come from the dialect.
  for (const auto& [l, p] : generatorNames_)
    if (l == name) return p;
  if (!generatorsReady_) {
    PrepareGenerators();
    generatorsReady_ = true;
  }
  std::string physical = GeneratorName(name);
  generatorNames_.emplace_back(name, physical);
  return physical;
}

int32_t TSelvoStore::NextValue(std::string_view generator) { return GeneratorNext(PhysicalGenerator(generator)); }

void TSelvoStore::ResetGenerator(std::string_view generator) { GeneratorReset(PhysicalGenerator(generator)); }

// A store without a back end keeps no generators: every value is 0.
int32_t TSelvoStore::GeneratorNext(const std::string&) { return 0; }

void TSelvoStore::GeneratorReset(const std::string&) {}

std::string TSelvoStore::GeneratorName(std::string_view logical) { return UpperCase(logical); }

std::unique_ptr<TSelvoLock> TSelvoStore::AcquireLock(std::string_view name) {
  Connect();
  if (!locksReady_) {
    // The locks table is created before the first lock of each connection.
    CreateLocksTable();
    locksReady_ = true;
  }
  return DoLock(name);
}

// ---- Virtual defaults ----

void TSelvoStore::SplitStatements(std::string_view text, std::vector<std::string>& list) {
  list.clear();
  // The base splitter keeps the whole text as one statement and drops it only when it is blank.
  if (!Trim(text).empty()) list.emplace_back(text);
}

void TSelvoStore::AddAppKeywords(TSelvoApp& app) {
  if (app.RuntimeKeys()) app.RuntimeKeys()->SetByName("app.id", TVariant(app.AppID()));
}

std::unique_ptr<TDataSet> TSelvoStore::ExecuteSQL(const std::string&, uint8_t) { return nullptr; }

std::unique_ptr<TDataSet> TSelvoStore::CreateMemoryTable(const std::vector<TFieldDefinition>& fields) {
  auto table = std::make_unique<TMemTable>();
  // A size is passed only for string fields; every other type gets 0.
  for (const auto& f : fields) table->AddFieldDef(f.Name, f.DataType, f.DataType == TFieldType::String ? f.Size : 0);
  table->CreateDataSet();
  return table;
}

// ---- Properties ----

void TSelvoStore::EnsurePropsTable() {
  Connect();
  if (!propsReady_) {
    CreatePropsTable();
    propsReady_ = true;
  }
}

void TSelvoStore::LoadProps(std::string_view id, TPropSet& set, int mode) {
  EnsurePropsTable();
  TMemoryStream stream;
  ReadProps(UpperCase(id), stream);
  stream.SetPosition(0);
  set.LoadFromStream(stream, mode);
  // The freshly loaded set counts as unchanged, so SaveProps does not write it back.
  set.Modified = false;
}

void TSelvoStore::SaveProps(std::string_view id, TPropSet& set) {
  if (!set.Modified) return;
  EnsurePropsTable();
  TMemoryStream stream;
  set.SaveToStream(stream);
  stream.SetPosition(0);
  WriteProps(UpperCase(id), &stream);
  set.Modified = false;
}

// ---- Applications ----

void TSelvoStore::RunUpgradeSteps(TSelvoApp& app, int32_t from, int32_t to) {
  // Each step must move the version forward. From 1 to 3, Upgrade(1) returning 2 and Upgrade(2)
  // returning 3 ends the loop; if Upgrade(1) returned 4, the next pass fails as a step down from 4
  // to 3.
  while (from != to) {
    app.Check(from < to, Format("The application %s cannot go down from version %d to version %d",
                                {app.AppID(), from, to}));
    const int32_t reached = app.Upgrade(from);
    app.Check(reached > from, Format("The upgrade of the application %s from version %d reached no later version",
                                     {app.AppID(), from}));
    from = reached;
  }
}

void TSelvoStore::RegisterApp(TSelvoApp& app) {
  apps_.push_back(&app);
  try {
    Connect();
    if (!appsReady_) {
      CreateAppsTable();
      appsReady_ = true;
    }
    // The lock serialises the version check, the install or upgrade and the session row across
    // processes.
    auto lock = AcquireLock("slv.apps");
    AddAppKeywords(app);
    // The default -1 marks an app that has never been installed.
    const int32_t stored = ExecuteScalar("{slv.app.getversion}", {TVariant(app.AppID())}, TVariant(-1)).AsInteger();
    LoadProps(app.AppID(), app.Props(), 1);
    if (stored < 0) {
      app.Install();
      SaveProps(app.AppID(), app.Props());
      Execute("{slv.app.insert}", efNoResult, {TVariant(app.AppID()), TVariant(app.Version)});
    } else if (stored < app.Version) {
      // An upgrade is refused while any session of the app exists, since its tables would change
      // under a running process.
      if (Exists("{slv.app.sessions}", {TVariant(app.AppID())})) Error("Can not upgrade: " + app.AppID() + " in use");
      RunUpgradeSteps(app, stored, app.Version);
      SaveProps(app.AppID(), app.Props());
      Execute("{slv.app.setversion}", efNoResult, {TVariant(app.AppID()), TVariant(app.Version)});
    } else if (stored > app.Version) {
      app.Error(Format("DB Version %d ( expected version %d)", {stored, app.Version}));
    }
    // The session row is written under the lock that checked for sessions:
    // a newer process waits for it, finds the row and does not upgrade the
    // tables under this one.
    AddAppSession(app.AppID());
  } catch (...) {
    apps_.erase(std::remove(apps_.begin(), apps_.end(), &app), apps_.end());
    throw;
  }
}

void TSelvoStore::UnregisterApp(TSelvoApp& app) {
  // A failure is held back so that the app always leaves the list and loses its keywords before
  // the error passes on.
  std::exception_ptr failure;
  try {
    SaveProps(app.AppID(), app.Props());
    RemoveSession(UpperCase(app.AppID()));
  } catch (...) {
    failure = std::current_exception();
  }
  apps_.erase(std::remove(apps_.begin(), apps_.end(), &app), apps_.end());
  RemoveAppKeywords(app);
  if (failure) std::rethrow_exception(failure);
}

// ---- Transactions ----

TStoreTransaction::~TStoreTransaction() {
  // A transaction that was never committed is rolled back when it goes out of scope.
  if (done_) return;
  try {
    store_.Rollback();
  } catch (const std::exception&) {
    // The error that ended the work is the one to report.
  }
}

void TStoreTransaction::Commit() {
  // The flag is set first, so a commit that throws is not followed by a rollback from the
  // destructor.
  done_ = true;
  store_.Commit();
}

}  // namespace pv
