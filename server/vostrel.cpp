#include "server/vostrel.h"


#include <filesystem>
#include <system_error>

#include "dbbackends/ibstore.h"
#include "dbbackends/jetstore.h"
#include "dbbackends/sqlquery.h"
#include "dbframework/selvosql.h"
#include "dbframework/storeregistry.h"
#include "dbframework/selvousers.h"
#include "foundation/filesystem.h"
#include "foundation/inifiles.h"
#include "foundation/passwordhash.h"
#include "foundation/text.h"
#include "foundation/xdgfolders.h"
#include "resources/cfgreader.h"
#include "server/dbpelmar.h"
#include "server/todoapp.h"

namespace pv {
namespace {

const char kSection[] = "Options";
const char kNewGroupName[] = "Nov\xFD \xFAkoln\xEDk";  // "Nový úkolník" in CP1250
// The region of the group list (adding, renaming, deleting groups).
const char kGroupsRegion[] = "TODO.GROUPS";

// Whether a database name is one of the Firebird back end: a server's
// database, or a file named .fdb or .gdb.
bool IsFirebirdName(const std::string& name) {
  const TFirebirdSettings settings = ParseFirebirdSettings(name);
  if (!settings.Host.empty()) return true;
  const std::string ext = std::filesystem::path(settings.Path).extension().string();
  return SameText(ext, ".fdb") || SameText(ext, ".gdb");
}

// Hands the certificate and key to the web server. A web server without
// TLS settings cannot honour them: the start fails rather than serve the
// passwords of Basic authentication in clear text.
template <typename TServer>
void ApplyTlsSettings(TServer& web, const TVostrelSettings& settings) {
  // The requires-expression is checked against the type at compile time, so the web server class
  // in use decides which branch exists at all.
  if constexpr (requires { web.CertificateFile = settings.CertificateFile; web.KeyFile = settings.KeyFile; }) {
    web.CertificateFile = settings.CertificateFile;
    web.KeyFile = settings.KeyFile;
  } else if (!settings.CertificateFile.empty() || !settings.KeyFile.empty()) {
    // Raises only when one of the settings is non-empty; with neither set, the start goes on over
    // plain HTTP.
    throw Exception("this web server cannot speak HTTPS; remove CertificateFile and KeyFile from the settings");
  }
}

}  // namespace

// ---- Settings --------------------------------------------------------------------------

bool TryStrToBool(std::string_view text, bool& value) {
  // Integers are tried first, so "2" or "-1" give true and "0" false. The words are compared after
  // trimming and without regard to case, so " TRUE " gives true. Any other text returns false and
  // leaves value untouched.
  const std::string trimmed = Trim(std::string(text));
  int32_t number = 0;
  if (TryStrToInt(trimmed, number)) {
    value = number != 0;
    return true;
  }
  if (SameText(trimmed, "true")) {
    value = true;
    return true;
  }
  if (SameText(trimmed, "false")) {
    value = false;
    return true;
  }
  return false;
}

TVostrelSettings ReadVostrelSettings(const std::string& settingsFile) {
  TMemIniFile ini(settingsFile);
  TVostrelSettings settings;
  // Builds the exception without throwing it; each caller throws it, and the message names the
  // key, the value, the section and the file.
  auto bad = [&](const char* key, const std::string& value, const char* expected) {
    return ESettingsError(Format("The setting %s=%s in section [%s] of %s is not %s", {key, value, kSection,
                                                                                       settingsFile, expected}));
  };
  settings.DBName = Trim(ini.ReadString(kSection, "DBName", ""));
  const std::string windows = Trim(ini.ReadString(kSection, "WindowsAuthentication", ""));
  // An empty value keeps the default false; only a non-empty value that does not parse raises.
  if (!windows.empty() && !TryStrToBool(windows, settings.WindowsAuthentication))
    throw bad("WindowsAuthentication", windows, "a boolean (0 or 1, false or true)");
  settings.WindowsAuthenticationDomain = Trim(ini.ReadString(kSection, "WindowsAuthenticationDomain", ""));
  const std::string port = Trim(ini.ReadString(kSection, "Port", ""));
  // TryStrToInt stores the number before the range test, so "70000" parses and is then refused. An
  // empty value keeps 8081.
  if (!port.empty() && (!TryStrToInt(port, settings.Port) || settings.Port < 0 || settings.Port > 65535))
    throw bad("Port", port, "a port number (0 to 65535)");
  settings.CertificateFile = Trim(ini.ReadString(kSection, "CertificateFile", ""));
  settings.KeyFile = Trim(ini.ReadString(kSection, "KeyFile", ""));
  // The cost of new password hashes (docs/passwords.md).
  auto cost = [&](const char* key, uint32_t& value, uint32_t low, uint32_t high) {
    const std::string text = Trim(ini.ReadString(kSection, key, ""));
    int32_t number = 0;
    if (text.empty()) return;
    if (!TryStrToInt(text, number) || number < static_cast<int32_t>(low) || number > static_cast<int32_t>(high))
      throw bad(key, text, Format("a number from %d to %d", {static_cast<int32_t>(low), static_cast<int32_t>(high)}).c_str());
    value = static_cast<uint32_t>(number);
  };
  cost("PasswordMemoryKiB", settings.PasswordCost.MemoryKiB, 8, 1u << 20);
  cost("PasswordIterations", settings.PasswordCost.Iterations, 1, 100);
  cost("PasswordParallelism", settings.PasswordCost.Parallelism, 1, 16);
  // Each factor can lie within its range while the combination is still refused; the error is then
  // reported against PasswordMemoryKiB with its resulting value, even when the iterations made the
  // product too large.
  if (!IsAcceptedPasswordCost(settings.PasswordCost))
    throw bad("PasswordMemoryKiB", std::to_string(settings.PasswordCost.MemoryKiB),
              "a cost a check can pay (memory times iterations too large)");
  // Records that no name was given before the default one is substituted; OpenStore relies on this
  // to let the default file be created.
  settings.DefaultDatabase = settings.DBName.empty();
  if (settings.DefaultDatabase) settings.DBName = DefaultDatabaseName();
  return settings;
}

std::string VostrelSettingsFileName(const std::string& executable) {
  return ProgramSettingsFile(executable, "vostrel", "vostrel.ini");
}

std::string DefaultDatabaseName() { return ProgramDataFolder("vostrel") + "/vostrel.fdb"; }

std::string SharedEngineFolder() { return ProgramDataFolder("vostrel") + "/firebird"; }

std::string GroupRegionName(int32_t id) { return "TODO.GROUP" + std::to_string(id); }

// ---- TVostrelServer: starting and stopping ----------------------------------------------

TVostrelServer::TVostrelServer(std::string settingsFile) : settingsFile_(std::move(settingsFile)) {}

// Swallows std::exception so that a failing close cannot escape the destructor.
TVostrelServer::~TVostrelServer() {
  try {
    StopServer();
  } catch (const std::exception&) {
    // Nothing is left to report to.
  }
}

// ESettingsError passes unchanged so its message about the file and key keeps its form. Any other
// std::exception is rethrown with `what` in front, e.g. "Cannot open the database X: the file ...
// does not exist". Exceptions not derived from std::exception pass through untouched.
template <typename F>
void TVostrelServer::Step(const std::string& what, F&& step) {
  try {
    step();
  } catch (const ESettingsError&) {
    throw;
  } catch (const std::exception& e) {
    throw Exception(what + ": " + e.what());
  }
}

void TVostrelServer::OpenDatabase() {
  // app_ marks the database side as open, so a second call does nothing.
  if (app_) return;
  try {
    settings_ = ReadVostrelSettings(settingsFile_);
    Step("Cannot open the database " + DatabaseNameForDisplay(settings_.DBName), [&] { OpenStore(); });
    Step("Cannot install or upgrade the tables of the database " + DatabaseNameForDisplay(settings_.DBName), [&] {
      app_ = std::make_unique<TTodoApp>(*store_, ResourceFolder() + "dotazy/todo/");
      app_->SetActive(true);
    });
    Step("Cannot read the task groups", [&] {
      book_ = std::make_unique<TDBTodoBook>(*app_);
      // The age of the group list before it is read: changes from here on count.
      GroupsRegion();
      LoadGroups();
    });
    Step("Cannot read the task enumerations", [&] { enums_ = app_->ReadTaskEnums(); });
  } catch (...) {
    StopServer();
    throw;
  }
}

void TVostrelServer::CreateDatabase() {
  if (app_) throw Exception("The database is open already");
  settings_ = ReadVostrelSettings(settingsFile_);
  const TFirebirdSettings firebird = ParseFirebirdSettings(settings_.DBName);
  if (!IsFirebirdName(settings_.DBName))
    throw Exception("Only Firebird databases (.fdb, .gdb, host:alias) are created here, not " +
                    DatabaseNameForDisplay(settings_.DBName));
  // A local file is refused when it already exists; for a server database, CreateFirebirdDatabase
  // does the creating.
  if (firebird.Host.empty()) {
    std::error_code ec;
    if (std::filesystem::exists(Cp1250ToUtf8(firebird.Path), ec))
      throw Exception("The database " + firebird.Path + " exists already");
  } else {
    // The server refuses a database that exists.
    CreateFirebirdDatabase(firebird);
  }
  // creating_ lets OpenStore set CreateMissingFile for the new local file; it is reset on both the
  // success and the failure path.
  creating_ = true;
  try {
    OpenDatabase();
  } catch (...) {
    creating_ = false;
    // No half-made database stays behind to be taken for a made one.
    std::error_code ec;
    // Only a local path is removed here; for a server database nothing is deleted.
    if (firebird.Host.empty()) std::filesystem::remove(Cp1250ToUtf8(firebird.Path), ec);
    throw;
  }
  creating_ = false;
}

void TVostrelServer::OpenStoreAlone() {
  // Tests the store rather than app_, so it works while the store is open without the application.
  if (store_ && store_->Connected()) return;
  try {
    settings_ = ReadVostrelSettings(settingsFile_);
    Step("Cannot open the database " + DatabaseNameForDisplay(settings_.DBName), [&] { OpenStore(); });
  } catch (...) {
    StopServer();
    throw;
  }
}

void TVostrelServer::OpenStore() {
  // Both back ends are registered before CreateStore so that the name's extension can pick either;
  // this runs on every open.
  TSelvoIBStore::Register();
  TSelvoJetStore::Register();
  const TFirebirdSettings firebird = ParseFirebirdSettings(settings_.DBName);
  // A server's alias has no extension to choose the back end by.
  try {
    store_ = firebird.Host.empty() ? CreateStore(settings_.DBName) : std::make_unique<TSelvoIBStore>();
  } catch (const ESelvoError&) {
    throw Exception("no database back end knows the name (use a .fdb file or a Firebird server)");
  }
  store_->DatabaseName = settings_.DBName;
  if (auto* ib = dynamic_cast<TSelvoIBStore*>(store_.get())) {
    // A mistyped name must not start the server on a new, empty database.
    ib->CreateMissingFile = creating_ || settings_.DefaultDatabase;
    std::error_code ec;
    // The existence check covers local files only; whether a server database exists is left to
    // Connect.
    if (!ib->CreateMissingFile && firebird.Host.empty() && !std::filesystem::exists(Cp1250ToUtf8(firebird.Path), ec))
      throw Exception("the file " + firebird.Path + " does not exist (\"vostrel db create\" makes a new database there)");
  }
  store_->Connect();
  // The engine's signal handlers are in place from the first connection on.
  if (OnDatabaseOpened) OnDatabaseOpened();
  // The users are configured from the settings on every open, so a changed WindowsAuthentication
  // counts from the next start.
  TSelvoUsers& users = store_->Users();
  users.SetWindowsAccounts(settings_.WindowsAuthentication);
  users.SetDomain(settings_.WindowsAuthenticationDomain);
  users.PasswordCost = settings_.PasswordCost;
  // Replaces the users' account check only when a hook is set.
  if (AccountCheck) users.AccountCheck = AccountCheck;
  // Another process changed users (a log-on or a window's poll noticed).
  users.OnChange = [this] {
    if (OnUsersChanged) OnUsersChanged();
  };
}

void TVostrelServer::StartServer(bool on) {
  // StartServer(false) is simply StopServer; a non-null server_ means the server is running.
  if (!on) {
    StopServer();
    return;
  }
  if (server_) return;
  try {
    OpenDatabase();
    generator_ = MakeServerGenerator(*this);
    server_ = std::make_unique<TWebServer>(*generator_);
    TWebServer& web = *server_;
    web.AllowAnyPort = false;
    // A PortOverride of 0 or more wins over the setting, e.g. --port 9000 with Port=8081 listens
    // on 9000. Port() later reports the web server's actual port.
    web.Port = PortOverride >= 0 ? PortOverride : settings_.Port;
    web.DefaultDoc = "index.htm";
    web.UrlPrefix = "pelmar";
    web.DocDir = ResourceFolder();
    // Every address is limited in its guesses, this machine's too: a proxy
    // in front of the server, or a user of this machine, guesses from
    // loopback (and with the system's accounts, guesses system passwords).
    web.LogonLimitLoopback = true;
    // An empty name is accepted. A name the book does not know triggers one CheckChanges, which
    // may reload the group list, and the name is then looked up again; if the group is still
    // unknown, the result is false.
    web.OnCheckDocument = [this](const std::string& name) {
      if (name.empty() || !DocumentPathForName(name).empty()) return true;
      // A group that another process has just added.
      return CheckChanges() && !DocumentPathForName(name).empty();
    };
    web.OnRequest = [this](TRequestPhase phase, const std::string& host, const std::string& user,
                           const std::string& password) { Authenticate(phase, host, user, password); };
    // ApplyTlsSettings runs inside the step so that an HTTPS refusal carries the port in its
    // message.
    Step(Format("Cannot start the web server on port %d", {web.Port}), [&] {
      ApplyTlsSettings(web, settings_);
      web.SetActive(true);
    });
  } catch (...) {
    StopServer();
    throw;
  }
  // OnStarted is called outside the try, so an exception from it propagates but leaves the server
  // running.
  if (OnStarted) OnStarted();
}

void TVostrelServer::StopServer() {
  // OnStopping runs while the application still exists. The document is closed, firing
  // OnDocumentClosing, before the server and the book go, and the regions are freed before the
  // store that made them. Every reset tolerates null, so the destructor and failed starts can call
  // this again.
  if (app_ && OnStopping) OnStopping();
  usersInStep_ = false;
  CloseDocument();
  server_.reset();
  generator_.reset();
  book_.reset();
  regions_.clear();
  groupsRegion_.reset();
  app_.reset();
  store_.reset();
  enums_ = TTaskEnums();
  groups_.clear();
}

// ---- What the server side holds ---------------------------------------------------------

namespace {
template <typename T>
T& Present(const std::unique_ptr<T>& p, const char* what) {
  if (!p) throw Exception(std::string("The server is not started (no ") + what + ")");
  return *p;
}
}  // namespace

TSelvoSQLStore& TVostrelServer::Store() { return Present(store_, "database"); }
// Goes through the store alone, so it works after OpenStoreAlone as well.
TSelvoUsers& TVostrelServer::Users() { return Present(store_, "database").Users(); }
TTodoApp& TVostrelServer::App() { return Present(app_, "database"); }
TDBTodoBook& TVostrelServer::Book() { return Present(book_, "task groups"); }
TWebServer& TVostrelServer::Server() { return Present(server_, "web server"); }
TPageGenerator& TVostrelServer::Generator() { return Present(generator_, "page generator"); }

TCfgReader& TVostrelServer::Reader() {
  // The reader is made on first use and is not reset by StopServer.
  if (!reader_) reader_ = std::make_unique<TCfgReader>();
  return *reader_;
}

std::string TVostrelServer::ResourceFolder() {
  if (ResourceDir.empty()) return Reader().ResourceDir();
  // Adds the trailing slash the scripts' path needs: "/opt/res" gives "/opt/res/".
  return ResourceDir.back() == '/' ? ResourceDir : ResourceDir + "/";
}

// Before the start, it falls back to the port from the settings.
int32_t TVostrelServer::Port() const { return server_ ? server_->ActualPort() : settings_.Port; }

std::string TVostrelServer::DatabaseName() const { return store_ ? store_->DatabaseName : settings_.DBName; }

std::string TVostrelServer::Caption() const {
  return server_ ? Format("Vostrel - %s", {DatabaseNameForDisplay(DatabaseName())}) : std::string("Vostrel");
}

std::string TVostrelServer::IndexUrl() const {
  // https only when both the certificate and the key are set; the URL always points at loopback.
  const bool tls = !settings_.CertificateFile.empty() && !settings_.KeyFile.empty();
  return Format("%s://127.0.0.1:%d/pelmar/index.htm", {tls ? "https" : "http", Port()});
}

// ---- Regions ---------------------------------------------------------------------------

TRegion* TVostrelServer::GroupRegion(int32_t id) {
  // Each group's region is made on its first use and kept in regions_ until StopServer; it is
  // found by a linear search by id.
  if (!store_) return nullptr;
  for (auto& [known, region] : regions_)
    if (known == id) return region.get();
  auto region = store_->CreateRegion(store_->RegionID(GroupRegionName(id)));
  // Learn the age as it is now: changes from here on count.
  region->Enter(0);
  regions_.emplace_back(id, std::move(region));
  return regions_.back().second.get();
}

TRegion* TVostrelServer::GroupsRegion() {
  if (!store_) return nullptr;
  // The list's region is made once; Enter(0) takes its current age as the base that later changes
  // are measured from.
  if (!groupsRegion_) {
    groupsRegion_ = store_->CreateRegion(store_->RegionID(kGroupsRegion));
    groupsRegion_->Enter(0);
  }
  return groupsRegion_.get();
}

TVostrelServer::TRegionAges TVostrelServer::RegionAges() {
  TRegionAges ages;
  TRegion* groups = GroupsRegion();
  if (!groups) return ages;
  TRegion* group = document_ ? GroupRegion(document_->Document().GroupID()) : nullptr;
  // The ages come from a single read with two IDs. With no group open, the list's ID fills the
  // second slot and read[1] is ignored; for example, list region 5 with no group reads {5, 5}.
  const std::vector<int32_t> read = store_->ReadRegionAges({groups->ID(), group ? group->ID() : groups->ID()});
  ages.Groups = read[0];
  if (group) ages.Group = read[1];
  return ages;
}

bool TVostrelServer::CheckChanges() {
  // Without the application there is nothing to reload, and the result is false.
  if (!app_) return false;
  return ApplyChanges(RegionAges());
}

bool TVostrelServer::ApplyChanges(const TRegionAges& ages) {
  TRegion* groups = GroupsRegion();
  if (!groups) return false;
  TRegion* group = document_ ? GroupRegion(document_->Document().GroupID()) : nullptr;
  // A change of the group list takes precedence. The new age is taken, the open group is closed,
  // the list is reloaded, and the group of the same name is reopened if it still exists; that
  // group is then read fresh, so its own age is not checked this round.
  if (ages.Groups != groups->LastAge()) {
    groups->Enter(0);
    const std::string name = documentName_;
    CloseDocument();
    LoadGroups();
    if (!name.empty()) SelectDocument(name);
    return true;
  }
  // The saved documentPath_ is needed because CloseDocument clears it before the group is
  // reopened.
  if (group && (ages.Group != group->LastAge() || document_->Document().Stale())) {
    group->Enter(0);
    const std::string path = documentPath_;
    CloseDocument();
    OpenGroupDocument(path);
    return true;
  }
  return false;
}

// ---- Task groups -----------------------------------------------------------------------

void TVostrelServer::LoadGroups() {
  // groups_ is rebuilt in the book's order, each id taken from the path of its entry.
  TDBTodoBook& book = Book();
  book.LoadGroups();
  groups_.clear();
  for (int i = 0; i < book.Count(); ++i) {
    const TTodoBookEntry& entry = book.Items(i);
    groups_.push_back({GroupIDOfName(entry.Path()), entry.Name()});
  }
  if (OnGroupsChanged) OnGroupsChanged();
}

int32_t TVostrelServer::FindGroup(const std::string& name) const {
  for (const TGroupRow& row : groups_)
    if (SameText(row.Name, name)) return row.ID;
  // 0 means no group; OpenGroupDocument treats id 0 the same way.
  return 0;
}

std::string TVostrelServer::CleanGroupName(const std::string& edited) {
  std::string name;
  for (char c : Trim(edited))
    if (c != '\\' && c != '/' && c != '"' && c != '\'') name += c;
  return Trim(name);
}

TVostrelServer::TGroupRow TVostrelServer::InsertGroup() {
  CloseDocument();
  TRegion* region = GroupsRegion();
  // Enter(1) holds the list region until entered is reset; a store without regions gives no lock.
  // The lock is released before LoadGroups reads the list.
  std::unique_ptr<TRegionCloser> entered = region ? region->Enter(1) : nullptr;
  // The names as the database has them now, inside the region.
  std::string name = kNewGroupName;
  // Tries kNewGroupName, then kNewGroupName + "1", "2" and so on, until the database knows no such
  // group.
  for (int n = 1; App().GroupNamed(name) != 0; ++n) name = kNewGroupName + std::to_string(n);
  const int32_t id = App().NewGroup(name);
  entered.reset();
  LoadGroups();
  return {id, name};
}

TVostrelServer::TGroupRow TVostrelServer::AddGroup(const std::string& edited) {
  const std::string name = CleanGroupName(edited);
  if (name.empty()) throw Exception("A task group needs a name");
  CloseDocument();
  TRegion* region = GroupsRegion();
  std::unique_ptr<TRegionCloser> entered = region ? region->Enter(1) : nullptr;
  // If this throws, entered releases the region while the stack unwinds.
  if (App().GroupNamed(name) != 0) throw Exception("A task group named " + name + " exists already");
  const int32_t id = App().NewGroup(name);
  entered.reset();
  LoadGroups();
  return {id, name};
}

std::string TVostrelServer::RequireGroup(int32_t id) {
  const std::string name = App().GroupName(id);
  if (name.empty()) throw Exception(Format("There is no task group number %d", {id}));
  return name;
}

std::string TVostrelServer::RenameGroup(int32_t id, const std::string& edited) {
  // An unknown id raises here, before anything changes.
  const std::string old = RequireGroup(id);
  const std::string name = CleanGroupName(edited);
  // The comparison with the old name is case-sensitive, so a change of letter case only goes on to
  // the update.
  if (name.empty() || name == old) return old;
  // The open document is closed only when it is the group being renamed.
  if (document_ && document_->Document().GroupID() == id) CloseDocument();
  TRegion* region = GroupsRegion();
  bool renamed = false;
  {
    std::unique_ptr<TRegionCloser> entered = region ? region->Enter(1) : nullptr;
    // Against the names as the database has them now, inside the region:
    // another process may have given the name to a group meanwhile.
    const int32_t other = App().GroupNamed(name);
    // other == id accepts the case where the database's match is the group itself.
    if (other == 0 || other == id) {
      // %0:d takes the id and %1:s the cleaned name, in the order of the argument list.
      App().Execute("update TaskGroup set Description='%1:s' where GroupID=%0:d", efNoResult, {TVariant(id), TVariant(name)});
      renamed = true;
    }
  }
  LoadGroups();
  // When another group took the name meanwhile, the old name comes back, though the list is still
  // reloaded.
  return renamed ? name : old;
}

void TVostrelServer::ExportGroup(int32_t id, const std::string& fileName, const std::string& password) {
  // The id is checked before the file is written; the export changes nothing, so neither the
  // document nor the list is touched.
  RequireGroup(id);
  ::pv::ExportGroup(App(), enums_, id, fileName, password);
}

void TVostrelServer::ImportGroup(int32_t id, const std::string& fileName, const std::string& password) {
  RequireGroup(id);
  CloseDocument();
  // The import enters the group's own region rather than the list's, so other processes reload
  // only that group.
  TRegion* region = GroupRegion(id);
  {
    std::unique_ptr<TRegionCloser> entered = region ? region->Enter(1) : nullptr;
    ::pv::ImportGroup(App(), enums_, id, fileName, password);
  }
  LoadGroups();
}

void TVostrelServer::DeleteGroup(int32_t id) {
  RequireGroup(id);
  CloseDocument();
  TRegion* groups = GroupsRegion();
  TRegion* group = GroupRegion(id);
  {
    // The list region is entered before the group's; both are released in reverse order at the end
    // of the block.
    std::unique_ptr<TRegionCloser> listEntered = groups ? groups->Enter(1) : nullptr;
    std::unique_ptr<TRegionCloser> groupEntered = group ? group->Enter(1) : nullptr;
    App().DeleteGroup(id, false);
  }
  LoadGroups();
}

// ---- The group of the request ------------------------------------------------------------

void TVostrelServer::CloseDocument() {
  // The listeners are told while the document still exists.
  if (document_ && OnDocumentClosing) OnDocumentClosing(document_->Document());
  document_.reset();
  documentName_.clear();
  documentPath_.clear();
}

void TVostrelServer::FillView(TDocumentView& view) {
  if (document_) {
    document_->FillView(view);
    return;
  }
  TGroupDocument::SetGroupFieldNames(view);
  view.SetTaskEnums(enums_);
  view.SetDocument(nullptr, nullptr);
}

bool TVostrelServer::OpenGroupDocument(const std::string& path) {
  CloseDocument();
  const int32_t id = GroupIDOfName(path);
  // False for a path with no id and for the id of a group that has been deleted.
  if (id == 0 || App().GroupName(id).empty()) return false;
  auto group = std::make_unique<TGroupDocument>(App(), enums_);
  // The region is set before Open so that the document's writes enter its group's region.
  group->Document().SetRegion(GroupRegion(id));
  group->Open(path);
  document_ = std::move(group);
  documentPath_ = document_->Document().Name();
  // The name is what follows the last '/': "//3/Home.pelmar" gives "Home.pelmar". A path without
  // '/' makes rfind return npos, and npos + 1 is 0, which keeps the whole path.
  documentName_ = documentPath_.substr(documentPath_.rfind('/') + 1);
  if (OnDocumentOpened) OnDocumentOpened(document_->Document());
  return true;
}

std::string TVostrelServer::SelectDocument(const std::string& name) {
  // A case-insensitive match with the open group returns the stored name, in its stored case.
  if (document_ && SameText(name, documentName_)) return documentName_;
  CloseDocument();
  // Before OpenDatabase there is no book, and the result is "".
  if (name.empty() || !book_) return {};
  // An unknown name leaves no group open and returns "".
  if (const TTodoBookEntry* entry = book_->FindByName(name)) OpenGroupDocument(entry->Path());
  return documentName_;
}

std::string TVostrelServer::DocumentPathForName(const std::string& name) {
  if (document_ && SameText(name, documentName_)) return documentPath_;
  if (!book_) return {};
  const TTodoBookEntry* entry = book_->FindByName(name);
  return entry ? entry->Path() : std::string();
}

TDBPelmar* TVostrelServer::Document() { return document_ ? &document_->Document() : nullptr; }

TTaskLists* TVostrelServer::Lists() { return document_ ? &document_->Lists() : nullptr; }

// ---- Requests --------------------------------------------------------------------------

bool TVostrelServer::CheckUser(const std::string& user, const std::string& password, TRegionAges& ages) {
  // The ages of the regions the page may need to reload come with the
  // user's row: one round trip per request.
  TRegion* groups = GroupsRegion();
  // The group's region is read only when a document is open.
  TRegion* group = groups && document_ ? GroupRegion(document_->Document().GroupID()) : nullptr;
  std::vector<std::string> extra;
  if (groups) {
    extra.push_back(TSelvoSQLStore::RegionAgeExpression(groups->ID()));
    // With no group open, the list's age is asked for twice, so a log-on that returns extras
    // returns exactly two.
    extra.push_back(TSelvoSQLStore::RegionAgeExpression((group ? group : groups)->ID()));
  }
  const TLogonResult result = Users().Logon(user, password, extra);
  if (groups && result.Extra.size() == 2) {
    // A null age becomes -1, and ages.Group stays -1 when no group is open.
    ages.Groups = result.Extra[0].IsNull() ? -1 : result.Extra[0].AsInteger();
    ages.Group = group && !result.Extra[1].IsNull() ? result.Extra[1].AsInteger() : -1;
  }
  // The log-on result is handed to the application before acceptance is tested, refused or not.
  App().SetLogonUser(result);
  return result.Accepted;
}

void TVostrelServer::Authenticate(TRequestPhase phase, const std::string&, const std::string& user,
                                  const std::string& password) {
  usersInStep_ = false;
  // After the page, the user is logged off only when the application exists; this path never
  // throws.
  if (phase == TRequestPhase::AfterPage) {
    if (app_) app_->LogoffUser();
    return;
  }
  TRegionAges ages;
  // Every kind of refusal logs off and raises the same EBadPassword with an empty message.
  if (!CheckUser(user, password, ages)) {
    App().LogoffUser();
    throw EBadPassword("");
  }
  // Reloads before the page under the accepted user; usersInStep_ is set last, so an exception
  // from ApplyChanges leaves it false.
  ApplyChanges(ages);
  usersInStep_ = true;
}

std::optional<uint64_t> TVostrelServer::UserNamesStamp() const {
  // Outside an accepted request, no stamp is given.
  if (!usersInStep_ || !store_) return std::nullopt;
  return store_->Users().Generation();
}

}  // namespace pv
