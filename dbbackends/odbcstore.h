// TODBCStore: the store on a database reached through the ODBC driver
// manager (unixODBC) by Qt SQL's ODBC driver (QODBC). A descendant names
// the ODBC driver and its parameters (ApplySettings) and brings the dialect.
//
// The store answers the command db.table.exists('name') from a list of the
// database's table names that it reads once and keeps; every CREATE, DROP
// or ALTER statement it runs, every rollback and every disconnect drops the
// list. Results
// of statements are fetched whole when they open; a result asked for
// without efReadOnly is a TRWQuery, editable when the statement is a
// single-table SELECT.
//
// Transactions are the driver's (auto-commit off until the commit or the
// rollback) and nest: only the outermost Commit commits; Rollback undoes
// everything since the outermost StartTransaction. A driver that offers no
// transactions is refused at StartTransaction rather than committing half
// of the work.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbbackends/sqlquery.h"
#include "dbframework/selvosql.h"

class QSqlDatabase;

namespace pv {

// One parameter of an ODBC connection string.
struct TOdbcParam {
  std::string Key;
  std::string Value;
};
using TOdbcParams = std::vector<TOdbcParam>;

// The parameters as key=value joined with ";". A value that holds ";",
// "{", "}" or "=", or begins or ends with a blank, is written in braces
// with its "}" doubled, as ODBC reads it.
std::string OdbcConnectionString(const TOdbcParams& params);

// A result of a single-table SELECT whose rows can be appended, changed and
// deleted: the SELECT fetches, posting and deleting run INSERT, UPDATE and
// DELETE on the table named in it, with bound values, keyed by the table's
// primary key (or by the old values of all columns when it has none).
class TRWQuery : public TSqlQueryDataSet {
 public:
  // quoteChar: the driver's quote of names (Access "`", SQLite "\"").
  TRWQuery(QString connectionName, std::string sql, std::string quoteChar);
  // The table of the SELECT; "" when the statement is not a single-table
  // SELECT (its rows can be read, but not changed).
  const std::string& TableName() const { return tableName_; }

 private:
  std::string tableName_;
};

class TODBCStore : public TSelvoSQLStore {
 public:
  TODBCStore();
  ~TODBCStore() override;
  const char* ClassName() const override { return "TODBCStore"; }

  // The parameters of the connection string for these settings (parsed
  // from DatabaseName, see ParseSettingsList), in the order they are sent.
  virtual TOdbcParams ApplySettings(const TSettingsList& settings) const = 0;
  // The connection string of DatabaseName.
  std::string ConnectionString() const { return OdbcConnectionString(ApplySettings(ParseSettingsList(DatabaseName))); }

  // The Qt connection while connected (for code that needs the driver).
  QSqlDatabase Database() const;

  // The command handler of db.table.exists('name'): a one-row table with
  // the name as the database spells it when the table exists, else none.
  std::unique_ptr<TDataSet> TableExists(const TVariant& params);
  // Whether the table-name list is read (for tests of its invalidation).
  bool TableNamesCached() const { return tableNames_.has_value(); }

  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  // Whether a transaction is open (for tests).
  bool InTransaction() const { return transactionDepth_ > 0; }

 protected:
  // The back ends' hooks (TSelvoStore).
  // The generic keywords, and the command db.table.exists.
  void DefineKeywords() override;
  void DoConnect() override;
  void DoDisconnect() override;
  std::unique_ptr<TDataSet> ExecuteSQL(const std::string& sql, uint8_t flags) override;

 private:
  QString connection_;
  bool open_ = false;
  std::string quoteChar_;
  int transactionDepth_ = 0;
  std::optional<std::vector<std::string>> tableNames_;  // sorted, without regard to case
};

}  // namespace pv
