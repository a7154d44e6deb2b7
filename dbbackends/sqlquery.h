// TSqlQueryDataSet: the result of an SQL statement as a record set, over a
// Qt SQL connection. Opening runs the statement and fetches its rows (the
// result no longer depends on the connection for reading). An editable
// result of a single-table SELECT turns Post and Delete into INSERT, UPDATE
// and DELETE statements with bound values, keyed by the table's primary key
// (or by every column's old value when it has none).
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/dataset.h"

class QVariant;
class QSqlQuery;

namespace pv {

// CP1250 text <-> Qt's UTF-16.
QString ToQString(std::string_view text);
std::string FromQString(const QString& text);

// The settings of a connection given as a DatabaseName: "key=value" items
// separated by ";" (or line breaks), keys and values trimmed, empty items
// dropped. A name without any "=" is the value of "db" (as a whole when it
// holds a ";" inside: a file name may).
struct TSetting {
  std::string Key;
  std::string Value;
};
using TSettingsList = std::vector<TSetting>;
TSettingsList ParseSettingsList(std::string_view databaseName);
// The value of the last item with that key (any case); "" when none.
std::string SettingValue(const TSettingsList& settings, std::string_view key);
// A DatabaseName as messages, logs and titles may show it: a settings list
// that holds "password" or "pwd" is written anew with their values
// replaced by "***"; any other name is shown as it is.
std::string DatabaseNameForDisplay(std::string_view databaseName);

class TSqlQueryDataSet : public TDataSet {
 public:
  TSqlQueryDataSet(QString connectionName, std::string sql, bool editable);
  ~TSqlQueryDataSet() override;

  bool CanModify() const override { return editable_; }

  // The table of a single-table SELECT ("" for any other statement): an
  // unquoted name upper-cased, a quoted one as written.
  std::string SingleTable() const;
  // The tables named in the FROM clauses of the statement (sub-selects
  // included), upper-cased unless quoted: where the result columns may come
  // from when the statement is no single-table SELECT.
  std::vector<std::string> SourceTables() const;

  // Bytes per character of text columns as the driver reports their
  // length (Firebird's driver always connects with UTF8: 4).
  int BytesPerChar = 1;
  // The blob columns of a table, for drivers that return text blobs as
  // bytes in the connection's character set: those that hold text, and all
  // of them. A caller may keep the answer; `fresh` asks for it anew (a
  // result has a blob column the answer does not know: the table has
  // changed since). Without it every blob is binary.
  struct TBlobColumns {
    std::vector<std::string> Text;
    std::vector<std::string> All;
  };
  std::function<TBlobColumns(const std::string& table, bool fresh)> BlobColumns;
  const std::string& Sql() const { return sql_; }
  // How the statements of an edit write a table or column name; empty:
  // plain upper-case names as they are, any other in double quotes.
  std::function<std::string(const std::string& name)> QuoteName;

 protected:
  void InternalInitFieldDefs() override;
  void InternalOpen() override;
  void InternalClose() override;
  int InternalRecordCount() override { return static_cast<int>(records_.size()); }
  const TRecord& InternalRecord(int index) override { return records_[static_cast<size_t>(index)]; }
  int InternalPost(TRecord& record, int position, bool inserting) override;
  void InternalDelete(int index) override;

 private:
  // The table of a single-table SELECT and its key columns.
  void ResolveTable();
  QVariant FieldValue(const TRecord& record, int field) const;
  // A WHERE clause identifying the stored record at index; appends its
  // values to `values`.
  std::string WhereOf(const TRecord& record, std::vector<QVariant>& values) const;
  void Run(const std::string& sql, const std::vector<QVariant>& values) const;
  std::string Name(const std::string& name) const;

  QString connection_;
  std::string sql_;
  bool editable_;
  std::vector<int> charLimits_;  // per field: characters of a CHAR column, else -1
  std::unique_ptr<QSqlQuery> query_;  // from learning the fields until the rows are read
  std::vector<TRecord> records_;
  std::string table_;
  std::vector<int> keyFields_;
  bool tableResolved_ = false;
};

}  // namespace pv
