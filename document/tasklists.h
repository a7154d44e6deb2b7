// The three task lists a program keeps for the pages of an open
// document: open tasks in overview order, resolved tasks by resolution
// time, closed tasks by closing time (newest first). The document's record
// events keep them current.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "document/navigator.h"

namespace pv {

class TPelmar;
class TDataSet;
struct TTaskEnums;

// The two rank orders of the ranked task keys: the codes of each field in
// rank order (rank = position + 1).
struct TRankOrder {
  std::span<const char* const> Activities, Priorities, Categories;
};
// The overview's: tasks being worked on first (testing, developing, then
// what is scheduled for testing or development, then what waits).
extern const TRankOrder kOverviewOrder;
// The tasks of all documents (the server's pending page): the stages in
// the order they end (testing, scheduled testing, developing, scheduled
// development, waiting); categories include the server's "event".
extern const TRankOrder kPendingOrder;

// The pieces of a ranked task sort key (the overview here, the server's
// tasks of all documents):
// the rank of a code in codes listed in rank order (position + 1, any case);
// a code not listed ranks 1.
int CodeRank(std::span<const char* const> ranks, std::string_view code);
// The three ranks as five digits (activity * 100 + priority * 10 +
// category), then the task's "Created" time as yyyymmddhhnnss ("" when
// empty).
std::string RankedTaskKey(int activity, int priority, int category, TDataSet& tasks);

class TTaskLists {
 public:
  // Lists over the document's task table; the enumerations give the codes
  // of the rank tables and the defaults of empty fields.
  TTaskLists(TPelmar& document, const TTaskEnums& enums);

  TDataNavigator ActiveList, ResolvedList, ClosedList;

  // Handlers of the document's OnAddRecord, OnChangeRecord and
  // OnDeleteRecord; notes are ignored.
  void TaskFiled(TDataSet& table, bool loading);
  void TaskChanged(TDataSet& table);
  void TaskDeleting(TDataSet& table);
  // Installs the three handlers on the document.
  void Attach();
  void SortAll();

  // Sort key of the active list for the current task: activity, priority
  // and category ranks as five digits, then the creation time.
  std::string ActiveListKey(TDataSet& tasks) const;

 private:
  TDataNavigator* ListOfCurrentTask();

  TPelmar& document_;
  const TTaskEnums& enums_;
};

}  // namespace pv
