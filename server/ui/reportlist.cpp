/*
 * Holds the shared setup and lookup helpers for the two-column lists. An item carries its number
 * only as the text of column 1, so every lookup parses that text back, and 0 means "none"
 * throughout. SetUpReportList installs the delegate and the column sizing once; the other
 * functions then add, find and select items by that number.
 */
#include "server/ui/reportlist.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTreeWidget>

namespace pv {

namespace {

// Only the name column is edited in place.
class TNameDelegate : public QStyledItemDelegate {
 public:
  TNameDelegate(int maxLength, QObject* parent) : QStyledItemDelegate(parent), maxLength_(maxLength) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Returning no editor keeps the number column read-only, even though every item is editable.
    if (index.column() != 0) return nullptr;
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    auto* line = qobject_cast<QLineEdit*>(editor);
    // The limit applies only when the default editor is a line edit and maxLength is positive.
    if (line && maxLength_ > 0) line->setMaxLength(maxLength_);
    return editor;
  }

 private:
  int maxLength_;
};

}  // namespace

void SetUpReportList(QTreeWidget& view, const QString& nameCaption, const QString& numberCaption, int maxLength) {
  view.setColumnCount(2);
  view.setHeaderLabels({nameCaption, numberCaption});
  view.headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  view.setRootIsDecorated(false);
  view.setUniformRowHeights(true);
  view.setSortingEnabled(false);
  view.setSelectionMode(QAbstractItemView::SingleSelection);
  view.setSelectionBehavior(QAbstractItemView::SelectRows);
  view.setAllColumnsShowFocus(true);
  // In-place editing starts on F2 or on a click on the row already selected, not on a
  // double-click.
  view.setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  view.setItemDelegate(new TNameDelegate(maxLength, &view));
  // The name takes what the number's 60 pixels leave, also after a resize.
  QHeaderView* header = view.header();
  // Turned off so that column 0's stretch, not the last section, takes the spare width.
  header->setStretchLastSection(false);
  header->setSectionsClickable(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  header->setSectionResizeMode(1, QHeaderView::Fixed);
  header->resizeSection(1, 60);
}

QTreeWidgetItem& AddReportItem(QTreeWidget& view, const QString& name, int32_t number, Qt::ItemFlags extraFlags) {
  auto* item = new QTreeWidgetItem(&view);
  // Every item is editable; extraFlags adds, for example, the check box of the user list.
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable | extraFlags);
  item->setText(0, name);
  item->setText(1, QString::number(number));
  item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  return *item;
}

int32_t ReportItemNumber(const QTreeWidgetItem* item) {
  if (!item) return 0;
  bool ok = false;
  const int number = item->text(1).toInt(&ok);
  // A text that is no number reads as 0, the same as no item.
  return ok ? number : 0;
}

QTreeWidgetItem* FindReportItem(const QTreeWidget& view, int32_t number) {
  for (int i = 0; i < view.topLevelItemCount(); ++i)
    if (ReportItemNumber(view.topLevelItem(i)) == number) return view.topLevelItem(i);
  return nullptr;
}

int32_t SelectedReportNumber(const QTreeWidget& view) {
  const QList<QTreeWidgetItem*> items = view.selectedItems();
  return items.isEmpty() ? 0 : ReportItemNumber(items.front());
}

void SelectReportItem(QTreeWidget& view, int32_t number) {
  // Number 0 stands for no selection, so it clears the selection without searching.
  QTreeWidgetItem* item = number ? FindReportItem(view, number) : nullptr;
  if (!item) {
    view.clearSelection();
    return;
  }
  view.setCurrentItem(item);
  view.scrollToItem(item);
}

}  // namespace pv
