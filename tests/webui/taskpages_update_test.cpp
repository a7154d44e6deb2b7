// The update action every form submits to: new tasks, the work-flow
// transitions with their time stamps and redirects, notes, deletion, and
// requests it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/webui/taskpages_fixture.h"

namespace pv::pagetest {
namespace {

// Builds a date-time from year, month, day and optional hour and minute, with seconds and
// milliseconds set to zero, so the cases below can give fixed times.
TDateTime At(int y, int m, int d, int h = 0, int n = 0) { return EncodeDateTime({y, m, d, h, n, 0, 0}); }

const TDateTime kResolved = At(2024, 4, 1, 8, 0);
const TDateTime kClosed = At(2024, 4, 5, 16, 0);

using UpdateTest = PagesTest;

// Reports whether the list's keys contain the task number, so a test can check which of the
// active, resolved and closed lists shows a task.
bool Listed(TDataNavigator& list, int id) {
  const std::vector<int> keys = Keys(list);
  return std::find(keys.begin(), keys.end(), id) != keys.end();
}

// ---- New tasks --------------------------------------------------------------------------

class NewTaskTest : public PagesTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NewTaskTest, CreatesTheTaskStampsItAndShowsIt) {
  const std::string category = GetParam();
  // The first task takes number 1, which makes the task this update creates number 2 and so fixes
  // the expected redirect "2/index.htm".
  AddTask(Task());  // the new one gets number 2
  TDocumentView view;
  gen->SelectDocument("web", "", "", view);
  // The category goes through the form as its number in the Category enumeration, the way a select
  // field sends it, and Code reads it back as its name.
  const int number = enums_.Category.Enum().ValueOf(category, 0);
  EXPECT_EQ(Update({{"Category", std::to_string(number)},
                    {"Priority", "3"},
                    {"Module", "ui"},
                    {"Note", "Popis úkolu"},
                    {"Created", "1.1.2000"},
                    {"ReporterID", "mallory"}}),
            "2/index.htm");
  EXPECT_EQ(Code(2, "Category", enums_.Category), category);
  // The form sent Priority "3", which reads back as the code "lowFix".
  EXPECT_EQ(Code(2, "Priority", enums_.Priority), "lowFix");
  EXPECT_EQ(Field(2, "Module"), "ui");
  EXPECT_EQ(Field(2, "Note"), "Popis úkolu");
  EXPECT_EQ(Time(2, "Created"), gen->Clock);  // never taken from the request
  // The reporter sent in the request is not stored, so the new task's ReporterID stays empty.
  EXPECT_EQ(Field(2, "ReporterID"), "");
  EXPECT_TRUE(Listed(lists->ActiveList, 2));
}

INSTANTIATE_TEST_SUITE_P(Categories, NewTaskTest, ::testing::Values("bug", "task", "feature", "question"));

// In a read-only document a new task is not created: the request falls back to "index.htm", and no
// record is added.
TEST_F(UpdateTest, ANewTaskInAReadOnlyDocumentIsRefused) {
  doc.SetReadOnly(true);
  EXPECT_EQ(Update({{"Category", "1"}, {"Note", "x"}}), "index.htm");
  EXPECT_EQ(doc.Main()->RecordCount(), 0);
}

// ---- Transitions ------------------------------------------------------------------------

struct TransitionCase {
  // Used by the name generator of the instantiation as the test's suffix, so each name must be
  // unique and hold only letters, digits or underscores.
  const char* name;
  Task task;
  TQueryParams params;  // besides "ID"
  // Expected redirect: "1/index.htm" keeps the task page, while "index.htm" and "resolved.htm"
  // return to a list.
  std::string redirect;
  // Expected Activity after the update, as the code Code reads back.
  std::string activity;
  // An empty value means the field must be null after the update.
  std::optional<TDateTime> resolved;  // kNow stands for the request's time
  std::optional<TDateTime> closed;
};

const TDateTime kNow = -1;  // placeholder for the clock

class TransitionTest : public PagesTest, public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(TransitionTest, SetsTimeStampsAndRedirects) {
  const TransitionCase& c = GetParam();
  const int id = AddTask(c.task);
  TQueryParams params{{"ID", std::to_string(id)}};
  // The case's fields follow "ID", so every request names the task first.
  params.insert(params.end(), c.params.begin(), c.params.end());
  EXPECT_EQ(Update(params), c.redirect);
  // Turns kNow into gen->Clock and passes other values through unchanged, so an empty expectation
  // still demands a null field.
  auto expect = [&](std::optional<TDateTime> t) { return t == kNow ? std::optional<TDateTime>(gen->Clock) : t; };
  EXPECT_EQ(Code(id, "Activity", enums_.Activity), c.activity);
  EXPECT_EQ(Time(id, "Resolved"), expect(c.resolved));
  EXPECT_EQ(Time(id, "Closed"), expect(c.closed));
  // The task moved to the list of its new state.
  const int state = doc.TaskState();
  // Each list is compared with the document's state of the task, so a task must appear in its own
  // list and in neither of the other two.
  EXPECT_EQ(Listed(lists->ActiveList, id), state == 0);
  EXPECT_EQ(Listed(lists->ResolvedList, id), state == 1);
  EXPECT_EQ(Listed(lists->ClosedList, id), state == 2);
}

// Resolved but not closed, so it starts in the resolved list; kClosedTask has both times set.
const Task kResolvedTask = Task().Activity("complete").Status("bugFixed").Resolved(kResolved);
const Task kClosedTask = Task().Activity("closed").Status("bugFixed").Resolved(kResolved).Closed(kClosed);

// Traced example "closeResolved": a resolved task gets Activity 7, so it reads "closed", keeps
// Resolved at kResolved, takes the clock as Closed and redirects to "resolved.htm".
// "closeClosedAgain" shows that any edit of a closed task puts the clock into Closed again.
INSTANTIATE_TEST_SUITE_P(
    Steps, TransitionTest,
    ::testing::Values(
        TransitionCase{"edit", Task(), {{"Activity", "3"}, {"Priority", "1"}}, "1/index.htm", "developing", {}, {}},
        TransitionCase{"resolve", Task(), {{"Activity", "6"}, {"Status", "2"}}, "index.htm", "complete", kNow, {}},
        TransitionCase{"resolveClose", Task(), {{"Activity", "7"}, {"Status", "2"}}, "index.htm", "closed", kNow,
                       kNow},
        // A reopened task keeps its old times until it is finished again.
        TransitionCase{"resolveReopened", Task().Resolved(kResolved).Closed(kClosed), {{"Activity", "6"}},
                       "index.htm", "complete", kNow, kClosed},
        TransitionCase{"resolveCloseReopened", Task().Resolved(kResolved).Closed(kClosed), {{"Activity", "7"}},
                       "index.htm", "closed", kNow, kNow},
        TransitionCase{"closeResolved", kResolvedTask, {{"Activity", "7"}}, "resolved.htm", "closed", kResolved,
                       kNow},
        TransitionCase{"closeResolvedWithoutTime", Task().Activity("complete").Status("bugFixed"),
                       {{"Activity", "7"}}, "resolved.htm", "closed", kNow, kNow},
        TransitionCase{"changeResolution", kResolvedTask, {{"Activity", "6"}, {"Status", "3"}}, "1/index.htm",
                       "complete", kResolved, {}},
        TransitionCase{"reactivate", kResolvedTask, {{"Activity", "2"}, {"Status", "1"}}, "1/index.htm",
                       "scheduledDevelopment", kResolved, {}},
        TransitionCase{"reopen", kClosedTask, {{"Activity", "1"}, {"Status", "1"}}, "1/index.htm", "notStarted",
                       kResolved, kClosed},
        TransitionCase{"reopenToResolved", kClosedTask, {{"Activity", "6"}}, "1/index.htm", "complete", kNow,
                       kClosed},
        TransitionCase{"closeClosedAgain", kClosedTask, {{"Module", "x"}}, "1/index.htm", "closed", kResolved,
                       kNow}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateTest, EditTakesTheFormFieldsOnly) {
  // As the first task it gets number 1, the number the request sends as "ID".
  const int id = AddTask(Task().Reporter("carol"));
  // Category "2" and Status "4" come back as "task" and "bugDuplicate". ReporterID, Resolved and
  // Milestone are sent too but must not be stored.
  EXPECT_EQ(Update({{"ID", "1"},
                    {"Category", "2"},
                    {"Status", "4"},
                    {"Module", "síť"},
                    {"Note", "nový text"},
                    {"ReporterID", "mallory"},
                    {"Resolved", "1.1.2000"},
                    {"Milestone", "1.1.2000"}}),
            "1/index.htm");
  EXPECT_EQ(Code(id, "Category", enums_.Category), "task");
  EXPECT_EQ(Code(id, "Status", enums_.Status), "bugDuplicate");
  EXPECT_EQ(Field(id, "Module"), "síť");
  EXPECT_EQ(Field(id, "Note"), "nový text");
  EXPECT_EQ(Field(id, "ReporterID"), "carol");
  EXPECT_EQ(Time(id, "Resolved"), std::nullopt);
  EXPECT_EQ(Field(id, "Milestone"), "");
  // Fields the request does not name keep their values.
  EXPECT_EQ(Code(id, "Priority", enums_.Priority), "highWhenIdle");
}

// ---- Deletion ---------------------------------------------------------------------------

struct DeleteCase {
  Task task;
  std::string redirect;
};

class DeleteTest : public PagesTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteTest, RemovesTheTaskWithItsNotesAndReturnsToItsList) {
  // A second task with its own note shows that deletion touches only the notes of the deleted
  // task.
  const int keep = AddTask(Task());
  AddNote(keep, "kept", At(2024, 3, 2));
  const int id = AddTask(GetParam().task);
  AddNote(id, "gone", At(2024, 3, 2));
  // Activity "8" deletes the task. The redirect goes to the list the task was in: "index.htm",
  // "resolved.htm" or "history.htm".
  EXPECT_EQ(Update({{"ID", std::to_string(id)}, {"Activity", "8"}}), GetParam().redirect);
  EXPECT_FALSE(HasTask(id));
  // Only the kept task's note is left in the notes table.
  EXPECT_EQ(doc.MainNotes()->RecordCount(), 1);
  for (TDataNavigator* list : {&lists->ActiveList, &lists->ResolvedList, &lists->ClosedList}) EXPECT_FALSE(Listed(*list, id));
  EXPECT_EQ(NoteTexts(keep), std::vector<std::string>{"kept"});
}

INSTANTIATE_TEST_SUITE_P(FromEachList, DeleteTest,
                         ::testing::Values(DeleteCase{Task(), "index.htm"}, DeleteCase{kResolvedTask, "resolved.htm"},
                                           DeleteCase{kClosedTask, "history.htm"}));

// ---- Notes ------------------------------------------------------------------------------

struct NoteCase {
  const char* name;
  TQueryParams params;
  std::vector<std::string> notes;
};

class NoteUpdateTest : public PagesTest, public ::testing::WithParamInterface<NoteCase> {};

// Notes.Last replaces the text of the newest note after trimming, and deletes that note when only
// white space is left. Notes.New adds a trimmed note unless it is blank. "both" first deletes
// "second" and then adds "new".
TEST_P(NoteUpdateTest, ChangesTheLastNoteOrAddsOne) {
  const int id = AddTask(Task());
  AddNote(id, "first", At(2024, 3, 2));
  AddNote(id, "second", At(2024, 3, 3));
  // This task becomes number 2, the number the note and the last check refer to.
  AddTask(Task());  // another task's notes are not touched
  AddNote(2, "other", At(2024, 3, 3));
  TQueryParams params{{"ID", "1"}};
  params.insert(params.end(), GetParam().params.begin(), GetParam().params.end());
  EXPECT_EQ(Update(params), "1/index.htm");
  EXPECT_EQ(NoteTexts(id), GetParam().notes);
  EXPECT_EQ(NoteTexts(2), std::vector<std::string>{"other"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoteUpdateTest,
    ::testing::Values(NoteCase{"emptiedLastIsDeleted", {{"Notes.Last", "  \r\n"}}, {"first"}},
                      NoteCase{"lastChangedTrimmed", {{"Notes.Last", " changed\r\n"}}, {"first", "changed"}},
                      NoteCase{"lastUnchanged", {{"Notes.Last", "second"}}, {"first", "second"}},
                      NoteCase{"newAdded", {{"Notes.New", " třetí "}}, {"first", "second", "třetí"}},
                      NoteCase{"blankNewIgnored", {{"Notes.New", " \r\n "}}, {"first", "second"}},
                      NoteCase{"both", {{"Notes.Last", ""}, {"Notes.New", "new"}}, {"first", "new"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateTest, ANewNoteGetsTheRequestsTime) {
  AddTask(Task());
  Update({{"ID", "1"}, {"Notes.New", "x"}});
  TDataNavigator& notes = doc.Notes();
  // Moves to the last note, the one just added, before its Created and PID fields are read.
  notes.Last();
  EXPECT_EQ(doc.MainNotes()->FieldByName("Created").AsDateTime(), gen->Clock);
  EXPECT_EQ(doc.MainNotes()->FieldByName("PID").AsInteger(), 1);
}

// With no note to change, Notes.Last adds nothing.
TEST_F(UpdateTest, TheLastNoteOfATaskWithoutNotesIsIgnored) {
  AddTask(Task());
  EXPECT_EQ(Update({{"ID", "1"}, {"Notes.Last", "x"}}), "1/index.htm");
  EXPECT_EQ(doc.MainNotes()->RecordCount(), 0);
}

// ---- Solver -----------------------------------------------------------------------------

struct SolverCase {
  bool byNumber;
  std::string value;
  std::string stored;  // "" = cleared
};

class SolverTest : public PagesTest, public ::testing::WithParamInterface<SolverCase> {};

TEST_P(SolverTest, StoresOnlyAKnownUser) {
  // With UsersByNumber set, a solver is matched by the user's number, for example "5" stores "5".
  // An unknown number such as "4" or a name such as "Bob" clears the field.
  gen->UsersByNumber = GetParam().byNumber;
  // By name, "bob" matches "Bob" regardless of case and is stored in the list's spelling.
  // "nobody", "" and "0" clear the field.
  gen->Users = GetParam().byNumber ? TUserList{{"amy", 3}, {"Bob", 5}} : TUserList{{"amy", 0}, {"Bob", 0}};
  // The task starts with a solver, so an empty value stored after the update shows the field was
  // cleared.
  const int id = AddTask(Task().Solver(GetParam().byNumber ? "3" : "amy"));
  Update({{"ID", std::to_string(id)}, {"SolverID", GetParam().value}});
  EXPECT_EQ(Field(id, "SolverID"), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Values, SolverTest,
                         ::testing::Values(SolverCase{false, "bob", "Bob"}, SolverCase{false, "Bob", "Bob"},
                                           SolverCase{false, "nobody", ""}, SolverCase{false, "", ""},
                                           SolverCase{false, "0", ""}, SolverCase{true, "5", "5"},
                                           SolverCase{true, "4", ""}, SolverCase{true, "Bob", ""},
                                           SolverCase{true, "0", ""}));

// ---- Refused and failed requests ---------------------------------------------------------

TEST_F(UpdateTest, AnUnknownTaskNumberReturnsToTheOverview) {
  AddTask(Task());
  // An unused number, text, an empty ID and a negative ID all redirect to "index.htm", and the
  // delete they ask for is not carried out.
  for (const char* id : {"7", "abc", "", "-1"}) EXPECT_EQ(Update({{"ID", id}, {"Activity", "8"}}), "index.htm") << id;
  EXPECT_TRUE(HasTask(1));
}

TEST_F(UpdateTest, AReadOnlyDocumentChangesNothingAndShowsTheTask) {
  const int id = AddTask(Task());
  AddNote(id, "note", At(2024, 3, 2));
  doc.SetReadOnly(true);
  // Each request would change the task or its notes: resolve and add a note, delete, or empty the
  // last note. Every one redirects to the task page and leaves everything as it was.
  for (const TQueryParams& params : {TQueryParams{{"ID", "1"}, {"Activity", "6"}, {"Notes.New", "x"}},
                                     TQueryParams{{"ID", "1"}, {"Activity", "8"}},
                                     TQueryParams{{"ID", "1"}, {"Notes.Last", ""}}}) {
    EXPECT_EQ(Update(params), "1/index.htm");
    EXPECT_EQ(Code(id, "Activity", enums_.Activity), "notStarted");
    EXPECT_EQ(Time(id, "Resolved"), std::nullopt);
    EXPECT_EQ(NoteTexts(id), std::vector<std::string>{"note"});
  }
}

// A value the field cannot take fails the request (the web server answers
// 404) and leaves no half-made record behind for the next request to post.
TEST_F(UpdateTest, AValueTheFieldCannotTakeLeavesNoPendingRecord) {
  const int id = AddTask(Task().Module("before"));
  // Priority "abc", a new task with Category "x1", and a Status number too large to convert each
  // throw EConvertError.
  struct Case {
    TQueryParams params;
  } cases[] = {{{{"ID", "1"}, {"Module", "after"}, {"Priority", "abc"}}},
               {{{"Module", "new"}, {"Category", "x1"}}},
               {{{"ID", "1"}, {"Activity", "6"}, {"Status", "9999999999"}}}};
  for (const Case& c : cases) {
    EXPECT_THROW(Update(c.params), EConvertError);
    // Browse state shows that no edit or insert was left open after the exception.
    EXPECT_EQ(doc.Main()->State(), TDataSetState::Browse);
    EXPECT_EQ(doc.MainNotes()->State(), TDataSetState::Browse);
    // The second case carries no ID and would have inserted a task, yet the count stays at one.
    EXPECT_EQ(doc.Main()->RecordCount(), 1);
    EXPECT_EQ(Field(id, "Module"), "before");
    EXPECT_EQ(Code(id, "Activity", enums_.Activity), "notStarted");
    EXPECT_EQ(Time(id, "Resolved"), std::nullopt);
  }
  // The next request works on clean tables.
  EXPECT_EQ(Update({{"ID", "1"}, {"Module", "later"}}), "1/index.htm");
  EXPECT_EQ(Field(id, "Module"), "later");
  EXPECT_TRUE(Listed(lists->ActiveList, id));
}

}  // namespace
}  // namespace pv::pagetest
