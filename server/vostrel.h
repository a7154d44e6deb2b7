// The Vostrel server without its window: the settings, the database store
// with the todo application in it, the book of task groups, the page
// generator and the web server, the group opened for the request being
// handled, the authentication of every page request and the commands of
// the task-group list. The tray window, the headless serve mode and the
// command-line administration each own one TVostrelServer.
//
// Several Vostrel processes may share one database: each task group is a
// change region that every write of a group enters, and before each page
// the server reloads the open group when another process changed it, and
// the group list when groups were added, renamed or deleted elsewhere.
// Users are checked against their row in the database at every request,
// so a user disabled by another process is refused at once
// (docs/vostrel.md).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/taskenums.h"
#include "foundation/errors.h"
#include "foundation/passwordhash.h"
#include "webserver/webserver.h"

namespace pv {

class TCfgReader;
class TDBPelmar;
class TDBTodoBook;
class TGroupDocument;
class TPageGenerator;
struct TDocumentView;
class TRegion;
class TSelvoSQLStore;
class TSelvoUsers;
class TTaskLists;
class TTodoApp;

// A setting that cannot be used (a boolean that is not one, a port out of
// range); the message names the file, the key and the value.
class ESettingsError : public Exception {
 public:
  using Exception::Exception;
};

// The section "Options" of the settings file.
struct TVostrelSettings {
  // The database; its extension chooses the back end (".fdb", ".gdb"
  // Firebird, ".mdb" Access), "host:alias" or "host:/path" a Firebird
  // server. Default: DefaultDatabaseName().
  std::string DBName;
  // The settings name no database: DBName is the default one, which the
  // first start creates. A database the settings name must exist
  // (TVostrelServer::CreateDatabase makes it).
  bool DefaultDatabase = false;
  // Passwords are checked against the operating system's accounts.
  bool WindowsAuthentication = false;
  // The account domain for that check; empty: this computer.
  std::string WindowsAuthenticationDomain;
  int32_t Port = 8081;
  // With both set the web server speaks only HTTPS.
  std::string CertificateFile;
  std::string KeyFile;
  // The cost of new password hashes ("PasswordMemoryKiB",
  // "PasswordIterations", "PasswordParallelism"); a check of one password
  // takes 20-50 ms with the default.
  TPasswordCost PasswordCost = kDefaultPasswordCost;
};

// Reads the settings; a missing file gives the defaults. Raises
// ESettingsError for "WindowsAuthentication" that is no boolean ("0", "1",
// any integer, "true", "false" in any case; empty is the default) and for a
// "Port" that is no number from 0 to 65535.
TVostrelSettings ReadVostrelSettings(const std::string& settingsFile);
// Whether the text is a boolean as the settings write one; sets value.
bool TryStrToBool(std::string_view text, bool& value);

// The server's settings file: "vostrel.ini" beside the executable when one
// exists there (a portable install), else in the XDG configuration folder
// ($XDG_CONFIG_HOME or ~/.config, subfolder "vostrel"), which is created.
std::string VostrelSettingsFileName(const std::string& executable);
// The default database: "vostrel.fdb" in the user's XDG data folder
// ($XDG_DATA_HOME or ~/.local/share, subfolder "vostrel", created), opened
// by the embedded engine and created on first start.
std::string DefaultDatabaseName();

// The configuration folder of the embedded engine that Vostrel's processes
// share (UseSharedDatabaseEngine, dbbackends/firebird.h): "firebird" in the
// XDG data folder's "vostrel" (created).
std::string SharedEngineFolder();

// The name of a task group's change region, which every write of the group
// enters ("TODO.GROUP<id>").
std::string GroupRegionName(int32_t id);

class TVostrelServer {
 public:
  // One row of the group list.
  struct TGroupRow {
    int32_t ID = 0;
    std::string Name;
  };

  // Reads nothing yet: the settings are read by StartServer / OpenDatabase.
  explicit TVostrelServer(std::string settingsFile);
  // Closes the group and stops the server side; never throws.
  ~TVostrelServer();
  TVostrelServer(const TVostrelServer&) = delete;
  TVostrelServer& operator=(const TVostrelServer&) = delete;

  // ---- Starting and stopping ----
  // Brings the server side up or down; nothing happens when it is already
  // so. Up: reads the settings, opens the database (OpenDatabase), creates
  // the generator and starts the web server. An error stops everything
  // again and is raised once, with a message that says what failed
  // ("Cannot open the database ...: ...", "Cannot listen on port ...").
  void StartServer(bool on);
  bool Running() const { return server_ != nullptr; }
  // The database side alone, for the administration without a web
  // server: reads the settings, opens the store, activates the todo
  // application (installs or upgrades its tables), loads the groups and
  // reads the enumerations. Raises as StartServer; does nothing when open.
  void OpenDatabase();
  bool DatabaseOpen() const { return app_ != nullptr; }
  // Creates the Firebird database the settings name, with the todo tables,
  // and leaves it open as OpenDatabase does. Raises when it exists already
  // or the name is not a Firebird database; a local file made by a creation
  // that failed is removed again.
  void CreateDatabase();
  // The store alone, without the todo application, for the administration
  // of the database's sessions and locks (which must work while a lock
  // keeps the application from starting): reads the settings and opens the
  // store; does nothing when a store is open.
  void OpenStoreAlone();
  // Frees everything; the opposite of OpenDatabase and StartServer.
  void StopServer();

  // Called after the server side came up, and before it goes down (the
  // window shows and frees its user editor there).
  std::function<void()> OnStarted;
  // Called once the store has connected (in OpenDatabase, before the
  // application's tables are installed or read and before the web server
  // starts). The database engine has put its own handlers of SIGINT and
  // SIGTERM in place by then, which shut its connections down under the
  // program: a program takes the signals back here, so that it closes its
  // session and the database itself.
  std::function<void()> OnDatabaseOpened;
  std::function<void()> OnStopping;

  // Where the program's resources are (scripts under "dotazy/todo/", the
  // static files of the pages). Empty: the running program's resource
  // archive (TCfgReader), unpacked on first use.
  std::string ResourceDir;
  // When 0 or more, the port to listen on instead of the setting "Port"
  // (the program's --port).
  int32_t PortOverride = -1;
  // Replaces the operating system's account check of the users (tests).
  std::function<int(std::string_view user, std::string_view password, std::string_view domain)> AccountCheck;

  // ---- What the server side holds (valid while it is open) ----
  const std::string& SettingsFile() const { return settingsFile_; }
  const TVostrelSettings& Settings() const { return settings_; }
  TSelvoSQLStore& Store();
  TSelvoUsers& Users();
  TTodoApp& App();
  TDBTodoBook& Book();
  const TTaskEnums& Enums() const { return enums_; }
  // Valid while Running.
  TWebServer& Server();
  TPageGenerator& Generator();
  TCfgReader& Reader();
  // The port the web server listens on (the setting before it runs).
  int32_t Port() const;
  // The store's database name.
  std::string DatabaseName() const;
  bool WindowsAuthentication() const { return settings_.WindowsAuthentication; }
  // "Vostrel - <database>" while running, else "Vostrel".
  std::string Caption() const;
  // "http://127.0.0.1:<port>/pelmar/index.htm" (https with TLS).
  std::string IndexUrl() const;

  // ---- Task groups ----
  // Reads the groups from the database into the book and Groups() (in the
  // order of their names); fires OnGroupsChanged.
  void LoadGroups();
  const std::vector<TGroupRow>& Groups() const { return groups_; }
  std::function<void()> OnGroupsChanged;
  // The group of that name (case-insensitive) or 0.
  int32_t FindGroup(const std::string& name) const;
  // A new group named "Nový úkolník", else "Nový úkolník1", "Nový
  // úkolník2" ... (the first that no group has).
  TGroupRow InsertGroup();
  // Adds a group of a given name (the name is cleaned as by RenameGroup);
  // raises when it is empty after cleaning or another group has it.
  TGroupRow AddGroup(const std::string& name);
  // Renames the group to the edited text without leading and trailing
  // blanks and without \ / " and '. An empty result or the name of another
  // group leaves the old name; a change of letter case only is applied.
  // Returns the name in force afterwards. Adding, inserting and renaming
  // compare the name with the groups as the database has them, under the
  // lock of the group list, so two processes never give two groups one
  // name.
  std::string RenameGroup(int32_t id, const std::string& edited);
  // The text RenameGroup would use.
  static std::string CleanGroupName(const std::string& edited);
  // Writes the group to a ".pelmar" file, replaces the group's tasks by a
  // file's, deletes the group with its tasks. The open group is closed
  // first; the group list is read again after a change. These and
  // RenameGroup raise for a number that is no group.
  void ExportGroup(int32_t id, const std::string& fileName, const std::string& password = {});
  void ImportGroup(int32_t id, const std::string& fileName, const std::string& password = {});
  void DeleteGroup(int32_t id);

  // ---- The group of the request ----
  void CloseDocument();
  // Fills a page view with the open group (or none), the enumerations and
  // the group tables' key and text field names.
  void FillView(TDocumentView& view);
  // Opens the group of a document path ("//<id>/<name>.pelmar"); false
  // when there is no such group. Errors are raised.
  bool OpenGroupDocument(const std::string& path);
  // Switches to the named group (nothing when it is open already); the
  // name of the open group afterwards, "" for none.
  std::string SelectDocument(const std::string& name);
  // The path of the named group, "" when there is none.
  std::string DocumentPathForName(const std::string& name);
  TDBPelmar* Document();
  TTaskLists* Lists();
  // Called once a group is open for the requests (read, lists sorted), and
  // before it is closed: a component that follows its record events (the
  // search over every group) listens and unlistens there.
  std::function<void(TDBPelmar&)> OnDocumentOpened;
  std::function<void(TDBPelmar&)> OnDocumentClosing;
  const std::string& DocumentName() const { return documentName_; }
  const std::string& DocumentPath() const { return documentPath_; }

  // Reloads the open group when another process changed it, and the group
  // list when groups changed elsewhere; true when something was reloaded.
  // Runs before every page.
  bool CheckChanges();

  // After the user list was read again because another process changed a
  // user (the TSelvoUser objects of before are gone then): the window
  // refreshes its user editor.
  std::function<void()> OnUsersChanged;

  // ---- Requests ----
  // The web server's request hook. Before a page: checks the user against
  // the database (its row is read again, so a change made by another
  // process counts at once) and logs it on; a failure of any kind (unknown
  // user, disabled user, wrong password) raises the same EBadPassword,
  // after the same work. After the page: logs the user off. Both set the
  // generator's user.
  void Authenticate(TRequestPhase phase, const std::string& host, const std::string& user,
                    const std::string& password);
  // A stamp of the user names as the request's pages see them: the user
  // list's generation (TSelvoUsers::Generation), which moves with every
  // change this process makes and with every change of another process
  // that a log-on brought in (the users' region age comes with the user's
  // row). Only between an accepted BeforePage and its AfterPage, when the
  // log-on has just brought the list in step with the database; none
  // otherwise (no request, a refused one: the names could be old).
  std::optional<uint64_t> UserNamesStamp() const;

 private:
  void OpenStore();
  void ReadEnums();
  void StartWebServer();
  // The change region of one group, of the group list; none when the
  // store keeps no regions.
  TRegion* GroupRegion(int32_t id);
  TRegion* GroupsRegion();
  // The ages of the group list's and the open group's regions as read
  // from the database; -1 when not read.
  struct TRegionAges {
    int32_t Groups = -1;
    int32_t Group = -1;
  };
  TRegionAges RegionAges();
  bool ApplyChanges(const TRegionAges& ages);
  // Checks the user and reads the region ages with the user's row.
  bool CheckUser(const std::string& user, const std::string& password, TRegionAges& ages);
  // The name of the group; raises when there is none of that number.
  std::string RequireGroup(int32_t id);
  std::string ResourceFolder();
  // Runs a step of the start, raising its error with `what` in front.
  template <typename F>
  void Step(const std::string& what, F&& step);

  std::string settingsFile_;
  TVostrelSettings settings_;
  // OpenStore may create a missing database file (CreateDatabase).
  bool creating_ = false;
  std::unique_ptr<TCfgReader> reader_;
  std::unique_ptr<TSelvoSQLStore> store_;
  std::unique_ptr<TTodoApp> app_;
  std::unique_ptr<TDBTodoBook> book_;
  TTaskEnums enums_;
  std::unique_ptr<TPageGenerator> generator_;
  std::unique_ptr<TWebServer> server_;
  std::vector<TGroupRow> groups_;
  std::vector<std::pair<int32_t, std::unique_ptr<TRegion>>> regions_;
  std::unique_ptr<TRegion> groupsRegion_;
  std::unique_ptr<TGroupDocument> document_;
  std::string documentName_;
  std::string documentPath_;
  // The request's log-on was accepted and brought the user list in step.
  bool usersInStep_ = false;
};

// The server's page generator for `server` (server/servergen.h).
std::unique_ptr<TPageGenerator> MakeServerGenerator(TVostrelServer& server);

}  // namespace pv
