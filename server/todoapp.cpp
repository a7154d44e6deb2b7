#include "server/todoapp.h"

#include "dbframework/selvousers.h"
#include "foundation/datetime.h"
#include "foundation/errors.h"
#include "foundation/text.h"

namespace pv {
namespace {

// Each task row carries its group's description and a count of its notes from a correlated
// subquery. Activities 6, 7 and 8 are left out, and so are tasks whose SolverID is null or 0.
const char kPendingTasks[] =
    "select  t.TaskID as TaskID,  g.Description as Description,  t.Num as Num,  t.Notes as Notes,  "
    "t.Activity as Activity,  t.Priority as Priority,  t.Category as Category,  t.Created as Created,  "
    "t.Status as Status,  t.SolverID as SolverID,  (select count(NoteID) from TaskNote n where n.TaskID = "
    "t.TaskID) as NotesCount from Task t,TaskGroup g where  (t.GroupID = g.GroupID) and  (not (t.Activity in "
    "(6,7,8))) and  (t.SolverID is not null) and (t.SolverID <> 0)";

}  // namespace

TTodoApp::TTodoApp(TSelvoStore& store, std::string_view folder) { AttachStore(store, folder); }

void TTodoApp::DefineApp() {
  SetAppID("TODO");
  Version = kVersion;
}

TVariant TTodoApp::Scalar(std::string_view sql, const TSelvoArgs& args, const TVariant& def) {
  auto data = Execute(sql, efReadOnly | efForwardOnly, args);
  // No result set, no row and no column all give def.
  if (!data || data->Eof() || data->FieldCount() == 0) return def;
  return data->Fields(0).Value();
}

void TTodoApp::DeleteGroup(int32_t groupID, bool keepGroup) {
  // The store is activated before the transaction is opened on it.
  SetActive(true);
  TStoreTransaction transaction(*Store());
  Execute("delete from Task where GroupID=%d", efNoResult, {TVariant(groupID)});
  // Notes are deleted by their own GroupID column, not through the tasks, so the order of the two
  // deletes does not matter.
  Execute("delete from TaskNote where GroupID=%d", efNoResult, {TVariant(groupID)});
  if (!keepGroup) Execute("delete from TaskGroup where GroupID=%d", efNoResult, {TVariant(groupID)});
  // Commit is the last step, so an exception from any delete leaves it uncalled.
  transaction.Commit();
}

int32_t TTodoApp::NewGroup(std::string_view description) {
  // The number comes from the store's sequence before the insert, and the new group's seed starts
  // at 0.
  const int32_t id = NextValue("\\TaskGroup");
  Execute("insert into TaskGroup (GroupID, Description, NumSeed) values (%d, '%s', 0)", efNoResult,
          {TVariant(id), TVariant(std::string(description))});
  return id;
}

std::string TTodoApp::GroupName(int32_t groupID) {
  return VarToStr(Scalar("select Description from TaskGroup where GroupID=%d", {TVariant(groupID)}));
}

int32_t TTodoApp::GroupNamed(std::string_view name) {
  // Compared here, as the group list compares names: the database's UPPER
  // need not know the letters of code page 1250.
  auto rows = Execute("select GroupID, Description from TaskGroup", efReadOnly | efForwardOnly);
  // Every row is read and compared in this process; the first match wins.
  for (; rows && !rows->Eof(); rows->Next())
    if (SameText(rows->Fields(1).AsString(), name)) return rows->Fields(0).AsInteger();
  return 0;
}

std::unique_ptr<TDataSet> TTodoApp::PendingTasks() { return Execute(kPendingTasks, efReadOnly); }

int32_t TTodoApp::GetGroupModified(int32_t groupID) {
  const TVariant value = Scalar("select Modified from TaskGroup where GroupID=%d", {TVariant(groupID)});
  // A clear value (no row, or Modified null) maps to -1, the same value SetGroupModified takes as
  // "clear it".
  if (value.IsClear()) return -1;
  return DateTimeToDosTime(value.AsDateTime());
}

void TTodoApp::SetGroupModified(int32_t groupID, int32_t fileDate) {
  if (fileDate == -1) {
    Execute("update TaskGroup set Modified=null where GroupID=%d", efNoResult, {TVariant(groupID)});
    return;
  }
  // The DOS date-time is written as text in yyyy-mm-dd hh:nn:ss form.
  Execute("update TaskGroup set Modified='%s' where GroupID=%d", efNoResult,
          {TVariant(FormatDateTime("yyyy-mm-dd hh:nn:ss", DosTimeToDateTime(fileDate))), TVariant(groupID)});
}

int32_t TTodoApp::GetNumSeed(int32_t groupID) {
  const TVariant value = Scalar("select NumSeed from TaskGroup where GroupID=%d", {TVariant(groupID)});
  // A missing group and a null seed both give 0.
  return value.IsClear() ? 0 : value.AsInteger();
}

void TTodoApp::SetNumSeed(int32_t groupID, int32_t value) {
  // The placeholders are indexed: %1 takes the value and %0 the group, in the opposite order to
  // the arguments.
  Execute("update TaskGroup set NumSeed=%1:d where GroupID=%0:d", efNoResult, {TVariant(groupID), TVariant(value)});
}

bool TTodoApp::LogonUser(std::string_view userName, std::string_view password) {
  const TLogonResult result = Users().Logon(userName, password);
  SetLogonUser(result);
  return result.Accepted;
}

void TTodoApp::SetLogonUser(const TLogonResult& result) {
  // A refused logon sets the ID to 0 but keeps the previous name.
  LogonUserID = result.Accepted ? result.ID : 0;
  // On failure the name is left as it was.
  if (result.Accepted) LogonUserName = result.Name;
}

void TTodoApp::LogoffUser() {
  LogonUserID = 0;
  LogonUserName.clear();
}

std::unique_ptr<TTaskGroupData> TTodoApp::GroupData(bool full) { return std::make_unique<TTaskGroupData>(*this, full); }

TTaskGroupData::TTaskGroupData(TTodoApp& app, bool full) : app_(app) {
  SetSQL(0, full ? "select * from TaskGroup" : "select GroupID, Description from TaskGroup");
  Setup(app, "TaskGroup");
}

void TTaskGroupData::DeleteRecord() {
  TDataSet* data = Data();
  // Nothing happens without data, past the last row or without a key field; a null key is skipped
  // too.
  if (!data || data->Eof() || KeyField().empty()) return;
  const TField& key = data->FieldByName(KeyField());
  if (!key.IsNull()) app_.DeleteGroup(key.AsInteger(), false);
}

// In the code page of all texts (CP1250).
std::string TTaskGroupData::Title() const { return "\xDAkoln\xEDk"; }

TTaskEnums TTodoApp::ReadTaskEnums() {
  struct TSource {
    const char* table;
    const char* defaultCode;
    TTaskEnum TTaskEnums::*slot;
  };
  static const TSource kSources[] = {{"CategoryEnum", "bug", &TTaskEnums::Category},
                                     {"StatusEnum", "active", &TTaskEnums::Status},
                                     {"ActivityEnum", "notStarted", &TTaskEnums::Activity},
                                     {"PriorityEnum", "highWhenIdle", &TTaskEnums::Priority}};
  TTaskEnums enums;
  // Each source fills its own member of TTaskEnums through the member pointer, together with its
  // default code.
  for (const TSource& source : kSources) {
    auto rows = Execute(Format("select Num, NumCode, Description from {app.table.name(%s)} order by Num", {source.table}),
                        efReadOnly | efForwardOnly);
    std::string definition, texts;
    for (; rows && !rows->Eof(); rows->Next()) {
      // Codes are trimmed, so a blank code is skipped like an empty one.
      const std::string code = Trim(rows->Fields(1).AsString());
      // The server offers no events: the desktop knows no such category.
      if (code.empty() || SameText(code, "event")) continue;
      // The comma goes before every entry but the first. Example: rows (1, "a", "x") and (2, "b",
      // "y") give "a=1,b=2" and "a=x,b=y".
      if (!definition.empty()) {
        definition += ',';
        texts += ',';
      }
      definition += code + "=" + IntToStr(rows->Fields(0).AsInteger());
      texts += code + "=" + Trim(rows->Fields(2).AsString());
    }
    enums.*source.slot = TTaskEnum(definition, texts, source.defaultCode);
  }
  return enums;
}

}  // namespace pv
