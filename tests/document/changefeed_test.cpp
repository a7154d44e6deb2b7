// The change feed's events of open documents: each kind with its person
// and texts, deleted tasks and notes without a task left out, the newest
// of many, the order of ties, several documents as one, and the tables'
// current records untouched.
#include "document/changefeed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "document/pelmar.h"
#include "document/taskenums.h"
#include "foundation/dataset.h"
#include "foundation/errors.h"
#include "foundation/memtable.h"
#include "foundation/variant.h"

namespace pv {
namespace {

// A day's time as a fraction of that day: At(30) is kDay plus 30/1440, about 0.0208, and Describe
// turns it back into minute 30 by rounding.
const TDateTime kDay = EncodeDate(2026, 12, 1);
TDateTime At(int minute) { return kDay + minute / (24.0 * 60.0); }

// A document that remembers which tasks' note texts it was asked for.
class TRecordingPelmar : public TPelmar {
 public:
  void NoteTextsNeeded(int task) override { asked.push_back(task); }
  std::vector<int> asked;
};

// A document with the field names of Vostrel's groups: tasks keyed by
// "TaskID" and shown by their number in the group ("Num"), notes keyed by
// "NoteID", texts in "Notes", users stored as numbers.
class TGroupLikePelmar : public TPelmar {
 public:
  TGroupLikePelmar() {
    auto tasks = std::make_unique<TMemTable>("Main");
    tasks->SetTag(kMainTable);
    tasks->AddFieldDef("TaskID", TFieldType::Integer, 0, true);
    tasks->AddFieldDef("Num", TFieldType::Integer);
    tasks->AddFieldDef("Notes", TFieldType::Memo);
    for (const char* time : {"Created", "Resolved", "Closed"}) tasks->AddFieldDef(time, TFieldType::DateTime);
    tasks->AddFieldDef("Activity", TFieldType::Integer);
    tasks->AddFieldDef("ReporterID", TFieldType::Integer);
    tasks->AddFieldDef("SolverID", TFieldType::Integer);
    // Both tables are indexed on their own key field.
    tasks->SetPrimaryIndex("TaskID", "TaskID");
    tasks->CreateDataSet();
    auto notes = std::make_unique<TMemTable>("MainNotes");
    notes->SetTag(kNotesTable);
    notes->AddFieldDef("NoteID", TFieldType::Integer, 0, true);
    notes->AddFieldDef("TaskID", TFieldType::Integer);
    notes->AddFieldDef("Created", TFieldType::DateTime);
    notes->AddFieldDef("Notes", TFieldType::Memo);
    notes->AddFieldDef("ReporterID", TFieldType::Integer);
    notes->SetPrimaryIndex("NoteID", "NoteID");
    notes->CreateDataSet();
    SetTables(std::move(tasks), std::move(notes));
    // The task enums are assigned after the tables are set, so they apply to the tables this
    // document now holds.
    AssignTaskEnums(*this, DesktopTaskEnums());
  }
  std::string MainKeyField() override { return "TaskID"; }
  std::string NoteKeyField() override { return "NoteID"; }
  std::string NoteParentField() override { return "TaskID"; }
  std::string MainTextField() override { return "Notes"; }
  std::string NoteTextField() override { return "Notes"; }
};

class ChangeFeedTest : public ::testing::Test {
 protected:
  // Every test starts from the fixture's document opened under the name "feed", which the events'
  // Document field is checked against.
  void SetUp() override { Open(doc, "feed"); }

  static void Open(TPelmar& d, const char* name) {
    AssignTaskEnums(d, DesktopTaskEnums());
    d.OpenInMemory(name);
    d.StartTracking();
  }
  static int Activity(const char* code) { return DesktopTaskEnums().Activity.Enum().ValueOf(code, -1); }

  struct Task {
    int id = 0;  // 0: the next key
    const char* text = "Tisk";
    double created = -1, resolved = -1, closed = -1;  // minutes; -1: null
    const char* activity = "notStarted";
  };
  // Fills a task through the document's own field names ("ID", "Note") and posts it with
  // PostRecord. A time of -1 leaves its field null; other minutes are cut to whole minutes.
  // Returns the key the document gave the task.
  static int AddTask(TPelmar& d, const Task& t) {
    TDataSet& tasks = *d.Main();
    tasks.Insert();
    if (t.id) tasks.FieldByName("ID").SetAsInteger(t.id);
    tasks.FieldByName("Note").SetAsString(t.text);
    tasks.FieldByName("ReporterID").SetAsString("petr");
    tasks.FieldByName("SolverID").SetAsString("jana");
    tasks.FieldByName("Activity").SetAsInteger(Activity(t.activity));
    if (t.created >= 0) tasks.FieldByName("Created").SetAsDateTime(At(static_cast<int>(t.created)));
    if (t.resolved >= 0) tasks.FieldByName("Resolved").SetAsDateTime(At(static_cast<int>(t.resolved)));
    if (t.closed >= 0) tasks.FieldByName("Closed").SetAsDateTime(At(static_cast<int>(t.closed)));
    d.PostRecord(tasks);
    return d.TaskKey();
  }
  // A note of the task (0: of no task the document holds).
  static int AddNote(TPelmar& d, int task, int minute, const char* text = "Hotovo", const char* author = "eva") {
    TDataSet& notes = *d.MainNotes();
    notes.Insert();
    notes.FieldByName("PID").SetAsInteger(task);
    notes.FieldByName("Created").SetAsDateTime(At(minute));
    notes.FieldByName("Note").SetAsString(text);
    notes.FieldByName("ReporterID").SetAsString(author);
    d.PostRecord(notes);
    return notes.FieldByName("ID").AsInteger();
  }

  // Runs the feed over the fixture's document alone, as a one-element span. The empty third member
  // of the source is what the group test fills with field names.
  std::vector<TChangeEvent> Changes(size_t count = kChangeFeedLength, const TPersonName& person = {}) {
    const TChangeSource source{&doc, "feed", {}};
    return NewestChanges(std::span(&source, 1), count, person);
  }
  // "kind:number[:note]@minute" of each event, newest first.
  static std::vector<std::string> Describe(const std::vector<TChangeEvent>& events) {
    // Indexed by the event kind's numeric value, so this order must follow TChangeKind's.
    static const char* const kinds[] = {"created", "note", "resolved", "closed"};
    std::vector<std::string> out;
    for (const TChangeEvent& e : events) {
      std::string s = std::string(kinds[static_cast<int>(e.Kind)]) + ":" + std::to_string(e.Number);
      // Only note events carry a nonzero Note, so other kinds print as "kind:number@minute".
      if (e.Note) s += ":" + std::to_string(e.Note);
      const long minute = std::lround((e.Time - kDay) * 24 * 60);
      out.push_back(s + "@" + std::to_string(minute));
    }
    return out;
  }

  TPelmar doc;
};

TEST_F(ChangeFeedTest, EachKindWithItsPersonAndTexts) {
  // The task's display number is 1 and its key is `task`; the times give one event of each kind.
  const int task = AddTask(doc, {.text = "Tisk\nštítků", .created = 10, .resolved = 20, .closed = 30,
                                 .activity = "closed"});
  const int note = AddNote(doc, task, 25, "Opraveno v tiskárně", "eva");
  const std::vector<TChangeEvent> events = Changes();
  // Newest first, with the note at minute 25 falling between resolved (20) and closed (30).
  ASSERT_EQ(Describe(events), (std::vector<std::string>{"closed:1@30", "note:1:" + std::to_string(note) + "@25",
                                                        "resolved:1@20", "created:1@10"}));
  // Every event carries the task's text, the source's name and the task key, whatever its kind.
  for (const TChangeEvent& e : events) {
    EXPECT_EQ(e.TaskText, "Tisk\nštítků");
    EXPECT_EQ(e.Document, "feed");
    EXPECT_EQ(e.Task, task);
  }
  EXPECT_EQ(events[0].Person, "jana");  // the solver closed it
  EXPECT_EQ(events[1].Person, "eva");   // the note's author
  EXPECT_EQ(events[1].NoteText, "Opraveno v tiskárně");
  // The solver is also the person of the resolved event.
  EXPECT_EQ(events[2].Person, "jana");
  EXPECT_EQ(events[3].Person, "petr");  // the reporter created it
  // Only the note event has a note text.
  EXPECT_EQ(events[3].NoteText, "");
}

TEST_F(ChangeFeedTest, WhichEventsATaskGives) {
  struct Case {
    const char* name;
    Task task;
    std::vector<std::string> events;
  } cases[] = {
      {"no times at all", {.activity = "developing"}, {}},
      {"created only", {.created = 5}, {"created:1@5"}},
      {"closed straight from work: one event", {.created = 5, .resolved = 9, .closed = 9, .activity = "closed"},
       {"closed:1@9", "created:1@5"}},
      {"reopened: its history stays", {.created = 5, .resolved = 7, .closed = 8, .activity = "developing"},
       {"closed:1@8", "resolved:1@7", "created:1@5"}},
      {"deleted: nothing", {.created = 5, .resolved = 7, .activity = "deleted"}, {}},
  };
  for (const Case& c : cases) {
    // Each case gets its own fresh document, so each task is number 1 and earlier cases leave
    // nothing behind.
    TPelmar d;
    Open(d, "feed");
    const int task = AddTask(d, c.task);
    if (std::string(c.task.activity) == "deleted") AddNote(d, task, 6);  // a deleted task's notes go too
    const TChangeSource source{&d, "feed", {}};
    EXPECT_EQ(Describe(NewestChanges(std::span(&source, 1))), c.events) << c.name;
  }
}

TEST_F(ChangeFeedTest, NoteOfATaskTheDocumentDoesNotHoldIsLeftOut) {
  const int task = AddTask(doc, {.created = 1});
  // This note is newer than the kept one (minute 5 against 4), yet it is still dropped because
  // task 999 does not exist.
  AddNote(doc, 999, 5);
  const int kept = AddNote(doc, task, 4);
  EXPECT_EQ(Describe(Changes()), (std::vector<std::string>{"note:1:" + std::to_string(kept) + "@4", "created:1@1"}));
}

TEST_F(ChangeFeedTest, EmptyDocumentAndNoRoomGiveNone) {
  EXPECT_TRUE(Changes().empty());
  AddTask(doc, {.created = 1});
  // A count of zero gives nothing even when the document has events.
  EXPECT_TRUE(Changes(0).empty());
}

// The newest 50 of many, as a sort of all of them gives; the deleted
// tasks among them never come in.
TEST_F(ChangeFeedTest, NewestOfManyAsSortingThemAllGives) {
  // A fixed seed makes the 300 tasks the same on every run.
  std::mt19937 rng(7);
  for (int i = 1; i <= 300; ++i) {
    const int created = static_cast<int>(rng() % 2000);
    // About half the tasks get a resolved time at or after their created time; -1 leaves it null.
    const int resolved = rng() % 2 ? created + static_cast<int>(rng() % 500) : -1;
    // Every seventh task is deleted; no closed times are set, so the reference needs no closed
    // events.
    const char* activity = i % 7 == 0 ? "deleted" : resolved >= 0 ? "complete" : "developing";
    AddTask(doc, {.created = static_cast<double>(created), .resolved = static_cast<double>(resolved),
                  .activity = activity});
    // Uses i as the task key, relying on the document handing out keys 1, 2, 3 and so on in order;
    // each task gets one note no earlier than its creation.
    AddNote(doc, i, created + static_cast<int>(rng() % 300));
  }
  // The reference: every event of the tables, sorted whole.
  std::vector<TChangeEvent> reference;
  TDataSet& tasks = *doc.Main();
  for (tasks.First(); !tasks.Eof(); tasks.Next()) {
    // TaskState reads the current record, which the loop has just moved to.
    if (doc.TaskState() == TPelmar::tsDeleted) continue;
    // In this document a task's number is its ID, which is what Describe compares.
    const int n = tasks.FieldByName("ID").AsInteger();
    for (auto [kind, field] : {std::pair{TChangeKind::Created, "Created"}, {TChangeKind::Resolved, "Resolved"}}) {
      if (tasks.FieldByName(field).IsNull()) continue;
      TChangeEvent e;
      e.Kind = kind;
      e.Number = n;
      e.Time = tasks.FieldByName(field).AsDateTime();
      reference.push_back(e);
    }
    TDataSet& notes = *doc.MainNotes();
    for (int note : doc.NoteKeysOf(n)) {
      // Moves the notes table to the note so its created time can be read.
      ASSERT_TRUE(notes.Locate("ID", TVariant(note)));
      TChangeEvent e;
      e.Kind = TChangeKind::NoteAdded;
      e.Number = n;
      e.Note = note;
      e.Time = notes.FieldByName("Created").AsDateTime();
      reference.push_back(e);
    }
  }
  std::sort(reference.begin(), reference.end(), ChangeIsNewer);
  // About 257 tasks are not deleted and each gives at least two events, so there are far more than
  // kChangeFeedLength to cut down.
  reference.resize(kChangeFeedLength);
  const std::vector<TChangeEvent> events = Changes();
  ASSERT_EQ(events.size(), kChangeFeedLength);
  EXPECT_EQ(Describe(events), Describe(reference));
}

TEST_F(ChangeFeedTest, TiesGoByNumberThenStepThenNote) {
  // Explicit ids make the numbers 1, 2 and 3 independent of insertion order.
  AddTask(doc, {.id = 1, .created = 5});
  AddTask(doc, {.id = 2, .created = 5, .resolved = 5, .activity = "complete"});
  AddTask(doc, {.id = 3, .created = 1});
  const int first = AddNote(doc, 1, 5);
  const int second = AddNote(doc, 1, 5);
  const std::string n1 = std::to_string(first), n2 = std::to_string(second);
  // At the shared minute 5, number 2 comes before number 1. Within one number, resolved comes
  // before note, and note before created. Of two notes, the one with the higher key comes first.
  const std::vector<std::string> expected = {"resolved:2@5", "created:2@5", "note:1:" + n2 + "@5",
                                             "note:1:" + n1 + "@5", "created:1@5", "created:3@1"};
  EXPECT_EQ(Describe(Changes()), expected);
  // Kept by the same rule where only some of them fit.
  EXPECT_EQ(Describe(Changes(3)), std::vector<std::string>(expected.begin(), expected.begin() + 3));
}

TEST_F(ChangeFeedTest, SeveralDocumentsAsOne) {
  TPelmar other;
  Open(other, "jiny");
  AddTask(doc, {.created = 1});
  AddTask(doc, {.created = 4});
  AddTask(other, {.created = 3});
  AddTask(other, {.created = 4});
  // A deleted task's event at minute 5 would be the newest, but it is left out.
  AddTask(other, {.created = 5, .activity = "deleted"});
  // Source in each event is the index into this array.
  const TChangeSource sources[] = {{&doc, "feed", {}}, {&other, "jiny", {}}};
  const std::vector<TChangeEvent> events = NewestChanges(sources, 3);
  // Both documents number their minute-4 task 2, so the two events tie on time and number.
  ASSERT_EQ(Describe(events), (std::vector<std::string>{"created:2@4", "created:2@4", "created:1@3"}));
  // The same time and number: the document given first comes first.
  EXPECT_EQ(events[0].Source, 0u);
  EXPECT_EQ(events[0].Document, "feed");
  EXPECT_EQ(events[1].Source, 1u);
  EXPECT_EQ(events[1].Document, "jiny");
  EXPECT_EQ(events[2].Document, "jiny");
}

TEST_F(ChangeFeedTest, PersonsComeFromTheProgramsNames) {
  const int task = AddTask(doc, {.created = 1, .resolved = 2, .activity = "complete"});
  AddNote(doc, task, 3, "x", "");
  const std::vector<TChangeEvent> events =
      Changes(kChangeFeedLength, [](const TField& f) { return f.AsString() == "petr" ? "Petr Novák" : ""; });
  ASSERT_EQ(events.size(), 3u);
  // Events run newest first: the note at 3, resolved at 2, created at 1.
  EXPECT_EQ(events[0].Person, "");  // a note without an author
  EXPECT_EQ(events[1].Person, "");  // a solver the program does not know
  EXPECT_EQ(events[2].Person, "Petr Novák");
}

TEST_F(ChangeFeedTest, CurrentRecordsStayWhereTheyWere) {
  // Five tasks, each with one note at its own minute, give ten events.
  for (int i = 1; i <= 5; ++i) AddNote(doc, AddTask(doc, {.created = static_cast<double>(i)}), i);
  TDataSet& tasks = *doc.Main();
  TDataSet& notes = *doc.MainNotes();
  ASSERT_TRUE(tasks.Locate("ID", TVariant(3)));
  ASSERT_TRUE(notes.Locate("ID", TVariant(2)));
  // The feed walks both tables, but it must put each table back on the record it found there.
  EXPECT_EQ(Changes().size(), 10u);
  EXPECT_EQ(tasks.FieldByName("ID").AsInteger(), 3);
  EXPECT_FALSE(tasks.Eof());
  EXPECT_EQ(notes.FieldByName("ID").AsInteger(), 2);
  // At the end of a walk, the walk can go on after the feed.
  for (tasks.First(); !tasks.Eof(); tasks.Next()) {
  }
  // Even when the tasks table is already past its last record, the feed leaves it at Eof on that
  // last record.
  Changes();
  EXPECT_TRUE(tasks.Eof());
  EXPECT_EQ(tasks.FieldByName("ID").AsInteger(), 5);
}

TEST_F(ChangeFeedTest, RecordBeingEditedIsNeitherPostedNorRead) {
  AddTask(doc, {.created = 1});
  TDataSet& tasks = *doc.Main();
  // The task is left in edit with an unposted change while the feed is asked for.
  tasks.Edit();
  tasks.FieldByName("Note").SetAsString("rozepsáno");
  // The feed refuses with EDatabaseError rather than posting or discarding the pending edit.
  EXPECT_THROW(Changes(), EDatabaseError);
  EXPECT_EQ(tasks.State(), TDataSetState::Edit);
  EXPECT_EQ(tasks.FieldByName("Note").AsString(), "rozepsáno");
  tasks.Cancel();
  // Cancelling restores the posted default text, so the feed posted nothing.
  EXPECT_EQ(tasks.FieldByName("Note").AsString(), "Tisk");
}

TEST_F(ChangeFeedTest, NoteTextsAreAskedForTheNotesInTheFeedOnly) {
  TRecordingPelmar d;
  Open(d, "feed");
  const int old = AddTask(d, {.created = 1});
  const int recent = AddTask(d, {.created = 2});
  AddNote(d, old, 3);
  AddNote(d, recent, 10);
  AddNote(d, recent, 11);
  const TChangeSource source{&d, "feed", {}};
  // A count of 2 keeps only the notes at minutes 11 and 10, both on `recent`.
  EXPECT_EQ(NewestChanges(std::span(&source, 1), 2).size(), 2u);
  // The text request comes once for `recent`, not once per note, and never for `old`, whose note
  // fell outside the feed.
  EXPECT_EQ(d.asked, std::vector<int>{recent});
}

TEST_F(ChangeFeedTest, FieldNamesOfVostrelsGroups) {
  TGroupLikePelmar group;
  TDataSet& tasks = *group.Main();
  // Records are posted straight on the datasets, not through PostRecord, with keys chosen by the
  // test.
  tasks.Append();
  tasks.FieldByName("TaskID").SetAsInteger(5001);
  tasks.FieldByName("Num").SetAsInteger(7);
  tasks.FieldByName("Notes").SetAsString("Tisk");
  tasks.FieldByName("Created").SetAsDateTime(At(1));
  tasks.FieldByName("ReporterID").SetAsInteger(12);
  tasks.Post();
  TDataSet& notes = *group.MainNotes();
  notes.Append();
  notes.FieldByName("NoteID").SetAsInteger(9001);
  notes.FieldByName("TaskID").SetAsInteger(5001);
  notes.FieldByName("Created").SetAsDateTime(At(2));
  notes.FieldByName("Notes").SetAsString("Hotovo");
  notes.FieldByName("ReporterID").SetAsInteger(13);
  notes.Post();
  // The third member names the number, task-text and note-text fields: "Num" for the number,
  // "Notes" for both texts.
  const TChangeSource source{&group, "Web", {"Num", "Notes", "Notes"}};
  const std::vector<TChangeEvent> events = NewestChanges(
      std::span(&source, 1), kChangeFeedLength, [](const TField& f) { return "user" + f.AsString(); });
  // The events show the display number 7 from "Num" and the note key 9001.
  ASSERT_EQ(Describe(events), (std::vector<std::string>{"note:7:9001@2", "created:7@1"}));
  // Task still carries the task's key field, not its display number.
  EXPECT_EQ(events[0].Task, 5001);
  EXPECT_EQ(events[0].NoteText, "Hotovo");
  // The name callback gets the integer user fields as they are stored.
  EXPECT_EQ(events[0].Person, "user13");
  EXPECT_EQ(events[1].TaskText, "Tisk");
  EXPECT_EQ(events[1].Person, "user12");
}

}  // namespace
}  // namespace pv
