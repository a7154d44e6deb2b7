#include "dbbackends/odbcstore.h"

#include <langinfo.h>
#include <sql.h>
#include <sqlext.h>

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <atomic>

#include "foundation/log.h"
#include "foundation/text.h"

namespace pv {

namespace {

std::atomic<int> connectionCounter{0};

bool NeedsBraces(std::string_view value) {
  if (value.empty()) return false;
  return value.find_first_of(";{}=") != std::string_view::npos || value.front() == ' ' || value.back() == ' ';
}

// Whether a statement may create, drop or rename a table.
bool ChangesTables(std::string_view sql) {
  const std::string head = UpperCase(TrimView(sql).substr(0, 7));
  return head.compare(0, 7, "CREATE ") == 0 || head.compare(0, 5, "DROP ") == 0 || head.compare(0, 6, "ALTER ") == 0;
}

// A name in a statement of an edit: a plain name (letters, digits, "_",
// not beginning with a digit) as it is, since both Access and SQLite
// compare names without regard to case; any other in the driver's quotes.
std::string OdbcName(const std::string& name, const std::string& quote) {
  bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name)
    plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
  if (plain || quote.empty()) return name;
  std::string out = quote;
  for (char c : name) {
    out += c;
    if (std::string(1, c) == quote) out += c;
  }
  return out + quote;
}

// Read-committed isolation on the connection when the driver offers it;
// a driver that offers only other levels keeps its own. Raises when the
// driver offers it but refuses to set it.
void UseReadCommitted(QSqlDatabase& db, const TODBCStore& store) {
  const QVariant handle = db.driver()->handle();
  if (!handle.isValid() || handle.metaType() != QMetaType::fromType<SQLHANDLE>()) return;
  SQLHDBC hdbc = *static_cast<const SQLHANDLE*>(handle.constData());
  if (!hdbc) return;
  SQLUINTEGER offered = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(hdbc, SQL_TXN_ISOLATION_OPTION, &offered, sizeof offered, nullptr)) ||
      !(offered & SQL_TXN_READ_COMMITTED))
    return;
  if (!SQL_SUCCEEDED(SQLSetConnectAttr(hdbc, SQL_ATTR_TXN_ISOLATION,
                                       reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_TXN_READ_COMMITTED)), 0)))
    store.Error("The ODBC driver refuses read-committed isolation");
}

}  // namespace

std::string OdbcConnectionString(const TOdbcParams& params) {
  std::string out;
  for (const TOdbcParam& p : params) {
    if (!out.empty()) out += ';';
    out += p.Key;
    out += '=';
    if (!NeedsBraces(p.Value)) {
      out += p.Value;
      continue;
    }
    out += '{';
    for (char c : p.Value) {
      out += c;
      if (c == '}') out += c;
    }
    out += '}';
  }
  return out;
}

// ---- TRWQuery ----

TRWQuery::TRWQuery(QString connectionName, std::string sql, std::string quoteChar)
    : TSqlQueryDataSet(std::move(connectionName), std::move(sql), true) {
  tableName_ = SingleTable();
  QuoteName = [quote = std::move(quoteChar)](const std::string& name) { return OdbcName(name, quote); };
}

// ---- TODBCStore ----

TODBCStore::TODBCStore() : connection_(QStringLiteral("pv-odbc-%1").arg(connectionCounter.fetch_add(1))) {}

TODBCStore::~TODBCStore() {
  // Disconnect here, while the overrides still exist; the base destructor
  // would reach only its own operations.
  try {
    Disconnect();
  } catch (const std::exception& e) {
    LogError(std::string("Closing the database failed: ") + e.what());
  }
  if (open_) DoDisconnect();
}

QSqlDatabase TODBCStore::Database() const { return QSqlDatabase::database(connection_, false); }

void TODBCStore::DefineKeywords() {
  TSelvoSQLStore::DefineKeywords();
  RegisterCommand("db.table.exists", [this](const TVariant& params) { return TableExists(params); });
}

void TODBCStore::DoConnect() {
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC")))
    Error("The ODBC driver of Qt SQL (QODBC, package libqt6sql6-odbc) is not installed");
  // The driver manager hands text to a driver without wide functions in
  // the character set of the process's locale (a Qt program switches it to
  // UTF-8); in any other, letters beyond ASCII would be lost.
  const std::string codeset = nl_langinfo(CODESET);
  if (!SameText(codeset, "UTF-8") && !SameText(codeset, "utf8"))
    Error("The character set of the locale is " + codeset + ", not UTF-8: the ODBC driver manager would lose letters");
  const TSettingsList settings = ParseSettingsList(DatabaseName);
  const std::string connectionString = OdbcConnectionString(ApplySettings(settings));
  const std::string name = SettingValue(settings, "db");
  // Qt's driver takes any connection string holding ".dsn" for the name of
  // a file data source and cannot connect with it.
  if (UpperCase(connectionString).find(".DSN") != std::string::npos)
    Error("Cannot open the database " + name + ": Qt's ODBC driver cannot use a connection string holding \".dsn\"");
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), connection_);
    db.setDatabaseName(ToQString(connectionString));
    bool opened = db.open();
    std::string message = opened ? std::string() : FromQString(db.lastError().text());
    if (opened) {
      try {
        UseReadCommitted(db, *this);
      } catch (const std::exception& e) {
        opened = false;
        message = e.what();
        db.close();
      }
    }
    if (!opened) {
      db = QSqlDatabase();
      QSqlDatabase::removeDatabase(connection_);
      Error("Cannot open the database " + name + ": " + message);
    }
    // The driver's quote of names, for the statements of edits.
    const QString quoted = db.driver()->escapeIdentifier(QStringLiteral("x"), QSqlDriver::TableName);
    quoteChar_ = quoted.size() == 3 ? FromQString(quoted.left(1)) : std::string();
  }
  open_ = true;
  tableNames_.reset();
}

void TODBCStore::DoDisconnect() {
  tableNames_.reset();
  if (!open_) return;
  open_ = false;
  QSqlDatabase db = Database();
  // Work left uncommitted is undone, not committed by the driver's close.
  if (transactionDepth_ > 0) {
    transactionDepth_ = 0;
    if (!db.rollback()) LogError("Rolling back at disconnect failed: " + FromQString(db.lastError().text()));
  }
  db.close();
  db = QSqlDatabase();
  QSqlDatabase::removeDatabase(connection_);
}

std::unique_ptr<TDataSet> TODBCStore::ExecuteSQL(const std::string& sql, uint8_t flags) {
  if (!open_) Error("The database is not connected");
  if (ChangesTables(sql)) tableNames_.reset();
  if (flags & efNoResult) {
    QSqlQuery query(Database());
    query.setForwardOnly(true);
    if (!query.exec(ToQString(sql))) throw ESelvoError(FromQString(query.lastError().text()));
    return nullptr;
  }
  std::unique_ptr<TSqlQueryDataSet> data;
  if (flags & efReadOnly) {
    data = std::make_unique<TSqlQueryDataSet>(connection_, sql, false);
  } else {
    data = std::make_unique<TRWQuery>(connection_, sql, quoteChar_);
  }
  if (!(flags & efNoOpen)) data->Open();
  return data;
}

void TODBCStore::StartTransaction() {
  Connect();
  if (transactionDepth_++ > 0) return;
  QSqlDatabase db = Database();
  if (!db.driver()->hasFeature(QSqlDriver::Transactions)) {
    transactionDepth_ = 0;
    Error("Cannot start a transaction: the ODBC driver offers none");
  }
  if (!db.transaction()) {
    transactionDepth_ = 0;
    Error("Cannot start a transaction: " + FromQString(db.lastError().text()));
  }
}

void TODBCStore::Commit() {
  if (transactionDepth_ == 0) return;
  if (--transactionDepth_ > 0) return;
  QSqlDatabase db = Database();
  if (db.commit()) return;
  // The driver keeps the transaction open after a failed commit (and
  // auto-commit off): end it, so that later statements are not left
  // uncommitted.
  const std::string message = FromQString(db.lastError().text());
  tableNames_.reset();
  db.rollback();
  Error("Cannot commit: " + message);
}

void TODBCStore::Rollback() {
  if (transactionDepth_ == 0) return;
  transactionDepth_ = 0;
  tableNames_.reset();  // a table made in the transaction is gone again
  QSqlDatabase db = Database();
  if (!db.rollback()) Error("Cannot roll back: " + FromQString(db.lastError().text()));
}

std::unique_ptr<TDataSet> TODBCStore::TableExists(const TVariant& params) {
  if (!open_) Error("The database is not connected");
  std::string name;
  if (params.IsArray() && !params.AsArray().empty()) name = VarToStr(params.AsArray()[0]);
  if (!tableNames_) {
    std::vector<std::string> names;
    for (const QString& table : Database().tables(QSql::Tables)) names.push_back(FromQString(table));
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    tableNames_ = std::move(names);
  }
  const auto it = std::lower_bound(tableNames_->begin(), tableNames_->end(), name,
                                   [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  if (it == tableNames_->end() || !SameText(*it, name)) return nullptr;
  return OneValueTable(*it);
}

}  // namespace pv
