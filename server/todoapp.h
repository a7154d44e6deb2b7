// TTodoApp: the todo application in the server's database. A todo document
// is a task group there: one row of TaskGroup, its tasks in Task and their
// follow-up notes in TaskNote; four tables (PriorityEnum, CategoryEnum,
// StatusEnum, ActivityEnum) give the numbers of the task fields their
// codes and texts. The schema comes from the script files of the
// application's folder ("instalace4.sql", "aktualizace1.sql" ...), which the
// server carries in its resource archive under "dotazy/todo/".
//
// Besides installing and upgrading (TSelvoScriptApp), the application
// offers what the documents and the server window need of a group: deleting
// its data, the task-number seed, the modification stamp, the tasks pending
// in all groups and the log-on of the user of a request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dbframework/selvoapp.h"
#include "dbframework/tableprov.h"
#include "document/taskenums.h"
#include "foundation/dataset.h"

namespace pv {

struct TLogonResult;
class TTaskGroupData;

class TTodoApp : public TSelvoScriptApp {
 public:
  static constexpr int32_t kVersion = 4;

  // Attaches to the store; `folder` is the folder of the scripts (without
  // one, "dotazy/TODO/" beside the program).
  explicit TTodoApp(TSelvoStore& store, std::string_view folder = {});
  const char* ClassName() const override { return "TTodoApp"; }

  // The user logged on for the request being handled; 0 and "" for none.
  int32_t LogonUserID = 0;
  std::string LogonUserName;

  // Deletes the group's tasks and notes and, unless keepGroup, the group
  // itself, in one transaction: after a failure nothing is deleted.
  void DeleteGroup(int32_t groupID, bool keepGroup);
  // A new group named `description`; its number.
  int32_t NewGroup(std::string_view description);
  // The group's name, "" when there is no such group.
  std::string GroupName(int32_t groupID);
  // The group that has the name (letter case ignored) as the database has
  // it now, 0 for none. Asked under the lock of the group list, it keeps
  // two processes from giving two groups one name.
  int32_t GroupNamed(std::string_view name);
  // Every task of every group that is neither complete, closed nor deleted
  // and has a solver, with its group's name and its number of notes;
  // read-only, owned by the caller.
  std::unique_ptr<TDataSet> PendingTasks();
  // The group's time of last change as a DOS date-time; -1 when it has
  // none or the group does not exist.
  int32_t GetGroupModified(int32_t groupID);
  // Sets it; -1 clears it.
  void SetGroupModified(int32_t groupID, int32_t fileDate);
  // The last task number handed out in the group; 0 when not known.
  int32_t GetNumSeed(int32_t groupID);
  void SetNumSeed(int32_t groupID, int32_t value);
  // Checks the name and password against the store's users; on success the
  // user becomes the logged-on user (its name as the list spells it), on
  // failure LogonUserID becomes 0 and the name is left as it was.
  bool LogonUser(std::string_view userName, std::string_view password);
  // Takes the answer of the users' log-on as the logged-on user (none when
  // it was refused).
  void SetLogonUser(const TLogonResult& result);
  void LogoffUser();

  // The table of groups as a provider: all columns when full, else the
  // number and the name.
  std::unique_ptr<TTaskGroupData> GroupData(bool full);

  // The four enumerations of the task fields from their tables, with the
  // database's numbers; the category "event" is left out.
  TTaskEnums ReadTaskEnums();

 protected:
  void DefineApp() override;
  // The first field of the first row of a statement, or def.
  TVariant Scalar(std::string_view sql, const TSelvoArgs& args, const TVariant& def = {});
};

// The groups of the todo application as a table provider (for the server
// window's list of groups). Deleting the current row deletes the whole
// group with its tasks and notes.
class TTaskGroupData : public TTableProvider {
 public:
  TTaskGroupData(TTodoApp& app, bool full);
  const char* ClassName() const override { return "TTaskGroupData"; }
  // DeleteGroup of the current row's key (the description's key column).
  void DeleteRecord() override;
  // "Úkolník".
  std::string Title() const override;

 private:
  TTodoApp& app_;
};

}  // namespace pv
