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

  int Code(const TTaskEnum& e, const char* code) { return e.Enum().ValueOf(code, -1); }

  // A task with the given codes (nullptr leaves the field empty).
  int AddTask(const char* activity, const char* priority, const char* category, int minute) {
    const TTaskEnums& e = DesktopTaskEnums();
    TDataSet& t = *doc.Main();
    t.Insert();
    if (activity) t.FieldByName("Activity").SetAsInteger(Code(e.Activity, activity));
    if (priority) t.FieldByName("Priority").SetAsInteger(Code(e.Priority, priority));
    if (category) t.FieldByName("Category").SetAsInteger(Code(e.Category, category));
    t.FieldByName("Created").SetAsDateTime(EncodeDateTime({2026, 12, 1, 10, minute, 0, 0}));
    doc.PostRecord(t);
    return doc.TaskKey();
  }

  void SetActivity(int key, const char* activity) {
    ASSERT_TRUE(doc.Main()->Locate("ID", TVariant(key)));
    doc.Main()->Edit();
    doc.Main()->FieldByName("Activity").SetAsInteger(Code(DesktopTaskEnums().Activity, activity));
    doc.PostRecord(*doc.Main());
  }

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
  doc.Main()->Delete();
  EXPECT_EQ(Keys(lists->ActiveList), std::vector<int>{testing});
}

TEST_F(TaskListsTest, AChangedTaskThatWasInNoListJoinsItsList) {
  const int key = AddTask("deleted", "lowFix", "bug", 1);
  EXPECT_TRUE(lists->ActiveList.IsEmpty());
  SetActivity(key, "developing");
  EXPECT_EQ(Keys(lists->ActiveList), std::vector<int>{key});
}

}  // namespace
}  // namespace pv
