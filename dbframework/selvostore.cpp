#include "dbframework/selvostore.h"

#include <algorithm>

#include "dbframework/dbdoc.h"
#include "dbframework/selvoregion.h"
#include "dbframework/selvousers.h"
#include "foundation/filestream.h"
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/memtable.h"
#include "foundation/text.h"

namespace pv {

namespace {

std::string ComponentMessage(const std::string& name, const char* className, std::string_view message) {
  return name + ":" + className + " error: " + std::string(message);
}

// Binds the values of an assignment's parsed value: text elements receive
// their markers' arguments as they are.
TVariant BindValue(const TVariant& value, const std::vector<TArgSlot>& slots, const TSelvoArgs& args) {
  if (value.IsArray()) {
    std::vector<TVariant> items;
    for (const auto& item : value.AsArray()) items.push_back(BindValue(item, slots, args));
    return TVariant(std::move(items));
  }
  if (value.Type() == TVarType::String && HasArgumentMarker(value.AsString()))
    return TVariant(BindRawArguments(value.AsString(), slots, args));
  return value;
}

// Arguments of a command call: split at commas outside apostrophes; a piece
// in apostrophes is text, any other an integer (0 when not a number), an
// empty piece empty.
TVariant CommandArgs(std::string_view text, const std::vector<TArgSlot>& slots, const TSelvoArgs& args) {
  if (text.empty()) return {};
  std::vector<std::string> pieces;
  std::string current;
  bool quoted = false;
  for (char c : text) {
    if (c == '\'') quoted = !quoted;
    if (c == ',' && !quoted) {
      pieces.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  pieces.push_back(current);
  std::vector<TVariant> values;
  for (const auto& raw : pieces) {
    const std::string piece = Trim(raw);
    if (piece.empty()) {
      values.emplace_back();
    } else if (piece[0] == '\'') {
      const std::string inner = piece.size() >= 2 ? piece.substr(1, piece.size() - 2) : std::string();
      values.emplace_back(BindRawArguments(inner, slots, args));
    } else {
      values.emplace_back(StrToIntDef(Trim(BindRawArguments(piece, slots, args)), 0));
    }
  }
  return TVariant(std::move(values));
}

}  // namespace

// ---- Store ----

TSelvoStore::TSelvoStore() : users_(std::make_unique<TSelvoUsers>(*this)) {}

std::optional<TSelvoUserRow> TSelvoStore::ReadUserRow(const std::string&, int32_t, const std::vector<std::string>&,
                                                      std::vector<TVariant>*, int32_t* usersAge) {
  if (usersAge) *usersAge = -1;
  return std::nullopt;
}

std::unique_ptr<TRegionCloser> TSelvoStore::EnterUsersRegion() { return nullptr; }

TSelvoStore::~TSelvoStore() {
  try {
    SetConnected(false);
  } catch (const std::exception& e) {
    LogError(std::string("Closing the database failed: ") + e.what());
  }
  for (TSelvoApp* app : apps_) app->store_ = nullptr;
}

TDatabaseDescriptor& TSelvoStore::Descriptor() {
  if (!descriptor_) descriptor_ = std::make_unique<TDatabaseDescriptor>(*this);
  return *descriptor_;
}

void TSelvoStore::Check(bool condition, std::string_view message) const {
  if (!condition) Error(message);
}

void TSelvoStore::Error(std::string_view message) const {
  throw ESelvoError(ComponentMessage(ComponentName, ClassName(), message));
}

void TSelvoStore::SetConnected(bool value) {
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
    connected_ = true;
    if (OpensExclusively()) ClearForeignSessions();
    ClearDeadSessions();
    sessionID_ = NextValue("SLV.SESSION");
    UpgradeSystemTables();
    AddAppSession("SLV");
    LoadProps("SLV", keywords_, 1);
  } catch (...) {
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
  while (!apps_.empty()) {
    TSelvoApp* app = apps_.front();
    attempt([app] { app->SetActive(false); });
    if (!apps_.empty() && apps_.front() == app) apps_.erase(apps_.begin());
  }
  attempt([this] { SaveProps("SLV", keywords_); });
  attempt([this] { ReleaseSessionLocks(); });
  attempt([this] { RemoveSession("SLV"); });
  attempt([this] { DoDisconnect(); });
  dialect_.reset();
  generatorNames_.clear();
  locksReady_ = appsReady_ = generatorsReady_ = sessionsReady_ = propsReady_ = false;
  users_->Clear(true);
  connected_ = false;
  UserID = 0;
  if (failure) std::rethrow_exception(failure);
}

void TSelvoStore::AddAppSession(std::string_view appID) {
  if (!sessionsReady_) {
    CreateSessionsTable();
    sessionsReady_ = true;
  }
  AddSession(UpperCase(appID), UserID);
}

// ---- Command language ----

std::unique_ptr<TDataSet> TSelvoStore::Execute(std::string_view script, uint8_t flags, const TSelvoArgs& args) {
  return ExecuteInto(script, flags, keywords_, args);
}

std::unique_ptr<TDataSet> TSelvoStore::ExecuteInto(std::string_view script, uint8_t flags, TPropSet& target,
                                                   const TSelvoArgs& args) {
  Connect();
  // An error names the statement it came from, also one of expanding it.
  currentStatement_ = std::string(script.substr(0, script.find_first_of("\r\n")));
  std::vector<TArgSlot> slots;
  std::vector<std::string> statements;
  if (!args.empty()) {
    const std::string marked = MarkArguments(ExpandKeywords(script, keywords_), args.size(), slots);
    SplitStatements(marked, statements);
  } else {
    SplitStatements(script, statements);
  }
  std::unique_ptr<TPropSet> locals;
  std::unique_ptr<TDataSet> result;
  for (size_t i = 0; i < statements.size(); ++i) {
    currentStatement_ = statements[i];
    // A keyword may expand to several statements. A statement that holds no
    // reference is not split again: a procedure body keeps its ";".
    std::string expanded = ExpandKeywords(statements[i], keywords_);
    if (expanded != statements[i]) {
      std::vector<std::string> parts;
      SplitStatements(expanded, parts);
      if (parts.empty()) {
        statements[i].clear();
      } else {
        statements[i] = parts[0];
        statements.insert(statements.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts.begin() + 1, parts.end());
      }
    }
    std::string statement = statements[i];
    if (!statement.empty() && statement.back() == ';') statement.pop_back();
    statement = Trim(statement);
    result.reset();
    if (statement.empty()) continue;
    currentStatement_ = statement;

    const size_t eq = statement.find('=');
    if (eq != std::string::npos) {
      const std::string name = Trim(std::string_view(statement).substr(0, eq));
      if (IsSelvoName(name, true)) {
        TVariant value = BindValue(TPropSet::ParseValueText(Trim(std::string_view(statement).substr(eq + 1))), slots, args);
        TPropSet* set = &target;
        std::string key = name;
        if (key[0] == '@') {
          key.erase(0, 1);
          if (!locals) {
            locals = std::make_unique<TPropSet>();
            target.Link(*locals);
          }
          set = locals.get();
        }
        const size_t paren = key.find('(');
        if (paren != std::string::npos) {
          const size_t close = key.find(')', paren);
          const std::string element = Trim(std::string_view(key).substr(
              paren + 1, close == std::string::npos ? std::string::npos : close - paren - 1));
          set->SetElementByName(TrimRight(std::string_view(key).substr(0, paren)), StrToIntDef(element, 0), value);
        } else {
          set->SetByName(key, value);
        }
        continue;
      }
    }
    const size_t paren = statement.find('(');
    if (paren != std::string::npos) {
      const std::string name = UpperCase(Trim(std::string_view(statement).substr(0, paren)));
      if (IsSelvoName(name, false)) {
        const size_t close = statement.rfind(')');
        const std::string argText =
            close == std::string::npos || close < paren ? std::string() : statement.substr(paren + 1, close - paren - 1);
        const TVariant params = CommandArgs(argText, slots, args);
        auto it = std::lower_bound(commands_.begin(), commands_.end(), name,
                                   [](const auto& e, const std::string& n) { return CompareText(e.first, n) < 0; });
        if (it == commands_.end() || !SameText(it->first, name)) throw ESelvoError("Unknown command '" + name + "'");
        result = it->second(params);
        if (flags & efNoResult) result.reset();
        continue;
      }
    }
    result = ExecuteSQL(BindSqlArguments(statement, slots, args), flags);
  }
  return result;
}

TVariant TSelvoStore::ExecuteScalar(std::string_view script, const TSelvoArgs& args, const TVariant& def) {
  auto data = Execute(script, efReadOnly | efForwardOnly, args);
  if (!data || data->Eof() || data->FieldCount() == 0) return def;
  return data->Fields(0).Value();
}

bool TSelvoStore::Exists(std::string_view script, const TSelvoArgs& args) {
  auto data = Execute(script, efReadOnly | efForwardOnly, args);
  return data && !data->Eof();
}

std::string TSelvoStore::Expand(std::string_view text, const TSelvoArgs& args) {
  std::string expanded = ExpandKeywords(text, keywords_);
  return args.empty() ? expanded : FormatArgs(expanded, args);
}

void TSelvoStore::RegisterCommand(std::string_view name, TCommandHandler handler) {
  const std::string key = UpperCase(name);
  auto it = std::lower_bound(commands_.begin(), commands_.end(), key,
                             [](const auto& e, const std::string& n) { return CompareText(e.first, n) < 0; });
  if (it != commands_.end() && SameText(it->first, key)) {
    it->second = std::move(handler);
  } else {
    commands_.insert(it, {key, std::move(handler)});
  }
}

void TSelvoStore::RunScriptFile(const std::string& fileName, TPropSet& target) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  RunScriptText(stream.ReadRest(), target, fileName);
}

void TSelvoStore::RunScriptStream(TStream& stream, TPropSet& target) {
  RunScriptText(stream.ReadRest(), target, "script");
}

void TSelvoStore::RunScriptText(const std::string& text, TPropSet& target, const std::string& source) {
  if (text.empty()) return;
  try {
    ExecuteInto(text, efNoResult, target, {});
  } catch (const std::exception& e) {
    // The statements before the failing one stay applied.
    throw ESelvoError(source + ": " + currentStatement_ + ": " + e.what());
  }
}

// ---- Generators and locks ----

std::string TSelvoStore::PhysicalGenerator(std::string_view logical) {
  std::string name(logical);
  if (!name.empty() && name[0] == '\\') name.erase(0, 1);
  name.erase(std::remove(name.begin(), name.end(), '\\'), name.end());
  Connect();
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
    CreateLocksTable();
    locksReady_ = true;
  }
  return DoLock(name);
}

// ---- Virtual defaults ----

void TSelvoStore::SplitStatements(std::string_view text, std::vector<std::string>& list) {
  list.clear();
  if (!Trim(text).empty()) list.emplace_back(text);
}

void TSelvoStore::AddAppKeywords(TSelvoApp& app) {
  if (app.RuntimeKeys()) app.RuntimeKeys()->SetByName("app.id", TVariant(app.AppID()));
}

std::unique_ptr<TDataSet> TSelvoStore::ExecuteSQL(const std::string&, uint8_t) { return nullptr; }

std::unique_ptr<TDataSet> TSelvoStore::CreateMemoryTable(const std::vector<TFieldDefinition>& fields) {
  auto table = std::make_unique<TMemTable>();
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
    auto lock = AcquireLock("slv.apps");
    AddAppKeywords(app);
    const int32_t stored = ExecuteScalar("{slv.app.getversion}", {TVariant(app.AppID())}, TVariant(-1)).AsInteger();
    LoadProps(app.AppID(), app.Props(), 1);
    if (stored < 0) {
      app.Install();
      SaveProps(app.AppID(), app.Props());
      Execute("{slv.app.insert}", efNoResult, {TVariant(app.AppID()), TVariant(app.Version)});
    } else if (stored < app.Version) {
      if (Exists("{slv.app.sessions}", {TVariant(app.AppID())})) Error("Can not upgrade: " + app.AppID() + " in use");
      RunUpgradeSteps(app, stored, app.Version);
      SaveProps(app.AppID(), app.Props());
      Execute("{slv.app.setversion}", efNoResult, {TVariant(app.AppID()), TVariant(app.Version)});
    } else if (stored > app.Version) {
      app.Error(Format("DB Version %d ( expected version %d)", {stored, app.Version}));
    }
    lock.reset();
    AddAppSession(app.AppID());
  } catch (...) {
    apps_.erase(std::remove(apps_.begin(), apps_.end(), &app), apps_.end());
    throw;
  }
}

void TSelvoStore::UnregisterApp(TSelvoApp& app) {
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

// ---- Application ----

// Links an application's properties into the store's keywords for one
// call; a nested call leaves the link to the outer one.
class TSelvoApp::TLinkGuard {
 public:
  explicit TLinkGuard(TSelvoApp& app) : app_(app) {
    const auto& linked = app_.store_->Keywords().Linked();
    linkedHere_ = std::find(linked.begin(), linked.end(), &app_.props_) == linked.end();
    if (linkedHere_) app_.store_->Keywords().Link(app_.props_);
  }
  ~TLinkGuard() {
    if (linkedHere_ && app_.store_) app_.store_->Keywords().Unlink(app_.props_);
  }
  TLinkGuard(const TLinkGuard&) = delete;
  TLinkGuard& operator=(const TLinkGuard&) = delete;

 private:
  TSelvoApp& app_;
  bool linkedHere_ = false;
};

TSelvoApp::TSelvoApp(TSelvoStore* store) : store_(store) {}

TSelvoApp::~TSelvoApp() {
  try {
    SetActive(false);
  } catch (const std::exception& e) {
    LogError(std::string("Closing the application ") + appID_ + " failed: " + e.what());
  }
}

void TSelvoApp::Check(bool condition, std::string_view message) const {
  if (!condition) Error(message);
}

void TSelvoApp::Error(std::string_view message) const {
  throw ESelvoError(ComponentMessage(ComponentName, ClassName(), message));
}

void TSelvoApp::SetStore(TSelvoStore* store) {
  if (store == store_) return;
  SetActive(false);
  store_ = store;
}

void TSelvoApp::SetAppID(std::string_view id) {
  if (SameText(id, appID_)) return;
  SetActive(false);
  appID_ = UpperCase(id);
}

void TSelvoApp::SetActive(bool value) {
  if (value == active_) return;
  if (value) {
    Activate();
  } else {
    Deactivate();
  }
}

void TSelvoApp::Activate() {
  active_ = true;
  try {
    Check(!appID_.empty(), "An application without an id cannot be activated");
    Check(store_ != nullptr, "The application " + appID_ + " has no store");
    runtimeKeys_ = std::make_unique<TPropSet>();
    props_.Link(*runtimeKeys_);
    store_->RegisterApp(*this);
    try {
      AfterRegister();
      AfterActivate();
    } catch (...) {
      try {
        store_->UnregisterApp(*this);
      } catch (const std::exception& e) {
        LogError(std::string("Unregistering ") + appID_ + " failed: " + e.what());
      }
      throw;
    }
  } catch (...) {
    runtimeKeys_.reset();
    active_ = false;
    throw;
  }
}

void TSelvoApp::Deactivate() {
  std::exception_ptr failure;
  try {
    BeforeUnregister();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    if (store_) store_->UnregisterApp(*this);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  runtimeKeys_.reset();
  active_ = false;
  if (failure) std::rethrow_exception(failure);
}

std::unique_ptr<TDataSet> TSelvoApp::Execute(std::string_view script, uint8_t flags, const TSelvoArgs& args) {
  SetActive(true);
  TLinkGuard guard(*this);
  return store_->ExecuteInto(script, flags, props_, args);
}

bool TSelvoApp::Exists(std::string_view script, const TSelvoArgs& args) {
  SetActive(true);
  TLinkGuard guard(*this);
  return store_->Exists(script, args);
}

std::string TSelvoApp::Expand(std::string_view text, const TSelvoArgs& args) {
  SetActive(true);
  TLinkGuard guard(*this);
  return store_->Expand(text, args);
}

void TSelvoApp::RunScriptFile(const std::string& fileName) {
  SetActive(true);
  TLinkGuard guard(*this);
  store_->RunScriptFile(fileName, props_);
}

int32_t TSelvoApp::NextValue(std::string_view name) {
  SetActive(true);
  if (name.find('\\') != std::string_view::npos) return store_->NextValue(name);
  return store_->NextValue(appID_ + "." + std::string(name));
}

TSelvoUsers& TSelvoApp::Users() {
  SetActive(true);
  return store_->Users();
}

void TSelvoApp::Install() {
  Check(store_ != nullptr, "The application " + appID_ + " has no store");
  store_->RunUpgradeSteps(*this, -1, Version);
}

// ---- Transactions ----

TStoreTransaction::~TStoreTransaction() {
  if (done_) return;
  try {
    store_.Rollback();
  } catch (const std::exception&) {
    // The error that ended the work is the one to report.
  }
}

void TStoreTransaction::Commit() {
  done_ = true;
  store_.Commit();
}

}  // namespace pv
