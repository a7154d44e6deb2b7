/*
 * Implements the Jet file store reached through ODBC: recognising a file by its signature,
 * building the connection parameters, and a dialect for Access SQL. Lacking native sequences, it
 * keeps generators as rows of the SLV_GENERATORS table: PrepareGenerators creates that table,
 * GeneratorName adds a row per name, and the increment keyword names a command registered in
 * DefineKeywords that raises a row's value under a named lock and reads it back. Register makes
 * sure the Firebird store is registered before this one.
 */
#include "dbbackends/jetstore.h"

#include "dbbackends/ibstore.h"
#include "dbframework/storeregistry.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace pv {

namespace {

constexpr std::string_view kJetSignature = "Standard Jet DB";
// The signature starts at byte 4, so a header needs at least 19 bytes (4 plus the 15 of the
// signature).
constexpr size_t kJetSignatureAt = 4;
// Generator names are cut to 30 characters, which fits the 40-character key column of the
// generator table.
constexpr size_t kGeneratorNameLength = 30;

}  // namespace

bool IsJetHeader(std::string_view bytes) {
  // A shorter header is rejected before substr, which would otherwise yield a shorter text or
  // throw.
  return bytes.size() >= kJetSignatureAt + kJetSignature.size() &&
         bytes.substr(kJetSignatureAt, kJetSignature.size()) == kJetSignature;
}

// ---- TSelvoBaseJetStore ----

TOdbcParams TSelvoBaseJetStore::ApplySettings(const TSettingsList& settings) const {
  // The database file is required; an empty user falls back to "Admin".
  const std::string file = SettingValue(settings, "db");
  if (file.empty()) Error("No database file is given");
  const std::string user = SettingValue(settings, "user");
  return {
      {"DRIVER", "Microsoft Access Driver (*.mdb)"},
      {"UID", user.empty() ? std::string("Admin") : user},
      {"ReadOnly", "0"},
      {"FIL", "MS Access"},
      {"Exclusive", "1"},
      {"DBQ", file},
  };
}

// ---- TSelvoJetStore ----

TSelvoJetStore::TSelvoJetStore() = default;

TSelvoJetStore::~TSelvoJetStore() {
  // Disconnect while this class's operations still exist: the base would
  // write lock rows that this back end does not keep.
  try {
    Disconnect();
  } catch (const std::exception& e) {
    LogError(std::string("Closing the database failed: ") + e.what());
  }
}

// The static flag makes later calls return at once; the Jet store is registered for the extension
// "mdb".
void TSelvoJetStore::Register() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  TSelvoIBStore::Register();  // the Firebird store comes first
  RegisterStoreClass(TStoreClass{[] { return std::unique_ptr<TSelvoSQLStore>(new TSelvoJetStore()); },
                                 [](std::string_view header) { return TSelvoJetStore::RecognizesFile(header); }},
                     "mdb");
}

void TSelvoJetStore::DefineKeywords() {
  TSelvoBaseJetStore::DefineKeywords();
  // The command handles the db.generator.increment keyword, which DefineJetKeywords sets to a text
  // naming this command rather than to SQL.
  RegisterCommand("db.generator.increment", [this](const TVariant& params) { return IncrementGenerator(params); });
  DefineJetKeywords(*Dialect());
}

void TSelvoJetStore::DefineJetKeywords(TPropSet& d) {
  d.SetByName("db.operator.upper", "UCase");
  d.SetElementByName("db.operator.strcat", 2, "(CStr(%0:s) + CStr(%1:s))");
  // StrComp with 0 compares binary, so strcomp is case-sensitive while plain = serves stricomp.
  d.SetElementByName("db.operator.strcomp", 2, "(StrComp(%s,%s,0)=0)");
  d.SetElementByName("db.operator.stricomp", 2, "(%s=%s)");
  // BIT columns hold booleans themselves, so istrue is the expression unchanged.
  d.SetElementByName("db.operator.istrue", 1, "%s");
  d.SetByName("db.const.true", "True");
  d.SetByName("db.const.false", "False");
  d.SetElementByName("db.type.string", 1, "VARCHAR(%s)");
  d.SetByName("db.type.generator", "INTEGER");
  d.SetByName("db.type.date", "DATE");
  d.SetByName("db.type.time", "TIME");
  d.SetByName("db.type.datetime", "TIMESTAMP");
  d.SetByName("db.type.memo", "MEMO");
  d.SetByName("db.type.blob", "LONGBINARY");
  d.SetByName("db.type.double", "DOUBLE");
  d.SetByName("db.type.money", "MONEY");
  d.SetByName("db.type.integer", "INTEGER");
  // A boolean column is BIT with or without a default.
  d.SetByName("db.type.boolean", "BIT");
  // The one-argument form ignores the default it is given.
  d.SetElementByName("db.type.boolean", 1, "BIT");
  d.SetElementByName("db.table.exists", 1, "db.table.exists('%s')");
  d.SetElementByName("db.table.drop", 1, "DROP TABLE %s");
  d.SetElementByName("db.generator.exists", 1,
                     "SELECT GENERATORNAME FROM {slv.table.name(GENERATORS)} WHERE GENERATORNAME = {db.operator.upper}('%s')");
  d.SetElementByName("db.generator.create", 1,
                     "INSERT INTO {slv.table.name(GENERATORS)}(GENERATORNAME, GENERATORVALUE) VALUES "
                     "({db.operator.upper}('%s'), 0)");
  d.SetElementByName("db.generator.drop", 1,
                     "DELETE FROM {slv.table.name(GENERATORS)} WHERE GENERATORNAME = {db.operator.upper}('%s')");
  d.SetElementByName("db.generator.value", 1,
                     "SELECT GENERATORVALUE FROM {slv.table.name(GENERATORS)} WHERE GENERATORNAME = {db.operator.upper}('%s')");
  d.SetElementByName("db.generator.setValue", 2,
                     "UPDATE {slv.table.name(GENERATORS)} SET GENERATORVALUE=%1:d WHERE GENERATORNAME = "
                     "{db.operator.upper}('%0:s')");
  d.SetElementByName("db.generator.incrementValue", 1,
                     "UPDATE {slv.table.name(GENERATORS)} SET GENERATORVALUE=GENERATORVALUE+1 WHERE GENERATORNAME = "
                     "{db.operator.upper}('%s')");
  d.SetElementByName("db.generator.increment", 1, "db.generator.increment('%s')");
  d.SetElementByName("slv.table.name", 1, "SLV_%s");
  // Access wants COLUMN, and refuses a subquery in the SET of an UPDATE
  // (the query would not be updateable): the rows are joined instead.
  d.SetByName("db.column.add", "ADD COLUMN");
  d.SetByName("db.column.drop", "DROP COLUMN");
  // The lookup update joins the two tables on update.key and copies update.column from the second
  // into the first.
  d.SetElementByName("db.update.lookup", 2,
                     "UPDATE %0:s INNER JOIN %1:s ON %1:s.{update.key} = %0:s.{update.key} "
                     "SET %0:s.{update.column} = %1:s.{update.column}");
}

// Application tables are joined to the application id with '_', generators with '.'.
void TSelvoJetStore::AddAppKeywords(TSelvoApp& app) {
  TSelvoBaseJetStore::AddAppKeywords(app);
  TPropSet* keys = app.RuntimeKeys();
  if (!keys) return;
  keys->SetElementByName("app.table.name", 1, "{app.id}_%s");
  keys->SetElementByName("app.table.name", 2, "%0:s_%1:s");
  keys->SetElementByName("app.generator.name", 1, "{app.id}.%s");
}

std::string TSelvoJetStore::GeneratorName(std::string_view logical) {
  // Unlike the Firebird store, dots are kept: "ab.orders" gives "AB.ORDERS"; a missing row is
  // created with value 0.
  const std::string name = UpperCase(logical).substr(0, kGeneratorNameLength);
  if (!Exists("{db.generator.exists}", {TVariant(name)})) Execute("{db.generator.create}", efNoResult, {TVariant(name)});
  return name;
}

void TSelvoJetStore::PrepareGenerators() {
  CreateTableIfMissing("{slv.table.name(GENERATORS)}",
                       "GENERATORNAME {db.type.string(40)} NOT NULL PRIMARY KEY,GENERATORVALUE {db.type.generator}");
}

std::unique_ptr<TDataSet> TSelvoJetStore::IncrementGenerator(const TVariant& params) {
  std::string name;
  // The name is the first element of an array parameter; anything else leaves it empty and raises
  // an error.
  if (params.IsArray() && !params.AsArray().empty()) name = VarToStr(params.AsArray()[0]);
  if (name.empty()) Error("db.generator.increment needs a generator name");
  // The lock is held until the function returns, so the increment and the read of the new value
  // happen under it together.
  auto lock = AcquireLock("GENID." + name);
  Execute("{db.generator.incrementValue}", efNoResult, {TVariant(name)});
  // The result holds the raised value, read only and forward only.
  return Execute("{db.generator.value}", efReadOnly | efForwardOnly, {TVariant(name)});
}

}  // namespace pv
