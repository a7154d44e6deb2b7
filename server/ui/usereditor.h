// The user editor: the store's users in a list where an administrator adds
// users, renames them in place, enables or disables them with the check box
// and sets their passwords. It works on the store's TSelvoUsers, which
// writes every change to the database at once; users are never deleted.
//
// The server window embeds it on its "Uživatelé" page; it also works as a
// window of its own. Main thread only.
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>

class QAction;
class QTimer;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace pv {

class TSelvoUsers;
class TSelvoUser;
struct TPrompts;

class TUserEditor : public QWidget {
 public:
  // The longest user name the users' table holds.
  static constexpr int kMaxNameLength = 20;

  // users and prompts are used, not owned, and must outlive the editor.
  // With a parent the editor is a borderless part of it (lay it out there);
  // without one it is a window captioned "UserEditor".
  TUserEditor(TSelvoUsers& users, TPrompts& prompts, QWidget* parent = nullptr);
  ~TUserEditor() override;

  // Rebuilds the list from the users (the selected user stays selected).
  void RefreshUsers();
  // The number of the selected item's user; 0 when none is selected or its
  // number cannot be read.
  int32_t SelectedUserID() const;
  // Selects the item of that user; none when no item has that number.
  void SelectUser(int32_t id);
  // Enables the actions for the selection and the account mode.
  void UpdateActions();
  // Looks for other processes' changes of the users and shows them (a
  // timer runs it every second while the editor is shown; an edit in
  // progress is not disturbed).
  void Poll();

  // The commands of the toolbar.
  // "Vložit nový záznam": asks for the name (proposing "User<count+1>"),
  // adds the user disabled with an empty password and selects it.
  void InsertUser();
  // "Upravit záznam": starts editing the selected user's name.
  void EditUser();
  // "Nastavit heslo": asks for the selected user's new password (masked).
  void SetPassword();

  QTreeWidget& View() { return *view_; }
  // "ActionInsert", "ActionEdit", "ActionDelete", "ActionPassword",
  // "ActionExport", "ActionPrint"; null for another name.
  QAction* Action(const char* name) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QAction* AddAction(const char* name, const char* hint, int icon, void (TUserEditor::*command)());
  void ItemChanged(QTreeWidgetItem* item, int column);
  // Shows the user's name, number and state in the item.
  void ShowUser(QTreeWidgetItem& item, const TSelvoUser& user);
  // After a write that found the user changed by another process: the
  // list shows the users as they are now, and a message says why.
  void ShowChangedElsewhere(bool changed);

  TSelvoUsers& users_;
  TPrompts& prompts_;
  QToolBar* toolBar_ = nullptr;
  QTreeWidget* view_ = nullptr;
  // Set while the editor itself writes into the list (no store changes then).
  bool filling_ = false;
  QTimer* poll_ = nullptr;
  // The users' generation the list shows.
  uint64_t shownGeneration_ = 0;
};

}  // namespace pv
