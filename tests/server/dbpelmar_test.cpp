// Task groups as documents, on each back end: the whole life of a task
// through the pages, task numbers per group, the document behaviour shared
// with the desktop's file document, and the group commands (export,
// import) with their failures.
#include <gtest/gtest.h>

#include <fstream>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "document/tablecopy.h"
#include "foundation/datetime.h"
#include "foundation/enums.h"
#include "foundation/errors.h"
#include "foundation/passwordhash.h"
#include "resources/rarfs.h"
#include "tests/server/todo_fixture.h"

namespace pv::servertest {
namespace {

namespace fs = std::filesystem;

// A folder of its own for the files of one test.
std::string NewFolder(const std::string& stem) {
  // The counter gives every call a new folder within one run, so two tests using the same stem
  // never share files; create_directories does not fail when the folder already exists.
  static int counter = 0;
  const std::string folder = pv::testing::TFirebirdFolder::Path() + "/" + stem + std::to_string(++counter);
  fs::create_directories(folder);
  return folder;
}

// Appends a task; its key.
int AddTask(TPelmar& doc, const std::string& module, const std::function<void(TDataSet&)>& fill = {}) {
  TDataSet& tasks = *doc.Main();
  // The row goes through the document's Append and PostRecord, so the document's hooks and
  // numbering run as they do for a user; TaskKey is read only after posting, once the new row has
  // its key.
  tasks.Append();
  tasks.FieldByName("Module").SetAsString(module);
  if (fill) fill(tasks);
  doc.PostRecord(tasks);
  return doc.TaskKey();
}

// Appends a note to a task; its key.
int AddNote(TPelmar& doc, int task, const std::string& text, const std::function<void(TDataSet&)>& fill = {}) {
  // Notes attach to the current task, so the task is located first; a failed Locate is reported,
  // but the note is still appended to whatever task is current.
  EXPECT_TRUE(doc.Main()->Locate(doc.KeyFieldName(TPelmar::kMainTable), TVariant(task)));
  TDataSet& notes = *doc.MainNotes();
  notes.Append();
  notes.FieldByName(doc.NoteTextField()).SetAsString(text);
  if (fill) fill(notes);
  doc.PostRecord(notes);
  // The key is read after posting, while the new note is still the current row of the notes table.
  return notes.FieldByName(doc.KeyFieldName(TPelmar::kNotesTable)).AsInteger();
}

// The number users see: "Num" in a group, the key in a file.
int TaskNumber(TPelmar& doc) {
  const TField* num = doc.Main()->FindField("Num");
  // A file document has no Num field, so FindField gives null and the task's key is the number
  // shown.
  return num ? num->AsInteger() : doc.TaskKey();
}

// All rows of a document, every text read.
std::vector<std::string> DocumentRows(TPelmar& doc) {
  // A group document is made to load every note text first, so its rows compare with those a fresh
  // connection reads; a file document skips this step.
  if (auto* group = dynamic_cast<TDBPelmar*>(&doc)) group->LoadNoteTexts();
  std::vector<std::string> rows = Rows(*doc.Main());
  // Task rows come first, then note rows, each in its table's own order, so two documents compare
  // equal only when their rows match in order too.
  for (const std::string& row : Rows(*doc.MainNotes())) rows.push_back(row);
  return rows;
}

class GroupTest : public TTodoTest {
 protected:
  std::unique_ptr<TGroupDocument> OpenGroup(int32_t group) {
    auto doc = std::make_unique<TGroupDocument>(*db.app, enums);
    // The path is made from the ID and the group's current name. The caller owns the document, and
    // a group opened again reads what earlier documents posted.
    doc->Open(GroupPath(group, db.app->GroupName(group)));
    return doc;
  }

  TTodoDatabase db{Backend()};
  // Declared after db because its initialiser reads db.app. Members are initialised in declaration
  // order, so moving this above db would read an app not yet made.
  TTaskEnums enums = db.app->ReadTaskEnums();
};

// ---- The life of a task through the pages -----------------------------------------------

TEST_P(GroupTest, ATaskLivesThroughThePagesAndEveryStepIsInTheDatabase) {
  const int32_t obrien = db.app->Users().SetUser("O'Brien", "tajne", true).ID();
  const int32_t solver = db.app->Users().SetUser("jana", "x", true).ID();
  const int32_t groupID = db.app->NewGroup("O'Brien");
  auto group = OpenGroup(groupID);
  TGroupGenerator gen(*group, *db.app);
  // The user and the group both hold an apostrophe, and the logon uses another case of the name,
  // so SQL quoting and case-insensitive logon are both exercised.
  ASSERT_TRUE(db.app->LogonUser("o'brien", "tajne"));
  TDBPelmar& doc = group->Document();
  TDataSet& tasks = *doc.Main();
  // Each check locates task number 1 again, since later steps move the current row to another
  // task.
  auto task = [&](const char* field) {
    EXPECT_TRUE(tasks.Locate("Num", TVariant(1)));
    return tasks.FieldByName(field).AsString();
  };
  const std::string name = "O'Brien";
  // Set before each step from the generator's clock; the checks compare it with the times the step
  // stamps.
  std::string when;  // the time of the step
  std::string resolved;

  // One form post: the parameters given to Update, the page it must redirect to, and the check run
  // afterwards on the document and database.
  struct TStep {
    const char* what;
    TQueryParams params;
    std::string redirect;
    std::function<void()> check;
  };
  const std::vector<TStep> steps = {
      {"new",
       {{"Category", "1"}, {"Priority", "3"}, {"Module", "O'Brien's"}, {"Note", Cz("první úkol")},
        {"SolverID", IntToStr(solver)}},
       "1/index.htm",
       [&] {
         EXPECT_EQ(task("Module"), "O'Brien's");
         EXPECT_EQ(task("Notes"), Cz("první úkol"));
         EXPECT_EQ(task("ReporterID"), IntToStr(obrien));
         EXPECT_EQ(task("SolverID"), IntToStr(solver));
         EXPECT_EQ(task("Created"), when);
         EXPECT_EQ(task("GroupID"), IntToStr(groupID));
       }},
      {"edit", {{"ID", "1"}, {"Module", "web"}, {"Note", "O'Brien's text"}}, "1/index.htm",
       [&] { EXPECT_EQ(task("Notes"), "O'Brien's text"); }},
      {"note", {{"ID", "1"}, {"Notes.New", Cz("poznámka O'Briena")}}, "1/index.htm",
       [&] {
         ASSERT_EQ(doc.NoteKeysOf(doc.TaskKey()).size(), 1u);
         EXPECT_EQ(db.Column("select Notes from TaskNote"), std::vector<std::string>{Cz("poznámka O'Briena")});
         EXPECT_EQ(db.Column("select ReporterID from TaskNote"), std::vector<std::string>{IntToStr(obrien)});
       }},
      {"resolve", {{"ID", "1"}, {"Activity", "6"}, {"Status", "2"}}, "index.htm",
       [&] {
         EXPECT_EQ(task("Resolved"), when);
         // Kept so the close step can check that closing does not overwrite the resolve time.
         resolved = when;
       }},
      {"close", {{"ID", "1"}, {"Activity", "7"}}, "resolved.htm",
       [&] {
         EXPECT_EQ(task("Closed"), when);
         EXPECT_EQ(task("Resolved"), resolved) << "a resolved task keeps its time";
       }},
      {"reopen", {{"ID", "1"}, {"Activity", "1"}}, "1/index.htm", [&] { EXPECT_EQ(task("Activity"), "1"); }},
      {"another", {{"Category", "2"}, {"Note", "second"}}, "2/index.htm", [&] { EXPECT_EQ(doc.NumSeed(), 2); }},
      {"note on it", {{"ID", "2"}, {"Notes.New", "going"}}, "2/index.htm", [] {}},
      {"delete", {{"ID", "2"}, {"Activity", "8"}}, "index.htm",
       [&] {
         EXPECT_FALSE(tasks.Locate("Num", TVariant(2)));
         EXPECT_EQ(db.Count("select * from Task"), 1);
         EXPECT_EQ(db.Count("select * from TaskNote"), 1) << "the note of the deleted task is gone";
       }},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.what);
    // Each step moves the clock on by one hour, so every stamp differs from the last and a stamp
    // left over from an earlier step would fail the check.
    gen.Clock += 1.0 / 24;
    when = FormatDateTime("d.m.yyyy h:nn:ss", gen.Clock);
    // Each step gets a copy, so the table of steps stays as written whatever Update does with its
    // parameters.
    TQueryParams params = step.params;
    EXPECT_EQ(gen.Update(name, params), step.redirect);
    step.check();
    EXPECT_FALSE(doc.Modified()) << "the database holds every change";
    // After every step nothing is pending in the document, and the group's modified stamp is set,
    // not -1.
    EXPECT_NE(db.app->GetGroupModified(groupID), -1);
    // A fresh connection reads exactly the rows the document shows.
    auto store = db.NewConnection();
    TTodoApp fresh(*store, AssetFolder());
    // A second connection sees only committed rows, so equality here shows that each step reached
    // the database and not just this document.
    EXPECT_EQ(GroupRows(fresh, groupID), DocumentRows(doc));
  }
  const std::string overview = gen.Page(name, "index.htm");
  // The overview must show the edited module, linked as a filter, and the edited text, not the
  // values the task was created with.
  EXPECT_NE(overview.find("<td valign=top><a class=f href=\"index.htm?modul=web\">web</a></td><td valign=top>O'Brien's text"), std::string::npos) << Cp1250ToUtf8(overview);
  const std::string detail = gen.Page(name, "1/index.htm");
  EXPECT_NE(detail.find(Cz("poznámka O'Briena")), std::string::npos) << Cp1250ToUtf8(detail);
}

TEST_P(GroupTest, AGroupOpenedAfreshShowsTheTextsOfItsNotes) {
  const int32_t groupID = db.app->NewGroup("Web");
  {
    // This document is destroyed at the end of the block, so the second OpenGroup reads tasks and
    // notes only from the database.
    auto group = OpenGroup(groupID);
    for (int t = 1; t <= 3; ++t) {
      const int task = AddTask(group->Document(), "m", [&](TDataSet& row) { row.FieldByName("Notes").SetAsString("task " + IntToStr(t)); });
      for (int n = 1; n <= 2; ++n) AddNote(group->Document(), task, Format("note %d.%d", {t, n}));
    }
  }
  auto group = OpenGroup(groupID);
  TGroupGenerator gen(*group, *db.app);
  // Pages are asked for in the order 2, 1, 3, so each page must find its own task's notes rather
  // than rely on the order they were read.
  for (int t : {2, 1, 3}) {
    SCOPED_TRACE(t);
    const std::string page = gen.Page("Web", IntToStr(t) + "/index.htm");
    EXPECT_NE(page.find("task " + IntToStr(t)), std::string::npos);
    for (int n = 1; n <= 2; ++n) EXPECT_NE(page.find(Format("note %d.%d", {t, n})), std::string::npos) << page;
  }
  // The last note of a task, changed through the form, keeps the others.
  EXPECT_EQ(gen.Update("Web", {{"ID", "2"}, {"Notes.Last", "note 2.2 changed"}}), "2/index.htm");
  // Only the last note of task 2 changes; NoteID order lists the notes in the order they were
  // added.
  EXPECT_EQ(db.Column("select Notes from TaskNote order by NoteID"),
            (std::vector<std::string>{"note 1.1", "note 1.2", "note 2.1", "note 2.2 changed", "note 3.1", "note 3.2"}));
}

// Texts of every length and byte read back as written, as task texts when
// the group opens and as note texts (a task's notes, all notes): on
// Firebird the short ones come inline and the longer ones as blobs after
// the rows, so the lengths around the bound and a group mixing both count.
TEST_P(GroupTest, TextsOfEveryLengthAndByteReadBackAsWritten) {
  // n is the inline bound; the texts below sit at n-1, n and n+1, some made of multi-byte letters,
  // so rows on both sides of the bound are read.
  constexpr size_t n = TDBPelmar::kInlineTextBytes;
  // Every byte the code page defines; NUL too, except on the SQLite ODBC
  // driver, which ends a text at it.
  std::string everyByte;
  // Starts at byte 0 only on Firebird; bytes the conversion cannot map to a defined character are
  // left out.
  for (int c = &Backend() == &kFirebird ? 0 : 1; c < 256; ++c)
    if (Cp1250ToUtf8(std::string(1, static_cast<char>(c))) != "\xEF\xBF\xBD") everyByte += static_cast<char>(c);
  const std::string czech = Cz("žluťoučký kůň úpěl ďábelské ódy ");
  // Repeats the piece and cuts the result to exactly length bytes; for example, piece "abc" with
  // length 5 gives "abcab".
  auto repeat = [](const std::string& piece, size_t length) {
    std::string text;
    while (text.size() < length) text += piece;
    return text.substr(0, length);
  };
  struct TText {
    const char* what;
    std::optional<std::string> text;
  };
  const std::vector<TText> texts = {
      {"null", std::nullopt},
      {"empty", ""},
      {"one byte", "x"},
      {"bound - 1", repeat("abc", n - 1)},
      {"bound", repeat("abc", n)},
      {"bound + 1", repeat("abc", n + 1)},
      {"bound of letters of two UTF-8 bytes", repeat(Cz("ř"), n)},
      {"bound of letters of three UTF-8 bytes", repeat(Cz("€„"), n)},
      {"bound + 1 of Czech", repeat(czech, n + 1)},
      {"100 KB", repeat(czech, 100 * 1024)},
      {"every byte code page 1250 defines", everyByte},
      {"every byte, four times", repeat(everyByte, 4 * everyByte.size())},
      {"line breaks", "first line\r\nsecond\nthird\r\r\n\n"},
      {"apostrophes and percent", "O'Brien's 100% {db.memo.length(x)} %s"},
  };
  const int32_t groupID = db.app->NewGroup("Texts");
  const int32_t otherID = db.app->NewGroup("Other");  // its long texts are none of this group's
  std::vector<int> tasks, notes;
  {
    auto group = OpenGroup(groupID);
    TDBPelmar& doc = group->Document();
    for (const TText& t : texts) {
      tasks.push_back(AddTask(doc, t.what, [&](TDataSet& row) {
        if (t.text) row.FieldByName("Notes").SetAsString(*t.text);
      }));
      // Each task gets the text as its note, between two others.
      AddNote(doc, tasks.back(), "before");
      TDataSet& table = *doc.MainNotes();
      table.Append();
      if (t.text) table.FieldByName("Notes").SetAsString(*t.text);
      doc.PostRecord(table);
      notes.push_back(table.FieldByName("NoteID").AsInteger());
      // The after note is longer than the bound, so every task mixes short and long notes.
      AddNote(doc, tasks.back(), repeat("after", n + 7));
    }
    auto other = OpenGroup(otherID);
    // This note is longer than the bound too; the note count below shows it never joins this
    // group's notes.
    AddNote(other->Document(), AddTask(other->Document(), "o"), repeat("o", 2 * n));
  }
  // Locates the row by key and returns its Notes field, with nullopt for SQL null so that null and
  // empty stay apart.
  auto textOf = [](TDataSet& table, const char* key, int value) -> std::optional<std::string> {
    EXPECT_TRUE(table.Locate(key, TVariant(value)));
    const TField& field = table.FieldByName("Notes");
    if (field.IsNull()) return std::nullopt;
    return field.AsString();
  };
  struct TPath {
    const char* what;
    std::function<void(TDBPelmar&)> read;
  } const paths[] = {
      {"a task's notes", [&](TDBPelmar& doc) {
         for (int task : tasks) doc.NoteTextsNeeded(task);
       }},
      {"all notes", [](TDBPelmar& doc) { doc.LoadNoteTexts(); }},
  };
  for (const TPath& path : paths) {
    SCOPED_TRACE(path.what);
    // Each path gets a newly opened group, so texts loaded by the first path cannot hide a fault
    // of the second.
    auto group = OpenGroup(groupID);
    TDBPelmar& doc = group->Document();
    path.read(doc);
    // Three notes per text (before, the text itself, after), and none from the other group.
    EXPECT_EQ(doc.MainNotes()->RecordCount(), static_cast<int>(3 * texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(texts[i].what);
      EXPECT_EQ(textOf(*doc.Main(), "TaskID", tasks[i]), texts[i].text) << "the task's text";
      EXPECT_EQ(textOf(*doc.MainNotes(), "NoteID", notes[i]), texts[i].text) << "the note's text";
      EXPECT_EQ(textOf(*doc.MainNotes(), "NoteID", notes[i] + 1), repeat("after", n + 7));
    }
  }
}

// ---- Task numbers ------------------------------------------------------------------------

TEST_P(GroupTest, TaskNumbersCountPerGroupFromTheSeed) {
  // Worked cases: seed 12 with 12 and 13 taken gives 14, past the taken numbers; seed 20 above the
  // largest number, 3, gives 20.
  struct {
    const char* what;
    int32_t seed;
    std::vector<int> existing;
    int expected;
  } const kCases[] = {
      {"empty group", 0, {}, 1},
      {"seed below taken numbers", 12, {12, 13}, 14},
      {"no seed: one past the largest", 0, {3, 7}, 8},
      {"seed above the largest", 20, {3}, 20},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const int32_t groupID = db.app->NewGroup(c.what);
    const int32_t other = db.app->NewGroup("other");
    // The rows are inserted with plain SQL, so the document's numbering never sees them and must
    // find them itself.
    for (int num : c.existing)
      db.app->Execute("insert into Task (TaskID, GroupID, Num) values (%d, %d, %d)", efNoResult,
                      {TVariant(db.app->NextValue("\\Task")), TVariant(groupID), TVariant(num)});
    // Another group's numbers never count.
    db.app->Execute("insert into Task (TaskID, GroupID, Num) values (%d, %d, %d)", efNoResult,
                    {TVariant(db.app->NextValue("\\Task")), TVariant(other), TVariant(c.expected)});
    // The seed is set after the rows exist, so the first number must account for both the seed and
    // the taken numbers.
    db.app->SetNumSeed(groupID, c.seed);
    auto group = OpenGroup(groupID);
    AddTask(group->Document(), "a");
    EXPECT_EQ(TaskNumber(group->Document()), c.expected);
    AddTask(group->Document(), "b");
    EXPECT_EQ(TaskNumber(group->Document()), c.expected + 1);
    // The stored seed equals the second number given; for example 21 in the case with seed 20.
    EXPECT_EQ(db.app->GetNumSeed(groupID), c.expected + 1);
  }
}

// ---- One document behaviour, two kinds of document ---------------------------------------

// A kind of document: how to make one, empty, and how to read it back as
// a fresh document sees it.
struct TDocumentKind {
  const char* name;
  std::function<std::unique_ptr<TPelmar>()> open;
  // Gives the rows a fresh document of the same kind reads, for comparison with the rows the
  // tested document shows.
  std::function<std::vector<std::string>(TPelmar&)> readBack;
};

class SharedBehaviour : public GroupTest {
 protected:
  // Each call makes new closures capturing this. A kind's open writes path_ or groupID_, and its
  // readBack reads it, so open must run before readBack.
  std::vector<TDocumentKind> Kinds() {
    return {
        {"file",
         [this] {
           auto doc = std::make_unique<TPelmar>();
           path_ = NewFolder("shared") + "/doc";
           EXPECT_TRUE(doc->Open(path_, true, false));
           AssignTaskEnums(*doc, enums);
           doc->LoadData();
           return doc;
         },
         [this](TPelmar& doc) {
           // The file kind is saved before a second document reads it; the group kind needs no
           // save, since every post goes to the database.
           doc.Save();
           TPelmar fresh;
           EXPECT_TRUE(fresh.Open(path_, false, true));
           AssignTaskEnums(fresh, enums);
           fresh.LoadData();
           return DocumentRows(fresh);
         }},
        {"group",
         [this] {
           auto doc = std::make_unique<TDBPelmar>(*db.app);
           groupID_ = db.app->NewGroup("shared");
           doc->Open(GroupPath(groupID_, "shared"), false, false);
           AssignTaskEnums(*doc, enums);
           doc->LoadData();
           // Converted to the base pointer so that both open closures return the same type.
           return std::unique_ptr<TPelmar>(std::move(doc));
         },
         [this](TPelmar&) {
           auto store = db.NewConnection();
           // A new connection and app, so only committed rows are read back.
           TTodoApp fresh(*store, AssetFolder());
           TDBPelmar doc(fresh);
           doc.Open(GroupPath(groupID_, "shared"), false, false);
           doc.LoadData();
           return DocumentRows(doc);
         }},
    };
  }

 private:
  // Written by the open closures and read by readBack; each open overwrites the value the previous
  // case used.
  std::string path_;
  int32_t groupID_ = 0;
};

TEST_P(SharedBehaviour, BothDocumentsBehaveAlike) {
  struct TCase {
    const char* what;
    std::function<void(TPelmar&, std::vector<std::string>& events)> run;
  };
  const std::vector<TCase> cases = {
      {"tasks are numbered from one in the order they come",
       [](TPelmar& doc, std::vector<std::string>&) {
         std::vector<int> numbers;
         for (const char* m : {"a", "b", "c"}) {
           AddTask(doc, m);
           numbers.push_back(TaskNumber(doc));
         }
         EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3}));
       }},
      {"notes belong to the current task, in key order",
       [](TPelmar& doc, std::vector<std::string>&) {
         const int t1 = AddTask(doc, "a"), t2 = AddTask(doc, "b");
         const int n1 = AddNote(doc, t1, "one"), n2 = AddNote(doc, t2, "two"), n3 = AddNote(doc, t1, "three");
         EXPECT_EQ(doc.NoteKeysOf(t1), (std::vector<int>{n1, n3}));
         EXPECT_EQ(doc.NoteKeysOf(t2), (std::vector<int>{n2}));
         ASSERT_TRUE(doc.MainNotes()->Locate(doc.KeyFieldName(TPelmar::kNotesTable), TVariant(n3)));
         EXPECT_EQ(doc.MainNotes()->FieldByName(doc.NoteParentField()).AsInteger(), t1);
         ASSERT_TRUE(doc.Main()->Locate(doc.KeyFieldName(TPelmar::kMainTable), TVariant(t1)));
         std::vector<std::string> texts;
         TDataNavigator& notes = doc.Notes();
         for (notes.First(); !notes.Eof(); notes.Next())
           texts.push_back(doc.MainNotes()->FieldByName(doc.NoteTextField()).AsString());
         EXPECT_EQ(texts, (std::vector<std::string>{"one", "three"}));
       }},
      {"a deleted task takes its notes along, notes first",
       [](TPelmar& doc, std::vector<std::string>& events) {
         const int t1 = AddTask(doc, "a"), t2 = AddTask(doc, "b");
         AddNote(doc, t1, "one");
         AddNote(doc, t1, "two");
         AddNote(doc, t2, "kept");
         events.clear();
         ASSERT_TRUE(doc.Main()->Locate(doc.KeyFieldName(TPelmar::kMainTable), TVariant(t1)));
         doc.Main()->Delete();
         // The events list the task's delete first, then one for each of its two notes; t2 and its
         // note remain.
         EXPECT_EQ(events, (std::vector<std::string>{"delete Main", "delete MainNotes", "delete MainNotes"}));
         EXPECT_EQ(doc.Main()->RecordCount(), 1);
         EXPECT_EQ(doc.MainNotes()->RecordCount(), 1);
       }},
      {"the task state follows the activity",
       [](TPelmar& doc, std::vector<std::string>&) {
         const std::pair<const char*, int> kStates[] = {
             {"", 0}, {"developing", 0}, {"complete", 1}, {"closed", 2}, {"deleted", 3}};
         for (const auto& [code, state] : kStates) {
           AddTask(doc, code, [&](TDataSet& t) {
             // An empty code leaves Activity unset, and its expected state is 0, the same as for
             // "developing".
             if (*code) t.FieldByName("Activity").SetAsInteger(doc.ActivityEnum->ValueOf(code, 0));
           });
           EXPECT_EQ(doc.TaskState(), state) << code;
         }
       }},
      {"an edit is reported and kept",
       [](TPelmar& doc, std::vector<std::string>& events) {
         AddTask(doc, "a");
         events.clear();
         doc.Main()->Edit();
         doc.Main()->FieldByName(doc.MainTextField()).SetAsString("O'Brien's text");
         doc.PostRecord(*doc.Main());
         EXPECT_EQ(events, std::vector<std::string>{"edit Main"});
       }},
  };
  for (const TDocumentKind& kind : Kinds()) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.what);
      std::unique_ptr<TPelmar> doc = kind.open();
      std::vector<std::string> events;
      // The hooks are set after open has loaded the document, so the events hold only what the
      // case itself does.
      doc->OnAddRecord = [&](TDataSet& t, bool loading) { events.push_back("add " + t.Name() + (loading ? " loading" : "")); };
      doc->OnChangeRecord = [&](TDataSet& t) { events.push_back("edit " + t.Name()); };
      doc->OnDeleteRecord = [&](TDataSet& t) { events.push_back("delete " + t.Name()); };
      c.run(*doc, events);
      // Every case ends with this check, so each one also proves its change was stored.
      EXPECT_EQ(kind.readBack(*doc), DocumentRows(*doc)) << "read back as a fresh document";
    }
  }
}

// ---- Export and import -----------------------------------------------------------------------

// A group's tasks and notes field by field, keys and user numbers replaced
// by what stays the same in another database: task numbers and user names.
std::vector<std::string> ComparableGroup(TTodoApp& app, int32_t group) {
  std::vector<std::string> rows;
  // Keys differ between databases, so tasks are identified by Num and users by name; notes take
  // their task's Num through the join and are ordered by NoteID within it.
  const char* const kQueries[] = {
      "select t.Num, t.Module, t.Created, t.Resolved, t.Closed, t.Notes, t.Priority, t.Category, t.Status, "
      "t.Activity, t.Milestone, (select USERNAME from {slv.table.name(USERS)} u where u.USERID = t.ReporterID) as "
      "Reporter, (select USERNAME from {slv.table.name(USERS)} u where u.USERID = t.SolverID) as Solver from Task t "
      "where t.GroupID=%d "
      "order by t.Num",
      "select t.Num, n.Created, n.Notes, (select USERNAME from {slv.table.name(USERS)} u where u.USERID = "
      "n.ReporterID) as Reporter from TaskNote n join Task t on t.TaskID = n.TaskID where n.GroupID=%d order by "
      "t.Num, n.NoteID"};
  for (const char* sql : kQueries) {
    auto data = app.Execute(sql, efReadOnly, {TVariant(group)});
    for (const std::string& row : Rows(*data)) rows.push_back(row);
  }
  return rows;
}

class TransferTest : public GroupTest {
 protected:
  // A group with tasks of every kind, users O'Brien (reporter) and alice
  // (solver), times, a milestone and notes.
  int32_t FillGroup(TTodoApp& app, const std::string& name) {
    const int32_t obrien = app.Users().SetUser("O'Brien", "tajne", true).ID();
    const int32_t alice = app.Users().SetUser("alice", "wonder", true).ID();
    const int32_t groupID = app.NewGroup(name);
    TDBPelmar doc(app);
    doc.Open(GroupPath(groupID, name), false, false);
    AssignTaskEnums(doc, enums);
    doc.LoadData();
    // Posts are made as O'Brien, so he is the reporter of every task and note; the logon is
    // cleared afterwards.
    app.LogonUserID = obrien;
    for (int i = 1; i <= 5; ++i) {
      // Tasks 1 to 5: task 2's module holds an apostrophe, tasks 3 to 5 are resolved, task 4 is
      // closed, task 5 has a milestone, and odd tasks are solved by alice. Task i gets i%3 notes
      // (1, 2, 0, 1, 2), six in all.
      const int task = AddTask(doc, i == 2 ? "O'Brien's module" : "web", [&](TDataSet& t) {
        t.FieldByName("Created").SetAsDateTime(EncodeDateTime({2024, 1, i, 10, i, 2 * i, 0}));
        if (i >= 3) t.FieldByName("Resolved").SetAsDateTime(EncodeDateTime({2024, 2, i, 11, 0, 0, 0}));
        if (i == 4) t.FieldByName("Closed").SetAsDateTime(EncodeDateTime({2024, 3, 1, 12, 30, 0, 0}));
        if (i == 5) t.FieldByName("Milestone").SetAsDateTime(EncodeDate(2024, 6, 30));
        t.FieldByName("Notes").SetAsString(Cz("úkol ") + IntToStr(i));
        t.FieldByName("Priority").SetAsInteger(i);
        t.FieldByName("Category").SetAsInteger(1 + i % 4);
        // Task 3 gets 19 here, which the export test expects to read as 15 in the desktop's
        // numbering.
        t.FieldByName("Status").SetAsInteger(i == 3 ? 19 : i == 4 ? 15 : 1);
        t.FieldByName("Activity").SetAsInteger(i == 4 ? 7 : i >= 3 ? 6 : 1);
        if (i % 2) t.FieldByName("SolverID").SetAsInteger(alice);
      });
      for (int n = 0; n < i % 3; ++n)
        AddNote(doc, task, "note " + IntToStr(n), [&](TDataSet& t) {
          t.FieldByName("Created").SetAsDateTime(EncodeDateTime({2024, 4, i, 8, n, 0, 0}));
        });
    }
    app.LogonUserID = 0;
    // A fixed modified stamp, which the export test expects to find as the file's age.
    app.SetGroupModified(groupID, DateTimeToDosTime(EncodeDateTime({2024, 5, 6, 7, 8, 10, 0})));
    return groupID;
  }
};

TEST_P(TransferTest, AnExportedGroupImportsIntoAnotherDatabaseFieldByField) {
  const int32_t source = FillGroup(*db.app, "O'Brien");
  const std::string file = NewFolder("export") + "/O'Brien.pelmar";
  ExportGroup(*db.app, enums, source, file);
  EXPECT_EQ(OSFileSystem().FileAge(file), db.app->GetGroupModified(source));

  // The desktop reads it in its own numbering, with the server's users.
  {
    TPelmar desktop;
    ASSERT_TRUE(desktop.Open(file, false, true));
    AssignTaskEnums(desktop, DesktopTaskEnums());
    desktop.LoadData();
    EXPECT_EQ(desktop.Main()->RecordCount(), 5);
    ASSERT_TRUE(desktop.Main()->Locate("ID", TVariant(3)));
    EXPECT_EQ(desktop.Main()->FieldByName("Status").AsInteger(), 15) << "featureDuplicate in the desktop's numbers";
    EXPECT_EQ(desktop.Main()->FieldByName("SolverID").AsString(), "alice");
    EXPECT_EQ(desktop.Main()->FieldByName("ReporterID").AsString(), "O'Brien");
    EXPECT_EQ(desktop.Logon("o'brien", "tajne"), "O'Brien");
    EXPECT_THROW(desktop.Logon("O'Brien", "wrong"), EBadPassword);
    // The file carries the server's user list as its Users parameter text.
    EXPECT_EQ(desktop.GetParam("Users", ""), db.app->Users().AsText());
  }

  TTodoDatabase other(Backend());
  other.app->Users().SetUser("O'Brien", "jine", true);  // known there: kept as it is
  const int32_t target = other.app->NewGroup("O'Brien");
  ImportGroup(*other.app, other.app->ReadTaskEnums(), target, file);
  EXPECT_EQ(ComparableGroup(*other.app, target), ComparableGroup(*db.app, source));
  // Five tasks plus six notes.
  EXPECT_EQ(ComparableGroup(*other.app, target).size(), 5u + 6u);
  EXPECT_EQ(other.app->GetGroupModified(target), OSFileSystem().FileAge(file));
  TSelvoUser* alice = other.app->Users().FindByName("alice");
  ASSERT_NE(alice, nullptr);
  // A user the target database does not know is added disabled, with an empty password.
  EXPECT_FALSE(alice->Enabled()) << "an unknown user comes disabled";
  EXPECT_TRUE(CheckStoredPassword(alice->PasswordHash(), ""));
  EXPECT_TRUE(CheckStoredPassword(other.app->Users().FindByName("O'Brien")->PasswordHash(), "jine"));
  EXPECT_FALSE(CheckStoredPassword(other.app->Users().FindByName("O'Brien")->PasswordHash(), "tajne"))
      << "a user known in the database keeps its password";
  // The next task follows the largest imported number.
  auto group = std::make_unique<TGroupDocument>(*other.app, enums);
  group->Open(GroupPath(target, "O'Brien"));
  AddTask(group->Document(), "next");
  // The largest imported number is 5, so the next task is numbered 6.
  EXPECT_EQ(TaskNumber(group->Document()), 6);
}

TEST_P(TransferTest, AnExportCarriesBothPasswordFormsAndTheDesktopChecksBoth) {
  const int32_t source = FillGroup(*db.app, "forms");
  // A user stored in the form of before, as an older server left it.
  db.app->Execute("INSERT INTO {slv.table.name(USERS)}(USERID, USERNAME, USERPWD, USERFLAGS) VALUES (900, 'old', '%s', 0)",
                  efNoResult, {TVariant(PasswordHash("stary"))});
  // Reloads the users so the row inserted with SQL is part of the list exported.
  db.app->Users().CheckChanged();
  db.app->Users().Clear(true);
  const std::string file = NewFolder("forms") + "/forms.pelmar";
  ExportGroup(*db.app, enums, source, file);
  TPelmar desktop;
  ASSERT_TRUE(desktop.Open(file, false, true));
  const std::string users = desktop.GetParam("Users", "");
  EXPECT_NE(users.find("old=" + PasswordHash("stary")), std::string::npos) << "exported as the database holds it";
  EXPECT_EQ(desktop.Logon("old", "stary"), "old");
  EXPECT_EQ(desktop.Logon("O'BRIEN", "tajne"), "O'Brien");
  // Each password is accepted only for its own user, whichever form it is stored in.
  EXPECT_THROW(desktop.Logon("old", "tajne"), EBadPassword);
  EXPECT_THROW(desktop.Logon("O'Brien", "stary"), EBadPassword);
}

TEST_P(TransferTest, ADesktopFileImportsInTheDatabasesNumbers) {
  const std::string path = NewFolder("desktop") + "/plan.pelmar";
  {
    TPelmar file;
    ASSERT_TRUE(file.Open(path, true, false));
    AssignTaskEnums(file, DesktopTaskEnums());
    file.LoadData();
    AddTask(file, "a", [](TDataSet& t) {
      t.FieldByName("Status").SetAsInteger(15);  // featureDuplicate
      t.FieldByName("SolverID").SetAsString(" alice ");
    });
    file.Close();
  }
  const int32_t groupID = db.app->NewGroup("plan");
  // The import turns desktop Status 15 into 19, trims " alice " and creates her as a new, disabled
  // user.
  ImportGroup(*db.app, enums, groupID, path);
  EXPECT_EQ(db.Column("select Status from Task"), std::vector<std::string>{"19"});
  const TSelvoUser* alice = db.app->Users().FindByName("alice");
  ASSERT_NE(alice, nullptr);
  EXPECT_FALSE(alice->Enabled());
  EXPECT_EQ(db.Column("select SolverID from Task"), std::vector<std::string>{IntToStr(alice->ID())});
}

TEST_P(TransferTest, AFailedImportLeavesTheGroupAsItWas) {
  const int32_t groupID = FillGroup(*db.app, "O'Brien");
  const std::string folder = NewFolder("import");
  // A file of four tasks, the third of whose notes the database refuses.
  const std::string good = folder + "/good.pelmar";
  {
    TPelmar file;
    ASSERT_TRUE(file.Open(good, true, false));
    AssignTaskEnums(file, DesktopTaskEnums());
    file.LoadData();
    // Task 3's note is "boom", which the trigger below refuses, so the import fails part-way
    // through the file.
    for (int i = 1; i <= 4; ++i) AddNote(file, AddTask(file, "m" + IntToStr(i)), i == 3 ? "boom" : "fine");
    file.SetPassword("heslo");
    file.Close();
  }
  const std::string damaged = folder + "/damaged.pelmar";
  fs::copy_file(good, damaged);
  {
    // Main.dat is rewritten 30 bytes short inside the password-protected archive, so only that
    // member is damaged.
    FileSystemRef rar(new TRARFileSystem(damaged, "heslo", fmOpenReadWrite));
    std::string data = rar->OpenStream("Main.dat", fmOpenRead)->ReadRest();
    rar->OpenStream("Main.dat", fmCreate)->WriteString(data.substr(0, data.size() - 30));
    rar->Commit();
  }
  const std::string empty = folder + "/empty.pelmar", foreign = folder + "/foreign.pelmar";
  { std::ofstream touch(empty); }
  { std::ofstream(foreign) << "not an archive"; }
  db.Refuse("REFUSE_BOOM", "TaskNote", "INSERT", "NEW.Notes = 'boom'", "refused");

  struct {
    const char* what;
    std::string file;
    const char* password;
    const char* message;
  } const kCases[] = {
      {"damaged member", damaged, "heslo", "Main.dat"},
      {"wrong password", good, "spatne", ""},
      {"database error half-way", good, "heslo", "refused"},
      {"missing file", folder + "/none.pelmar", "", "none.pelmar"},
      {"empty file", empty, "", "empty.pelmar"},
      {"no archive", foreign, "", "foreign.pelmar"},
  };
  const std::vector<std::string> before = GroupRows(*db.app, groupID);
  // Rows, number seed, modified stamp and name are taken before; every failing case must leave all
  // four as they were.
  const int32_t seed = db.app->GetNumSeed(groupID), stamp = db.app->GetGroupModified(groupID);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    try {
      ImportGroup(*db.app, enums, groupID, c.file, c.password);
      ADD_FAILURE() << "imported";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(GroupRows(*db.app, groupID), before);
    EXPECT_EQ(db.app->GetNumSeed(groupID), seed);
    EXPECT_EQ(db.app->GetGroupModified(groupID), stamp);
    EXPECT_EQ(db.app->GroupName(groupID), "O'Brien");
  }
  // The same file without the refused note imports.
  db.app->Execute("DROP TRIGGER REFUSE_BOOM", efNoResult);
  ImportGroup(*db.app, enums, groupID, good, "heslo");
  // The good import replaces the group's five tasks; only the file's four tasks remain, in Num
  // order.
  EXPECT_EQ(db.Column("select Module from Task where GroupID=" + IntToStr(groupID) + " order by Num"),
            (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
}

TEST_P(TransferTest, AFailedExportLeavesNoFileAndKeepsTheOldOne) {
  const int32_t groupID = FillGroup(*db.app, "O'Brien");
  const std::string folder = NewFolder("failing");
  const std::string existing = folder + "/kept.pelmar";
  WriteFile(existing, "the previous export");
  // Reading the users fails once the first task is in the file.
  for (const std::string& sql : Backend().breakUserFlags) db.app->Execute(sql, efNoResult);
  // Tried with an existing target and a new one; neither may end up with a partial file or a
  // changed old content.
  for (const std::string& target : {existing, folder + "/new.pelmar"}) {
    SCOPED_TRACE(target);
    auto store = db.NewConnection();  // its users are read when the copy needs them
    TTodoApp app(*store, AssetFolder());
    try {
      ExportGroup(app, enums, groupID, target);
      ADD_FAILURE() << "exported";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(Backend().brokenUserFlags), std::string::npos) << e.what();
    }
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename().string());
    // Only kept.pelmar may be in the folder, so no new or partial file remains after the failed
    // export.
    EXPECT_EQ(files, std::vector<std::string>{"kept.pelmar"});
    EXPECT_EQ(ReadFile(existing), "the previous export");
  }
}

PV_ON_EVERY_TODO_BACKEND(GroupTest);
PV_ON_EVERY_TODO_BACKEND(SharedBehaviour);
PV_ON_EVERY_TODO_BACKEND(TransferTest);

}  // namespace
}  // namespace pv::servertest
