// Vostrel's window: hidden most of the time, reached through the tray icon
// ("Nastavení ..."), with the task groups on the page "Úkolníky" and the
// user editor on the page "Uživatelé". It owns the server
// (TVostrelServer), which it starts at the first idle moment after its
// creation; a start that fails is reported once and ends the program with
// a non-zero status.
//
// Closing the window (its close box, OK) only hides it; the tray's "Konec"
// ends the program. Where the desktop has no notification area the window
// is shown once the server runs, and closing it ends the program.
//
// Everything the window asks the person goes through Prompts (tests answer
// there). Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/ui/prompts.h"
#include "server/ui/usereditor.h"

class QAction;
class QTimer;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace pv {

class TVostrelServer;

class TConfigForm : public QWidget {
 public:
  // The client area's size.
  static constexpr int kWidth = 423;
  static constexpr int kHeight = 273;

  // Creates the window (hidden) and the server over the settings file,
  // and schedules the start for the next idle moment.
  explicit TConfigForm(const std::string& settingsFile);
  // Closes the group and stops the server side.
  ~TConfigForm() override;

  TVostrelServer& Server() { return *server_; }
  // The dialogs of the window and of its user editor.
  TPrompts Prompts;
  // Whether the tray icon is used; set at creation from whether the
  // desktop has a notification area. Change it before the start runs.
  bool UseTray = true;
  // Whether the window's texts come from the language files (uikit/lang.h):
  // the user editor is registered there once it exists.
  bool Localized = false;
  // Ends the program with the status (the default leaves the event loop
  // with it).
  std::function<void(int status)> OnQuit;

  // The start (normally run at the first idle moment): the server, then the
  // tray icon (or the window where there is no tray). False when it failed;
  // the error has been reported and the quit with status 1 scheduled.
  bool Start();
  bool Started() const { return started_; }
  bool StartFailed() const { return startFailed_; }

  // ---- The tray menu ----
  // "Nastavení ...": shows the window in front.
  void MenuConfigClick();
  // "Prozkoumat": the index page in the system's browser.
  void MenuBrowseClick();
  // "Konec": ends the program (status 0).
  void MenuQuitClick();
  // Ends the program with a status.
  void Quit(int status);
  bool Quitting() const { return quitting_; }

  // ---- The group list ----
  // "Vložit nový záznam": a new group, then its name edited in place.
  void InsertGroup();
  // "Upravit záznam": edits the selected group's name in place.
  void EditGroup();
  // "Smazat záznam": asks, then deletes the group with its tasks.
  void DeleteGroup();
  // "Nahrát úkolník ze souboru": a file chosen, asks, then replaces the
  // group's tasks by the file's.
  void ImportGroup();
  // "Exportovat úkolník": writes the group to a file chosen.
  void ExportGroup();
  // Fills the list from the server's groups (the selection stays).
  void RefreshGroups();
  int32_t SelectedGroupID() const;
  void SelectGroup(int32_t id);
  // Enables the group commands for the selection.
  void UpdateActions();

  // The parts, for the program and its tests.
  QTabWidget& Book() { return *book_; }
  QTreeWidget& MRUView() { return *mruView_; }
  QPushButton& BtnOk() { return *btnOk_; }
  // Null until the server runs.
  TUserEditor* UserEditor() { return userEditor_.data(); }
  // Null when the tray is not used.
  QSystemTrayIcon* Tray() { return tray_; }
  QMenu& TrayPopupMenu() { return *trayMenu_; }
  // A group command ("ActionInsert" ...) or a tray item ("MenuConfig" ...).
  QAction* Action(const char* name) const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Reloads the group list when another process changed the groups.
  void PollGroups();
  void IdleStart();
  void IdleQuit();
  void ServerStarted();
  void ServerStopping();
  void GroupsChanged();
  void UpdateCaption();
  void ItemChanged(QTreeWidgetItem* item, int column);
  QAction* AddGroupAction(QToolBar& bar, const char* name, const char* hint, int icon, void (TConfigForm::*command)());
  QTreeWidgetItem* GroupItem(int32_t id) const;
  std::string GroupName(int32_t id) const;
  void Guard(const std::function<void()>& command);

  std::unique_ptr<TVostrelServer> server_;
  QTabWidget* book_ = nullptr;
  QWidget* pageUsers_ = nullptr;
  QTreeWidget* mruView_ = nullptr;
  QPushButton* btnOk_ = nullptr;
  QPointer<TUserEditor> userEditor_;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  bool started_ = false;
  bool startFailed_ = false;
  bool quitting_ = false;
  int quitStatus_ = 0;
  bool centred_ = false;
  bool filling_ = false;
  bool refreshQueued_ = false;
  // Runs PollGroups every second while the window is shown.
  QTimer* groupsPoll_ = nullptr;
};

}  // namespace pv
