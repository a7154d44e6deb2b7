// The list both pages of the server window show: a report-style
// QTreeWidget with a name column that takes the remaining width and a
// number column of 60 pixels, right-aligned; whole rows are selected, one
// at a time; only the name is edited in place; column clicks do not sort.
// An item's number is the text of its second column.
#pragma once

#include <QString>

#include <cstdint>

class QTreeWidget;
class QTreeWidgetItem;

namespace pv {

// Sets the list up with its two column captions; a name edited in place
// is at most maxLength characters long (0: no limit).
void SetUpReportList(QTreeWidget& view, const QString& nameCaption, const QString& numberCaption, int maxLength = 0);
// Appends an item with its name and number.
QTreeWidgetItem& AddReportItem(QTreeWidget& view, const QString& name, int32_t number, Qt::ItemFlags extraFlags = {});
// The item's number; 0 for none or a text that is no number.
int32_t ReportItemNumber(const QTreeWidgetItem* item);
// The item of that number, or null.
QTreeWidgetItem* FindReportItem(const QTreeWidget& view, int32_t number);
// The number of the selected item; 0 when none is selected.
int32_t SelectedReportNumber(const QTreeWidget& view);
// Selects the item of that number (and shows it); clears the selection
// when there is none.
void SelectReportItem(QTreeWidget& view, int32_t number);

}  // namespace pv
