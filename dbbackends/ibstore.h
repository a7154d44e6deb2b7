// TSelvoIBStore: the store on a Firebird/InterBase database through Qt
// SQL's Firebird driver (QIBASE) and libfbclient. A plain file path is
// opened by the embedded engine inside this process (created on first use
// unless CreateMissingFile is off; no server, no root); a host ("host=" or
// "host:/path", "host/port:/path", "host:alias") connects to a Firebird
// server. Settings: see firebird.h.
#pragma once

#include <QMetaObject>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbbackends/firebird.h"
#include "dbbackends/sqlquery.h"
#include "dbframework/selvosql.h"

class QSqlDatabase;

namespace pv {

class TSelvoIBStore : public TSelvoSQLStore {
 public:
  TSelvoIBStore();
  ~TSelvoIBStore() override;
  const char* ClassName() const override { return "TSelvoIBStore"; }

  // Registers the class with the store factory for "gdb" and "fdb" and for
  // files with a Firebird header; once per process, later calls do nothing.
  static void Register();
  static bool RecognizesFile(std::string_view header) { return IsFirebirdHeader(header); }

  // Whether connecting creates a missing local database file (page size
  // 8192, WIN1250). Off: a missing file is an error naming its path, so a
  // mistyped name never starts on an empty database.
  bool CreateMissingFile = true;

  // The settings of the current (or next) connection.
  TFirebirdSettings Settings() const { return ParseFirebirdSettings(DatabaseName); }
  // The Qt connection while connected (for code that needs the driver).
  QSqlDatabase Database() const;

  std::string GeneratorName(std::string_view logical) override;
  bool IsSoleConnection() override;
  // Firebird's ALTER COLUMN names the new type after TYPE.
  void WidenStringColumn(const std::string& table, const std::string& column, int length) override;
  // Firebird's ALTER TABLE adds a column without the word COLUMN.
  void AddColumn(const std::string& table, const std::string& column, const std::string& type) override;
  // CURRENT_CONNECTION; the process is this one with the embedded engine.
  int64_t AttachmentID() override;
  int64_t AttachmentProcess() override;
  // CURRENT_USER through a server.
  std::string DatabaseUser() override;
  // MON$ATTACHMENTS through a server (a user other than SYSDBA sees its
  // own attachments there); none with the embedded engine, whose owners
  // are judged by their processes.
  std::optional<std::vector<int64_t>> VisibleAttachments() override;
  // Transactions nest: only the outermost Commit commits; Rollback undoes
  // everything since the outermost StartTransaction.
  // Regions signal through the database event "REGION<id>", posted by the
  // procedure SLV$SIGNAL when the writer's transaction commits; the events
  // arrive through the program's event loop.
  void CreateRegionsTable() override;
  std::unique_ptr<TSelvoWatch> WatchRegion(int32_t id, std::function<void(bool)> callback) override;
  void SignalRegion(int32_t id) override;
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;

 protected:
  // The back ends' hooks (TSelvoStore).
  void DefineKeywords() override;
  void AddAppKeywords(TSelvoApp& app) override;
  void DoConnect() override;
  void DoDisconnect() override;
  std::unique_ptr<TDataSet> ExecuteSQL(const std::string& sql, uint8_t flags) override;

 private:
  class TEventHandler;
  friend class TEventHandler;
  void OnEvent(const QString& name);

  QString connection_;
  // The blob columns of each table (upper-case name), text and all, asked
  // of the catalogue once: nearly every result that can be edited has such
  // a column, and asking costs a statement. Shared with the results, which
  // may outlive the connection; emptied when this connection changes the
  // schema, and a table's entry asked anew when a result has a blob column
  // it does not know (another connection added it).
  using TTextBlobColumns = std::map<std::string, TSqlQueryDataSet::TBlobColumns>;
  std::shared_ptr<TTextBlobColumns> textBlobColumns_ = std::make_shared<TTextBlobColumns>();
  std::vector<TEventHandler*> handlers_;
  QMetaObject::Connection notifier_;
  bool open_ = false;
  int transactionDepth_ = 0;
  int64_t attachmentID_ = -1;
  std::string databaseUser_;
};

}  // namespace pv
