/*
 * Implements the Firebird store over Qt SQL's QIBASE driver: connecting (preparing the embedded
 * engine's folders and creating a missing local file first), running statements as
 * TSqlQueryDataSet results, and the dialect that turns the framework's keywords into Firebird SQL.
 * Each store owns one uniquely named Qt connection, which DoConnect adds and DoDisconnect removes;
 * every other method reaches it by name through Database(). A map of blob columns per table is
 * shared with every result and emptied when a statement may change the schema. Region watches
 * subscribe to database events named REGION<id>, which OnEvent hands to the matching handlers, and
 * transactions nest by a depth counter.
 */
#include "dbbackends/ibstore.h"

#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <filesystem>

#include "dbbackends/sqlquery.h"
#include "dbframework/storeregistry.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace pv {

namespace {

// A statement that may change a table's columns: CREATE, ALTER, DROP or
// RECREATE of anything, and anything run as a block or script.
bool ChangesSchema(const std::string& sql) {
  // The scan works on a view, so stripping the leading text copies nothing.
  std::string_view rest = sql;
  // Blanks (any byte up to the space, control characters included), line comments and block
  // comments are skipped in any order until a word starts.
  for (;;) {  // blanks and comments before the first word
    while (!rest.empty() && static_cast<unsigned char>(rest.front()) <= ' ') rest.remove_prefix(1);
    if (rest.substr(0, 2) == "--") {
      const size_t end = rest.find('\n');
      // A line comment without a newline takes the rest of the text; otherwise the newline stays
      // and is skipped as a blank on the next round.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    } else if (rest.substr(0, 2) == "/*") {
      const size_t end = rest.find("*/", 2);
      // An unclosed block comment swallows everything, leaving an empty rest that matches no word.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    } else {
      break;
    }
  }
  // The match is a case-insensitive prefix: "  -- note\n Alter table T add X" returns true. "set
  // term" catches scripts such as the one CreateRegionsTable runs.
  for (std::string_view word : {"create", "alter", "drop", "recreate", "execute block", "set term"})
    if (rest.size() >= word.size() && SameText(rest.substr(0, word.size()), word)) return true;
  return false;
}


// Numbers the Qt connection names ("pv-firebird-0", "pv-firebird-1", ...) so each store gets its
// own; adding a database under a name already in use would replace that connection. Atomic so
// stores built on several threads still get distinct numbers.
std::atomic<int> connectionCounter{0};

}  // namespace

// A watch of one database event; it belongs to the region that asked.
class TSelvoIBStore::TEventHandler : public TSelvoWatch {
 public:
  TEventHandler(TSelvoIBStore& store, QString name, std::function<void(bool)> callback)
      : Store(&store), Name(std::move(name)), Callback(std::move(callback)) {}
  // A handler whose store has disconnected does nothing. Otherwise it leaves the store's list, and
  // the event is unsubscribed only when no remaining handler watches the same name and the
  // connection is still open.
  ~TEventHandler() override {
    if (!Store) return;
    auto& list = Store->handlers_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // Runs after the erase, so this handler does not count as another watcher of its own name.
    const bool others = std::any_of(list.begin(), list.end(), [this](TEventHandler* h) { return h->Name == Name; });
    if (!others && Store->open_) Store->Database().driver()->unsubscribeFromNotification(Name);
  }
  TSelvoIBStore* Store;  // cleared when the store disconnects
  QString Name;
  std::function<void(bool)> Callback;
};

TSelvoIBStore::TSelvoIBStore()
    : connection_(QStringLiteral("pv-firebird-%1").arg(connectionCounter.fetch_add(1))) {}

TSelvoIBStore::~TSelvoIBStore() {
  // Disconnect here, while the overrides still exist; the base destructor
  // would reach only its own operations.
  try {
    Disconnect();
  } catch (const std::exception& e) {
    LogError(std::string("Closing the database failed: ") + e.what());
  }
  // open_ still set means the connection was not closed above; closing it directly also removes
  // the Qt connection name.
  if (open_) DoDisconnect();
}

// The static flag makes every call after the first return at once; the store is registered with a
// factory, a header test and the extensions "gdb" and "fdb".
void TSelvoIBStore::Register() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  RegisterStoreClass(TStoreClass{[] { return std::unique_ptr<TSelvoSQLStore>(new TSelvoIBStore()); },
                                 [](std::string_view header) { return TSelvoIBStore::RecognizesFile(header); }},
                     "gdb,fdb");
}

// The false keeps Qt from trying to open the connection; before DoConnect or after DoDisconnect
// this returns an invalid database.
QSqlDatabase TSelvoIBStore::Database() const { return QSqlDatabase::database(connection_, false); }

// Booleans are CHAR(1) holding 'T' or 'F', so istrue compares with 'T'. strcat turns a NULL
// operand into an empty string, so NULL and 'x' give 'x' rather than NULL. GEN_ID with 0 reads a
// generator and with 1 raises it by one.
void TSelvoIBStore::DefineKeywords() {
  TSelvoSQLStore::DefineKeywords();
  TPropSet& d = *Dialect();
  d.SetByName("db.operator.upper", "UPPER");
  d.SetElementByName("db.operator.strcat", 2, "(COALESCE(%0:s,'') || COALESCE(%1:s,''))");
  d.SetElementByName("db.operator.strcomp", 2, "(%s=%s)");
  d.SetElementByName("db.operator.stricomp", 2, "(UPPER(%s)=UPPER(%s))");
  d.SetElementByName("db.operator.istrue", 1, "(%s)='T'");
  d.SetByName("db.const.true", "'T'");
  d.SetByName("db.const.false", "'F'");
  d.SetElementByName("db.type.string", 1, "VARCHAR(%s) CHARACTER SET WIN1250");
  d.SetByName("db.type.generator", "INTEGER");
  d.SetByName("db.type.date", "DATE");
  d.SetByName("db.type.time", "TIME");
  d.SetByName("db.type.datetime", "TIMESTAMP");
  d.SetByName("db.type.memo", "BLOB SUB_TYPE TEXT CHARACTER SET WIN1250");
  // A text blob read inline: its text as a string when it holds at most n
  // bytes (else NULL), beside its length, so the engine need not hand over
  // each blob on its own. The cast keeps the column's character set: a cast
  // into the connection's would pass every text through a blob filter,
  // which costs as much as reading the blob.
  d.SetElementByName("db.memo.inline", 2,
                     "CASE WHEN OCTET_LENGTH(%0:s) <= %1:s THEN CAST(%0:s AS VARCHAR(%1:s) CHARACTER SET WIN1250) END");
  d.SetElementByName("db.memo.length", 1, "OCTET_LENGTH(%s)");
  d.SetByName("db.type.blob", "BLOB SUB_TYPE 0");
  d.SetByName("db.type.double", "DOUBLE PRECISION");
  d.SetByName("db.type.money", "DOUBLE PRECISION");
  d.SetByName("db.type.integer", "INTEGER");
  d.SetByName("db.type.boolean", "CHAR(1) DEFAULT 'F'");
  d.SetElementByName("db.type.boolean", 1, "CHAR(1) DEFAULT %s");
  d.SetElementByName("db.table.exists", 1,
                     "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = {db.operator.upper}('%s')");
  d.SetElementByName("db.table.drop", 1, "DROP TABLE %s");
  d.SetElementByName("db.generator.exists", 1,
                     "SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = {db.operator.upper}('%s')");
  d.SetElementByName("db.generator.create", 1, "CREATE GENERATOR %s");
  d.SetElementByName("db.generator.drop", 1, "DROP GENERATOR %s");
  d.SetElementByName("db.generator.value", 1, "SELECT GEN_ID(%s, 0) FROM RDB$DATABASE");
  d.SetElementByName("db.generator.setValue", 2, "SET GENERATOR %0:s TO %1:d");
  d.SetElementByName("db.generator.increment", 1, "SELECT GEN_ID(%s, 1) FROM RDB$DATABASE");
  // Framework tables take an SLV$ prefix: GENERATORS becomes SLV$GENERATORS.
  d.SetElementByName("slv.table.name", 1, "SLV$%s");
}

// Application tables and generators are named with '$' between the application id and the name,
// which GeneratorName also puts in place of dots.
void TSelvoIBStore::AddAppKeywords(TSelvoApp& app) {
  TSelvoSQLStore::AddAppKeywords(app);
  TPropSet* keys = app.RuntimeKeys();
  if (!keys) return;
  keys->SetElementByName("app.table.name", 1, "{app.id}$%s");
  keys->SetElementByName("app.table.name", 2, "%0:s$%1:s");
  keys->SetElementByName("app.generator.name", 1, "{app.id}$%s");
}

void TSelvoIBStore::DoConnect() {
  textBlobColumns_ = std::make_shared<TTextBlobColumns>();  // another database, perhaps
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QIBASE")))
    Error("The Firebird driver of Qt SQL (QIBASE, package libqt6sql6-ibase) is not installed");
  // The path is converted from CP1250 for the file system checks and the engine, and handed to Qt
  // unconverted.
  const TFirebirdSettings s = Settings();
  if (s.Path.empty()) Error("No database file is given");
  if (s.Host.empty()) {
    namespace fs = std::filesystem;
    const fs::path path(Cp1250ToUtf8(s.Path));
    std::error_code ec;
    // If absolute fails, the parent is empty and the directory check below reports the folder as
    // missing.
    const fs::path folder = fs::absolute(path, ec).parent_path();
    if (!fs::is_directory(folder, ec)) Error("The folder of the database " + s.Path + " does not exist");
    if (fs::is_directory(path, ec)) Error("The database " + s.Path + " is a folder, not a file");
    // Must run before the file is created or opened: the engine reads its lock folder once per
    // process, at its first use.
    PrepareEmbeddedEngine(Cp1250ToUtf8(s.Path));
    if (!fs::exists(path, ec)) {
      if (!CreateMissingFile) Error("The database file " + s.Path + " does not exist");
      try {
        CreateFirebirdDatabase(s);
      } catch (const std::exception& e) {
        // Another process may have created it at the same moment.
        if (!fs::exists(path, ec)) Error(e.what());
      }
    }
  }
  {
    // Through a server none of the local checks apply; the server resolves the path or alias.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), connection_);
    db.setDatabaseName(ToQString(s.Path));
    if (!s.Host.empty()) db.setHostName(ToQString(s.Host));
    if (s.Port) db.setPort(s.Port);
    db.setUserName(ToQString(s.User));
    db.setPassword(ToQString(s.Password));
    if (!db.open()) {
      const std::string message = FromQString(db.lastError().text());
      // Every copy of the handle must be gone before removeDatabase, or Qt keeps the connection
      // while it is still in use.
      db = QSqlDatabase();
      QSqlDatabase::removeDatabase(connection_);
      Error("Cannot open the database " + (s.Host.empty() ? s.Path : s.Host + ":" + s.Path) + ": " + message);
    }
  }
  // The attachment id and user are read again lazily by AttachmentID for this new attachment.
  open_ = true;
  transactionDepth_ = 0;
  attachmentID_ = -1;
  databaseUser_.clear();
}

void TSelvoIBStore::DoDisconnect() {
  if (!open_) return;
  open_ = false;
  // The handlers stay with the regions that own them; they no longer
  // reach this connection.
  for (TEventHandler* h : handlers_) h->Store = nullptr;
  handlers_.clear();
  // After this the driver's notifications no longer reach OnEvent; WatchRegion connects afresh
  // after the next connect.
  QObject::disconnect(notifier_);
  notifier_ = {};
  {
    // The block ends this copy of the handle before removeDatabase; an open outer transaction is
    // rolled back, not committed.
    QSqlDatabase db = Database();
    if (transactionDepth_ > 0) db.rollback();
    db.close();
  }
  QSqlDatabase::removeDatabase(connection_);
  transactionDepth_ = 0;
  attachmentID_ = -1;
  databaseUser_.clear();
}

std::unique_ptr<TDataSet> TSelvoIBStore::ExecuteSQL(const std::string& sql, uint8_t flags) {
  if (!open_) Error("The database is not connected");
  // A statement without a result runs at once, forward only, and its error message is raised as it
  // stands.
  if (flags & efNoResult) {
    // The cache is emptied before the statement runs, whether or not it succeeds.
    if (ChangesSchema(sql)) textBlobColumns_->clear();
    QSqlQuery query(Database());
    query.setForwardOnly(true);
    if (!query.exec(ToQString(sql))) throw ESelvoError(FromQString(query.lastError().text()));
    return nullptr;
  }
  // The result can be edited unless efReadOnly is set.
  auto data = std::make_unique<TSqlQueryDataSet>(connection_, sql, (flags & efReadOnly) == 0);
  data->BytesPerChar = 4;  // the driver connects with UTF8
  // The lambda captures the connection name and the shared map, not the store, so a result can
  // call it after the store is gone; a failed catalogue query then just yields no columns.
  data->BlobColumns = [connection = connection_, known = textBlobColumns_](const std::string& table, bool fresh) {
    const std::string name = UpperCase(table);
    // A cached entry is used unless the caller asks for fresh data, which replaces the entry.
    if (auto it = known->find(name); it != known->end() && !fresh) return it->second;
    TSqlQueryDataSet::TBlobColumns columns;
    QSqlQuery query(QSqlDatabase::database(connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral(
        "SELECT TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_SUB_TYPE FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F "
        "ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME = ? AND F.RDB$FIELD_TYPE = 261"));
    query.addBindValue(ToQString(table));
    if (!query.exec()) return columns;  // not kept: the next result asks again
    while (query.next()) {
      const std::string column = FromQString(query.value(0).toString());
      // A column with sub-type 1 goes into Text as well as All.
      if (query.value(1).toInt() == 1) columns.Text.push_back(column);
      columns.All.push_back(column);
    }
    (*known)[name] = columns;
    return columns;
  };
  // With efNoOpen the result is returned unopened, for the caller to open.
  if (!(flags & efNoOpen)) data->Open();
  return data;
}

// Dots become '$' and the name is upper-cased and cut to 30 characters: "app.Counter" gives
// "APP$COUNTER".
std::string TSelvoIBStore::GeneratorName(std::string_view logical) {
  std::string name(logical);
  std::replace(name.begin(), name.end(), '.', '$');
  name = UpperCase(name).substr(0, 30);
  if (Exists("{db.generator.exists}", {TVariant(name)})) return name;
  try {
    Execute("{db.generator.create}", efNoResult, {TVariant(name)});
  } catch (const std::exception&) {
    // Another process may have created it at the same moment.
    if (!Exists("{db.generator.exists}", {TVariant(name)})) throw;
  }
  return name;
}

bool TSelvoIBStore::IsSoleConnection() {
  if (!open_) return false;
  QSqlDatabase db = Database();
  // Each count is -1 when it cannot be read. Taking the larger means either source can show
  // another attachment: embedded SuperClassic reports 1 by info, the monitor 2, so the result is
  // false. Both unreadable gives -1, and a truncated info reply counts as 2; both give false.
  const int byInfo = InfoAttachmentCount(db);
  // The monitoring table sees the attachments of every process in every
  // server mode (of this user, unless it is SYSDBA).
  int byMonitor = -1;
  QSqlQuery query(db);
  if (query.exec(QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0")) && query.next())
    byMonitor = query.value(0).toInt();
  const int count = std::max(byInfo, byMonitor);
  return count == 1;
}

int64_t TSelvoIBStore::AttachmentID() {
  // Read once per connection and cached; a failed query leaves -1, so the next call asks again,
  // and 0 is returned meanwhile.
  if (attachmentID_ < 0 && open_) {
    QSqlQuery query(Database());
    if (query.exec(QStringLiteral("SELECT CURRENT_CONNECTION, TRIM(CURRENT_USER) FROM RDB$DATABASE")) && query.next()) {
      attachmentID_ = query.value(0).toLongLong();
      databaseUser_ = FromQString(query.value(1).toString());
    }
  }
  return std::max<int64_t>(attachmentID_, 0);
}

// The process id means something only with the embedded engine, where the attachment lives in this
// process; through a server it is 0.
int64_t TSelvoIBStore::AttachmentProcess() { return Settings().Host.empty() ? ::getpid() : 0; }

// A length of 80 gives "ALTER TABLE T ALTER COLUMN C TYPE {db.type.string(80)}", which expands to
// VARCHAR(80) CHARACTER SET WIN1250.
void TSelvoIBStore::WidenStringColumn(const std::string& table, const std::string& column, int length) {
  Execute("ALTER TABLE " + table + " ALTER COLUMN " + column + " TYPE {db.type.string(" + std::to_string(length) + ")}",
          efNoResult);
}

std::string TSelvoIBStore::DatabaseUser() {
  // Called for its side effect of reading CURRENT_USER with the attachment id; the user stays
  // empty if that query failed.
  AttachmentID();
  return databaseUser_;
}

std::optional<std::vector<int64_t>> TSelvoIBStore::VisibleAttachments() {
  // Through a server only: an embedded engine in SuperClassic mode has been
  // seen to leave live attachments of other processes out for a while
  // after one was killed; its owners are judged by their processes.
  if (!open_ || Settings().Host.empty()) return std::nullopt;
  QSqlQuery query(Database());
  query.setForwardOnly(true);
  // A failed query gives nullopt, "cannot tell", which differs from an empty list.
  if (!query.exec(QStringLiteral("SELECT MON$ATTACHMENT_ID FROM MON$ATTACHMENTS"))) return std::nullopt;
  std::vector<int64_t> ids;
  while (query.next()) ids.push_back(query.value(0).toLongLong());
  return ids;
}

void TSelvoIBStore::AddColumn(const std::string& table, const std::string& column, const std::string& type) {
  Execute("ALTER TABLE " + table + " ADD " + column + " " + type, efNoResult);
}

// ---- Regions through database events ----

void TSelvoIBStore::CreateRegionsTable() {
  TSelvoSQLStore::CreateRegionsTable();
  // Exists checks whether the signal procedure is already there, so calling this again does not
  // create it twice.
  if (Exists("SELECT RDB$PROCEDURE_NAME FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME='SLV$SIGNAL'")) return;
  try {
    // The SET TERM prefix makes ChangesSchema treat the statement as a script. The procedure posts
    // the event named by its argument.
    Execute("SET TERM ##;CREATE PROCEDURE SLV$SIGNAL(EVENT_NAME VARCHAR(50)) AS BEGIN POST_EVENT EVENT_NAME; END",
            efNoResult);
  } catch (const std::exception&) {
    // Another process may have created it at the same moment.
  }
}

std::unique_ptr<TSelvoWatch> TSelvoIBStore::WatchRegion(int32_t id, std::function<void(bool)> callback) {
  // Connects first, so a watch can be the first use of the store.
  Connect();
  QSqlDriver* driver = Database().driver();
  // One notification link per connection, set up by the first watch and reset in DoDisconnect.
  if (!notifier_)
    notifier_ = QObject::connect(driver, &QSqlDriver::notification,
                                 [this](const QString& name, QSqlDriver::NotificationSource, const QVariant&) { OnEvent(name); });
  const QString name = QStringLiteral("REGION%1").arg(id);
  // Several handlers share one subscription per name; the last handler of a name to go
  // unsubscribes it.
  if (!driver->subscribedToNotifications().contains(name) && !driver->subscribeToNotification(name))
    Error("Cannot watch the region " + std::to_string(id) + ": " + FromQString(driver->lastError().text()));
  // The caller owns the handler through the returned pointer; the store keeps only a raw pointer,
  // removed by the handler's destructor.
  auto handler = std::make_unique<TEventHandler>(*this, name, std::move(callback));
  handlers_.push_back(handler.get());
  return handler;
}

void TSelvoIBStore::OnEvent(const QString& name) {
  const std::vector<TEventHandler*> handlers = handlers_;  // a callback may end a watch
  for (TEventHandler* h : handlers) {
    // Skips a handler whose watch an earlier callback of this round has ended; its destructor has
    // already taken it out of handlers_.
    if (std::find(handlers_.begin(), handlers_.end(), h) == handlers_.end()) continue;
    // Names are compared without case, so an event reported in another case still reaches the
    // REGION<id> watchers.
    if (h->Name.compare(name, Qt::CaseInsensitive) != 0 || !h->Callback) continue;
    // A failing callback is logged, so the handlers after it still run.
    try {
      h->Callback(false);
    } catch (const std::exception& e) {
      LogError(std::string("A database region's handler failed: ") + e.what());
    }
  }
}

void TSelvoIBStore::SignalRegion(int32_t id) {
  // An id of 7 posts REGION7, the name WatchRegion subscribes for the same id.
  Execute("EXECUTE PROCEDURE SLV$SIGNAL('REGION%d')", efNoResult, {TVariant(id)});
}

void TSelvoIBStore::StartTransaction() {
  Connect();
  // Only the outermost call starts a transaction: depth 0 becomes 1 and begins one, 1 becomes 2
  // and only counts. If starting fails, the depth goes back to 0.
  if (transactionDepth_++ == 0 && !Database().transaction()) {
    transactionDepth_ = 0;
    Error("Cannot start a transaction: " + FromQString(Database().lastError().text()));
  }
}

void TSelvoIBStore::Commit() {
  if (transactionDepth_ == 0) return;
  // Depth 2 becomes 1 without committing; 1 becomes 0 and commits. A Commit with no open
  // transaction does nothing.
  if (--transactionDepth_ == 0 && !Database().commit())
    Error("Cannot commit: " + FromQString(Database().lastError().text()));
}

void TSelvoIBStore::Rollback() {
  if (transactionDepth_ == 0) return;
  // The depth is cleared first, so an inner Rollback ends the whole nesting and the outer Commit
  // later finds depth 0 and does nothing.
  transactionDepth_ = 0;
  if (!Database().rollback()) Error("Cannot roll back: " + FromQString(Database().lastError().text()));
}

}  // namespace pv
