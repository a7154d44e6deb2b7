/*
 * Shows the users of a TSelvoUsers in a report list and turns toolbar commands and in-place edits
 * into writes on those users. RefreshUsers rebuilds the list from the store and records the
 * store's generation. A one-second timer, running only while the editor is shown, calls Poll,
 * which rebuilds the list when that generation has moved. Writes the editor makes into the list
 * itself are fenced by filling_, so itemChanged does not write them back. Commands and edits run
 * under RunGuarded, so a thrown std::exception ends as an error box.
 */
#include "server/ui/usereditor.h"

#include <QAction>
#include <QApplication>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "dbframework/selvousers.h"
#include "foundation/errors.h"
#include "foundation/text.h"
#include "server/ui/prompts.h"
#include "server/ui/reportlist.h"

namespace pv {

namespace {

const char* const kNameTooLong = "Jméno uživatele může mít nejvýše 20 znaků.";
const char* const kChangedElsewhere =
    "Uživatele mezitím změnil jiný proces; seznam ukazuje jeho současný stav.";
// How often the list looks for other processes' changes while shown.
constexpr int kPollMs = 1000;

}  // namespace

TUserEditor::TUserEditor(TSelvoUsers& users, TPrompts& prompts, QWidget* parent)
    : QWidget(parent), users_(users), prompts_(prompts) {
  setObjectName("UserEditor");
  if (!parent) setWindowTitle("UserEditor");

  toolBar_ = new QToolBar(this);
  toolBar_->setObjectName("ToolBar");
  toolBar_->setIconSize(QSize(16, 16));
  AddAction("ActionInsert", "Vložit nový záznam", QStyle::SP_FileDialogNewFolder, &TUserEditor::InsertUser);
  AddAction("ActionEdit", "Upravit záznam", QStyle::SP_FileDialogDetailedView, &TUserEditor::EditUser);
  // With no command, the delete action does nothing when triggered, and UpdateActions keeps it
  // disabled.
  AddAction("ActionDelete", "Smazat záznam", QStyle::SP_TrashIcon, nullptr);
  AddAction("ActionPassword", "Nastavit heslo", QStyle::SP_DialogApplyButton, &TUserEditor::SetPassword);
  // Exporting and printing the list are not offered.
  for (QAction* hidden : {AddAction("ActionExport", "Exportovat záznamy", QStyle::SP_DialogSaveButton, nullptr),
                          AddAction("ActionPrint", "Vytisknout", QStyle::SP_FileIcon, nullptr)}) {
    hidden->setVisible(false);
    hidden->setEnabled(false);
  }

  view_ = new QTreeWidget(this);
  view_->setObjectName("View");
  SetUpReportList(*view_, "UserName", "UserID", kMaxNameLength);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(toolBar_);
  layout->addWidget(view_);
  setFocusProxy(view_);

  connect(view_, &QTreeWidget::itemChanged, this, &TUserEditor::ItemChanged);
  poll_ = new QTimer(this);
  connect(poll_, &QTimer::timeout, this, &TUserEditor::Poll);
  connect(view_, &QTreeWidget::itemSelectionChanged, this, &TUserEditor::UpdateActions);
  UpdateActions();
}

TUserEditor::~TUserEditor() {
  // Clearing the list while going must not reach the users.
  filling_ = true;
  view_->blockSignals(true);
}

QAction* TUserEditor::AddAction(const char* name, const char* hint, int icon, void (TUserEditor::*command)()) {
  auto* action = new QAction(style()->standardIcon(static_cast<QStyle::StandardPixmap>(icon)), QString(), this);
  action->setObjectName(name);
  action->setToolTip(QString::fromUtf8(hint));
  action->setText(QString::fromUtf8(hint));
  // The command runs under RunGuarded, so its std::exception becomes an error box.
  if (command) connect(action, &QAction::triggered, this, [this, command] { RunGuarded(prompts_, [&] { (this->*command)(); }); });
  toolBar_->addAction(action);
  // The toolbar button takes the action's name with "Action" replaced by "Btn", e.g. "BtnInsert".
  toolBar_->widgetForAction(action)->setObjectName(QString(name).replace("Action", "Btn"));
  return action;
}

QAction* TUserEditor::Action(const char* name) const { return findChild<QAction*>(name, Qt::FindDirectChildrenOnly); }

void TUserEditor::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each showing reloads the list before polling starts, so it catches up with changes made while
  // hidden.
  RunGuarded(prompts_, [this] { RefreshUsers(); });
  poll_->start(kPollMs);
}

void TUserEditor::hideEvent(QHideEvent* event) {
  poll_->stop();
  QWidget::hideEvent(event);
}

// ---- The list -------------------------------------------------------------------------

void TUserEditor::ShowUser(QTreeWidgetItem& item, const TSelvoUser& user) {
  // Saved and restored rather than cleared, because RefreshUsers calls this while filling_ is
  // already set.
  const bool wasFilling = filling_;
  filling_ = true;
  item.setText(0, QtText(user.Name()));
  item.setCheckState(0, user.Enabled() ? Qt::Checked : Qt::Unchecked);
  filling_ = wasFilling;
}

void TUserEditor::RefreshUsers() {
  const int32_t selected = SelectedUserID();
  // Clearing the list and adding items emit itemChanged; with the flag set, ItemChanged ignores
  // those signals.
  filling_ = true;
  view_->clear();
  const int count = users_.Count();
  for (int i = 0; i < count; ++i) {
    const TSelvoUser& user = users_.Items(i);
    ShowUser(AddReportItem(*view_, QtText(user.Name()), user.ID(), Qt::ItemIsUserCheckable), user);
  }
  shownGeneration_ = users_.Generation();
  filling_ = false;
  // Restored after filling_ is cleared; when that user has gone, the selection stays empty.
  if (selected != 0) SelectUser(selected);
  UpdateActions();
}

int32_t TUserEditor::SelectedUserID() const { return SelectedReportNumber(*view_); }

void TUserEditor::SelectUser(int32_t id) { SelectReportItem(*view_, id); }

void TUserEditor::UpdateActions() {
  const bool selected = SelectedUserID() != 0;
  Action("ActionInsert")->setEnabled(true);
  Action("ActionEdit")->setEnabled(selected);
  Action("ActionDelete")->setEnabled(false);
  // Passwords are not set here for Windows accounts.
  Action("ActionPassword")->setEnabled(selected && !users_.WindowsAccounts());
}

// A name edited in place or a check box clicked: the user follows, and the
// item shows what the user then is (a refused name goes back). No user
// object is held across an error box (a modal loop, in which the web
// server answers requests): the user is looked up again by number.
void TUserEditor::ItemChanged(QTreeWidgetItem* item, int column) {
  // Both the name and the check box live in column 0.
  if (filling_ || column != 0) return;
  const int32_t id = ReportItemNumber(item);
  if (!users_.FindByID(id)) return;
  const bool enabled = item->checkState(0) == Qt::Checked;
  // Blanks are trimmed before comparing, so a name differing only in leading or trailing blanks is
  // not written.
  const std::string name = Trim(Cp1250Text(item->text(0)));
  bool changedElsewhere = false;
  RunGuarded(prompts_, [&] {
    TSelvoUser& user = *users_.FindByID(id);
    if (enabled != user.Enabled()) changedElsewhere |= user.SetEnabled(enabled);
    // An empty name is not written; ShowUser below puts the stored name back.
    if (name != user.Name() && !name.empty()) {
      // Code page 1250 uses one byte per character, so the byte count is the character count. This
      // throw comes after the enabled state may already have been written.
      if (static_cast<int>(name.size()) > kMaxNameLength) throw Exception(Utf8ToCp1250(kNameTooLong));
      changedElsewhere |= user.SetName(name);
    }
  });
  ShowChangedElsewhere(changedElsewhere);
  if (const TSelvoUser* user = users_.FindByID(id)) ShowUser(*item, *user);
}

void TUserEditor::ShowChangedElsewhere(bool changed) {
  if (!changed) return;
  // After the queued refresh: this may run inside the list's own signal.
  QTimer::singleShot(0, this, [this] { RefreshUsers(); });
  if (prompts_.Error) prompts_.Error(Utf8ToCp1250(kChangedElsewhere));
}

void TUserEditor::Poll() {
  RunGuarded(prompts_, [this] {
    users_.CheckChanged();
    // A name being edited in place has the focus inside the list.
    const QWidget* focus = QApplication::focusWidget();
    // The in-place editor is a focused descendant of the view; a rebuild then would drop the edit,
    // so the refresh waits for a later tick.
    const bool editing = focus && focus != view_ && view_->isAncestorOf(focus);
    if (users_.Generation() != shownGeneration_ && !editing) RefreshUsers();
  });
}

// ---- Commands -------------------------------------------------------------------------

void TUserEditor::InsertUser() {
  // With 3 users, the proposal is "User4".
  std::string name = Format("User%d", {users_.Count() + 1});
  if (!prompts_.Input || !prompts_.Input(Utf8ToCp1250("Nový uživatel"), Utf8ToCp1250("Zadej přihlašovací jméno:"), name, false)) return;
  name = Trim(name);
  // An empty answer adds nothing and shows no error.
  if (name.empty()) return;
  if (static_cast<int>(name.size()) > kMaxNameLength) throw Exception(Utf8ToCp1250(kNameTooLong));
  // Another process may have added the name meanwhile.
  users_.CheckChanged();
  if (users_.FindByName(name)) throw Exception(Utf8ToCp1250("Uživatel ") + name + Utf8ToCp1250(" už existuje."));
  const int32_t id = users_.SetUser(name, "", false).ID();
  // The selection is set after the rebuild, which on its own would reselect the previously
  // selected user.
  RefreshUsers();
  SelectUser(id);
}

void TUserEditor::EditUser() {
  const QList<QTreeWidgetItem*> items = view_->selectedItems();
  if (items.isEmpty()) return;
  view_->setFocus();
  view_->editItem(items.front(), 0);
}

void TUserEditor::SetPassword() {
  // Checked again here because the command can be run without the button.
  if (users_.WindowsAccounts()) return;
  const int32_t id = SelectedUserID();
  if (!users_.FindByID(id)) return;
  std::string password;
  if (!prompts_.Input || !prompts_.Input(Utf8ToCp1250("Změna hesla"), Utf8ToCp1250("Zadej nové heslo:"), password, true)) return;
  // The input box was a modal loop: the user is looked up again.
  TSelvoUser* user = users_.FindByID(id);
  if (!user) throw Exception(Utf8ToCp1250("Uživatel mezitím zmizel z databáze."));
  // An accepted empty answer is written as it is.
  ShowChangedElsewhere(user->SetPassword(password));
}

}  // namespace pv
