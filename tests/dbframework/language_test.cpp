// The command language: keyword expansion, scripts, assignments, commands
// and the binding of caller arguments, run against a store whose back end
// only records the SQL it is given.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "dbframework/selvolang.h"
#include "dbframework/selvosql.h"
#include "dbframework/selvostore.h"
#include "foundation/memtable.h"
#include "foundation/stream.h"

namespace pv {
namespace {

// A store that records its SQL and answers SELECTs with one row holding the
// statement's text.
class TRecordingStore : public TSelvoStore {
 public:
  // Every statement given to ExecuteSQL, in the order it ran; tests clear it between cases and
  // compare it whole or by position.
  std::vector<std::string> Sql;
  // One counter per physical generator name; a missing key starts at 0, so the first GeneratorNext
  // for a name returns 1.
  std::map<std::string, int32_t> Generators;

  // The element index of each template matches its argument count, as the expansion tests show:
  // stricomp sits at element 2, name and type at element 1. A call whose argument count finds no
  // element, like {single.only(1)}, is an unknown keyword.
  void DefineKeywords() override {
    TPropSet& d = *Dialect();
    d.SetByName("db.operator.upper", "UPPER");
    d.SetElementByName("db.operator.stricomp", 2, "(UPPER(%s)=UPPER(%s))");
    d.SetElementByName("slv.table.name", 1, "SLV$%s");
    d.SetElementByName("db.type.string", 1, "VARCHAR(%s)");
    d.SetByName("db.type.generator", "INTEGER");
    // The template holds keyword references that Expand resolves in turn; its %s stays for a
    // caller argument bound after expansion.
    d.SetElementByName("slv.app.getversion", 1,
                       "SELECT VERSION FROM {slv.table.name(APPS)} WHERE {db.operator.stricomp(APPID,'%s')}");
    // Indexed specifiers: %1:d takes the second argument as a number and %0:s the first as text.
    d.SetElementByName("slv.app.setversion", 2,
                       "UPDATE {slv.table.name(APPS)} SET VERSION=%1:d WHERE {db.operator.stricomp(APPID,'%0:s')}");
    // Element 0 empty, element 1 a template.
    d.SetElementByName("tmpl.only", 1, "T(%s)");
    d.SetByName("single.only", "S");
    // Two statements in one value; after expansion the splitter turns it into two ExecuteSQL
    // calls, as the script test checks.
    d.SetByName("two.statements", "INSERT INTO A VALUES (1);INSERT INTO A VALUES (2)");
  }
  // Uses the shared SplitScript, so scripts split exactly as the SplitterComments cases show.
  void SplitStatements(std::string_view text, std::vector<std::string>& list) override { SplitScript(text, list); }
  int32_t GeneratorNext(const std::string& physical) override { return ++Generators[physical]; }
  // rfind at position 0 is a prefix test: only statements starting with SELECT yield a data set,
  // and all others return nullptr. ScalarsAndExists relies on that for its default and false
  // results.
  std::unique_ptr<TDataSet> ExecuteSQL(const std::string& sql, uint8_t) override {
    Sql.push_back(sql);
    if (sql.rfind("SELECT", 0) != 0) return nullptr;
    // A single memo row holding the SQL lets ExecuteScalar and Exists read back exactly the
    // statement that ran.
    auto table = std::make_unique<TMemTable>();
    table->AddFieldDef("SQL", TFieldType::Memo);
    table->CreateDataSet();
    table->Append();
    table->Fields(0).SetAsString(sql);
    table->Post();
    // Left on the first row so a reader of the current record sees the text.
    table->First();
    return table;
  }
};

class Language : public ::testing::Test {
 protected:
  TRecordingStore store;
  // Each test starts from a fresh store that is already connected.
  void SetUp() override { store.Connect(); }
};

TEST_F(Language, ExpansionOfKeywords) {
  struct Case {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"SELECT * FROM {slv.table.name(APPS)}", "SELECT * FROM SLV$APPS"},
      {"{@slv.table.name(APPS)}", "SLV$APPS"},
      {"{slv.table.name()}x", "SLV$%sx"},
      {"{db.operator.stricomp(APPID,'%s')}", "(UPPER(APPID)=UPPER('%s'))"},
      {"{db.operator.stricomp(APPID, 'a,b')}", "(UPPER(APPID)=UPPER('a,b'))"},
      {"{db.operator.stricomp(F(a,b), X)}", "(UPPER(F(a,b))=UPPER(X))"},
      {"{tmpl.only}", "T(%s)"},
      {"{slv.app.getversion}", "SELECT VERSION FROM SLV$APPS WHERE (UPPER(APPID)=UPPER('%s'))"},
      // A reference inside the name of another is expanded first.
      {"{slv.table.{single.only}}", nullptr},
      {"{db.type.string(%d)}", "VARCHAR(%d)"},
      {"no braces", "no braces"},
  };
  for (const auto& tc : cases) {
    // The nested case has no expected text yet: it resolves only after slv.table.S is defined
    // below.
    if (!tc.expanded) continue;
    EXPECT_EQ(store.Expand(tc.text), tc.expanded) << tc.text;
  }
  // {single.only} inside the name expands first to S, so the outer reference becomes
  // {slv.table.S}, which now exists.
  store.Keywords().SetElementByName("slv.table.S", 0, "nested ok");
  EXPECT_EQ(store.Expand("{slv.table.{single.only}}"), "nested ok");
  EXPECT_EQ(store.Expand("{slv.app.getversion}", {TVariant("TODO")}),
            "SELECT VERSION FROM SLV$APPS WHERE (UPPER(APPID)=UPPER('TODO'))");
}

// An unclosed brace is reported with its brace closed, and a stray closing brace as the empty
// keyword {}. Direct self-reference and a two-keyword cycle (ping to pong to ping) must both be
// caught rather than expand forever.
TEST_F(Language, ExpansionErrors) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"{nothing.here}", "Unknown keyword {nothing.here}"},
      {"} before {x}", "Unknown keyword {}"},
      {"SELECT {slv.table.name(APPS)", "Unknown keyword {slv.table.name(APPS)}"},
      {"{single.only(1)}", "Unknown keyword {single.only}"},
      {"{db.operator.stricomp(a)}", "Unknown keyword {db.operator.stricomp}"},
      {"{db.operator.stricomp(a,b,c)}", "The keyword {db.operator.stricomp} takes at most two arguments"},
      {"SELECT {self.ref} FROM T", "The keyword {self.ref} refers to itself: its expansion does not end"},
      {"{ping}", "The keyword {ping} refers to itself: its expansion does not end"},
  };
  store.Keywords().SetByName("self.ref", "x{self.ref}");
  store.Keywords().SetByName("ping", "{pong}");
  store.Keywords().SetByName("pong", "{ping}");
  // Each case must throw ESelvoError with exactly its message; reaching ADD_FAILURE means Expand
  // accepted bad text.
  for (const auto& tc : cases) {
    try {
      store.Expand(tc.text);
      ADD_FAILURE() << "no error for " << tc.text;
    } catch (const ESelvoError& e) {
      EXPECT_EQ(std::string(e.what()), tc.message) << tc.text;
    }
  }
}

TEST_F(Language, ScriptsAssignmentsAndLocals) {
  TPropSet target;
  // A linked set is searched first, so names the script assigns into target are also visible to
  // expansion while it runs.
  store.Keywords().Link(target);
  store.ExecuteInto(
      "/* header */\r\n"
      "five = 5;\r\n"
      "@local = 'INSERT INTO T VALUES';\r\n"
      "type.id = '{db.type.generator}'; // a comment\r\n"
      "arr(1) = 'second';\r\n"
      "{@local} (1, 'a;b', '//no comment');\r\n"
      "UPDATE T SET A=1;\r\n"
      "{two.statements};\r\n",
      efNoResult, target, {});
  // An unquoted 5 is stored as an integer, not as text.
  EXPECT_EQ(target.GetByName("five").Type(), TVarType::Integer);
  EXPECT_EQ(target.GetByName("five").AsInteger(), 5);
  // A quoted value is still expanded: {db.type.generator} becomes INTEGER.
  EXPECT_EQ(target.GetByName("type.id").AsString(), "INTEGER");
  EXPECT_EQ(target.GetByName("arr", 1).AsString(), "second");
  EXPECT_EQ(target.IndexOf("local"), -1) << "a local variable ends with its script";
  EXPECT_TRUE(target.Linked().empty());
  // Four statements: comments and assignments run nothing. The quoted ';' and '//' stay inside the
  // first statement, and {two.statements} becomes two calls.
  ASSERT_EQ(store.Sql.size(), 4u);
  EXPECT_EQ(store.Sql[0], "INSERT INTO T VALUES (1, 'a;b', '//no comment')");
  EXPECT_EQ(store.Sql[1], "UPDATE T SET A=1");
  EXPECT_EQ(store.Sql[2], "INSERT INTO A VALUES (1)");
  EXPECT_EQ(store.Sql[3], "INSERT INTO A VALUES (2)");
  // Removes target from the keywords' search before it goes out of scope.
  store.Keywords().Unlink(target);
}

TEST_F(Language, CommandCalls) {
  TVariant seen;
  int calls = 0;
  // Records the parameters, counts calls and returns a one-field table, which Execute hands back
  // as the script's result.
  store.RegisterCommand("my.Cmd", [&](const TVariant& params) -> std::unique_ptr<TDataSet> {
    seen = params;
    ++calls;
    return store.CreateMemoryTable({TFieldDefinition{"X", TFieldType::String, 5}});
  });
  auto result = store.Execute("MY.CMD()");
  // Empty parentheses pass an empty variant, not an empty array.
  EXPECT_TRUE(seen.IsEmpty());
  EXPECT_NE(result, nullptr) << "a command's data set is the script's result";
  // efNoResult drops the handler's data set, so Execute returns nullptr.
  result = store.Execute("my.cmd('a,b', 3, x, )", efNoResult);
  EXPECT_EQ(result, nullptr);
  // Four arguments: the quoted 'a,b' keeps its comma, 3 is an integer, the bare x reads back as 0
  // through AsInteger, and the slot after the last comma is empty.
  ASSERT_TRUE(seen.IsArray());
  ASSERT_EQ(seen.ArrayLength(), 4u);
  EXPECT_EQ(seen.AsArray()[0].AsString(), "a,b");
  EXPECT_EQ(seen.AsArray()[1].AsInteger(), 3);
  EXPECT_EQ(seen.AsArray()[2].AsInteger(), 0);
  EXPECT_TRUE(seen.AsArray()[3].IsEmpty());
  // Replacing a handler keeps one entry.
  store.RegisterCommand("MY.CMD", [&](const TVariant&) -> std::unique_ptr<TDataSet> {
    calls += 100;
    return nullptr;
  });
  store.Execute("my.cmd(1)");
  // After two calls to the first handler calls is 2; one call of the replacement adds 100, giving
  // 102, so the old handler no longer runs.
  EXPECT_EQ(calls, 102);
  try {
    store.Execute("no.such(1)");
    ADD_FAILURE();
  } catch (const ESelvoError& e) {
    // The unknown name is reported upper-cased.
    EXPECT_STREQ(e.what(), "Unknown command 'NO.SUCH'");
  }
}

// Values from outside reach SQL only inside literals, quotes doubled, after
// expansion and splitting: nothing in them is expanded, split or run.
TEST_F(Language, ArgumentsAreBoundAfterExpansionAndSplitting) {
  // Each value means something if read as script text: a keyword reference, a separator, a closing
  // quote, a line break, comment openers or format specifiers.
  const char* hostile[] = {
      "{slv.table.name(APPS)}", "a;b", "x'); DROP TABLE SLV$USERS; --", "O'Brien", "line\r\nbreak",
      "// not a comment",       "/* nor this",  "%s %d %%",                     "\x7F" "0\x7F",
  };
  for (const char* value : hostile) {
    store.Sql.clear();
    // One statement must run, whatever the value holds.
    store.Execute("INSERT INTO T(A, B) VALUES ('%s', %d)", efNoResult, {TVariant(value), TVariant(7)});
    ASSERT_EQ(store.Sql.size(), 1u) << value;
    std::string quoted;
    // The expected literal doubles each single quote, so O'Brien becomes O''Brien; nothing else
    // changes.
    for (const char* p = value; *p; ++p) {
      quoted += *p;
      if (*p == '\'') quoted += '\'';
    }
    EXPECT_EQ(store.Sql[0], "INSERT INTO T(A, B) VALUES ('" + quoted + "', 7)") << value;
  }
  // A value outside quotes must be a number or a name: nothing that ends
  // the statement, comments out its rest or widens it.
  for (const char* value : {"G; DROP TABLE X", "1--", "5 OR 1=1", "-", "", "1.5", "1e3", "+-2", "a b", "x--y", "(1)"}) {
    store.Sql.clear();
    EXPECT_THROW(store.Execute("SELECT * FROM T WHERE A=%s AND OWNER=5", 0, {TVariant(value)}), ESelvoError) << value;
    // Nothing was recorded, so the check came before execution.
    EXPECT_TRUE(store.Sql.empty()) << value;
  }
  // Accepted bare values: names with $, dot or underscore, and integers with at most one sign.
  for (const char* value : {"SLV$SESSION", "TODO.TASK", "_x", "$g", "42", "-7", "+7"}) {
    store.Sql.clear();
    store.Execute("SELECT GEN_ID(%s, 1) FROM X", 0, {TVariant(value)});
    EXPECT_EQ(store.Sql.back(), std::string("SELECT GEN_ID(") + value + ", 1) FROM X");
  }
  // Indexes, "%%" and several statements share one numbering.
  store.Sql.clear();
  // Both statements draw on one argument list: %1:s and %0:d in the first, %2:s in the second. %%
  // yields a single %, and the ';' in y;z stays in one statement because binding follows
  // splitting.
  store.Execute("UPDATE T SET A='%1:s' WHERE B=%0:d;UPDATE T SET C='100%%' WHERE D='%2:s'", efNoResult,
                {TVariant(3), TVariant("x"), TVariant("y;z")});
  ASSERT_EQ(store.Sql.size(), 2u);
  EXPECT_EQ(store.Sql[0], "UPDATE T SET A='x' WHERE B=3");
  EXPECT_EQ(store.Sql[1], "UPDATE T SET C='100%' WHERE D='y;z'");
  // Arguments of assignments and commands arrive unchanged.
  TPropSet target;
  // An assignment gets the argument as it is: its quote is not doubled and {x}; is neither
  // expanded nor split.
  store.ExecuteInto("v = '%s'", efNoResult, target, {TVariant("it's {x};")});
  EXPECT_EQ(target.GetByName("v").AsString(), "it's {x};");
  TVariant seen;
  store.RegisterCommand("c", [&](const TVariant& p) -> std::unique_ptr<TDataSet> {
    seen = p;
    return nullptr;
  });
  // Command arguments also arrive unchanged: the comma and quote survive and %d gives the integer
  // 12.
  store.Execute("c('%s', %d)", 0, {TVariant("a,b'c"), TVariant(12)});
  EXPECT_EQ(seen.AsArray()[0].AsString(), "a,b'c");
  EXPECT_EQ(seen.AsArray()[1].AsInteger(), 12);
  // A missing argument is an error, not an empty text.
  EXPECT_THROW(store.Execute("SELECT '%s', '%s' FROM X", 0, {TVariant("one")}), EConvertError);
}

TEST_F(Language, ScalarsAndExists) {
  // ExecuteScalar returns the first field of the result, here the recorded SQL. When ExecuteSQL
  // returns no data set it returns the default.
  EXPECT_EQ(store.ExecuteScalar("SELECT 1", {}, TVariant(-1)).AsString(), "SELECT 1");
  EXPECT_EQ(store.ExecuteScalar("DELETE FROM X", {}, TVariant(-1)).AsInteger(), -1);
  // Exists is true for the SELECT's one-row result and false for a statement that returns no data
  // set.
  EXPECT_TRUE(store.Exists("SELECT '%s'", {TVariant("a")}));
  EXPECT_FALSE(store.Exists("UPDATE X SET A=1"));
}

TEST_F(Language, SplitterComments) {
  struct Case {
    const char* text;
    std::vector<std::string> statements;
  } cases[] = {
      {"no separators at all ", {"no separators at all "}},
      {"/* only */ // comments\r\n", {}},
      {"A 'x;y' ; B \"//q\";", {"A 'x;y'", "B \"//q\""}},
      {"A; /* open comment", {"A", "/* open comment"}},
      {"SET TERM ##;\r\nCREATE PROCEDURE P AS BEGIN POST_EVENT 'X'; END##\r\nSET TERM ;##\r\nB;C",
       {"CREATE PROCEDURE P AS BEGIN POST_EVENT 'X'; END", "B", "C"}},
      {"SET TERM ##;CREATE PROCEDURE SLV$SIGNAL(E VARCHAR(50)) AS BEGIN POST_EVENT E; END",
       {"CREATE PROCEDURE SLV$SIGNAL(E VARCHAR(50)) AS BEGIN POST_EVENT E; END"}},
      {"A // 'quote\r\nB;", {"A \r\nB"}},
  };
  // Text without a separator is one statement, trailing space kept, and comments alone give none.
  // Single and double quotes protect ';' and '//', and an unclosed block comment survives as a
  // statement. SET TERM changes the terminator and is itself dropped, and a line comment is cut to
  // its line break even across a quote.
  for (const auto& tc : cases) {
    std::vector<std::string> out;
    SplitScript(tc.text, out);
    EXPECT_EQ(out, tc.statements) << tc.text;
  }
}

// An application that cannot be installed says why, naming itself.
TEST(SelvoApp, ErrorsOfActivationAndUpgradeSayWhatIsWrong) {
  class TStuckApp : public TSelvoApp {
   public:
    using TSelvoApp::TSelvoApp;
    // Returning the version it was given means the upgrade never advances.
    int32_t Upgrade(int32_t from) override { return from; }
  };
  // Returns the ESelvoError text, or "(no error)" when the step succeeds.
  auto message = [](const std::function<void()>& step) {
    try {
      step();
    } catch (const ESelvoError& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  TRecordingStore store;
  TSelvoApp alone;
  alone.SetAppID("todo");
  // Without a store both activation and installation fail; the id appears upper-cased.
  EXPECT_EQ(message([&] { alone.SetActive(true); }), ":TSelvoApp error: The application TODO has no store");
  EXPECT_EQ(message([&] { alone.Install(); }), ":TSelvoApp error: The application TODO has no store");
  EXPECT_FALSE(alone.Active());
  TSelvoApp nameless(&store);
  EXPECT_EQ(message([&] { nameless.SetActive(true); }),
            ":TSelvoApp error: An application without an id cannot be activated");
  TStuckApp stuck(&store);
  stuck.SetAppID("todo");
  // The message shows the upgrade started from -1 and Upgrade returned the same number, so Install
  // reports it stuck instead of calling again.
  stuck.Version = 2;
  EXPECT_EQ(message([&] { stuck.Install(); }),
            ":TSelvoApp error: The upgrade of the application TODO from version -1 reached no later version");
}

TEST(SelvoNames, Rule) {
  // Names may start with @ and contain dots. The second argument allows an index suffix like (1);
  // a leading digit, a space or unbalanced parentheses are refused.
  EXPECT_TRUE(IsSelvoName("@insert", false));
  EXPECT_TRUE(IsSelvoName("type.userID", false));
  EXPECT_TRUE(IsSelvoName("arr(1)", true));
  EXPECT_FALSE(IsSelvoName("arr(1)", false));
  EXPECT_FALSE(IsSelvoName("UPDATE T SET A", true));
  EXPECT_FALSE(IsSelvoName("1abc", false));
  EXPECT_FALSE(IsSelvoName("a((1)", true));
}

TEST_F(Language, AScriptErrorNamesTheFailingStatementAlsoWhenItsKeywordFails) {
  TPropSet target;
  TMemoryStream script;
  // The second of three statements names an unknown keyword.
  script.WriteString("INSERT INTO A VALUES (1);\nSELECT {no.such.keyword} FROM B;\nINSERT INTO C VALUES (3)");
  script.SetPosition(0);
  try {
    // Reads the script from the stream's current position, which was reset to the start.
    store.RunScriptStream(script, target);
    ADD_FAILURE() << "ran";
  } catch (const ESelvoError& e) {
    // The message gives the failing statement's unexpanded text before the keyword error.
    EXPECT_STREQ(e.what(), "script: SELECT {no.such.keyword} FROM B: Unknown keyword {no.such.keyword}");
  }
  // The first statement had already run and the third never did.
  EXPECT_EQ(store.Sql, std::vector<std::string>{"INSERT INTO A VALUES (1)"}) << "the statements before it ran";
}

}  // namespace
}  // namespace pv
