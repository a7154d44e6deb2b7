// TPelmar: one todo document in memory. Two tables, Main (the tasks) and
// MainNotes (their follow-up notes), the four enumerations that give the
// task fields their meaning, and the rules that keep keys, parent links and
// change tracking consistent while the pages and the programs edit them.
//
// Table numbers are the tables' tags: 1 = Main, 2 = MainNotes. Per-table
// state (last key, pending key, record state, key field name) is indexed by
// that number.
//
// The server derives a database-backed document from this class and
// replaces the virtual operations; everything else stays.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/navigator.h"
#include "foundation/credentialcache.h"
#include "foundation/dataset.h"
#include "foundation/filesystem.h"
#include "foundation/inifiles.h"

namespace pv {

class TEnum;

// An event of the document's records: one handler, assigned as a plain
// function (the task lists' handlers), and any number of listeners added
// beside it (a search index, ...). A call runs the handler, then the
// listeners in the order they were added. Listeners are neither added nor
// removed while the event runs.
template <typename... Args>
class TRecordEvent {
 public:
  using THandler = std::function<void(Args...)>;

  TRecordEvent() = default;
  TRecordEvent& operator=(THandler handler) {
    handler_ = std::move(handler);
    return *this;
  }
  // A listener beside the handler; the number removes it again.
  int Listen(THandler listener) {
    listeners_.emplace_back(++lastListener_, std::move(listener));
    return lastListener_;
  }
  void Unlisten(int listener) {
    std::erase_if(listeners_, [listener](const auto& l) { return l.first == listener; });
  }
  explicit operator bool() const { return handler_ || !listeners_.empty(); }
  void operator()(Args... args) const {
    if (handler_) handler_(args...);
    for (const auto& l : listeners_) l.second(args...);
  }

 private:
  THandler handler_;
  std::vector<std::pair<int, THandler>> listeners_;
  int lastListener_ = 0;
};

class TPelmar {
 public:
  enum RecordStateValue : uint8_t { rsNone = 0, rsInserting = 1, rsEditing = 2, rsDeleting = 3 };
  enum TaskStateValue { tsOpen = 0, tsComplete = 1, tsClosed = 2, tsDeleted = 3 };

  using TNotifyEvent = std::function<void(TPelmar&)>;
  using TTableEvent = std::function<void(TDataSet& table)>;

  TPelmar();
  // Closes the document; errors go to the operator log (call Close to see them).
  virtual ~TPelmar() noexcept;
  TPelmar(const TPelmar&) = delete;
  TPelmar& operator=(const TPelmar&) = delete;

  // ---- Operations a derived document replaces ----
  // Called before every post of either table, after key assignment, with
  // the table's record state (1 insert, 2 edit).
  virtual void BeforePostRecord(TDataSet& table, int state);
  // The next free key of the table.
  virtual int NewKey(TDataSet& table);
  // Marks the document changed and fires OnChange.
  virtual void SetModified();
  // True: a posted insertion stays the current record, no reopening needed.
  virtual bool PostKeepsRecord();
  // Called by Notes before it lists a task's notes: a document that reads
  // the texts of notes only when they are shown fills them in here. The
  // file document holds them all already.
  virtual void NoteTextsNeeded(int task);
  virtual std::string MainKeyField();
  virtual std::string NoteKeyField();
  virtual std::string NoteParentField();
  virtual std::string MainTextField();
  virtual std::string NoteTextField();
  // Opens or creates the document file (see document/storage.cpp). False,
  // without raising, for an empty name or a missing file when not creating.
  // A wrong password raises EBadPassword "Incorrect password"; a file that
  // cannot be opened for writing opens read-only.
  virtual bool Open(const std::string& fileName, bool createNew, bool readOnly);
  // Reads both tables, converting enumerated numbers written under other
  // definitions, and starts change tracking.
  virtual void LoadData();
  // Checks the user against the document's user list; returns the name to
  // work under ("" when the document has no list). Raises EBadPassword
  // with an empty message for an unknown user or a wrong password.
  virtual std::string Logon(const std::string& userName, const std::string& password);

  // ---- Working with the tables ----
  // Posts the current record of Main or MainNotes; every change goes
  // through here.
  void PostRecord(TDataSet& table);
  // Key of the current task.
  int TaskKey();
  // The notes of the current task in key order.
  TDataNavigator& Notes();
  // The keys of a task's notes in ascending order, empty when it has none.
  // The change tracking keeps this index of the notes current, so neither
  // this nor Notes walks the note table.
  const std::vector<int>& NoteKeysOf(int task) const;
  bool HasNotes(int task) const { return !NoteKeysOf(task).empty(); }
  // Builds the index of the notes anew from the note table; StartTracking
  // does it. A derived document whose note table changes other than by
  // posting and deleting (a reload from its store) calls it.
  void RebuildNoteIndex();
  // 0 open, 1 complete, 2 closed, 3 deleted, from the current task's
  // activity.
  int TaskState();

  // A document without a file: both tables created empty, named `name`,
  // ready for LoadData's second half (StartTracking). Used by tests, by
  // the demo document and by code that fills a document from elsewhere.
  void OpenInMemory(const std::string& name);
  // Installs the change-tracking handlers on both tables; from now on
  // every post or deletion marks the document modified.
  void StartTracking();
  // Writes a modified document to its file now and keeps it open (the
  // members, then a commit of the file system, which packs the archive).
  // Raises when that fails, and for a read-only document, whose file is
  // never written; the document stays open with its data either way.
  void Save();
  // Saves a modified document (see Save; a read-only document's changes
  // are dropped and logged) and releases everything. An error while saving
  // propagates and leaves the document open with its data.
  virtual void Close();

  // ---- Storage ----
  // The archive password; before Open it is used to open, while open the
  // archive is re-packed with it at Close.
  void SetPassword(const std::string& password);
  // Document parameters (section "Params" of "Main.ini").
  std::string GetParam(const std::string& name, const std::string& def);
  void SetParam(const std::string& name, const std::string& value);
  TFileSysIniFile* Settings() const { return settings_.get(); }
  TFileSystem* FileSystem() const { return fileSystem_.get(); }
  // What LoadData found damaged ("" when nothing); such a document is
  // opened read-only so the shortened tables never replace the stored ones.
  const std::string& LoadProblems() const { return loadProblems_; }

  // ---- State ----
  TDataSet* Main() const { return main_.get(); }
  TDataSet* MainNotes() const { return notes_.get(); }
  const std::string& Name() const { return name_; }
  const std::string& FileName() const { return fileName_; }
  const std::string& Password() const { return password_; }
  bool Modified() const { return modified_; }
  bool Loaded() const { return loaded_; }
  bool ReadOnly() const { return readOnly_; }
  int LastKey(int table) const { return lastKey_[Slot(table)]; }
  void SetLastKey(int table, int key) { lastKey_[Slot(table)] = key; }
  int PendingKey(int table) const { return pendingKey_[Slot(table)]; }
  uint8_t RecordState(int table) const { return recordState_[Slot(table)]; }
  // The key field names, asked of MainKeyField / NoteKeyField once.
  const std::string& KeyFieldName(int table);

  const TEnum* CategoryEnum = nullptr;
  const TEnum* StatusEnum = nullptr;
  const TEnum* ActivityEnum = nullptr;
  const TEnum* PriorityEnum = nullptr;

  TNotifyEvent OnChange;
  // A record was added (loading: while the document is read), a record was
  // posted changed, a record is about to be deleted (still current).
  TRecordEvent<TDataSet&, bool> OnAddRecord;
  TRecordEvent<TDataSet&> OnChangeRecord;
  TRecordEvent<TDataSet&> OnDeleteRecord;
  TTableEvent OnReopen;

  static constexpr int kMainTable = 1;
  static constexpr int kNotesTable = 2;

 protected:
  // Creates Main and MainNotes with their fields and primary indexes and
  // opens them empty.
  void CreateTables();
  void FreeTables();
  void SetModifiedFlag(bool value) { modified_ = value; }
  void SetLoaded(bool value) { loaded_ = value; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  void SetName(std::string name) { name_ = std::move(name); }
  void SetFileName(std::string name) { fileName_ = std::move(name); }
  void SetPasswordField(std::string password) { password_ = std::move(password); }
  TDataNavigator* NotesNavigator() const { return notesNav_.get(); }
  // For a document that keeps its tables elsewhere than in a file: installs
  // the two tables it built itself (tags 1 and 2, the fields it reads by
  // the names of its field-name operations), freeing the previous ones.
  void SetTables(std::unique_ptr<TDataSet> main, std::unique_ptr<TDataSet> notes);
  // A new file system over the archive FileName() in the given open mode
  // (reference count 0); raises when the archive cannot be opened so.
  virtual TFileSystem* CreateFileSystem(int mode);

 private:
  static size_t Slot(int table);
  int TableNumber(const TDataSet& table) const;
  TField& MainKey();

  // Change tracking, installed by StartTracking.
  void TrackBeforeInsert(TDataSet& table);
  void TrackBeforeEdit(TDataSet& table);
  void TrackBeforeDelete(TDataSet& table);
  void TrackNewRecord(TDataSet& table);
  void TrackBeforePost(TDataSet& table);
  void TrackAfterChange(TDataSet& table);
  void DeleteTaskNotes();
  // The index of the notes: task key -> note keys (ascending), and each
  // indexed note's task, so an edit that moves a note finds where it was.
  void IndexNote(int note, int task);
  void UnindexNote(int note);
  void IndexPostedNote(TDataSet& notes);

  // Storage steps.
  void LoadTable(TDataSet& live, const std::string& member, const std::string& enumLists);
  void SaveMembers();
  void ReleaseStorage();

  FileSystemRef fileSystem_;
  std::unique_ptr<TFileSysIniFile> settings_;
  // The user list's name and password pairs checked by Logon.
  TCredentialCache credentials_;
  std::string loadProblems_;
  std::unique_ptr<TDataSet> main_;
  std::unique_ptr<TDataSet> notes_;
  std::unique_ptr<TDataNavigator> notesNav_;
  TField* mainKeyField_ = nullptr;
  std::unordered_map<int, std::vector<int>> notesOfTask_;
  std::unordered_map<int, int> taskOfNote_;
  // Changes of the index since it was built; the navigator of Notes is
  // refilled when it was filled at another count.
  uint64_t noteIndexVersion_ = 0;
  uint64_t notesNavVersion_ = 0;
  // The key of the note being edited or deleted, taken before the change.
  int changingNoteKey_ = 0;

  std::string name_;
  std::string fileName_;
  std::string password_;
  bool modified_ = false;
  bool loaded_ = false;
  bool readOnly_ = false;

  int lastKey_[2] = {0, 0};
  int pendingKey_[2] = {0, 0};
  uint8_t recordState_[2] = {rsNone, rsNone};
  std::string keyFieldName_[2];
  bool keyFieldNamesTaken_ = false;
};

}  // namespace pv
