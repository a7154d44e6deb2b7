// The store on a Microsoft Access (Jet) database file through ODBC and the
// Microsoft Access ODBC driver.
//
// TSelvoBaseJetStore builds the connection string: the Access driver, the
// user ("user", default Admin), read-write, opened exclusively, the file
// ("db"); no password is sent. TSelvoJetStore adds the Access dialect,
// generators kept as rows of the table SLV_GENERATORS, and the commands
// db.table.exists and db.generator.increment that the dialect's keywords
// call. The file is open exclusively, so one process at a time owns the
// database: locks are granted without a LOCKS row and every connection is
// the only one. Transactions are the ODBC store's (the driver's).
#pragma once

#include <string_view>

#include "dbbackends/odbcstore.h"

namespace pv {

// Whether bytes begin an Access (Jet) database: "Standard Jet DB" from the
// fifth byte on. Access 2007's format ("Standard ACE DB") needs another
// driver and is not one.
bool IsJetHeader(std::string_view bytes);

class TSelvoBaseJetStore : public TODBCStore {
 public:
  const char* ClassName() const override { return "TSelvoBaseJetStore"; }
  // DRIVER, UID, ReadOnly, FIL, Exclusive, DBQ. Raises when no file is given.
  TOdbcParams ApplySettings(const TSettingsList& settings) const override;
};

class TSelvoJetStore : public TSelvoBaseJetStore {
 public:
  TSelvoJetStore();
  ~TSelvoJetStore() override;
  const char* ClassName() const override { return "TSelvoJetStore"; }

  // Registers the class with the store factory for "mdb" and for files
  // with an Access header, after the Firebird store (registered first when
  // it is not yet); once per process, later calls do nothing.
  static void Register();
  static bool RecognizesFile(std::string_view header) { return IsJetHeader(header); }

  // The Access keywords, put into a dialect by DefineKeywords after the
  // generic ones.
  static void DefineJetKeywords(TPropSet& dialect);

  // The command handler of db.generator.increment('name'): raises the
  // generator's row by one and answers a one-row result with the new value.
  std::unique_ptr<TDataSet> IncrementGenerator(const TVariant& params);

  // Upper-cased and cut to 30 characters (dots stay); the row is added
  // with 0 when missing.
  std::string GeneratorName(std::string_view logical) override;
  bool IsSoleConnection() override { return true; }
  bool OpensExclusively() const override { return true; }

 protected:
  // The back ends' hooks (TSelvoStore).
  void DefineKeywords() override;
  void AddAppKeywords(TSelvoApp& app) override;
  void PrepareGenerators() override;
  std::unique_ptr<TSelvoLock> DoLock(std::string_view) override { return nullptr; }
};

}  // namespace pv
