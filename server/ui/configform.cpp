/*
 * The server's settings window. It owns the TVostrelServer, shows its task groups and users in two
 * tabs, and lives behind a tray icon where a system tray exists. The constructor builds the
 * widgets, wires the server's callbacks and defers the server start to an idle call; a failed
 * start shows the error and quits with status 1. The group list is refreshed when the server
 * reports a change, coalesced through a zero-delay timer, and polled every second while the window
 * is shown. Commands run through Guard, and filling_ keeps the window's own list edits from being
 * taken as renames.
 */
#include "server/ui/configform.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "foundation/errors.h"
#include "foundation/filesystem.h"
#include "foundation/text.h"
#include "server/ui/reportlist.h"
#include "server/ui/usereditor.h"
#include "server/vostrel.h"
#include "uikit/idletask.h"
#include "uikit/lang.h"
#include "uikit/programicon.h"
#include "uikit/windowhelpers.h"

namespace pv {

namespace {

// Literals in this file are UTF-8, so Qt texts are built from them explicitly.
QString Cz(const char* utf8) { return QString::fromUtf8(utf8); }

// The busy cursor for the length of a command.
class TBusy {
 public:
  // Made on the stack around a server call; the destructor restores the cursor even when the call
  // throws.
  TBusy() { BusyCursor(true); }
  ~TBusy() { BusyCursor(false); }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;
};

const char* const kGroupFilter = "Úkolník|*.pelmar";
// How often the shown window looks for other processes' changes of the
// groups (a change shows within two seconds).
constexpr int kGroupsPollMs = 1000;

}  // namespace

// ---- Creation -------------------------------------------------------------------------

TConfigForm::TConfigForm(const std::string& settingsFile) : QWidget(nullptr) {
  setObjectName("ConfigForm");
  setWindowTitle("Vostrel");
  // A single border with only the close box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(kWidth, kHeight);
  Prompts = TPrompts::Dialogs(this);
  // The default quit leaves the Qt event loop with the given status; the member can be replaced.
  OnQuit = [](int status) { QCoreApplication::exit(status); };
  UseTray = QSystemTrayIcon::isSystemTrayAvailable();

  server_ = std::make_unique<TVostrelServer>(settingsFile);
  // These callbacks capture this; the destructor unhooks OnGroupsChanged before the server goes.
  server_->OnStarted = [this] { ServerStarted(); };
  server_->OnStopping = [this] { ServerStopping(); };
  server_->OnGroupsChanged = [this] { GroupsChanged(); };
  groupsPoll_ = new QTimer(this);
  // The timer only runs between showEvent and hideEvent.
  connect(groupsPoll_, &QTimer::timeout, this, &TConfigForm::PollGroups);

  book_ = new QTabWidget(this);
  book_->setObjectName("Book");

  auto* pageProjects = new QWidget(book_);
  pageProjects->setObjectName("PageProjects");
  auto* bar = new QToolBar(pageProjects);
  bar->setObjectName("ToolBar");
  bar->setIconSize(QSize(16, 16));
  AddGroupAction(*bar, "ActionInsert", "Vložit nový záznam", QStyle::SP_FileDialogNewFolder, &TConfigForm::InsertGroup);
  AddGroupAction(*bar, "ActionEdit", "Upravit záznam", QStyle::SP_FileDialogDetailedView, &TConfigForm::EditGroup);
  AddGroupAction(*bar, "ActionDelete", "Smazat záznam", QStyle::SP_TrashIcon, &TConfigForm::DeleteGroup);
  AddGroupAction(*bar, "ActionImport", "Nahrát úkolník ze souboru", QStyle::SP_DialogOpenButton,
                 &TConfigForm::ImportGroup);
  AddGroupAction(*bar, "ActionExport", "Exportovat úkolník", QStyle::SP_DialogSaveButton, &TConfigForm::ExportGroup);
  // Printing the list is not offered.
  QAction* print = AddGroupAction(*bar, "ActionPrint", "Vytisknout", QStyle::SP_FileIcon, nullptr);
  // Hidden and disabled, but kept in the toolbar.
  print->setVisible(false);
  print->setEnabled(false);

  mruView_ = new QTreeWidget(pageProjects);
  mruView_->setObjectName("MRUView");
  // Items carry the group's number, which the report-list helpers use to find and select groups.
  SetUpReportList(*mruView_, Cz("Název"), "GroupID");
  auto* projectsLayout = new QVBoxLayout(pageProjects);
  projectsLayout->setContentsMargins(0, 0, 0, 0);
  projectsLayout->setSpacing(0);
  projectsLayout->addWidget(bar);
  projectsLayout->addWidget(mruView_);
  book_->addTab(pageProjects, Cz("Úkolníky"));

  pageUsers_ = new QWidget(book_);
  pageUsers_->setObjectName("PageUsers");
  auto* usersLayout = new QVBoxLayout(pageUsers_);
  usersLayout->setContentsMargins(0, 0, 0, 0);
  book_->addTab(pageUsers_, Cz("Uživatelé"));

  auto* panel = new QWidget(this);
  panel->setObjectName("Panel");
  btnOk_ = new QPushButton("OK", panel);
  btnOk_->setObjectName("BtnOk");
  btnOk_->setDefault(true);
  auto* panelLayout = new QHBoxLayout(panel);
  panelLayout->setContentsMargins(6, 4, 6, 6);
  panelLayout->addStretch();
  panelLayout->addWidget(btnOk_);
  connect(btnOk_, &QPushButton::clicked, this, [this] { close(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(book_);
  layout->addWidget(panel);
  btnOk_->setFocus();

  trayMenu_ = new QMenu(this);
  trayMenu_->setObjectName("TrayPopupMenu");
  auto item = [this](const char* name, const char* caption, void (TConfigForm::*handler)()) {
    QAction* action = trayMenu_->addAction(Cz(caption));
    action->setObjectName(name);
    // Each tray command runs under Guard, so an exception is shown as an error instead of escaping
    // the slot.
    connect(action, &QAction::triggered, this, [this, handler] { Guard([&] { (this->*handler)(); }); });
    return action;
  };
  // The default action is what a click or double click on the tray icon triggers.
  trayMenu_->setDefaultAction(item("MenuConfig", "Nastavení ...", &TConfigForm::MenuConfigClick));
  item("MenuBrowse", "Prozkoumat", &TConfigForm::MenuBrowseClick);
  trayMenu_->addSeparator()->setObjectName("N1");
  item("MenuQuit", "Konec", &TConfigForm::MenuQuitClick);

  connect(mruView_, &QTreeWidget::itemChanged, this, &TConfigForm::ItemChanged);
  connect(mruView_, &QTreeWidget::itemSelectionChanged, this, &TConfigForm::UpdateActions);
  UpdateActions();

  // What a deferred call raises is shown like the error of a command.
  SetIdleErrorHandler([this](const std::string& message) {
    if (Prompts.Error) Prompts.Error(message);
  });
  // The start runs from the event loop after the constructor returns, so its errors can use the
  // window's prompts.
  PostIdleCall(true, this, &TConfigForm::IdleStart);
}

TConfigForm::~TConfigForm() {
  // The idle error handler captures this, so it is removed first.
  SetIdleErrorHandler({});
  filling_ = true;
  // Clearing the list while the server shuts down must not reach ItemChanged.
  mruView_->blockSignals(true);
  if (tray_) tray_->hide();
  server_->OnGroupsChanged = nullptr;
  server_.reset();  // frees the user editor on its way (OnStopping)
}

QAction* TConfigForm::AddGroupAction(QToolBar& bar, const char* name, const char* hint, int icon,
                                     void (TConfigForm::*command)()) {
  // The icon arrives as an int and is cast back to a standard pixmap.
  auto* action = new QAction(style()->standardIcon(static_cast<QStyle::StandardPixmap>(icon)), Cz(hint), this);
  action->setObjectName(name);
  action->setToolTip(Cz(hint));
  // A null command leaves the action unconnected, as for Print.
  if (command) connect(action, &QAction::triggered, this, [this, command] { Guard([&] { (this->*command)(); }); });
  bar.addAction(action);
  // Example: the button of "ActionInsert" is named "BtnInsert".
  bar.widgetForAction(action)->setObjectName(QString(name).replace("Action", "Btn"));
  return action;
}

QAction* TConfigForm::Action(const char* name) const {
  // Toolbar actions are direct children of the window; tray commands are found in the tray menu
  // instead.
  if (QAction* action = findChild<QAction*>(name, Qt::FindDirectChildrenOnly)) return action;
  return trayMenu_->findChild<QAction*>(name);
}

void TConfigForm::Guard(const std::function<void()>& command) { RunGuarded(Prompts, command); }

// ---- Start and end --------------------------------------------------------------------

void TConfigForm::IdleStart() {
  // Only the first successful start counts; after a failed start this does nothing.
  if (!started_ && !startFailed_) Start();
}

bool TConfigForm::Start() {
  try {
    server_->StartServer(true);
  } catch (const std::exception& e) {
    // The failure is recorded so IdleStart does not try again, and the later quit uses status 1.
    startFailed_ = true;
    quitStatus_ = 1;
    // The quit waits until the message has been read: no idle task starts
    // while this one runs.
    PostIdleCall(false, this, &TConfigForm::IdleQuit);
    if (Prompts.Error) Prompts.Error(e.what());
    return false;
  }
  started_ = true;
  UpdateCaption();
  if (UseTray) {
    // Reached through the tray: no taskbar button of its own.
    setWindowFlags((windowFlags() & ~Qt::WindowType_Mask) | Qt::Tool);
    tray_ = new QSystemTrayIcon(ProgramIcon(), this);
    tray_->setObjectName("Tray");
    tray_->setContextMenu(trayMenu_);
    tray_->setToolTip(windowTitle());
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      // The default item on a double click; desktops that report only a
      // single click get it there.
      if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
        trayMenu_->defaultAction()->trigger();
    });
    tray_->show();
  } else {
    // Without a tray the window is the only way into the program, so it is shown at once.
    MenuConfigClick();
  }
  UpdateActions();
  return true;
}

void TConfigForm::IdleQuit() { Quit(quitStatus_); }

void TConfigForm::Quit(int status) {
  // quitting_ is set before close() so that closeEvent lets the window close instead of hiding it.
  quitting_ = true;
  quitStatus_ = status;
  close();
  if (tray_) tray_->hide();
  if (OnQuit) OnQuit(status);
}

void TConfigForm::MenuQuitClick() { Quit(0); }

void TConfigForm::closeEvent(QCloseEvent* event) {
  // Without a tray icon the window is the only way to the program: closing
  // it ends the program.
  if (!quitting_ && !(started_ && !tray_)) {
    // Otherwise the close becomes a hide. Example: started with a tray → hidden; not started yet →
    // hidden; started without a tray → closed with OnQuit(0).
    event->ignore();
    hide();
    return;
  }
  QWidget::closeEvent(event);
  // A close that did not come from Quit still ends the program once, with status 0.
  if (!quitting_) {
    quitting_ = true;
    if (OnQuit) OnQuit(0);
  }
}

void TConfigForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  groupsPoll_->start(kGroupsPollMs);
  // The window is centred only on its first show; later shows keep where the user put it.
  if (centred_) return;
  centred_ = true;
  if (QScreen* s = screen()) move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void TConfigForm::hideEvent(QHideEvent* event) {
  groupsPoll_->stop();
  QWidget::hideEvent(event);
}

void TConfigForm::PollGroups() {
  // Another process's change of the groups reaches the list (through
  // OnGroupsChanged) while the window is shown, without a page request.
  if (!server_->DatabaseOpen()) return;
  // CheckChanges may call OnGroupsChanged, which then queues the refresh.
  RunGuarded(Prompts, [this] { server_->CheckChanges(); });
}

void TConfigForm::MenuConfigClick() {
  show();
  setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
}

void TConfigForm::MenuBrowseClick() {
  // Browsing needs a running server and a prompt that can open URLs.
  if (!server_->Running() || !Prompts.OpenUrl) return;
  // IndexUrl is CP1250 text, converted to UTF-8 for the QUrl.
  Prompts.OpenUrl(QUrl(QString::fromStdString(Cp1250ToUtf8(server_->IndexUrl()))));
}

void TConfigForm::ServerStarted() {
  // A new user editor is made on each start; ServerStopping deletes it.
  userEditor_ = new TUserEditor(server_->Users(), Prompts, pageUsers_);
  pageUsers_->layout()->addWidget(userEditor_);
  userEditor_->show();
  if (Localized) MapComponent(userEditor_, "UserEditor", kTextProperties);
  RefreshGroups();
}

void TConfigForm::ServerStopping() {
  // data() may be null when no editor was made, and deleting null does nothing.
  delete userEditor_.data();
  filling_ = true;
  mruView_->clear();
  filling_ = false;
}

void TConfigForm::UpdateCaption() {
  setWindowTitle(QtText(server_->Caption()));
  if (tray_) tray_->setToolTip(windowTitle());
}

// ---- The group list -------------------------------------------------------------------

void TConfigForm::GroupsChanged() {
  // The list is filled later: the change may come from inside the list's
  // own signal (an edited name).
  if (refreshQueued_) return;
  // Several changes before the timer fires give a single refresh.
  refreshQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    // The flag is checked again because a direct RefreshGroups in between clears it, making the
    // queued one unnecessary.
    if (refreshQueued_) RefreshGroups();
  });
}

void TConfigForm::RefreshGroups() {
  refreshQueued_ = false;
  // With the database closed the list is emptied.
  const auto& groups = server_->DatabaseOpen() ? server_->Groups() : std::vector<TVostrelServer::TGroupRow>{};
  filling_ = true;
  // The list counts as the same only with the same count and the same IDs in the same order.
  // Example: shown 3,5 and groups 3,5 → names updated; groups 3,5,7 → rebuilt.
  bool same = mruView_->topLevelItemCount() == static_cast<int>(groups.size());
  for (size_t i = 0; same && i < groups.size(); ++i)
    same = ReportItemNumber(mruView_->topLevelItem(static_cast<int>(i))) == groups[i].ID;
  if (same) {
    // The same groups: names updated in place (an edit in progress stays).
    for (size_t i = 0; i < groups.size(); ++i)
      mruView_->topLevelItem(static_cast<int>(i))->setText(0, QtText(groups[i].Name));
  } else {
    // The selection is remembered by group number and set again after the rebuild; 0 means nothing
    // was selected.
    const int32_t selected = SelectedGroupID();
    mruView_->clear();
    for (const auto& group : groups) {
      AddReportItem(*mruView_, QtText(group.Name), group.ID);
    }
    if (selected) SelectGroup(selected);
  }
  filling_ = false;
  UpdateActions();
}

QTreeWidgetItem* TConfigForm::GroupItem(int32_t id) const { return FindReportItem(*mruView_, id); }

std::string TConfigForm::GroupName(int32_t id) const {
  if (!server_->DatabaseOpen()) return {};
  for (const auto& group : server_->Groups())
    if (group.ID == id) return group.Name;
  return {};
}

int32_t TConfigForm::SelectedGroupID() const { return SelectedReportNumber(*mruView_); }

void TConfigForm::SelectGroup(int32_t id) { SelectReportItem(*mruView_, id); }

void TConfigForm::UpdateActions() {
  const bool selected = SelectedGroupID() != 0;
  // Insert needs only a started server; the other commands also need a selected group.
  Action("ActionInsert")->setEnabled(started_);
  for (const char* name : {"ActionEdit", "ActionDelete", "ActionImport", "ActionExport"})
    Action(name)->setEnabled(started_ && selected);
}

// A name edited in place: the group is renamed to the cleaned text, unless
// that is empty or another group's; the item shows the name in force.
void TConfigForm::ItemChanged(QTreeWidgetItem* item, int column) {
  // Edits made while filling, in other columns or with the database closed are ignored.
  if (filling_ || column != 0 || !server_->DatabaseOpen()) return;
  const int32_t id = ReportItemNumber(item);
  if (!id) return;
  std::string name = GroupName(id);
  // On failure Guard shows the error and name keeps the group's current name, so the item reverts
  // to it.
  Guard([&] { name = server_->RenameGroup(id, Cp1250Text(item->text(0))); });
  // filling_ keeps this setText from triggering ItemChanged again.
  filling_ = true;
  item->setText(0, QtText(name));
  filling_ = false;
}

void TConfigForm::InsertGroup() {
  if (!server_->DatabaseOpen()) return;
  TVostrelServer::TGroupRow row;
  {
    // The busy cursor covers only the server call and ends before the in-place editor opens.
    TBusy busy;
    row = server_->InsertGroup();
  }
  RefreshGroups();
  SelectGroup(row.ID);
  // The new group is opened for editing, so its first name goes through ItemChanged like any
  // rename.
  EditGroup();
}

void TConfigForm::EditGroup() {
  QTreeWidgetItem* item = GroupItem(SelectedGroupID());
  if (!item) return;
  mruView_->setFocus();
  mruView_->editItem(item, 0);
}

void TConfigForm::DeleteGroup() {
  const int32_t id = SelectedGroupID();
  if (!id || !server_->DatabaseOpen()) return;
  // Prompt texts are built in CP1250 to match the group names they contain.
  const std::string text =
      Utf8ToCp1250("Chceš odstranit úkolník \"") + GroupName(id) + Utf8ToCp1250("\" včetně všech záznamů ?");
  // Without a question prompt, or on No, nothing is deleted.
  if (!Prompts.Ask || !Prompts.Ask(TQuestion::YesNo, server_->Caption(), text)) return;
  {
    TBusy busy;
    server_->DeleteGroup(id);
  }
  RefreshGroups();
}

void TConfigForm::ImportGroup() {
  const int32_t id = SelectedGroupID();
  if (!id || !server_->DatabaseOpen() || !Prompts.ChooseFile) return;
  const std::string name = GroupName(id);
  std::string file = Prompts.ChooseFile(
      {false, Utf8ToCp1250("Nahrát úkolník ze souboru"), name + ".pelmar", Utf8ToCp1250(kGroupFilter), "pelmar"});
  if (file.empty()) return;
  const std::string text = Utf8ToCp1250("Před importem budou z úkolníku \"") + name +
                           Utf8ToCp1250("\" odstraněny všechny záznamy");
  // The import only goes ahead once the user confirms that the group's records will be removed.
  if (!Prompts.Ask || !Prompts.Ask(TQuestion::OkCancel, server_->Caption(), text)) return;
  // A file with a password: asked for until it opens or the question is
  // cancelled.
  std::string password;
  // The first try uses no password, and each EBadPassword asks for one again.
  for (;;) {
    try {
      TBusy busy;
      server_->ImportGroup(id, file, password);
      break;
    } catch (const EBadPassword& e) {
      // The first failure, made without a password, is expected and shows no error; a wrong typed
      // password does.
      if (!password.empty() && Prompts.Error) Prompts.Error(e.what());
      password.clear();
      // Cancelling the password question ends the import without refreshing the list.
      if (!Prompts.Input || !Prompts.Input(ExtractFileName(file), Utf8ToCp1250("Heslo úkolníku:"), password, true))
        return;
    }
  }
  RefreshGroups();
}

void TConfigForm::ExportGroup() {
  const int32_t id = SelectedGroupID();
  if (!id || !server_->DatabaseOpen() || !Prompts.ChooseFile) return;
  std::string file = Prompts.ChooseFile(
      {true, Utf8ToCp1250("Exportovat úkolník"), GroupName(id) + ".pelmar", Utf8ToCp1250(kGroupFilter), "pelmar"});
  if (file.empty()) return;
  // A name without an extension gets one. Example: "list" becomes "list.pelmar".
  if (ExtractFileExt(file).empty()) file += ".pelmar";
  // The busy cursor lasts until the export returns.
  TBusy busy;
  server_->ExportGroup(id, file);
}

}  // namespace pv
