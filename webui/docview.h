// The view of the selected document that the pages read: its tables, its
// three lists, the enumerations with their display texts and default
// codes, the names of its key and text fields and the user its log-on
// named. The router makes one afresh for every page and the program fills
// it when the page selects a document, or none (the generator's
// SelectDocument hook); the view points into the document and the
// program's enumerations and owns nothing but the parsed texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pv {

class TDataNavigator;
class TDataSet;
class TEnum;
class TPelmar;
class TSearchIndex;
class TTaskLists;
struct TChangeFeedFields;
struct TTaskEnums;

// The display texts of one enumeration, "code=text" entries separated by
// commas, parsed once when they are set.
class TEnumTexts {
 public:
  using TEntry = std::pair<std::string, std::string>;
  TEnumTexts() = default;
  explicit TEnumTexts(std::string_view texts);
  // The entries in their order.
  const std::vector<TEntry>& Entries() const { return entries_; }
  // Display text of a code (case-insensitive), "" when it has none.
  const std::string& Text(std::string_view code) const;

 private:
  std::vector<TEntry> entries_;
};

struct TDocumentView {
  TPelmar* Document = nullptr;   // the selected document, not owned
  TDataSet* Tasks = nullptr;     // its task table; current record = current task
  TDataSet* TaskNotes = nullptr; // its note table
  TDataNavigator* ActiveList = nullptr;    // state class 0, overview order
  TDataNavigator* ResolvedList = nullptr;  // state class 1
  TDataNavigator* ClosedList = nullptr;    // state class 2
  const TEnum* Categories = nullptr;
  const TEnum* Statuses = nullptr;
  const TEnum* Activities = nullptr;
  const TEnum* Priorities = nullptr;
  // The program's enumerations when SetTaskEnums gave them.
  const TTaskEnums* TaskEnums = nullptr;
  // Display texts of the enumerations' codes; set by SetEnumTexts or
  // SetTaskEnums.
  TEnumTexts CategoryTexts, StatusTexts, ActivityTexts, PriorityTexts;
  // Codes used where a task field is empty.
  std::string DefaultCategory, DefaultStatus, DefaultActivity, DefaultPriority;
  // The task table's key field and the text fields of tasks and notes.
  std::string MainKeyField = "ID";
  std::string MainTextField = "Note";
  std::string NoteTextField = "Note";
  // The user the document's own log-on named, the page's user from then
  // on; none when the document has no log-on of its own.
  std::optional<std::string> LogonUser;
  // The word index the program keeps of the document (document/
  // searchindex.h); none: the search page reads every task.
  const TSearchIndex* Search = nullptr;

  // Parses the four "code=text,..." lists once.
  void SetEnumTexts(std::string_view category, std::string_view status, std::string_view activity,
                    std::string_view priority);
  // The enumerations, their display texts and default codes in one call.
  void SetTaskEnums(const TTaskEnums& enums);
  // Document, Tasks, TaskNotes and the three lists in one call; a null
  // document (or null lists) clears them.
  void SetDocument(TPelmar* document, TTaskLists* lists);
};

// The names the change feed reads a document of this view by
// (document/changefeed.h): its key and text fields.
TChangeFeedFields ChangeFeedFields(const TDocumentView& view);

}  // namespace pv
