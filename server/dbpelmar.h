// The server's todo documents: a task group of the database opened as the
// same TPelmar the desktop uses, so the same pages serve both programs.
//
// TDBPelmar reads the group's tasks and notes into the document's two
// tables (Main, MainNotes; the database's column names), numbers new tasks
// per group through the group's seed, and writes every post and deletion
// straight to the database, stamping the group with the time of the change.
// It has no file and no settings: document parameters read as their
// defaults, and closing writes nothing.
//
// The tables are kept in memory, indexed by their keys, and every change is
// written through to the database row by row (bound values through the
// store's editable results): the pages locate records by key all the time,
// which an in-memory index answers at once.
//
// A group's document path is "//<GroupID>/<name>.pelmar"; the document's
// name is that path without ".pelmar".
//
// TDBTodoBook is the book whose entries are the groups; TOwningNavigator a
// navigator that owns the table it walks. The group commands (export to a
// ".pelmar" file, import from one, delete) are the functions at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "document/navigator.h"
#include "document/pelmar.h"
#include "document/taskenums.h"
#include "document/tasklists.h"
#include "document/todobook.h"
#include "dbframework/selvoregion.h"
#include "server/todoapp.h"

namespace pv {

struct TDocumentView;

// "//<id>/<name>.pelmar".
std::string GroupPath(int32_t groupID, std::string_view name);
// The GroupID of a document name or path ("//7/Web" -> 7); 0 when the
// part after the leading "//" is not a number.
int32_t GroupIDOfName(std::string_view name);

class TDBPelmar : public TPelmar {
 public:
  explicit TDBPelmar(TTodoApp& app);
  ~TDBPelmar() noexcept override;

  TTodoApp& App() const { return app_; }
  int32_t GroupID() const { return groupID_; }
  // The task number for the task being inserted; after the insertion the
  // number it got.
  int32_t PendingNum() const { return pendingNum_; }
  // The group's seed: the last task number handed out (0: not known).
  int32_t NumSeed() const { return numSeed_; }
  void ResetNumSeed();
  // Stamps the group with a time of its own (a DOS date-time, -1 for none).
  void SetStamp(int32_t fileDate);
  // The change region of the group, shared with other processes: every
  // write enters it, and a new task's number is chosen inside it from the
  // database, so two processes adding tasks at once never hand out one
  // number twice. None: no region (a document only this process writes).
  void SetRegion(TSelvoRegion* region) { region_ = region; }
  TSelvoRegion* Region() const { return region_; }
  // Whether a write found the region changed by another process since the
  // rows were read: the document should be read again.
  bool Stale() const { return stale_; }

  // New tasks and notes get the group and the logged-on user as reporter;
  // a new task without a number gets the next one, and its number becomes
  // the group's seed. Then the record is written to the database.
  void BeforePostRecord(TDataSet& table, int state) override;
  // Keys from the generators "\Task" and "\TaskNote"; for a task also the
  // next task number (PendingNum).
  int NewKey(TDataSet& table) override;
  // Stamps the group; the document itself never holds unsaved changes.
  void SetModified() override;
  bool PostKeepsRecord() override { return true; }
  std::string MainKeyField() override { return "TaskID"; }
  std::string NoteKeyField() override { return "NoteID"; }
  std::string NoteParentField() override { return "TaskID"; }
  std::string MainTextField() override { return "Notes"; }
  std::string NoteTextField() override { return "Notes"; }
  // Reads the group named by the path (see GroupIDOfName). createNew and
  // readOnly do not apply; always true.
  bool Open(const std::string& fileName, bool createNew, bool readOnly) override;
  // Fires OnAddRecord for every task, then every note, and starts tracking.
  void LoadData() override;
  // The application's logged-on user: the server checks every request
  // before it reaches a document.
  std::string Logon(const std::string& userName, const std::string& password) override;
  // The texts of a task's notes, read when its notes are first listed.
  void NoteTextsNeeded(int task) override;
  // The texts of all notes (before the note table is read as a whole).
  void LoadNoteTexts();

  // Texts (text blobs) of at most this many bytes are read inline, as
  // strings beside their lengths, where the store's dialect can
  // (db.memo.inline, db.memo.length); the longer ones, few, as blobs after
  // the rows, in the same transaction. The engine would otherwise hand over
  // every blob on its own, which costs more than the rest of the row. Each
  // text read inline costs the engine this many characters of its row
  // whatever its length: twice the bound made reading the benchmark
  // group's notes a third slower.
  static constexpr int kInlineTextBytes = 1000;

 private:
  std::unique_ptr<TDataSet> ReadTable(int tag);
  // The first task number from `from` upwards that no task of the group
  // has in the database.
  int32_t ProbeTaskNumber(int32_t from);
  // The largest number of the loaded tasks (0 for none).
  int32_t LargestLoadedNumber();
  // Writes the table's current record (being posted) to its row.
  void WriteRecord(TDataSet& table, bool inserting);
  void DeleteRecord(TDataSet& table);
  void StampGroup();
  void FillNoteTexts(const char* by, int32_t value);

  static constexpr int kInsertsPerChannel = 256;

  TTodoApp& app_;
  TSelvoRegion* region_ = nullptr;
  bool inRegion_ = false;
  bool stale_ = false;
  int32_t groupID_ = 0;
  int32_t pendingNum_ = 0;
  int32_t numSeed_ = 0;
  bool stamped_ = false;
  int32_t lastStamp_ = -1;
  std::unique_ptr<TDataSet> inserts_[2];
  std::vector<std::string> noteTextColumns_;
  std::unordered_set<int> textsOfTask_;
  bool allNoteTexts_ = false;
};

// A group opened for the pages: the document, its three task lists and the
// server's enumerations (which outlive it).
class TGroupDocument {
 public:
  TGroupDocument(TTodoApp& app, const TTaskEnums& enums);
  // Opens and loads the group of the path and sorts the lists.
  void Open(const std::string& path);
  TDBPelmar& Document() { return document_; }
  // The lists exist once the group is open.
  TTaskLists& Lists() { return *lists_; }
  // Fills a page view with this group: document, tables, lists,
  // enumerations and the field names of the group's tables
  // (SetGroupFieldNames).
  void FillView(TDocumentView& view);
  // The field names of the group tables in a page view, with a group or
  // without: pages show and address a task by its number in the group
  // ("Num"), and tasks and notes keep their text in "Notes".
  static void SetGroupFieldNames(TDocumentView& view);

 private:
  TDBPelmar document_;
  const TTaskEnums& enums_;
  std::unique_ptr<TTaskLists> lists_;
};

class TDBTodoBook : public TTodoBook {
 public:
  explicit TDBTodoBook(TTodoApp& app) : app_(app) {}
  bool FileExists(const std::string&) override { return true; }
  // The group's modification stamp; -1 when it has none.
  int32_t FileAge(const std::string& path) override;
  // One entry per group, in the order of their names.
  void LoadGroups();

 private:
  TTodoApp& app_;
};

class TOwningNavigator : public TDataNavigator {
 public:
  explicit TOwningNavigator(std::unique_ptr<TDataSet> table);
  ~TOwningNavigator();
  TOwningNavigator(const TOwningNavigator&) = delete;
  TOwningNavigator& operator=(const TOwningNavigator&) = delete;

 private:
  std::unique_ptr<TDataSet> table_;
};

// Progress of a copy: the percentage of the tasks copied.
using TCopyProgress = std::function<void(int percent)>;

// Appends all tasks and notes of an open, loaded file document to an open,
// loaded group document. User names become user numbers; a name the store
// does not know is added as a disabled user with an empty password. The
// group is then stamped with the file's time and its seed reset, so the
// next task number follows the largest imported one.
void CopyFileToGroup(TDBPelmar& group, TPelmar& file, const TCopyProgress& progress = {});
// The opposite direction, plus the store's users in the file's parameter
// "Users" (name=hash, "*" for a disabled user).
void CopyGroupToFile(TDBPelmar& group, TPelmar& file);

// Writes the group to a ".pelmar" file (replacing one that exists). The file
// is written under a temporary name in the same folder, flushed to the
// disk and renamed when complete (the folder flushed after), so a failure
// or a crash leaves no partial file and an existing file as it was. The
// temporary files of exports killed before (of processes of this PID
// namespace no longer running) are removed first. The file gets the group's modification time.
void ExportGroup(TTodoApp& app, const TTaskEnums& enums, int32_t groupID, const std::string& fileName,
                 const std::string& password = {});
// Replaces the group's tasks and notes by those of a ".pelmar" file. The
// file is read completely first; unknown users are added before the group
// is touched; the deletion and the copy run in one transaction, so an
// import that fails (a damaged or unreadable file, a wrong password, a
// database error) leaves the group as it was and reports the error.
void ImportGroup(TTodoApp& app, const TTaskEnums& enums, int32_t groupID, const std::string& fileName,
                 const std::string& password = {}, const TCopyProgress& progress = {});

}  // namespace pv
