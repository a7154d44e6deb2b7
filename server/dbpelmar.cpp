#include "server/dbpelmar.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <optional>
#include <unordered_set>

#include "dbframework/selvousers.h"
#include "foundation/datetime.h"
#include "foundation/errors.h"
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/memtable.h"
#include "foundation/text.h"
#include "resources/rarfs.h"
#include "webui/docview.h"

namespace pv {
namespace {

// A write of a group document inside the group's region. Deleting a task
// deletes its notes inside the same write: only the outermost enters.
class TRegionWrite {
 public:
  TRegionWrite(TSelvoRegion* region, bool& inside, bool& stale) : inside_(inside) {
    if (!region || inside) return;
    closer_ = region->Enter(1);
    // Another process wrote since this one last looked: the rows in memory
    // miss its changes (leaving the region forgets that it saw them).
    if (auto* watched = dynamic_cast<TRegion*>(region); watched && watched->Changed()) stale = true;
    inside_ = owner_ = true;
  }
  ~TRegionWrite() {
    closer_.reset();
    if (owner_) inside_ = false;
  }
  TRegionWrite(const TRegionWrite&) = delete;
  TRegionWrite& operator=(const TRegionWrite&) = delete;

 private:
  bool& inside_;
  bool owner_ = false;
  std::unique_ptr<TRegionCloser> closer_;
};

const char kExtension[] = ".pelmar";

// The columns of the group's tables, spelled as the schema writes them; the
// database reports them in its own letter case.
const char* const kColumnNames[] = {"TaskID",   "NoteID",  "GroupID", "Num",        "Module",   "Created",
                                    "Resolved", "Closed",  "Notes",   "Priority",   "Category", "Status",
                                    "Activity", "Milestone", "ReporterID", "SolverID"};

std::string ColumnName(const std::string& reported) {
  for (const char* name : kColumnNames)
    if (SameText(name, reported)) return name;
  return reported;
}

struct TTableOfGroup {
  const char* name;  // the database table
  const char* key;
};

TTableOfGroup TableOfGroup(int tag) {
  return tag == TPelmar::kMainTable ? TTableOfGroup{"Task", "TaskID"} : TTableOfGroup{"TaskNote", "NoteID"};
}

bool IsUserField(std::string_view name) { return SameText(name, "ReporterID") || SameText(name, "SolverID"); }

bool IsTextColumn(const TField& field) {
  return field.DataType() == TFieldType::Memo || field.DataType() == TFieldType::Blob;
}

constexpr int kInlineTextBytes = TDBPelmar::kInlineTextBytes;

// Whether the store's dialect reads text blobs inline.
bool InlineTexts(TTodoApp& app) { return app.Store()->Keywords().IndexOf("db.memo.inline") >= 0; }

// The columns a statement reads from a table of the group, the key first.
// A text blob column (Memo) is read inline when the dialect can: its text
// when at most kInlineTextBytes long (else NULL) beside its length, so the
// engine need not hand over every blob on its own; the few longer texts
// are read as blobs afterwards (LongCondition, TextsAsBlobs).
class TColumnList {
 public:
  struct TColumn {
    std::string Name;
    bool Inline = false;  // read as db.memo.inline and db.memo.length
    int At = 0;           // its (first) column in the result
  };

  TColumnList(const std::string& key, bool inlineTexts) : inlineTexts_(inlineTexts) { Add(key, false); }

  void Add(const std::string& name, bool text) {
    const bool inlined = text && inlineTexts_;
    columns_.push_back(TColumn{name, inlined, count_});
    if (!sql_.empty()) sql_ += ", ";
    if (inlined) {
      sql_ += Format("{db.memo.inline(%s,%d)}, {db.memo.length(%s)}", {name, kInlineTextBytes, name});
      count_ += 2;
      anyInline_ = true;
    } else {
      sql_ += name;
      ++count_;
    }
  }
  const std::string& Sql() const { return sql_; }
  const std::vector<TColumn>& Columns() const { return columns_; }
  bool AnyInline() const { return anyInline_; }
  // The rows that have a text too long to be read inline.
  std::string LongCondition() const {
    std::string condition;
    for (const TColumn& column : columns_)
      if (column.Inline)
        condition += Format("%s{db.memo.length(%s)} > %d", {std::string(condition.empty() ? "" : " or "),
                                                             column.Name, kInlineTextBytes});
    return condition;
  }
  // The key and the inline texts, read as blobs.
  TColumnList TextsAsBlobs() const {
    TColumnList blobs(columns_.front().Name, false);
    for (const TColumn& column : columns_)
      if (column.Inline) blobs.Add(column.Name, true);
    return blobs;
  }

 private:
  bool inlineTexts_;
  std::vector<TColumn> columns_;
  std::string sql_;
  int count_ = 0;
  bool anyInline_ = false;
};

// Copies a value between fields of the same type, without a variant
// between them for the common types.
void CopyValue(const TField& from, TField& to) {
  if (from.IsNull()) {
    if (!to.IsNull()) to.Clear();
    return;
  }
  switch (to.DataType()) {
    case TFieldType::Integer:
    case TFieldType::LargeInt:
      if (from.DataType() == TFieldType::Integer || from.DataType() == TFieldType::LargeInt) {
        to.SetAsInt64(from.AsInt64());
        return;
      }
      break;
    case TFieldType::String:
    case TFieldType::Memo:
      if (from.IsText()) {
        to.SetAsString(from.AsStringView());
        return;
      }
      break;
    default:
      break;
  }
  to.SetValue(from.Value());
}

// Puts the table into insert or edit state for the row just read; false
// skips the row.
using TRowPlacer = std::function<bool(TDataSet& target, TDataSet& rows)>;

// Reads the columns of `list` of the rows of a table of the group whose
// column `by` holds `value` into `target`, row by row (`place` readies the
// record, the columns are copied, the record posted). The long texts
// follow in the same transaction, so they are the texts of the rows just
// read.
void ReadRows(TTodoApp& app, const TTableOfGroup& source, const char* by, int32_t value, const TColumnList& list,
              TDataSet& target, const TRowPlacer& place) {
  std::optional<TStoreTransaction> transaction;
  if (list.AnyInline()) transaction.emplace(*app.Store());
  auto rows = app.Execute(Format("select %s from %s where %s=%%d", {list.Sql(), std::string(source.name), std::string(by)}),
                          efReadOnly | efForwardOnly, {TVariant(value)});
  if (!rows) throw Exception(Format("The table %s of the database gave no result", {source.name}));
  std::vector<TField*> targets;
  for (const TColumnList::TColumn& column : list.Columns()) targets.push_back(&target.FieldByName(column.Name));
  bool someLong = false;
  for (; !rows->Eof(); rows->Next()) {
    if (!place(target, *rows)) continue;
    for (size_t i = 0; i < targets.size(); ++i) {
      const TColumnList::TColumn& column = list.Columns()[i];
      const TField& from = rows->Fields(column.At);
      if (!column.Inline) {
        CopyValue(from, *targets[i]);
        continue;
      }
      const TField& length = rows->Fields(column.At + 1);
      if (length.IsNull()) {
        if (!targets[i]->IsNull()) targets[i]->Clear();
      } else if (length.AsInteger() <= kInlineTextBytes) {
        targets[i]->SetAsString(from.AsStringView());
      } else {
        someLong = true;  // read below
      }
    }
    target.Post();
  }
  if (someLong) {
    const TColumnList blobs = list.TextsAsBlobs();
    auto texts = app.Execute(Format("select %s from %s where %s=%%d and (%s)",
                                    {blobs.Sql(), std::string(source.name), std::string(by), list.LongCondition()}),
                             efReadOnly | efForwardOnly, {TVariant(value)});
    if (!texts) throw Exception(Format("The table %s of the database gave no result", {source.name}));
    std::vector<TField*> textTargets;
    for (const TColumnList::TColumn& column : blobs.Columns()) textTargets.push_back(&target.FieldByName(column.Name));
    const TField& key = *textTargets.front();
    for (; !texts->Eof(); texts->Next()) {
      if (!target.LocateKey(key, texts->Fields(0).AsInteger())) continue;
      target.Edit();
      for (size_t i = 1; i < textTargets.size(); ++i) CopyValue(texts->Fields(blobs.Columns()[i].At), *textTargets[i]);
      target.Post();
    }
  }
  if (transaction) transaction->Commit();
}

// The user number of a name, adding the user (disabled, empty password)
// when the store does not know it.
int32_t UserNumber(TSelvoUsers& users, std::string_view name) {
  if (TSelvoUser* user = users.FindByName(name)) return user->ID();
  return users.SetUser(name, "", false).ID();
}

// The user names a file document refers to.
std::vector<std::string> UserNamesOf(TPelmar& file) {
  std::vector<std::string> names;
  auto collect = [&](TDataSet& table) {
    std::vector<TField*> fields;
    for (int i = 0; i < table.FieldCount(); ++i)
      if (IsUserField(table.Fields(i).FieldName())) fields.push_back(&table.Fields(i));
    for (table.First(); !table.Eof(); table.Next())
      for (TField* field : fields) {
        const std::string name = Trim(field->AsString());
        if (name.empty()) continue;
        if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, name); }))
          names.push_back(name);
      }
  };
  collect(*file.Main());
  collect(*file.MainNotes());
  return names;
}

// Copies the fields of one record by name. `rename` gives the target name
// of a source field; user fields go through `user`.
void CopyFields(TDataSet& from, TDataSet& to, std::string (*rename)(const std::string&),
                const std::function<void(const TField& from, TField& to)>& user) {
  for (int i = 0; i < from.FieldCount(); ++i) {
    const TField& source = from.Fields(i);
    TField* target = to.FindField(rename(source.FieldName()));
    if (!target || source.IsNull() || target->ReadOnly) continue;
    if (IsUserField(target->FieldName()))
      user(source, *target);
    else
      target->SetValue(source.Value());
  }
}

std::string FileToGroupName(const std::string& name) {
  if (SameText(name, "ID")) return "Num";
  if (SameText(name, "Note")) return "Notes";
  return name;
}

std::string GroupToFileName(const std::string& name) {
  if (SameText(name, "Num")) return "ID";
  if (SameText(name, "Notes")) return "Note";
  return name;
}

std::string NoteToFileName(const std::string& name) { return SameText(name, "Notes") ? "Note" : name; }
std::string NoteToGroupName(const std::string& name) { return SameText(name, "Note") ? "Notes" : name; }

const char kExportPrefix[] = ".export-";

// The process ids this process sees: the number of its PID namespace.
std::string PidNamespace() {
  struct stat info {};
  return ::stat("/proc/self/ns/pid", &info) == 0 ? std::to_string(info.st_ino) : std::string("0");
}

// A name in the folder of `fileName` that no other export uses at the
// same time, ending in ".pelmar": ".export-<pid namespace>-<process
// id>-<n>.pelmar".
std::string TemporaryExportName(const std::string& fileName) {
  static std::atomic<int> counter{0};
  const std::string folder = ExtractFilePath(fileName);
  return Format("%s%s%s-%d-%d%s", {folder, kExportPrefix, PidNamespace(), static_cast<int>(::getpid()),
                                   counter.fetch_add(1), kExtension});
}

// Removes the temporary files (and their lock files) that exports of
// processes no longer running left in the folder: a killed export. Only
// processes of this PID namespace can be known to be gone; the files of
// others stay.
void RemoveDeadExports(const std::string& folder) {
  namespace fs = std::filesystem;
  const std::string ours = kExportPrefix + PidNamespace() + "-";
  std::error_code ec;
  for (fs::directory_iterator it(Cp1250ToUtf8(folder.empty() ? "." : folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(ours)) continue;
    if (!name.ends_with(kExtension) && !name.ends_with(std::string(kExtension) + ".lck")) continue;
    int32_t pid = 0;
    if (!TryStrToInt(name.substr(ours.size(), name.find('-', ours.size()) - ours.size()), pid) || pid <= 0) continue;
    // A process of another user answers EPERM: alive.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code removed;
    if (!fs::remove(it->path(), removed) && removed) LogError("Cannot remove " + Utf8ToCp1250(it->path().string()));
  }
}

// Writes a file's data and then the folder's entry to the disk, so that a
// rename that follows cannot outlive the data in a crash.
void FlushToDisk(const std::string& path, bool folder) {
  const int fd = ::open(Cp1250ToUtf8(path.empty() ? "." : path).c_str(), (folder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::fsync(fd) == 0;
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (!ok) throw Exception(Format("Cannot write %s to the disk: %s", {path, std::string(std::strerror(error))}));
}

void RemoveQuietly(const std::string& fileName) {
  TFileSystem& os = OSFileSystem();
  for (const std::string& name : {fileName, fileName + ".lck"})
    if (os.FileExists(name) && !os.DeleteFile(name)) LogError("Cannot remove " + name);
}

}  // namespace

std::string GroupPath(int32_t groupID, std::string_view name) {
  return Format("//%d/%s%s", {groupID, std::string(name), kExtension});
}

int32_t GroupIDOfName(std::string_view name) {
  if (!name.starts_with("//")) return 0;
  name.remove_prefix(2);
  const size_t slash = name.find('/');
  if (slash == std::string_view::npos) return 0;
  int32_t id = 0;
  return TryStrToInt(name.substr(0, slash), id) ? id : 0;
}

// ---- TDBPelmar ------------------------------------------------------------------------

TDBPelmar::TDBPelmar(TTodoApp& app) : app_(app) {}

TDBPelmar::~TDBPelmar() noexcept = default;

void TDBPelmar::ResetNumSeed() {
  numSeed_ = 0;
  app_.SetNumSeed(groupID_, 0);
}

bool TDBPelmar::Open(const std::string& fileName, bool, bool) {
  Close();
  for (auto& channel : inserts_) channel.reset();
  lastStamp_ = -1;
  textsOfTask_.clear();
  allNoteTexts_ = false;
  const bool hasExtension = SameText(ExtractFileExt(fileName), kExtension);
  SetName(hasExtension ? fileName.substr(0, fileName.size() - (sizeof kExtension - 1)) : fileName);
  SetFileName(hasExtension ? fileName : fileName + kExtension);
  SetReadOnly(false);
  groupID_ = GroupIDOfName(Name());
  try {
    std::unique_ptr<TDataSet> main = ReadTable(kMainTable);
    SetTables(std::move(main), ReadTable(kNotesTable));
    numSeed_ = app_.GetNumSeed(groupID_);
  } catch (...) {
    Close();
    throw;
  }
  return true;
}

// The group's rows of one table into an in-memory table with the columns
// of the database, indexed by the key; the texts inline where the dialect
// can (kInlineTextBytes). The texts of the notes stay empty until a page
// lists the notes of their task (NoteTextsNeeded).
std::unique_ptr<TDataSet> TDBPelmar::ReadTable(int tag) {
  const TTableOfGroup source = TableOfGroup(tag);
  auto columns = app_.Execute(Format("select * from %s where 1=0", {source.name}), efReadOnly);
  if (!columns) throw Exception(Format("The table %s of the database gave no result", {source.name}));
  auto table = std::make_unique<TMemTable>(tag == kMainTable ? "Main" : "MainNotes");
  table->SetTag(tag);
  TColumnList list(source.key, InlineTexts(app_));
  noteTextColumns_.clear();
  for (int i = 0; i < columns->FieldCount(); ++i) {
    const TField& field = columns->Fields(i);
    const std::string name = ColumnName(field.FieldName());
    table->AddFieldDef(name, field.DataType(), field.Size(), SameText(name, source.key));
    if (tag == kNotesTable && IsTextColumn(field)) {
      noteTextColumns_.push_back(name);
      continue;
    }
    if (!SameText(name, source.key)) list.Add(name, field.DataType() == TFieldType::Memo);
  }
  table->SetPrimaryIndex(source.key, source.key);
  table->CreateDataSet();
  ReadRows(app_, source, "GroupID", groupID_, list, *table, [](TDataSet& target, TDataSet&) {
    target.Append();
    return true;
  });
  table->First();
  return table;
}

void TDBPelmar::NoteTextsNeeded(int task) {
  if (allNoteTexts_ || noteTextColumns_.empty() || !textsOfTask_.insert(task).second) return;
  FillNoteTexts("TaskID", task);
}

void TDBPelmar::LoadNoteTexts() {
  if (allNoteTexts_ || noteTextColumns_.empty() || !MainNotes()) return;
  FillNoteTexts("GroupID", groupID_);
  allNoteTexts_ = true;
}

// The texts of the notes whose column `by` holds `value`, into the note
// table as they are, without the change tracking (nothing changed).
void TDBPelmar::FillNoteTexts(const char* by, int32_t value) {
  TDataSet& notes = *MainNotes();
  if (notes.State() != TDataSetState::Browse) return;  // a note being written: its texts are its own
  const TTableOfGroup source = TableOfGroup(kNotesTable);
  TColumnList list(source.key, InlineTexts(app_));
  for (const std::string& column : noteTextColumns_)
    list.Add(column, notes.FieldByName(column).DataType() == TFieldType::Memo);
  TDataSet::TEvent events[] = {std::move(notes.BeforeEdit), std::move(notes.BeforePost), std::move(notes.AfterPost)};
  notes.BeforeEdit = notes.BeforePost = notes.AfterPost = nullptr;
  const TField& key = notes.FieldByName("NoteID");
  try {
    ReadRows(app_, source, by, value, list, notes, [&key](TDataSet& target, TDataSet& rows) {
      if (!target.LocateKey(key, rows.Fields(0).AsInteger())) return false;
      target.Edit();
      return true;
    });
  } catch (...) {
    if (notes.State() != TDataSetState::Browse) notes.Cancel();
    notes.BeforeEdit = std::move(events[0]);
    notes.BeforePost = std::move(events[1]);
    notes.AfterPost = std::move(events[2]);
    throw;
  }
  notes.BeforeEdit = std::move(events[0]);
  notes.BeforePost = std::move(events[1]);
  notes.AfterPost = std::move(events[2]);
}

void TDBPelmar::LoadData() {
  if (!Main() || !MainNotes()) throw Exception("No document is open");
  if (OnAddRecord) {
    for (TDataSet* table : {Main(), MainNotes()})
      for (table->First(); !table->Eof(); table->Next()) OnAddRecord(*table, true);
  }
  StartTracking();
  // Deleting a task deletes its notes first (the tracking does it, each
  // through the note table); the rows go in one transaction.
  for (TDataSet* table : {Main(), MainNotes()}) {
    TDataSet::TEvent tracked = std::move(table->BeforeDelete);
    table->BeforeDelete = [this, tracked](TDataSet& t) {
      const TRegionWrite entered(region_, inRegion_, stale_);
      TStoreTransaction transaction(*app_.Store());
      if (tracked) tracked(t);
      DeleteRecord(t);
      StampGroup();
      transaction.Commit();
    };
  }
}

std::string TDBPelmar::Logon(const std::string&, const std::string&) { return app_.LogonUserName; }

// A new row's key and a new task's number come from the database in the
// transaction that writes the row (BeforePostRecord): each of them would
// otherwise cost a transaction of its own, and a commit is most of what
// adding a row costs. Only a number chosen from the loaded tasks, which
// needs a walk over the table, is chosen here, where the table can walk.
int TDBPelmar::NewKey(TDataSet& table) {
  if (table.Tag() == kMainTable) pendingNum_ = numSeed_ != 0 ? 0 : LargestLoadedNumber() + 1;
  return 0;
}

// Probed in the database from the seed upwards, so that server processes
// sharing the database do not hand out one number twice.
int32_t TDBPelmar::ProbeTaskNumber(int32_t from) {
  int32_t n = from;
  while (app_.Exists("select Num from Task where GroupID=%d and Num=%d", {TVariant(groupID_), TVariant(n)})) ++n;
  return n;
}

int32_t TDBPelmar::LargestLoadedNumber() {
  TDataSet& main = *Main();
  TField& num = main.FieldByName("Num");
  int32_t largest = 0;
  for (main.First(); !main.Eof(); main.Next())
    if (!num.IsNull()) largest = std::max(largest, num.AsInteger());
  return largest;
}

void TDBPelmar::BeforePostRecord(TDataSet& table, int state) {
  const int tag = table.Tag();
  if (tag != kMainTable && tag != kNotesTable) return;
  const TRegionWrite entered(region_, inRegion_, stale_);
  TStoreTransaction transaction(*app_.Store());
  if (state == rsInserting) {
    TField& key = table.FieldByName(TableOfGroup(tag).key);
    if (key.IsNull() || key.AsInteger() == 0)
      key.SetAsInteger(app_.NextValue(tag == kMainTable ? "\\Task" : "\\TaskNote"));
    table.FieldByName("GroupID").SetAsInteger(groupID_);
    if (app_.LogonUserID != 0) table.FieldByName("ReporterID").SetAsInteger(app_.LogonUserID);
    if (tag == kMainTable) {
      TField& num = table.FieldByName("Num");
      if (num.IsNull() && region_) {
        // Another process may have numbered tasks since this one read the
        // group: choose from the database while holding the region.
        const int32_t seed = app_.GetNumSeed(groupID_);
        pendingNum_ = ProbeTaskNumber(
            seed != 0 ? seed
                      : app_.Execute("select max(Num) from Task where GroupID=%d", efReadOnly, {TVariant(groupID_)})
                                ->Fields(0).AsInteger() + 1);
      } else if (num.IsNull() && pendingNum_ == 0) {
        pendingNum_ = ProbeTaskNumber(numSeed_);
      }
      if (num.IsNull())
        num.SetAsInteger(pendingNum_);
      else
        pendingNum_ = num.AsInteger();
      numSeed_ = pendingNum_;
      app_.SetNumSeed(groupID_, pendingNum_);
    }
  }
  WriteRecord(table, state == rsInserting);
  StampGroup();
  transaction.Commit();
}

// The change's time on the group, in the change's own transaction;
// SetModified, which follows, need not write it again.
void TDBPelmar::SetStamp(int32_t fileDate) {
  app_.SetGroupModified(groupID_, fileDate);
  lastStamp_ = fileDate;
}

// A stamp is a DOS date-time (two seconds): a change in the window of the
// last stamp this document wrote finds it there already.
void TDBPelmar::StampGroup() {
  const int32_t now = DateTimeToDosTime(Now());
  if (now != lastStamp_) app_.SetGroupModified(groupID_, now);
  lastStamp_ = now;
  stamped_ = true;
}

void TDBPelmar::WriteRecord(TDataSet& table, bool inserting) {
  const TTableOfGroup target = TableOfGroup(table.Tag());
  const int32_t key = table.FieldByName(target.key).AsInteger();
  TDataSet* row = nullptr;
  std::unique_ptr<TDataSet> edited;
  if (inserting) {
    // New rows go through one editable result per table, which learns the
    // table's columns and key once; it keeps what it inserted, so it is
    // renewed now and then.
    std::unique_ptr<TDataSet>& channel = inserts_[table.Tag() == kMainTable ? 0 : 1];
    if (!channel || channel->RecordCount() >= kInsertsPerChannel)
      channel = app_.Execute(Format("select * from %s where %s=-1", {target.name, target.key}), 0);
    if (!channel) throw Exception(Format("The table %s of the database gave no result", {target.name}));
    row = channel.get();
    row->Append();
  } else {
    edited = app_.Execute(Format("select * from %s where %s=%%d", {target.name, target.key}), 0, {TVariant(key)});
    if (!edited) throw Exception(Format("The table %s of the database gave no result", {target.name}));
    if (edited->Eof())
      throw Exception(Format("The row %d of %s is no longer in the database", {key, std::string(target.name)}));
    row = edited.get();
    row->Edit();
  }
  try {
    for (int i = 0; i < table.FieldCount(); ++i) {
      const TField& from = table.Fields(i);
      TField* to = row->FindField(from.FieldName());
      if (!to) continue;
      if (from.IsNull())
        to->Clear();
      else
        to->SetValue(from.Value());
    }
    row->Post();
  } catch (...) {
    if (row->State() != TDataSetState::Browse) row->Cancel();
    throw;
  }
}

void TDBPelmar::DeleteRecord(TDataSet& table) {
  const TTableOfGroup target = TableOfGroup(table.Tag());
  app_.Execute(Format("delete from %s where %s=%%d", {target.name, target.key}), efNoResult,
               {TVariant(table.FieldByName(target.key).AsInteger())});
}

void TDBPelmar::SetModified() {
  if (!stamped_) StampGroup();
  stamped_ = false;
  TPelmar::SetModified();
  SetModifiedFlag(false);
}

// ---- TGroupDocument -------------------------------------------------------------------

TGroupDocument::TGroupDocument(TTodoApp& app, const TTaskEnums& enums)
    : document_(app), enums_(enums) {}

void TGroupDocument::Open(const std::string& path) {
  lists_.reset();
  document_.Open(path, false, false);
  // The lists walk the tables the document has just read.
  lists_ = std::make_unique<TTaskLists>(document_, enums_);
  lists_->Attach();
  AssignTaskEnums(document_, enums_);
  document_.LoadData();
  lists_->SortAll();
}

void TGroupDocument::FillView(TDocumentView& view) {
  view.SetTaskEnums(enums_);
  SetGroupFieldNames(view);
  view.SetDocument(&document_, lists_.get());
}

void TGroupDocument::SetGroupFieldNames(TDocumentView& view) {
  view.MainKeyField = "Num";
  view.MainTextField = "Notes";
  view.NoteTextField = "Notes";
}

// ---- TDBTodoBook ----------------------------------------------------------------------

int32_t TDBTodoBook::FileAge(const std::string& path) {
  const int32_t id = GroupIDOfName(path);
  return id == 0 ? -1 : app_.GetGroupModified(id);
}

void TDBTodoBook::LoadGroups() {
  Clear();
  auto groups = app_.Execute("select GroupID, Description from TaskGroup order by Description, GroupID",
                             efReadOnly | efForwardOnly);
  for (; groups && !groups->Eof(); groups->Next())
    Add(GroupPath(groups->Fields(0).AsInteger(), Trim(groups->Fields(1).AsString())));
}

// ---- TOwningNavigator -----------------------------------------------------------------

TOwningNavigator::TOwningNavigator(std::unique_ptr<TDataSet> table) : table_(std::move(table)) {
  SetDataSet(table_.get());
}

TOwningNavigator::~TOwningNavigator() {
  SetDataSet(nullptr);
  table_.reset();
}

// ---- Copying between a group and a file -------------------------------------------------

namespace {

// Appends every task of `from` to `to`, each followed by its notes in key
// order (the tracking of `to` links them to the new task).
void CopyTasks(TPelmar& from, TPelmar& to, std::string (*taskName)(const std::string&),
               std::string (*noteName)(const std::string&),
               const std::function<void(const TField& from, TField& to)>& user, const TCopyProgress& progress) {
  TDataSet& fromTasks = *from.Main();
  TDataSet& fromNotes = *from.MainNotes();
  TDataSet& toTasks = *to.Main();
  TDataSet& toNotes = *to.MainNotes();
  const int count = fromTasks.RecordCount();
  TField& noteKey = fromNotes.FieldByName(from.KeyFieldName(TPelmar::kNotesTable));
  int position = 0;
  for (fromTasks.First(); !fromTasks.Eof(); fromTasks.Next()) {
    ++position;
    toTasks.Append();
    CopyFields(fromTasks, toTasks, taskName, user);
    to.PostRecord(toTasks);
    const std::vector<int> notes = from.NoteKeysOf(from.TaskKey());
    for (int note : notes) {
      if (!fromNotes.LocateKey(noteKey, note)) continue;
      toNotes.Append();
      CopyFields(fromNotes, toNotes, noteName, user);
      to.PostRecord(toNotes);
    }
    if (progress && count > 0) progress(static_cast<int>((position * 100.0) / count + 0.5));
  }
}

}  // namespace

void CopyFileToGroup(TDBPelmar& group, TPelmar& file, const TCopyProgress& progress) {
  TSelvoUsers& users = group.App().Users();
  auto userNumber = [&](const TField& from, TField& to) {
    const std::string name = Trim(from.AsString());
    if (!name.empty()) to.SetAsInteger(UserNumber(users, name));
  };
  CopyTasks(file, group, FileToGroupName, NoteToGroupName, userNumber, progress);
  group.SetStamp(OSFileSystem().FileAge(file.FileName()));
  group.ResetNumSeed();
}

void CopyGroupToFile(TDBPelmar& group, TPelmar& file) {
  TSelvoUsers& users = group.App().Users();
  auto userName = [&](const TField& from, TField& to) {
    if (const TSelvoUser* user = users.FindByID(from.AsInteger())) to.SetAsString(user->Name());
  };
  group.LoadNoteTexts();
  // The tasks keep their numbers: later automatic numbers start above them
  // (found by one look-up instead of a walk of the table per task).
  TDataSet& tasks = *group.Main();
  TField& num = tasks.FieldByName("Num");
  int32_t largest = 0;
  for (tasks.First(); !tasks.Eof(); tasks.Next()) largest = std::max(largest, num.AsInteger());
  if (file.LastKey(TPelmar::kMainTable) == 0) file.SetLastKey(TPelmar::kMainTable, largest + 1);
  CopyTasks(group, file, GroupToFileName, NoteToFileName, userName, {});
  file.SetParam("Users", users.AsText());
}

// ---- Group commands -----------------------------------------------------------------------

void ExportGroup(TTodoApp& app, const TTaskEnums& enums, int32_t groupID, const std::string& fileName,
                 const std::string& password) {
  const std::string target = SameText(ExtractFileExt(fileName), kExtension) ? fileName : fileName + kExtension;
  const std::string temporary = TemporaryExportName(OSFileSystem().ExpandFileName(target));
  const std::string folder = ExtractFilePath(temporary);
  RemoveDeadExports(folder);
  try {
    {
      TPelmar file;
      file.SetPassword(password);
      if (!file.Open(temporary, true, false)) throw Exception("Cannot create " + temporary);
      AssignTaskEnums(file, enums);
      file.LoadData();
      TDBPelmar group(app);
      group.Open(GroupPath(groupID, app.GroupName(groupID)), false, false);
      AssignTaskEnums(group, enums);
      group.LoadData();
      CopyGroupToFile(group, file);
      file.Close();
    }
    FlushToDisk(temporary, false);
    // Replaces an existing file in one step.
    if (std::rename(Cp1250ToUtf8(temporary).c_str(), Cp1250ToUtf8(target).c_str()) != 0)
      throw Exception(Format("Cannot write %s: %s", {target, std::string(std::strerror(errno))}));
    FlushToDisk(folder, true);
  } catch (...) {
    RemoveQuietly(temporary);
    throw;
  }
  const int32_t stamp = app.GetGroupModified(groupID);
  if (stamp != -1) OSFileSystem().SetFileAge(target, stamp);
}

void ImportGroup(TTodoApp& app, const TTaskEnums& enums, int32_t groupID, const std::string& fileName,
                 const std::string& password, const TCopyProgress& progress) {
  TPelmar file;
  file.SetPassword(password);
  if (!file.Open(fileName, false, true)) throw Exception(Format("The file %s does not exist", {fileName}));
  // An empty or foreign file would read as a document without tasks, and
  // importing that would empty the group.
  if (!HasRarSignature(file.FileName()))
    throw Exception(Format("The file %s is no task group file (.pelmar); the group was not changed.", {file.FileName()}));
  AssignTaskEnums(file, enums);
  file.LoadData();
  if (!file.LoadProblems().empty())
    throw Exception(Format("The file %s is damaged; the group was not changed. %s",
                           {file.FileName(), TrimRight(file.LoadProblems())}));
  // Users are added outside the transaction: adding one takes a named lock,
  // which other processes must see at once.
  for (const std::string& name : UserNamesOf(file)) UserNumber(app.Users(), name);

  const std::string path = GroupPath(groupID, app.GroupName(groupID));
  TStoreTransaction transaction(*app.Store());
  app.DeleteGroup(groupID, true);
  app.SetNumSeed(groupID, 0);
  TDBPelmar group(app);
  group.Open(path, false, false);
  AssignTaskEnums(group, enums);
  group.LoadData();
  CopyFileToGroup(group, file, progress);
  group.Close();
  transaction.Commit();
}

}  // namespace pv
