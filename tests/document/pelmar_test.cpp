/*
 * Tests for the TPelmar document covering how posts assign task and note keys, the order in which
 * change and record events fire, and how deleting a task removes its notes. They also cover the
 * per-task index of notes and how it stays in step with the note table, task state read from the
 * activity code, the reopen path taken when tables drop a new record, and closing. The fixture
 * opens an in-memory document with tracking on and logs each event as text. Most tests compare
 * that log, or the keys the document reports, against a traced sequence.
 */
#include "document/pelmar.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "document/taskenums.h"
#include "foundation/errors.h"
#include "foundation/variant.h"

namespace pv {
namespace {

// A document open in memory with the desktop enumerations and change
// tracking on, recording the events it fires.
class DocumentTest : public ::testing::Test {
 protected:
  // Enumerations and handlers are set before the document opens, and tracking starts last.
  // NothingIsTrackedBeforeTrackingStarts shows that without tracking, posts get no automatic key
  // and leave the document unmodified.
  void SetUp() override {
    const TTaskEnums& e = DesktopTaskEnums();
    AssignTaskEnums(doc, e);
    doc.OnChange = [this](TPelmar&) { events.push_back("change"); };
    // The ID is read while the event fires, so the log shows the key the post has just assigned,
    // as in "add Main 1".
    doc.OnAddRecord = [this](TDataSet& t, bool loading) {
      events.push_back("add " + t.Name() + (loading ? " loading" : "") + " " +
                       std::to_string(t.FieldByName("ID").AsInteger()));
    };
    doc.OnChangeRecord = [this](TDataSet& t) { events.push_back("edit " + t.Name()); };
    doc.OnDeleteRecord = [this](TDataSet& t) {
      events.push_back("delete " + t.Name() + " " + std::to_string(t.FieldByName("ID").AsInteger()));
    };
    doc.OpenInMemory("/tmp/test");
    doc.StartTracking();
  }

  TDataSet& Main() { return *doc.Main(); }
  TDataSet& Notes() { return *doc.MainNotes(); }

  // An explicitKey of 0 means the document picks the key, so key 0 cannot be asked for explicitly.
  // The return value is TaskKey after the post, the key of the current task.
  int AddTask(const std::string& module, int explicitKey = 0) {
    Main().Insert();
    if (explicitKey) Main().FieldByName("ID").SetAsInteger(explicitKey);
    Main().FieldByName("Module").SetAsString(module);
    doc.PostRecord(Main());
    return doc.TaskKey();
  }

  // No PID is set here; the first test shows the document links the new note to the current task
  // during the post.
  int AddNote(const std::string& text) {
    Notes().Insert();
    Notes().FieldByName("Note").SetAsString(text);
    doc.PostRecord(Notes());
    return Notes().FieldByName("ID").AsInteger();
  }

  // ASSERT_TRUE in a void helper only returns from the helper, so a failed locate is reported but
  // the calling test goes on.
  void GoToTask(int key) { ASSERT_TRUE(Main().Locate("ID", TVariant(key))); }

  // doc.Notes() walks the current task's notes by moving the note table's cursor, so the ID is
  // read from the note table itself.
  std::vector<int> NoteKeys() {
    std::vector<int> keys;
    TDataNavigator& n = doc.Notes();
    for (n.First(); !n.Eof(); n.Next()) keys.push_back(Notes().FieldByName("ID").AsInteger());
    return keys;
  }

  TPelmar doc;
  // Event log in firing order; tests clear it to look at one step alone.
  std::vector<std::string> events;
};

// A post fires "change" before its add event, for both tables.
TEST_F(DocumentTest, NewDocumentStartsBothKeysAtOneAndLinksNotesToTheirTask) {
  EXPECT_EQ(AddTask("core"), 1);
  EXPECT_EQ(AddNote("first"), 1);
  EXPECT_EQ(Notes().FieldByName("PID").AsInteger(), 1);
  EXPECT_EQ(doc.LastKey(TPelmar::kMainTable), 1);
  EXPECT_EQ(doc.LastKey(TPelmar::kNotesTable), 1);
  EXPECT_TRUE(doc.Modified());
  EXPECT_EQ(events, (std::vector<std::string>{"change", "add Main 1", "change", "add MainNotes 1"}));
}

// Listeners follow the record events beside the handler, in the order
// added, until they are removed; assigning a handler leaves them in place.
TEST_F(DocumentTest, ListenersFollowTheRecordEventsBesideTheHandler) {
  // Each listener id returned by Listen is what Unlisten takes to remove that listener again.
  std::vector<std::string> heard;
  const int add = doc.OnAddRecord.Listen([&](TDataSet& t, bool) { heard.push_back("add " + t.Name()); });
  doc.OnChangeRecord.Listen([&](TDataSet& t) { heard.push_back("edit " + t.Name()); });
  const int second = doc.OnChangeRecord.Listen([&](TDataSet&) { heard.push_back("edit again"); });
  doc.OnDeleteRecord.Listen([&](TDataSet& t) { heard.push_back("delete " + t.Name()); });
  // This replaces the fixture's add handler, so the log shows "handler ..." from here on, while
  // the add listener above keeps hearing adds.
  doc.OnAddRecord = [this](TDataSet& t, bool) { events.push_back("handler " + t.Name()); };
  AddTask("core");
  Main().Edit();
  doc.PostRecord(Main());
  AddNote("text");
  // After these calls, the second AddTask is not heard as an add, and its edit is heard once
  // instead of twice.
  doc.OnAddRecord.Unlisten(add);
  doc.OnChangeRecord.Unlisten(second);
  AddTask("other");
  Main().Edit();
  doc.PostRecord(Main());
  Main().Delete();
  EXPECT_EQ(heard, (std::vector<std::string>{"add Main", "edit Main", "edit again", "add MainNotes", "edit Main",
                                             "delete Main"}));
  // Add and edit fire "change" before the record event, but delete fires its record event first
  // and "change" after, as in "delete Main 2", "change".
  EXPECT_EQ(events, (std::vector<std::string>{"change", "handler Main", "change", "edit Main", "change",
                                              "handler MainNotes", "change", "handler Main", "change", "edit Main",
                                              "delete Main 2", "change"}));
}

// Keys 1 to 5 are taken and the counter stands at 5. Deleting task 5 frees the key at the counter,
// so the next automatic key is 5 again, not 6.
TEST_F(DocumentTest, AFreedKeyAtTheCounterIsHandedOutAgain) {
  for (int i = 0; i < 5; ++i) AddTask("m");
  GoToTask(5);
  Main().Delete();
  EXPECT_EQ(AddTask("again"), 5);
}

// The explicit key 100 is stored as given, and the counter stays at 2, so the next automatic key
// is 3.
TEST_F(DocumentTest, ExplicitKeyIsKeptAndLeavesTheCounterAlone) {
  AddTask("a");
  AddTask("b");
  EXPECT_EQ(AddTask("explicit", 100), 100);
  EXPECT_EQ(doc.LastKey(TPelmar::kMainTable), 2);
  EXPECT_EQ(AddTask("c"), 3);
}

// With the counter at 2, the candidate 3 is already taken, so the document moves on to 4.
TEST_F(DocumentTest, KeysSkipTakenOnesAboveTheCounter) {
  AddTask("a", 2);
  AddTask("b", 3);
  doc.SetLastKey(TPelmar::kMainTable, 2);
  EXPECT_EQ(AddTask("c"), 4);
}

// With the counter at 0, the key is one past the largest key, 7 + 1 = 8, whatever order the keys
// were added in.
TEST_F(DocumentTest, WithoutACounterTheKeyFollowsTheLargestKey) {
  AddTask("a", 7);
  AddTask("b", 3);
  doc.SetLastKey(TPelmar::kMainTable, 0);
  EXPECT_EQ(AddTask("c"), 8);
}

TEST_F(DocumentTest, DeletingATaskDeletesItsNotesFirst) {
  const int keep = AddTask("keep");
  AddNote("kept note");
  const int gone = AddTask("gone");
  AddNote("n1");
  AddNote("n2");
  events.clear();
  GoToTask(gone);
  Main().Delete();
  // Task 2's own delete event comes first, then each of its notes, 2 and 3, with a change each,
  // and a last change for the task.
  EXPECT_EQ(events, (std::vector<std::string>{"delete Main 2", "delete MainNotes 2", "change",
                                              "delete MainNotes 3", "change", "change"}));
  EXPECT_FALSE(Main().Locate("ID", TVariant(gone)));
  // Only the kept task's note remains in the note table.
  EXPECT_EQ(Notes().RecordCount(), 1);
  GoToTask(keep);
  EXPECT_EQ(NoteKeys(), std::vector<int>{1});
}

TEST_F(DocumentTest, EditsAreTrackedAndReported) {
  AddTask("a");
  events.clear();
  Main().Edit();
  // Edit alone puts the main table in rsEditing before anything is posted.
  EXPECT_EQ(doc.RecordState(TPelmar::kMainTable), TPelmar::rsEditing);
  Main().FieldByName("Module").SetAsString("b");
  doc.PostRecord(Main());
  EXPECT_EQ(events, (std::vector<std::string>{"change", "edit Main"}));
}

// No enumerations and no StartTracking on this document.
TEST_F(DocumentTest, NothingIsTrackedBeforeTrackingStarts) {
  TPelmar fresh;
  fresh.OpenInMemory("x");
  fresh.Main()->Insert();
  fresh.Main()->FieldByName("ID").SetAsInteger(1);
  fresh.PostRecord(*fresh.Main());
  EXPECT_FALSE(fresh.Modified());
  EXPECT_FALSE(fresh.Loaded());
  fresh.Main()->Insert();  // no automatic key either
  // Post is called on the table directly. With no key given and no tracking to assign one, it
  // throws EDatabaseError.
  EXPECT_THROW(fresh.Main()->Post(), EDatabaseError);
}

TEST_F(DocumentTest, NotesComeInKeyOrderAndAreRebuiltWhenNeeded) {
  const int t1 = AddTask("one");
  AddNote("a");
  const int t2 = AddTask("two");
  AddNote("b");
  GoToTask(t1);
  AddNote("c");
  // Task 1's notes are 1 and 3, skipping task 2's note 2 between them.
  EXPECT_EQ(NoteKeys(), (std::vector<int>{1, 3}));
  GoToTask(t2);
  EXPECT_EQ(NoteKeys(), std::vector<int>{2});
  // Note 4 goes to task 2, and the following walk must include it.
  AddNote("d");  // posting a note makes the list stale
  EXPECT_EQ(NoteKeys(), (std::vector<int>{2, 4}));
  GoToTask(t1);
  // Note 5 belongs to task 1 and is the last record in the note table, so moving past task 2's
  // last note must not land on it.
  AddNote("e");  // the last note of the table belongs to the other task
  GoToTask(t2);

  // The rebuilt list moves the note table's cursor to its notes: first,
  // last, and past the end it stays on the last one.
  TDataNavigator& n = doc.Notes();
  n.First();
  ASSERT_FALSE(n.Eof());
  EXPECT_EQ(n.Index(), 0);
  EXPECT_EQ(Notes().FieldByName("ID").AsInteger(), 2);
  EXPECT_EQ(Notes().FieldByName("Note").AsString(), "b");
  n.Next();
  ASSERT_FALSE(n.Eof());
  EXPECT_EQ(n.Index(), 1);
  EXPECT_EQ(Notes().FieldByName("ID").AsInteger(), 4);
  EXPECT_EQ(Notes().FieldByName("Note").AsString(), "d");
  n.Next();
  EXPECT_TRUE(n.Eof());
  // At Eof the index and the note cursor stay on note 4 rather than moving on to note 5.
  EXPECT_EQ(n.Index(), 1);
  EXPECT_EQ(Notes().FieldByName("ID").AsInteger(), 4);
}

// ---- Index of the notes ------------------------------------------------------------

// What a walk over the whole note table finds: task -> note keys in order.
std::map<int, std::vector<int>> ScannedNotes(TPelmar& doc) {
  std::map<int, std::vector<int>> found;
  TDataSet& notes = *doc.MainNotes();
  // Notes with a null PID belong to no task and are skipped.
  for (notes.First(); !notes.Eof(); notes.Next())
    if (!notes.FieldByName("PID").IsNull())
      found[notes.FieldByName("PID").AsInteger()].push_back(notes.FieldByName("ID").AsInteger());
  return found;
}

// The index agrees with the walk for every task the walk finds and for
// the tasks given (which may have lost their notes).
void ExpectIndexMatchesTable(TPelmar& doc, const std::set<int>& alsoTasks) {
  const std::map<int, std::vector<int>> scanned = ScannedNotes(doc);
  // Tasks given here that have no notes are checked for an empty list and for HasNotes returning
  // false.
  std::set<int> tasks = alsoTasks;
  for (const auto& [task, keys] : scanned) tasks.insert(task);
  for (int task : tasks) {
    auto it = scanned.find(task);
    const std::vector<int> expected = it == scanned.end() ? std::vector<int>{} : it->second;
    EXPECT_EQ(doc.NoteKeysOf(task), expected) << "task " << task;
    EXPECT_EQ(doc.HasNotes(task), !expected.empty()) << "task " << task;
  }
}

TEST_F(DocumentTest, TheIndexOfNotesFollowsEveryChange) {
  const int t1 = AddTask("one");
  const int n1 = AddNote("a");
  const int n2 = AddNote("b");
  const int t2 = AddTask("two");
  const int n3 = AddNote("c");
  const int t3 = AddTask("three");
  // 99 is never a task, so the index must report no notes for it throughout.
  const std::set<int> all{t1, t2, t3, 99};
  EXPECT_EQ(doc.NoteKeysOf(t1), (std::vector<int>{n1, n2}));
  EXPECT_EQ(doc.NoteKeysOf(t2), std::vector<int>{n3});
  EXPECT_FALSE(doc.HasNotes(t3));
  ExpectIndexMatchesTable(doc, all);

  struct Step {
    const char* what;
    std::function<void()> change;
    std::map<int, std::vector<int>> expected;  // task -> notes after the step
  };
  // Each note change goes through Locate, Edit, the setter and then doc.PostRecord, so the index
  // sees an ordinary post.
  auto editNote = [&](int note, const std::function<void(TDataSet&)>& set) {
    ASSERT_TRUE(Notes().Locate("ID", TVariant(note)));
    Notes().Edit();
    set(Notes());
    doc.PostRecord(Notes());
  };
  // Each step runs after the ones before it, so the expected maps build on each other; for
  // example, n1 moves to t2 in the second step and is deleted in the sixth.
  const Step steps[] = {
      {"text edited, task kept", [&] { editNote(n1, [](TDataSet& t) { t.FieldByName("Note").SetAsString("a2"); }); },
       {{t1, {n1, n2}}, {t2, {n3}}, {t3, {}}}},
      {"note moved to another task",
       [&] { editNote(n1, [&](TDataSet& t) { t.FieldByName("PID").SetAsInteger(t2); }); },
       {{t1, {n2}}, {t2, {n1, n3}}, {t3, {}}}},
      {"note moved to a task without notes",
       [&] { editNote(n3, [&](TDataSet& t) { t.FieldByName("PID").SetAsInteger(t3); }); },
       {{t1, {n2}}, {t2, {n1}}, {t3, {n3}}}},
      {"note renumbered", [&] { editNote(n2, [](TDataSet& t) { t.FieldByName("ID").SetAsInteger(50); }); },
       {{t1, {50}}, {t2, {n1}}, {t3, {n3}}}},
      {"note taken from its task", [&] { editNote(50, [](TDataSet& t) { t.FieldByName("PID").Clear(); }); },
       {{t1, {}}, {t2, {n1}}, {t3, {n3}}}},
      {"note deleted",
       [&] {
         ASSERT_TRUE(Notes().Locate("ID", TVariant(n1)));
         Notes().Delete();
       },
       {{t1, {}}, {t2, {}}, {t3, {n3}}}},
      {"edit cancelled",
       [&] {
         ASSERT_TRUE(Notes().Locate("ID", TVariant(n3)));
         Notes().Edit();
         Notes().FieldByName("PID").SetAsInteger(t1);
         Notes().Cancel();
       },
       {{t1, {}}, {t2, {}}, {t3, {n3}}}},
      {"pending edit posted by moving the cursor",
       [&] {
         ASSERT_TRUE(Notes().Locate("ID", TVariant(n3)));
         Notes().Edit();
         Notes().FieldByName("PID").SetAsInteger(t1);
         // Moving the cursor with an edit pending posts it without calling PostRecord, and the
         // index still follows: n3 moves to t1.
         Notes().First();
       },
       {{t1, {n3}}, {t2, {}}, {t3, {}}}},
      {"task with notes deleted",
       [&] {
         // Deleting t1 also removes its note n3, leaving every task without notes.
         GoToTask(t1);
         Main().Delete();
       },
       {{t1, {}}, {t2, {}}, {t3, {}}}},
  };
  for (const Step& step : steps) {
    step.change();
    for (const auto& [task, notes] : step.expected) EXPECT_EQ(doc.NoteKeysOf(task), notes) << step.what;
    ExpectIndexMatchesTable(doc, all);
  }
}

TEST_F(DocumentTest, AFailedPostLeavesTheIndexAsItWas) {
  const int t1 = AddTask("one");
  const int n1 = AddNote("a");
  const int t2 = AddTask("two");
  const int n2 = AddNote("b");
  ASSERT_TRUE(Notes().Locate("ID", TVariant(n2)));
  Notes().Edit();
  // n1 is already the key of another note, so this post fails.
  Notes().FieldByName("ID").SetAsInteger(n1);  // taken: key violation
  Notes().FieldByName("PID").SetAsInteger(t1);
  EXPECT_THROW(doc.PostRecord(Notes()), EDatabaseError);
  Notes().Cancel();
  // Neither the new key nor the move to t1 reaches the index: n1 stays with t1 and n2 with t2.
  EXPECT_EQ(doc.NoteKeysOf(t1), std::vector<int>{n1});
  EXPECT_EQ(doc.NoteKeysOf(t2), std::vector<int>{n2});
}

// The notes of a task as the list pages and the detail page see them, over
// a document that reopens its tables after an insertion.
TEST(DocumentNoteIndex, ReopeningDocumentIndexesTheNewNote) {
  class Reopening : public TPelmar {
   public:
    // Returning false takes the path where the tables reopen after an insertion.
    bool PostKeepsRecord() override { return false; }
  } doc;
  doc.OpenInMemory("x");
  doc.StartTracking();
  doc.Main()->Insert();
  doc.PostRecord(*doc.Main());
  for (int i = 0; i < 2; ++i) {
    doc.MainNotes()->Insert();
    doc.PostRecord(*doc.MainNotes());
  }
  // Both notes get automatic keys, 1 and 2, and stay linked to task 1 across the reopens.
  EXPECT_EQ(doc.NoteKeysOf(1), (std::vector<int>{1, 2}));
}

TEST(DocumentNoteIndex, ALoadedDocumentHasItsNotesIndexed) {
  namespace fs = std::filesystem;
  std::string dir = (fs::temp_directory_path() / "noteindex.XXXXXX").string();
  // mkdtemp replaces the XXXXXX suffix in place, which is why the buffer is passed through
  // dir.data().
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/notes";
  {
    TPelmar doc;
    AssignTaskEnums(doc, DesktopTaskEnums());
    ASSERT_TRUE(doc.Open(path, true, false));
    doc.LoadData();
    // Task n gets n notes, giving task 1 note 1, task 2 notes 2 and 3, and task 3 notes 4, 5 and
    // 6.
    for (int task = 1; task <= 3; ++task) {
      doc.Main()->Insert();
      doc.PostRecord(*doc.Main());
      for (int n = 0; n < task; ++n) {
        doc.MainNotes()->Insert();
        doc.PostRecord(*doc.MainNotes());
      }
    }
    // Note 7 goes to task 2 after task 3's notes in the table, so a task's notes are not stored
    // next to each other.
    ASSERT_TRUE(doc.Main()->Locate("ID", TVariant(2)));
    doc.MainNotes()->Insert();  // task 2 gets a note after task 3's
    doc.PostRecord(*doc.MainNotes());
    doc.Close();
  }
  TPelmar doc;
  AssignTaskEnums(doc, DesktopTaskEnums());
  ASSERT_TRUE(doc.Open(path, false, false));
  doc.LoadData();
  EXPECT_EQ(doc.NoteKeysOf(1), std::vector<int>{1});
  // Once the file is read again, task 2's notes are listed in key order, 2, 3, 7, though 7 sits
  // after 4 to 6 in the table.
  EXPECT_EQ(doc.NoteKeysOf(2), (std::vector<int>{2, 3, 7}));
  EXPECT_EQ(doc.NoteKeysOf(3), (std::vector<int>{4, 5, 6}));
  ExpectIndexMatchesTable(doc, {1, 2, 3});
  ASSERT_TRUE(doc.Main()->Locate("ID", TVariant(2)));
  std::vector<int> walked;
  TDataNavigator& notes = doc.Notes();
  for (notes.First(); !notes.Eof(); notes.Next()) walked.push_back(doc.MainNotes()->FieldByName("ID").AsInteger());
  EXPECT_EQ(walked, (std::vector<int>{2, 3, 7}));
  doc.Close();
  fs::remove_all(dir);
}

TEST(DocumentNoteIndex, ReopeningInMemoryForgetsTheOldNotes) {
  TPelmar doc;
  doc.OpenInMemory("a");
  doc.StartTracking();
  doc.Main()->Insert();
  doc.PostRecord(*doc.Main());
  doc.MainNotes()->Insert();
  doc.PostRecord(*doc.MainNotes());
  ASSERT_TRUE(doc.HasNotes(1));
  // Opening again drops the old document's index, so task 1's notes are gone before any task
  // exists.
  doc.OpenInMemory("b");
  EXPECT_FALSE(doc.HasNotes(1));
  doc.StartTracking();
  doc.Main()->Insert();
  doc.PostRecord(*doc.Main());
  // The new task 1 has no notes, even though an earlier task 1 did.
  EXPECT_TRUE(doc.Notes().IsEmpty());
}

TEST_F(DocumentTest, TaskStateFollowsTheActivityCode) {
  const TEnum& activity = DesktopTaskEnums().Activity.Enum();
  AddTask("a");
  struct Case {
    const char* code;
    int number;
    int state;
  };
  // A number of -1 means the activity is looked up by code, while 0 and 99 are written as raw
  // values; both unknown values give state 2.
  const Case cases[] = {{"notStarted", -1, 0}, {"developing", -1, 0}, {"complete", -1, 1},
                        {"closed", -1, 2},     {"deleted", -1, 3},    {"(unknown 0)", 0, 2},
                        {"(unknown 99)", 99, 2}};
  for (const Case& c : cases) {
    Main().Edit();
    // ValueOf falls back to -5 when a code is not in the enumeration.
    Main().FieldByName("Activity").SetAsInteger(c.number >= 0 ? c.number : activity.ValueOf(c.code, -5));
    doc.PostRecord(Main());
    EXPECT_EQ(doc.TaskState(), c.state) << c.code;
  }
  Main().Edit();
  // A null activity gives tsOpen.
  Main().FieldByName("Activity").Clear();
  doc.PostRecord(Main());
  EXPECT_EQ(doc.TaskState(), TPelmar::tsOpen);
}

// A document whose tables show a new record only after reopening them, as
// the server's does.
class ReopeningDocument : public TPelmar {
 public:
  // The tables drop a new record on posting, as the in-memory tables of DocumentNoteIndex's
  // Reopening class do.
  bool PostKeepsRecord() override { return false; }
  // Records the table, the state number and the key as the hook sees them, before the post goes
  // through.
  void BeforePostRecord(TDataSet& table, int state) override {
    seen.push_back(table.Name() + " " + std::to_string(state) + " key " +
                   std::to_string(table.FieldByName("ID").AsInteger()));
  }
  std::vector<std::string> seen;
};

TEST(DocumentPosting, ReopenPathEndsOnTheNewRecordAndReportsItOnce) {
  ReopeningDocument doc;
  std::vector<std::string> events;
  doc.OnReopen = [&](TDataSet& t) { events.push_back("reopen " + t.Name()); };
  doc.OnAddRecord = [&](TDataSet& t, bool) {
    events.push_back("add " + std::to_string(t.FieldByName("ID").AsInteger()));
  };
  doc.OpenInMemory("x");
  doc.StartTracking();
  for (int i = 0; i < 3; ++i) {
    doc.Main()->Insert();
    doc.PostRecord(*doc.Main());
  }
  // The cursor is moved away so that TaskKey being 50 afterwards proves the post ended on the new
  // record.
  doc.Main()->First();  // the new record must become current, not stay where the cursor was
  doc.Main()->Insert();
  doc.Main()->FieldByName("ID").SetAsInteger(50);
  doc.PostRecord(*doc.Main());
  EXPECT_EQ(doc.TaskKey(), 50);
  // Each post fires one reopen and then one add event, never two adds.
  EXPECT_EQ(events, (std::vector<std::string>{"reopen Main", "add 1", "reopen Main", "add 2", "reopen Main",
                                              "add 3", "reopen Main", "add 50"}));
  EXPECT_EQ(doc.seen.front(), "Main 1 key 1");  // the hook sees the key already assigned

  // A post that fails reports nothing, and the next one still does.
  events.clear();
  doc.Main()->Insert();
  doc.Main()->FieldByName("ID").SetAsInteger(50);
  // Key 50 is taken, so the post throws, and no reopen or add is logged.
  EXPECT_THROW(doc.PostRecord(*doc.Main()), EDatabaseError);
  doc.Main()->Cancel();
  EXPECT_TRUE(events.empty());
  doc.Main()->Insert();
  doc.PostRecord(*doc.Main());
  // The failed post and the explicit key 50 leave the counter alone, so the next automatic key is
  // 4.
  EXPECT_EQ(events, (std::vector<std::string>{"reopen Main", "add 4"}));
}

TEST(DocumentLifecycle, CloseForgetsTheDocument) {
  TPelmar doc;
  // Main is null whenever no document is open.
  EXPECT_EQ(doc.Main(), nullptr);
  doc.OpenInMemory("/home/u/todo");
  doc.StartTracking();
  doc.Main()->Insert();
  doc.PostRecord(*doc.Main());
  EXPECT_EQ(doc.Name(), "/home/u/todo");
  doc.Close();
  EXPECT_EQ(doc.Main(), nullptr);
  EXPECT_EQ(doc.Name(), "");
  EXPECT_FALSE(doc.Modified());
  EXPECT_FALSE(doc.Loaded());
  // With no document open there is no current task, and TaskKey throws.
  EXPECT_THROW(doc.TaskKey(), Exception);
}

}  // namespace
}  // namespace pv
