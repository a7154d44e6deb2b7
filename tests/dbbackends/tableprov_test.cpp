// Table providers on the embedded Firebird engine: a table of an application
// opened as a data set dressed by the application's "dbdoc.xml", and what a
// damaged description does to the activation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dbframework/dbdoc.h"
#include "dbframework/selvoapp.h"
#include "dbframework/tableprov.h"
#include "fb_fixture.h"
#include "foundation/errors.h"

namespace pv {
namespace {

using testing::NewDatabasePath;
using testing::NewStore;

// The installation script run when the application is first activated. It creates Doc, whose key
// DocID comes from a generator, and an enumeration table with rows 1 and 2. The enumeration's name
// goes through {app.table.name(KindEnum)}; the join test below names that table PROV$KINDENUM.
const char kInstall[] =
    "/* PROV, version 1 */\r\n"
    "CREATE TABLE Doc (DocID {db.type.generator} NOT NULL PRIMARY KEY, Name {db.type.string(40)}, "
    "Kind {db.type.integer}, Owner {db.type.integer}, Secret {db.type.integer}, Extra {db.type.integer});\r\n"
    "CREATE TABLE {app.table.name(KindEnum)} (Num {db.type.integer} NOT NULL PRIMARY KEY, "
    "Description {db.type.string(40)});\r\n"
    "INSERT INTO {app.table.name(KindEnum)} (Num, Description) VALUES (1, 'chyba');\r\n"
    "INSERT INTO {app.table.name(KindEnum)} (Num, Description) VALUES (2, '\xFAkol');\r\n";

const char kDescription[] =
    "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n"
    "<application id=\"PROV\" version=\"1\">\r\n"
    "  <table id=\"Doc\" key=\"DocID\" value=\"Name\">\r\n"
    "    <field id=\"DocID\"><title>\xC8\xEDslo</title></field>\r\n"
    "    <field id=\"Name\"><title>N\xE1zev</title></field>\r\n"
    "    <field id=\"Kind\" lookup=\"KindEnum\" default=\"2\"><title>Druh</title></field>\r\n"
    "    <field id=\"Owner\" lookup=\"SLV\\Users\"><title>Autor</title></field>\r\n"
    "    <field id=\"Secret\" lookup=\"KindEnum\"><title>Skryt\xE9</title></field>\r\n"
    "  </table>\r\n"
    "  <table id=\"KindEnum\" key=\"Num\" value=\"Description\" internal=\"1\">\r\n"
    "    <field id=\"Num\"/><field id=\"Description\"/>\r\n"
    "  </table>\r\n"
    "</application>\r\n";

// A folder with the installation script and a description document.
std::string AppFolder(const std::string& name, const std::string& description) {
  // Each name gets its own subfolder under the fixture's folder. create_directories leaves an
  // existing folder alone, so calling this again only rewrites the two files.
  const std::string folder = testing::TFirebirdFolder::Path() + "/" + name;
  std::filesystem::create_directories(folder);
  // Binary mode writes the CR LF pairs exactly as given, and the default open mode truncates any
  // older file.
  std::ofstream(folder + "/instalace1.sql", std::ios::binary) << kInstall;
  std::ofstream(folder + "/dbdoc.xml", std::ios::binary) << description;
  return folder;
}

// A script application bound to a store and a folder at construction; the caller decides when to
// activate it.
class TProvApp : public TSelvoScriptApp {
 public:
  // Store and folder are attached before any SetActive, because activation needs both.
  TProvApp(TSelvoStore& store, const std::string& folder) { AttachStore(store, folder); }

 protected:
  // The id "prov" is accepted for a document that says id="PROV", as the successful activations
  // below show. The version must equal the document's version="1".
  void DefineApp() override {
    SetAppID("prov");
    Version = 1;
  }
};

// A provider over Doc that deletes its current row itself.
class TDocProvider : public TTableProvider {
 public:
  // Slot 0 holds the statement that Open runs, and it is filled before Setup binds the provider to
  // the described table Doc. The internal argument names the columns to treat as internal, as the
  // first test does with "Secret".
  TDocProvider(TSelvoApp& app, std::string sql, std::string internal = {}) {
    SetSQL(0, std::move(sql));
    Setup(app, "Doc", internal);
  }
  const char* ClassName() const override { return "TDocProvider"; }
  std::string Title() const override { return "Dokumenty"; }
  // Deletes by the current row's DocID through the application and counts the call. The open data
  // set is not refreshed, so the row stays visible in it until Refresh.
  void DeleteRecord() override {
    App()->Execute("delete from Doc where DocID=%d", efNoResult, {Data()->FieldByName("DocID").Value()});
    ++Deleted;
  }
  int Deleted = 0;
};

struct TProvFixture {
  // store is declared before app, so it is built first and destroyed last. Activation runs the
  // script and reads dbdoc.xml. The insert then adds row 500 with Kind 1, with the quote in the
  // name doubled.
  TProvFixture() : store(NewStore(NewDatabasePath("prov"))), app(*store, AppFolder("prov", kDescription)) {
    app.SetActive(true);
    app.Execute("INSERT INTO Doc (DocID, Name, Kind, Owner, Secret, Extra) VALUES (500, 'O''Brien', 1, 7, 2, 9)",
                efNoResult);
  }
  std::unique_ptr<TSelvoIBStore> store;
  TProvApp app;
};

TEST(TableProvider, DressesColumnsFromTheDescription) {
  TProvFixture f;
  // "Secret" is passed as internal, which overrides its lookup in the description.
  TDocProvider p(f.app, "select * from Doc", "Secret");
  ASSERT_NE(p.Table(), nullptr);
  EXPECT_EQ(p.KeyField(), "DocID");
  p.Open();
  ASSERT_NE(p.Data(), nullptr);
  TDataSet& d = *p.Data();
  // The expected dressing for each column. The key is visible but read-only, Kind is hidden behind
  // its lookup column, and Extra gets neither a label nor visibility.
  struct Column {
    const char* name;
    const char* title;
    bool visible;
    bool readOnly;
  } columns[] = {
      {"DocID", "\xC8\xEDslo", true, true},  // the key
      {"Name", "N\xE1zev", true, false},
      {"Kind", "Druh", false, false},        // shown through its lookup column
      {"Owner", "Autor", true, false},       // refers to a table nobody describes here
      {"Secret", "Skryt\xE9", false, true},  // internal: hidden, read-only, no lookup
      {"Extra", "", false, false},           // not described
  };
  for (const auto& c : columns) {
    SCOPED_TRACE(c.name);
    const TField& field = d.FieldByName(c.name);
    EXPECT_EQ(field.DisplayLabel, c.title);
    EXPECT_EQ(field.Visible, c.visible);
    EXPECT_EQ(field.ReadOnly, c.readOnly);
  }
  // Only Kind gets a lookup column: Owner's lookup table is not described and Secret is internal.
  // The column is named "_" plus the upper-cased column name, and its size 40 is the width of
  // KindEnum's Description.
  ASSERT_EQ(p.LookupColumns().size(), 1u);
  const auto& lookup = p.LookupColumns()[0];
  EXPECT_EQ(lookup.Name, "_KIND");
  EXPECT_EQ(lookup.KeyColumn, "KIND");
  EXPECT_EQ(lookup.Title, "Druh");
  EXPECT_EQ(lookup.Size, 40);
  // The name is looked up regardless of case ("_Kind" against "_KIND"). The row's Kind 1 selects
  // the first enumeration row.
  EXPECT_EQ(p.LookupText("_Kind"), "chyba") << "the enumeration under its application's own table name";
  // Secret has no lookup column, so asking for its text throws instead of returning an empty
  // string.
  EXPECT_THROW(p.LookupText("_Secret"), EDatabaseError);
  EXPECT_EQ(p.Title(), "Dokumenty");
  EXPECT_FALSE(p.IsReadOnly);
  // Writing the key while editing is refused. Cancel then leaves the data set as it was.
  d.Edit();
  EXPECT_THROW(d.FieldByName("DocID").SetAsInteger(5), EDatabaseError) << "the key is read-only";
  d.Cancel();
}

TEST(TableProvider, NewRowsGetTheirKeyFromTheGeneratorAndTheDefaults) {
  TProvFixture f;
  TDocProvider p(f.app, "select * from Doc");
  p.Open();
  TDataSet& d = *p.Data();
  // Append fills Kind with the described default 2 before the caller sets anything.
  d.Append();
  EXPECT_EQ(d.FieldByName("Kind").AsInteger(), 2) << "the described default";
  d.FieldByName("Name").SetAsString("new");
  // The key was left empty, so Post takes it from the generator. That gives 1 and not 501, because
  // the fixture's row 500 had an explicit key and did not advance the generator.
  d.Post();
  const int32_t first = p.CurrentKey().AsInteger();
  EXPECT_EQ(first, 1) << "the first value of a new generator";
  EXPECT_EQ(d.FieldByName("DocID").AsInteger(), first);
  // Kind 2 selects the second enumeration row.
  EXPECT_EQ(p.LookupText("_Kind"), "\xFAkol");

  d.Append();
  {
    // The key field is read-only on the data set, so the test lifts the flag to give key 1000 and
    // then restores it.
    TField& key = d.FieldByName("DocID");
    key.ReadOnly = false;
    key.SetAsInteger(1000);
    key.ReadOnly = true;
  }
  d.FieldByName("Name").SetAsString("keyed");
  d.Post();
  EXPECT_EQ(p.CurrentKey().AsInteger(), 1000) << "a key given by the caller is kept";

  d.Append();
  d.FieldByName("Name").SetAsString("next");
  d.Post();
  // Gives 2: the explicit key 1000 used no generator value.
  EXPECT_EQ(p.CurrentKey().AsInteger(), first + 1) << "the generator moves on";
  // Four rows: 500, 1, 1000 and 2.
  EXPECT_EQ(f.app.Execute("select count(*) from Doc", efReadOnly)->Fields(0).AsInteger(), 4);
  // Reading through the store itself shows that the row reached the database, not only the data
  // set.
  EXPECT_EQ(f.store->ExecuteScalar("select Name from Doc where DocID=1000").AsString(), "keyed");
}

TEST(TableProvider, ParametersReachTheStatementAsLiteralsOnly) {
  TProvFixture f;
  TDocProvider byName(f.app, "select * from Doc where Name = '%s'");
  // The parameter fills the quoted '%s'. The quote inside the value is doubled, so it matches the
  // stored row exactly.
  byName.Open(TVariant("O'Brien"));
  ASSERT_NE(byName.Data(), nullptr);
  EXPECT_EQ(byName.Data()->RecordCount(), 1);
  EXPECT_EQ(byName.Params().AsString(), "O'Brien");
  // The whole text is compared as one literal, so the "or" inside it selects nothing.
  byName.Open(TVariant("x' or '1'='1"));
  EXPECT_EQ(byName.Data()->RecordCount(), 0);

  TDocProvider byKey(f.app, "select * from Doc where DocID = %s and Kind = %s");
  // An array variant fills the unquoted placeholders in order, with 500 and then 1.
  byKey.Open(TVariant(std::vector<TVariant>{TVariant(500), TVariant(1)}));
  EXPECT_EQ(byKey.Data()->RecordCount(), 1);
  // A text that is not a number, given for an unquoted placeholder, is refused with ESelvoError
  // rather than inserted into the statement.
  EXPECT_THROW(byKey.Open(TVariant(std::vector<TVariant>{TVariant("1 or 1=1"), TVariant(1)})), ESelvoError);
  EXPECT_EQ(byKey.Data(), nullptr) << "a failed open leaves no data set";
  // Still only the fixture's row: the refused statement changed nothing.
  EXPECT_EQ(f.app.Execute("select count(*) from Doc", efReadOnly)->Fields(0).AsInteger(), 1);
}

TEST(TableProvider, OpensNothingWithoutAStatementOrADescribedTable) {
  TProvFixture f;
  // A plain provider over a name the description lacks. Table stays null, so Open builds nothing
  // even though a statement is set.
  TTableProvider unknown;
  unknown.SetSQL(0, "select * from Doc");
  unknown.Setup(f.app, "NoSuchTable");
  EXPECT_EQ(unknown.Table(), nullptr);
  unknown.Open();
  EXPECT_EQ(unknown.Data(), nullptr);
  // With no override, Title falls back to the class name, while GetTableName keeps the name given.
  EXPECT_EQ(unknown.Title(), "TTableProvider");
  EXPECT_EQ(unknown.GetTableName(), "NoSuchTable");
  EXPECT_TRUE(unknown.NewKey().IsEmpty());

  TTableProvider noSql;
  // The table is described but no statement is set, so Open again leaves Data null.
  noSql.Setup(f.app, "Doc");
  EXPECT_NE(noSql.Table(), nullptr);
  noSql.Open();
  EXPECT_EQ(noSql.Data(), nullptr);
  // Slot 2 is refused with EDatabaseError, while slot 0 was accepted above.
  EXPECT_THROW(noSql.SetSQL(2, "x"), EDatabaseError);

  // A statement over a missing table throws at Open and leaves no data set behind.
  TDocProvider broken(f.app, "select * from NoSuchTable");
  EXPECT_THROW(broken.Open(), ESelvoError);
  EXPECT_EQ(broken.Data(), nullptr);
}

// A provider whose statement always gives a read-only result.
class TReadOnlyDocs : public TDocProvider {
 public:
  using TDocProvider::TDocProvider;
  // Open calls this hook to build its data set. Returning a read-only result shows what Open does
  // with a data set it cannot change.
  std::unique_ptr<TDataSet> OpenData(const TVariant&) override { return App()->Execute(GetSQL(0), efReadOnly); }
};

TEST(TableProvider, AResultThatCannotBeChangedMakesTheProviderReadOnly) {
  TProvFixture f;
  TReadOnlyDocs fixed(f.app, "select * from Doc");
  // IsReadOnly is false until Open sees the result and sets it.
  EXPECT_FALSE(fixed.IsReadOnly);
  fixed.Open();
  ASSERT_NE(fixed.Data(), nullptr);
  EXPECT_TRUE(fixed.IsReadOnly);
  EXPECT_TRUE(fixed.Data()->FieldByName("DocID").ReadOnly) << "Open marks the key whatever OpenData did";

  TDocProvider asked(f.app, "select * from Doc");
  // Setting the flag before Open makes Open produce a data set that cannot be modified.
  asked.IsReadOnly = true;
  asked.Open();
  EXPECT_FALSE(asked.Data()->CanModify());
  EXPECT_TRUE(asked.IsReadOnly);

  // PROV$KINDENUM is the name under which the script created KindEnum for this application.
  TDocProvider joined(f.app, "select d.DocID, d.Name, k.Description from Doc d join PROV$KINDENUM k on k.Num = d.Kind");
  joined.Open();
  ASSERT_NE(joined.Data(), nullptr);
  EXPECT_EQ(joined.Data()->RecordCount(), 1);
  // Description comes from the joined table, not from Doc, so it is not dressed from Doc's entries
  // and stays hidden.
  EXPECT_FALSE(joined.Data()->FieldByName("Description").Visible) << "a column of another table is not described";
  EXPECT_TRUE(joined.Data()->FieldByName("Name").Visible);
}

TEST(TableProvider, DeletingTheCurrentRowIsTheDescendantsHook) {
  TProvFixture f;
  TDocProvider p(f.app, "select * from Doc");
  p.Open();
  ASSERT_EQ(p.Data()->RecordCount(), 1);
  // Calls the descendant's override. The data set still counts the row until Refresh reopens it.
  p.DeleteRecord();
  EXPECT_EQ(p.Deleted, 1);
  p.Refresh();
  EXPECT_EQ(p.Data()->RecordCount(), 0);
  // Params stays empty because Open was called without parameters.
  EXPECT_TRUE(p.Params().IsEmpty());
  p.Close();
  EXPECT_EQ(p.Data(), nullptr);
}

TEST(DescriptionOnActivation, IsReadOnceAndADamagedOneFailsTheActivation) {
  auto store = NewStore(NewDatabasePath("prov"));
  // Two equal copies of kDescription are made, so the position found in one is valid in the other.
  // Eight characters, "</table>", become "</tabel>".
  const std::string folder = AppFolder("damaged", std::string(kDescription).replace(
                                                      std::string(kDescription).find("</table>"), 8, "</tabel>"));
  TProvApp app(*store, folder);
  try {
    // The parse error surfaces from SetActive as ESelvoError. Its message names the file, the line
    // and the column.
    app.SetActive(true);
    ADD_FAILURE() << "a damaged description must fail the activation";
  } catch (const ESelvoError& e) {
    EXPECT_STREQ(e.what(),
                 ":TSelvoApp error: dbdoc.xml, line 9, column 10: End tag 'tabel' does not match the start tag "
                 "'table'");
  }
  // The failed activation leaves the application inactive and adds no table to the store's
  // description.
  EXPECT_FALSE(app.Active());
  EXPECT_EQ(DescriptorOf(*store).Tables.Count(), 0);

  // The repaired file is read at the next activation, giving Doc and KindEnum.
  std::ofstream(folder + "/dbdoc.xml", std::ios::binary) << kDescription;
  app.SetActive(true);
  EXPECT_EQ(DescriptorOf(*store).Tables.Count(), 2);
  app.SetActive(false);
  // Read once per store: a changed file is not read again.
  std::ofstream(folder + "/dbdoc.xml", std::ios::binary) << "<broken";
  // This activation succeeds although the file on disk can no longer be parsed.
  app.SetActive(true);
  EXPECT_TRUE(app.Active());
}

}  // namespace
}  // namespace pv
