#include "webui/docview.h"

#include "document/changefeed.h"
#include "document/pelmar.h"
#include "document/taskenums.h"
#include "document/tasklists.h"
#include "foundation/text.h"

namespace pv {

TEnumTexts::TEnumTexts(std::string_view texts) {
  for (const TNameValue& pair : SplitPairs(texts)) entries_.emplace_back(pair.Name, pair.Value);
}

const std::string& TEnumTexts::Text(std::string_view code) const {
  static const std::string kNone;
  if (code.empty()) return kNone;
  for (const auto& [c, text] : entries_)
    if (SameText(c, code)) return text;
  return kNone;
}

void TDocumentView::SetEnumTexts(std::string_view category, std::string_view status, std::string_view activity,
                                 std::string_view priority) {
  CategoryTexts = TEnumTexts(category);
  StatusTexts = TEnumTexts(status);
  ActivityTexts = TEnumTexts(activity);
  PriorityTexts = TEnumTexts(priority);
}

void TDocumentView::SetTaskEnums(const TTaskEnums& e) {
  TaskEnums = &e;
  Categories = &e.Category.Enum();
  Statuses = &e.Status.Enum();
  Activities = &e.Activity.Enum();
  Priorities = &e.Priority.Enum();
  SetEnumTexts(e.Category.TextList(), e.Status.TextList(), e.Activity.TextList(), e.Priority.TextList());
  DefaultCategory = e.Category.DefaultCode();
  DefaultStatus = e.Status.DefaultCode();
  DefaultActivity = e.Activity.DefaultCode();
  DefaultPriority = e.Priority.DefaultCode();
}

void TDocumentView::SetDocument(TPelmar* document, TTaskLists* lists) {
  Document = document;
  Tasks = document ? document->Main() : nullptr;
  TaskNotes = document ? document->MainNotes() : nullptr;
  ActiveList = lists ? &lists->ActiveList : nullptr;
  ResolvedList = lists ? &lists->ResolvedList : nullptr;
  ClosedList = lists ? &lists->ClosedList : nullptr;
}

TChangeFeedFields ChangeFeedFields(const TDocumentView& view) {
  return {view.MainKeyField, view.MainTextField, view.NoteTextField};
}

}  // namespace pv
