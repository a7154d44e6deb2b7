// The codes of the task enumerations that rules of the system name: the
// categories of the new-task icons and forms, the activities of an open
// task in the order of the work, and the finished activities with the
// state they give a task. The enumerations themselves (numbers, display
// texts, defaults) are in taskenums.h; the rank orders of the task lists
// in tasklists.h.
#pragma once

#include <array>
#include <string_view>

#include "foundation/text.h"

namespace pv {

// The categories a new task may be filed under, in the icons' order.
inline constexpr std::array<const char*, 4> kNewTaskCategories = {"bug", "task", "feature", "question"};

// The activities of an open task in the order of the work, as a list.
inline constexpr char kOpenActivities[] = "notStarted,scheduledDevelopment,developing,scheduledTesting,testing";

// The activities of a finished task.
inline constexpr char kActivityComplete[] = "complete";
inline constexpr char kActivityClosed[] = "closed";
inline constexpr char kActivityDeleted[] = "deleted";

// The state an activity code (any case) gives a task: 0 open (every code
// but the three), 1 complete (resolved), 2 closed, 3 deleted; the values
// of TPelmar::TaskStateValue.
inline int ActivityState(std::string_view code) {
  if (SameText(code, kActivityComplete)) return 1;
  if (SameText(code, kActivityClosed)) return 2;
  if (SameText(code, kActivityDeleted)) return 3;
  return 0;
}

}  // namespace pv
