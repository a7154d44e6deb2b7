/*
 * Drives the three task lists of TTaskLists from an in-memory document: each test posts, edits or
 * deletes Main records and then reads the keys of a list in order. The fixture assigns the desktop
 * enumerations, opens the document in memory, attaches the lists and starts tracking before any
 * task exists, and the tests read the lists right after each PostRecord or Delete with no refresh.
 * Active tasks are ordered by a text key, resolved ones by oldest resolution first and closed ones
 * by newest closing first; the Activity code decides which list, if any, holds a task.
 */
#include "document/tasklists.h"

#include <gtest/gtest.h>

#include <vector>

#include "document/pelmar.h"
#include "document/taskenums.h"
#include "foundation/datetime.h"

namespace pv {
namespace {

class TaskListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const TTaskEnums& e = DesktopTaskEnums();
    AssignTaskEnums(doc, e);
    doc.OpenInMemory("lists");
    lists = std::make_unique<TTaskLists>(doc, e);
    lists->Attach();
    doc.StartTracking();
  }

  // ValueOf gives -1 for a code the enumeration lacks.
  int Code(const TTaskEnum& e, const char* code) { return e.Enum().ValueOf(code, -1); }

  // A task with the given codes (nullptr leaves the field empty).
  int AddTask(const char* activity, const char* priority, const char* category, int minute) {
    const TTaskEnums& e = DesktopTaskEnums();
    TDataSet& t = *doc.Main();
    t.Insert();
    if (activity) t.FieldByName("Activity").SetAsInteger(Code(e.Activity, activity));
    if (priority) t.FieldByName("Priority").SetAsInteger(Code(e.Priority, priority));
    if (category) t.FieldByName("Category").SetAsInteger(Code(e.Category, category));
    // Creation times differ only in the minute, so the minute alone sets a task's age; minute 5
    // gives the 100500 ending of its active-list key.
    t.FieldByName("Created").SetAsDateTime(EncodeDateTime({2026, 12, 1, 10, minute, 0, 0}));
    doc.PostRecord(t);
    // The key returned is the value Locate finds in the ID field.
    return doc.TaskKey();
  }

  void SetActivity(int key, const char* activity) {
    ASSERT_TRUE(doc.Main()->Locate("ID", TVariant(key)));
    doc.Main()->Edit();
    doc.Main()->FieldByName("Activity").SetAsInteger(Code(DesktopTaskEnums().Activity, activity));
    doc.PostRecord(*doc.Main());
  }

  // A finished task: resolved at the minute, closed at the other minute
  // when given (activity "closed"), else only resolved ("complete").
  int AddFinished(int resolvedMinute, int closedMinute = -1) {
    const int key = AddTask(closedMinute < 0 ? "complete" : "closed", "lowFix", "bug", 0);
    TDataSet& t = *doc.Main();
    // Edits the record AddTask just posted, on which the cursor still stands.
    t.Edit();
    t.FieldByName("Resolved").SetAsDateTime(At(resolvedMinute));
    if (closedMinute >= 0) t.FieldByName("Closed").SetAsDateTime(At(closedMinute));
    doc.PostRecord(t);
    return key;
  }

  void SetTime(int key, const char* field, int minute) {
    ASSERT_TRUE(doc.Main()->Locate("ID", TVariant(key)));
    doc.Main()->Edit();
    doc.Main()->FieldByName(field).SetAsDateTime(At(minute));
    doc.PostRecord(*doc.Main());
  }

  // TDateTime counts days, so one minute is 1/1440 of a day; At(90) is 09:30 on the day after the
  // creation dates.
  static TDateTime At(int minute) { return EncodeDateTime({2026, 12, 2, 8, 0, 0, 0}) + minute / 1440.0; }

  static std::vector<int> Keys(TDataNavigator& list) {
    std::vector<int> keys;
    for (int i = 0; i < list.Count(); ++i) keys.push_back(list.KeyAt(i));
    return keys;
  }

  TPelmar doc;
  std::unique_ptr<TTaskLists> lists;
};

TEST_F(TaskListsTest, ActiveKeyRanksActivityPriorityCategoryThenAge) {
  AddTask("testing", "highFix", "bug", 5);
  // Five rank digits taken from activity, priority and category come first, then the creation time
  // as fourteen digits, so tasks of equal rank sort by age.
  EXPECT_EQ(lists->ActiveListKey(*doc.Main()), "00111" "20261201100500");
  AddTask(nullptr, nullptr, nullptr, 6);  // empty fields count as their defaults
  EXPECT_EQ(lists->ActiveListKey(*doc.Main()), "00541" "20261201100600");
  AddTask("scheduledDevelopment", "dontFix", "feature", 7);
  EXPECT_EQ(lists->ActiveListKey(*doc.Main()), "00474" "20261201100700");
}

TEST_F(TaskListsTest, TasksMoveBetweenListsWithTheirState) {
  const int waiting = AddTask("notStarted", "lowFix", "task", 1);
  const int testing = AddTask("testing", "lowFix", "task", 2);
  const int older = AddTask("notStarted", "lowFix", "task", 0);
  // Testing ranks ahead of notStarted; the two notStarted tasks then go by creation, minute 0
  // before minute 1.
  EXPECT_EQ(Keys(lists->ActiveList), (std::vector<int>{testing, older, waiting}));

  SetActivity(waiting, "complete");
  EXPECT_EQ(Keys(lists->ActiveList), (std::vector<int>{testing, older}));
  EXPECT_EQ(Keys(lists->ResolvedList), std::vector<int>{waiting});

  SetActivity(waiting, "closed");
  EXPECT_TRUE(lists->ResolvedList.IsEmpty());
  EXPECT_EQ(Keys(lists->ClosedList), std::vector<int>{waiting});

  SetActivity(testing, "deleted");  // a deleted task is in no list, but stays where it was
  EXPECT_EQ(Keys(lists->ActiveList), (std::vector<int>{testing, older}));

  ASSERT_TRUE(doc.Main()->Locate("ID", TVariant(older)));
  // Removing the record itself, unlike the deleted activity, takes the task out of the list.
  doc.Main()->Delete();
  EXPECT_EQ(Keys(lists->ActiveList), std::vector<int>{testing});
}

TEST_F(TaskListsTest, AChangedTaskThatWasInNoListJoinsItsList) {
  const int key = AddTask("deleted", "lowFix", "bug", 1);
  // Its activity keeps it out of every list, even though it was just posted.
  EXPECT_TRUE(lists->ActiveList.IsEmpty());
  SetActivity(key, "developing");
  EXPECT_EQ(Keys(lists->ActiveList), std::vector<int>{key});
}

TEST_F(TaskListsTest, ResolvedTasksComeOldestResolutionFirst) {
  const int b = AddFinished(20);
  const int a = AddFinished(5);
  const int d = AddFinished(90);
  const int c = AddFinished(45);
  // Added at minutes 20, 5, 90 and 45, they are listed by ascending Resolved time.
  EXPECT_EQ(Keys(lists->ResolvedList), (std::vector<int>{a, b, c, d}));

  SetTime(a, "Resolved", 60);  // resolved again later: moves between c and d
  EXPECT_EQ(Keys(lists->ResolvedList), (std::vector<int>{b, c, a, d}));
  SetTime(d, "Resolved", 1);  // and the newest becomes the oldest
  EXPECT_EQ(Keys(lists->ResolvedList), (std::vector<int>{d, b, c, a}));

  // The same time as another: right beside it, in either order.
  const int tie = AddFinished(45);
  const std::vector<int> keys = Keys(lists->ResolvedList);
  ASSERT_EQ(keys.size(), 5u);
  // Positions 0, 1 and 4 are fixed; only the two tasks resolved at minute 45 may come in either
  // order.
  EXPECT_EQ((std::vector<int>{keys[0], keys[1], keys[4]}), (std::vector<int>{d, b, a}));
  EXPECT_TRUE((keys[2] == c && keys[3] == tie) || (keys[2] == tie && keys[3] == c));

  SetActivity(b, "developing");  // reopened: leaves the list, the others keep their order
  std::vector<int> rest = keys;
  std::erase(rest, b);
  EXPECT_EQ(Keys(lists->ResolvedList), rest);
  EXPECT_EQ(Keys(lists->ActiveList), std::vector<int>{b});
}

TEST_F(TaskListsTest, ClosedTasksComeNewestClosingFirst) {
  const int b = AddFinished(1, 30);
  const int a = AddFinished(2, 80);
  const int c = AddFinished(3, 10);
  // Closing minutes 80, 30 and 10 give newest first, whatever the resolution minutes.
  EXPECT_EQ(Keys(lists->ClosedList), (std::vector<int>{a, b, c}));
  EXPECT_TRUE(lists->ResolvedList.IsEmpty());

  SetTime(c, "Closed", 100);  // closed again: now the newest
  EXPECT_EQ(Keys(lists->ClosedList), (std::vector<int>{c, a, b}));
  SetTime(c, "Resolved", 500);  // the resolution time does not order closed tasks
  EXPECT_EQ(Keys(lists->ClosedList), (std::vector<int>{c, a, b}));

  // A resolved task that is closed joins at the place of its closing time.
  const int resolved = AddFinished(4);
  EXPECT_EQ(Keys(lists->ResolvedList), std::vector<int>{resolved});
  ASSERT_TRUE(doc.Main()->Locate("ID", TVariant(resolved)));
  doc.Main()->Edit();
  doc.Main()->FieldByName("Activity").SetAsInteger(Code(DesktopTaskEnums().Activity, "closed"));
  doc.Main()->FieldByName("Closed").SetAsDateTime(At(50));
  doc.PostRecord(*doc.Main());
  EXPECT_TRUE(lists->ResolvedList.IsEmpty());
  // Closed at minute 50, it lands between a at 80 and b at 30.
  EXPECT_EQ(Keys(lists->ClosedList), (std::vector<int>{c, a, resolved, b}));

  ASSERT_TRUE(doc.Main()->Locate("ID", TVariant(a)));
  // Deleting the record takes it out of the closed list as well.
  doc.Main()->Delete();
  EXPECT_EQ(Keys(lists->ClosedList), (std::vector<int>{c, resolved, b}));
}

}  // namespace
}  // namespace pv
