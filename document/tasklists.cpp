/*
 * Keeps three navigators over the document's main table (active, resolved and closed tasks), each
 * with its own sort key, and moves the current task between them as the document adds, changes or
 * deletes records. The constructor binds each list to the main table and its key field and
 * installs the key callbacks; Attach then routes the document's record events to the three
 * handlers. While loading, tasks are appended unsorted, so SortAll must follow. The list a task
 * belongs in comes from the document's TaskState; deleted tasks belong in none.
 */
#include "document/tasklists.h"

#include "document/pelmar.h"
#include "document/taskenums.h"
#include "foundation/datetime.h"
#include "foundation/text.h"

namespace pv {
namespace {

constexpr const char* kOverviewActivities[] = {"testing", "developing", "scheduledTesting", "scheduledDevelopment",
                                               "notStarted"};
constexpr const char* kPendingActivities[] = {"testing", "scheduledTesting", "developing", "scheduledDevelopment",
                                              "notStarted"};
// Both orders rank the priorities alike.
constexpr const char* kPriorities[] = {"highFix",        "mediumFix",   "lowFix", "highWhenIdle",
                                       "mediumWhenIdle", "lowWhenIdle", "dontFix"};
constexpr const char* kOverviewCategories[] = {"bug", "question", "task", "feature"};
constexpr const char* kPendingCategories[] = {"bug", "question", "task", "feature", "event"};

// The code of a task field; an empty field counts as the default code.
std::string CodeOf(TDataSet& tasks, const char* field, const TTaskEnum& e) {
  TField& f = tasks.FieldByName(field);
  // A null field takes the enumeration's default code, so with the desktop set a task with no
  // priority ranks as highWhenIdle. A number with no code gives "", which CodeRank ranks 1.
  if (f.IsNull()) return e.DefaultCode();
  return e.Enum().NameOf(f.AsInteger(), "");
}

std::string TimeKey(TDataSet& tasks, const char* field) {
  TField& f = tasks.FieldByName(field);
  // Fixed-width digits make string order follow time order; a null time gives "", which sorts
  // before any time.
  return f.IsNull() ? std::string() : FormatDateTime("yyyymmddhhnnss", f.AsDateTime());
}

}  // namespace

const TRankOrder kOverviewOrder{kOverviewActivities, kPriorities, kOverviewCategories};
const TRankOrder kPendingOrder{kPendingActivities, kPriorities, kPendingCategories};

int CodeRank(std::span<const char* const> ranks, std::string_view code) {
  for (size_t i = 0; i < ranks.size(); ++i)
    if (SameText(ranks[i], code)) return static_cast<int>(i) + 1;
  // An unlisted code shares rank 1 with the first listed code.
  return 1;
}

std::string RankedTaskKey(int activity, int priority, int category, TDataSet& tasks) {
  // %.5d zero-pads the sum. For example, activity testing (1), priority lowFix (3) and category
  // task (3) give 133, which becomes "00133". Each rank must stay below 10 for the digits not to
  // carry; the rank lists here have at most seven entries.
  return Format("%.5d", {activity * 100 + priority * 10 + category}) + TimeKey(tasks, "Created");
}

TTaskLists::TTaskLists(TPelmar& document, const TTaskEnums& enums) : document_(document), enums_(enums) {
  for (TDataNavigator* list : {&ActiveList, &ResolvedList, &ClosedList}) {
    list->SetDataSet(document.Main());
    list->SetKeyField(document.KeyFieldName(TPelmar::kMainTable));
  }
  ActiveList.OnGetKey = [this](TDataNavigator&, TDataSet& tasks, std::string& key) { key = ActiveListKey(tasks); };
  ResolvedList.OnGetKey = [](TDataNavigator&, TDataSet& tasks, std::string& key) {
    key = TimeKey(tasks, "Resolved");
  };
  ClosedList.OnGetKey = [](TDataNavigator&, TDataSet& tasks, std::string& key) { key = TimeKey(tasks, "Closed"); };
  // Closed tasks sort newest first; the other two lists keep ascending order.
  ClosedList.Ascending = false;
}

std::string TTaskLists::ActiveListKey(TDataSet& tasks) const {
  const TRankOrder& order = kOverviewOrder;
  return RankedTaskKey(CodeRank(order.Activities, CodeOf(tasks, "Activity", enums_.Activity)),
                       CodeRank(order.Priorities, CodeOf(tasks, "Priority", enums_.Priority)),
                       CodeRank(order.Categories, CodeOf(tasks, "Category", enums_.Category)), tasks);
}

TDataNavigator* TTaskLists::ListOfCurrentTask() {
  // Reads the state of the document's current task, so the record events must be raised with that
  // task current.
  switch (document_.TaskState()) {
    case TPelmar::tsOpen: return &ActiveList;
    case TPelmar::tsComplete: return &ResolvedList;
    case TPelmar::tsClosed: return &ClosedList;
    default: return nullptr;  // deleted: in no list
  }
}

void TTaskLists::TaskFiled(TDataSet& table, bool loading) {
  if (table.Tag() != TPelmar::kMainTable) return;
  TDataNavigator* list = ListOfCurrentTask();
  if (!list) return;
  if (loading)
    list->Add();  // sorted once all are loaded
  else
    list->AddSorted();
}

void TTaskLists::TaskChanged(TDataSet& table) {
  if (table.Tag() != TPelmar::kMainTable) return;
  TDataNavigator* target = ListOfCurrentTask();
  if (!target) return;
  for (TDataNavigator* other : {&ActiveList, &ResolvedList, &ClosedList}) {
    // Remove reports whether the task was in that list. Finding it in another list means its state
    // changed, so it moves to the target and the search stops there.
    if (other != target && other->Remove()) {
      target->AddSorted();
      return;
    }
  }
  // A task that was in no list (a document written elsewhere may hold
  // deleted tasks that are then changed) joins its list.
  if (!target->Contains(document_.TaskKey())) {
    target->AddSorted();
    return;
  }
  // The task is still in the right list, so only Update is needed there for the changed record.
  target->Update();
}

void TTaskLists::TaskDeleting(TDataSet& table) {
  if (table.Tag() != TPelmar::kMainTable) return;
  // All three lists are tried because the task's state at deletion need not name the list that
  // holds it.
  ActiveList.Remove();
  ResolvedList.Remove();
  ClosedList.Remove();
}

void TTaskLists::Attach() {
  // Each handler replaces whatever the document had on that event. The lambdas capture this, so
  // the TTaskLists must outlive the document's use of them.
  document_.OnAddRecord = [this](TDataSet& t, bool loading) { TaskFiled(t, loading); };
  document_.OnChangeRecord = [this](TDataSet& t) { TaskChanged(t); };
  document_.OnDeleteRecord = [this](TDataSet& t) { TaskDeleting(t); };
}

void TTaskLists::SortAll() {
  ActiveList.Sort();
  ResolvedList.Sort();
  ClosedList.Sort();
}

}  // namespace pv
