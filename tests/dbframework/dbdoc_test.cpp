// The database description read from an application's "dbdoc.xml": what
// it says about tables and columns, when it is read, and what a refused or
// damaged document does (a clear error, nothing changed).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "dbframework/dbdoc.h"
#include "dbframework/selvolang.h"
#include "dbframework/selvostore.h"

namespace pv {
namespace {

// An application whose document is a text of the test; counts the reads.
class TDocApp : public TSelvoApp {
 public:
  // A bare application on the store, with no folder. The id and version are what the document is
  // checked against.
  TDocApp(TSelvoStore& store, std::string id, int32_t version, std::string doc) : TSelvoApp(&store) {
    SetAppID(id);
    Version = version;
    Doc = std::move(doc);
  }
  // Answers only the name "dbdoc" and counts each answer, so the tests can see how often the
  // description is read.
  std::string GetDocument(std::string_view name) override {
    if (name != "dbdoc") return {};
    ++Reads;
    return Doc;
  }
  std::string Doc;
  int Reads = 0;
};

std::string TodoDocument() {
  std::ifstream in(std::string(PV_TESTDATA_DIR) + "/dbdoc/todo.xml", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns the message of an ESelvoError, or "(no error)" when the action succeeds. Other exception
// types are not caught.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ESelvoError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(DbDoc, TheTodoDocumentDescribesItsTablesAndColumns) {
  TSelvoStore store;
  TDocApp app(store, "TODO", 4, TodoDocument());
  // DescribeApp returns the store's own descriptor, the same object that DescriptorOf gives.
  TDatabaseDescriptor& d = DescribeApp(app);
  EXPECT_EQ(&d, &DescriptorOf(store));
  EXPECT_EQ(d.Tables.Count(), 7);
  EXPECT_EQ(d.LoadedApps.count("TODO"), 1u);

  TTableDescriptor* group = d.Tables.Find("taskgroup");
  ASSERT_NE(group, nullptr);
  // Found through a lower-case id, the table keeps its name upper-cased.
  EXPECT_EQ(group->TableName, "TASKGROUP");
  EXPECT_EQ(group->KeyField, "GroupID");
  EXPECT_EQ(group->ValueField, "Description");
  EXPECT_FALSE(group->Internal);
  EXPECT_EQ(group->AppID, "TODO");
  EXPECT_EQ(group->Fields.Count(), 4);

  // For each column: the title falls back to the column's id when none is given. The key of a
  // non-internal table gets a generator named "\" plus the table's id.
  struct Column {
    const char* table;
    const char* column;
    const char* title;
    const char* description;
    const char* lookup;
    const char* generator;
  } columns[] = {
      {"TaskGroup", "GroupID", "Projekt", "Intern\xED identifika\xE8n\xED k\xF3" "d projektu", "", "\\TaskGroup"},
      {"TaskGroup", "NumSeed", "NumSeed", "Naposledy p\xF8id\xECle" "n\xFD \xE8\xEDseln\xFD identifik\xE1tor \xFAkolu", "", ""},
      {"Task", "TaskID", "TaskID", "Intern\xED identifika\xE8n\xED k\xF3" "d \xFAkolu", "", "\\Task"},
      {"Task", "GroupID", "Projekt", "K\xF3" "d bezprost\xF8" "edn\xEC nad\xF8" "azen\xE9ho projektu", "TaskGroup", ""},
      {"Task", "SolverID", "\xD8" "e\x9A\xED", "Kdo zodpov\xED" "d\xE1 za vy\xF8" "e\x9A" "en\xED \xFAkolu", "SLV\\Users", ""},
      {"Task", "Priority", "Priorita", "", "PriorityEnum", ""},
      {"TaskNote", "NoteID", "NoteID", "", "", "\\TaskNote"},
      {"TaskNote", "TaskID", "TaskID", "", "Task", ""},
      {"PriorityEnum", "Num", "Num", "", "", ""},  // internal table: no generator by default
      {"StatusEnum", "NumCode", "NumCode", "", "", ""},
  };
  for (const auto& c : columns) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    TTableDescriptor* table = d.Tables.Find(c.table);
    ASSERT_NE(table, nullptr);
    TFieldDescriptor* field = table->Fields.Find(c.column);
    ASSERT_NE(field, nullptr);
    // Name is upper-cased, while the qualified text keeps the mixed case listed here.
    EXPECT_EQ(field->Name(), UpperCase(c.column));
    EXPECT_EQ(field->Text(TFieldDescriptor::dtQualifiedName), std::string(c.table) + "." + c.column);
    EXPECT_EQ(field->Title(), c.title);
    EXPECT_EQ(field->Description(), c.description);
    EXPECT_EQ(field->Lookup(), c.lookup);
    EXPECT_EQ(field->Generator(), c.generator);
    EXPECT_TRUE(field->Default.IsEmpty());
  }
  EXPECT_TRUE(d.Tables.Find("ActivityEnum")->Internal);
}

TEST(DbDoc, AnApplicationsDocumentIsReadOncePerStore) {
  TSelvoStore store, other;
  TDocApp app(store, "TODO", 4, TodoDocument());
  DescribeApp(app);
  DescribeApp(app);
  EXPECT_EQ(app.Reads, 1);
  // A second store keeps its own description, so the same document is read again for it.
  TDocApp second(other, "TODO", 4, TodoDocument());
  EXPECT_NE(&DescribeApp(second), &DescriptorOf(store)) << "each store has its own description";
  EXPECT_EQ(second.Reads, 1);

  TDocApp empty(store, "EMPTY", 1, "");
  // An empty document adds no table but is marked loaded, so the table count stays at 7.
  DescribeApp(empty);
  DescribeApp(empty);
  EXPECT_EQ(empty.Reads, 1) << "an empty document counts as loaded";
  EXPECT_EQ(DescriptorOf(store).LoadedApps.count("EMPTY"), 1u);
  EXPECT_EQ(DescriptorOf(store).Tables.Count(), 7);
}

TEST(DbDoc, ARefusedDocumentNamesTheFileAndChangesNothing) {
  // Where it can, each document describes a valid table before its fault,
  // which must not be added either.
  struct Case {
    std::string doc;
    std::string message;
  } cases[] = {
      {"<application id='TODO' version='3'><table id='Added' key='A'/></application>",
       ":TSelvoApp error: dbdoc.xml: the document describes version 3, the program expects 4"},
      {"<application id='OTHER'><table id='Added' key='A'/></application>",
       ":TSelvoApp error: dbdoc.xml: the document describes the application OTHER, not TODO"},
      {"<dbdoc><table id='Added' key='A'/></dbdoc>",
       ":TSelvoApp error: dbdoc.xml: the document has no <application> element"},
      {"<application><table id='Added' key='A'/><tabel id='X'/></application>",
       ":TSelvoApp error: dbdoc.xml: unknown element <tabel> in <application>"},
      {"<application><table id='Added' key='A'/><table id='X'><column id='A'/></table></application>",
       ":TSelvoApp error: dbdoc.xml: unknown element <column> in <table>"},
      {"<application><table id='Added' key='A'/><table id='X'><field id='A'><title/><hint/></field></table>"
       "</application>",
       ":TSelvoApp error: dbdoc.xml: unknown element <hint> in <field>"},
      {"<application><table id='Added' key='A'/><table key='A'/></application>",
       ":TSelvoApp error: dbdoc.xml: a <table> without an id"},
      {"<application><table id='Added' key='A'/><table id='T'><field/></table></application>",
       ":TSelvoApp error: dbdoc.xml: a <field> of the table T without an id"},
      {"<?xml version='1.0'?>\r\n<application>\r\n  <table id='Added' key='A'/>\r\n  <table id='X'>\r\n  </tabel>",
       ":TSelvoApp error: dbdoc.xml, line 5, column 10: End tag 'tabel' does not match the start tag 'table'"},
      {"<application>\n<table id='Added' key='A'/><table id='X' key=Num/>",
       ":TSelvoApp error: dbdoc.xml, line 2, column 46: Attribute 'key' is missing value. A string literal was "
       "expected, but no opening quote character was found"},
      {"<application>\n<table id='Added' key='A'/>\n<table id='X'>", 
       ":TSelvoApp error: dbdoc.xml, line 3, column 15: Unexpected end of character stream"},
  };
  // Each case starts from a new store that already holds another application's table. A failure
  // must keep that table and add nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    TSelvoStore store;
    TDocApp other(store, "SLV2", 1, "<application><table id='Kept' key='K'/></application>");
    DescribeApp(other);
    TDocApp app(store, "TODO", 4, c.doc);
    EXPECT_EQ(ErrorOf([&] { DescribeApp(app); }), c.message);
    TDatabaseDescriptor& d = DescriptorOf(store);
    // "Added", described before the fault, is dropped with the rest of the document.
    EXPECT_EQ(d.Tables.Count(), 1) << "only the other application's table";
    EXPECT_NE(d.Tables.Find("Kept"), nullptr);
    EXPECT_EQ(d.LoadedApps.count("TODO"), 0u) << "read again next time";
    // Once repaired, the document loads.
    app.Doc = "<application><table id='Added' key='A'/></application>";
    DescribeApp(app);
    EXPECT_NE(d.Tables.Find("Added"), nullptr);
    EXPECT_EQ(app.Reads, 2);
  }
}

TEST(DbDoc, FieldsTakeGeneratorsDefaultsAndCleanedTexts) {
  TSelvoStore store;
  TDocApp app(store, "APP", 2,
              "<application version='2'>"
              "<table id='Doc' key='DocID' generator='ignored'>"
              "<field id='DocID'/>"
              "<field id='Kind' generator='Kinds' default='1'/>"
              "<field id='Note' default=''>\r\n"
              "  <title>\r\n    First line  \r\n\r\n   second\t\r\n  </title>\r\n"
              "  <description>  <b>bold</b><i>italic</i> </description>\r\n"
              "</field>"
              "</table>"
              "<table id='Enum' key='Num' internal='1'>"
              "<field id='Num'/><field id='Code' generator='Codes'/>"
              "</table>"
              "</application>");
  TDatabaseDescriptor& d = DescribeApp(app);
  TTableDescriptor& doc = *d.Tables.Find("DOC");
  // The key of a non-internal table gets "\" plus the table's id; the table's generator attribute
  // is ignored.
  EXPECT_EQ(doc.Fields.Find("DocID")->Generator(), "\\Doc");
  // A field's own generator attribute gets the same "\" prefix.
  EXPECT_EQ(doc.Fields.Find("Kind")->Generator(), "\\Kinds");
  // The default is kept as the text of the attribute.
  EXPECT_EQ(doc.Fields.Find("Kind")->Default, TVariant("1"));
  EXPECT_FALSE(doc.Fields.Find("Note")->Default.IsEmpty()) << "an empty default is a default";
  // The whole text and each of its lines are trimmed. The inner blank line is kept, and the lines
  // are joined with CR LF.
  EXPECT_EQ(doc.Fields.Find("Note")->Title(), "First line\r\n\r\nsecond");
  // Markup is dropped, and the texts of "<b>bold</b><i>italic</i>" come out joined by one space.
  EXPECT_EQ(doc.Fields.Find("Note")->Description(), "bold italic");
  TTableDescriptor& e = *d.Tables.Find("enum");
  // In an internal table neither the key nor a field with its own generator attribute gets a
  // generator.
  EXPECT_EQ(e.Fields.Find("Num")->Generator(), "") << "an internal table has no generators";
  EXPECT_EQ(e.Fields.Find("Code")->Generator(), "");
}

TEST(DbDoc, DisplayValueExpressions) {
  struct Case {
    const char* doc;  // the table element
    const char* expression;
    const char* valueField;
    const char* lookupSql;
  } cases[] = {
      {"<table id='T' key='ID' value='Name'/>", "Name", "Name", "select ID, Name from T"},
      {"<table id='T' key='ID' value='A;B;C'/>",
       "{db.operator.strcat(A,{db.operator.strcat(';',{db.operator.strcat(B,{db.operator.strcat(';',C)})})})} AS VALUE_",
       "VALUE_",
       "select ID, {db.operator.strcat(A,{db.operator.strcat(';',{db.operator.strcat(B,{db.operator.strcat(';',C)})})})} "
       "AS VALUE_ from T"},
      {"<table id='T' key='Id'><field id='id'/><field id='Zeta'/><field id='Beta'/></table>", "BETA", "BETA",
       "select Id, BETA from T"},
      {"<table id='T' key='Num' internal='1' value='Description'/>", "Description", "Description",
       "select Num, Description from {app.table.name(APP,T)}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    TSelvoStore store;
    TDocApp app(store, "APP", 1, std::string("<application>") + c.doc + "</application>");
    TTableDescriptor& t = *DescribeApp(app).Tables.Find("T");
    EXPECT_EQ(t.ValueExpression(), c.expression);
    EXPECT_EQ(t.ValueField, c.valueField);
    // A second call gives the same text.
    EXPECT_EQ(t.ValueExpression(), c.expression) << "computed once";
    // The lookup statement selects the key, spelled as in the key attribute ("Id"), and the value
    // expression.
    EXPECT_EQ(t.LookupSql(), c.lookupSql);
  }
}

TEST(DbDoc, DescriptionTextsAreCleanedLineByLine) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"  one  ", "one"},
      {"a\r\n  b  \r\nc", "a\r\nb\r\nc"},
      {"a\n\n b\n\n", "a\r\n\r\nb"},
      {"\r\n  x", "\r\nx"},
  };
  // Each line is trimmed and line ends become CR LF. Trailing blank lines are dropped, but a
  // leading blank line is kept, as "\r\n  x" gives "\r\nx".
  for (const auto& c : cases) EXPECT_EQ(CleanDescriptionText(c.in), c.out) << c.in;
}

TEST(DbDoc, ListsFindWithoutRegardToCaseAndAddUnderUpperCase) {
  TSelvoStore store;
  TDatabaseDescriptor& d = DescriptorOf(store);
  // FindOrAdd stores the name upper-cased, including the code-page letter, as the next line
  // expects.
  TTableDescriptor& t = d.Tables.FindOrAdd("\xFAkoly");  // CP1250 "úkoly"
  EXPECT_EQ(t.TableName, "\xDAKOLY");
  EXPECT_EQ(&d.Tables.FindOrAdd("\xDAKOLY"), &t);
  // Find matches a mix of cases of the same name to the same table.
  EXPECT_EQ(d.Tables.Find("\xFAKOLY"), &t);
  TFieldDescriptor& f = t.Fields.FindOrAdd("Name");
  EXPECT_EQ(f.Name(), "NAME");
  EXPECT_EQ(t.Fields.Find("nAmE"), &f);
  EXPECT_EQ(t.Fields.Find("Other"), nullptr);

  // base stands for the field that f inherits from.
  TFieldDescriptor base;
  base.SetText(TFieldDescriptor::dtTitle, "Base title");
  f.SetText(TFieldDescriptor::dtTitle, "Own title");
  f.Base = &base;
  // With no bit of Inherited set, f's own title wins over the base's.
  EXPECT_EQ(f.Title(), "Own title");
  // Setting the title's bit makes Title read the base's text instead.
  f.Inherited = 1u << TFieldDescriptor::dtTitle;
  EXPECT_EQ(f.Title(), "Base title");
}

}  // namespace
}  // namespace pv
