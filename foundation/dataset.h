// The record-set engine: typed fields, a cursor over records, the states
// inactive / browse / edit / insert, and the events around insertion,
// editing, posting, cancelling and deletion. It behaves like the classic
// dataset of the platform the system was designed on, so code written
// against that behaviour (the todo document, the table providers) works
// unchanged:
//
//  - Insert / Append while editing or inserting first end the pending
//    change; so does cursor movement (First, Next, Prior, Last, Locate).
//    Ending a pending change posts it when a field was set since Edit /
//    Insert (after OnNewRecord), and cancels it otherwise.
//  - Edit while editing or inserting does nothing; Edit on an empty data set
//    inserts instead.
//  - Post in browse state does nothing. Post fires BeforePost, then checks
//    required fields ("Field 'X' must have a value") and stores the record
//    (a table with a primary index raises "Key violation"); on an error the
//    state stays edit / insert so the caller can fix the record or Cancel.
//    After posting an insertion the new record is the current one.
//  - Cancel restores the record being edited or drops the one being
//    inserted, returning the cursor to where it was.
//  - Delete while inserting cancels the insertion; Delete while editing
//    drops the changes and deletes the record. Afterwards the current record
//    is the one that followed, or the new last record with Eof set.
//  - An exception from a Before* event (or from OnNewRecord) aborts the
//    operation and leaves the state as it was.
//  - Next on the last record sets Eof and stays on it; Prior on the first
//    sets Bof. First and Last on an empty data set set both.
//  - Close drops a pending change without events.
//
// Storage is left to subclasses through the protected Internal* operations
// (see "Storage" below): TMemTable keeps records in memory; a query-backed
// record set fetches rows from SQL and turns post and delete into
// statements.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/datetime.h"
#include "foundation/variant.h"

namespace pv {

class TDataSet;

// Field types. The numbers are those of the platform's field type codes,
// which the database framework's table definitions use (1 = string).
enum class TFieldType : uint8_t {
  Unknown = 0,
  String = 1,     // text of at most Size characters (bytes)
  Integer = 3,    // 32-bit integer
  Boolean = 5,
  Float = 6,      // 64-bit floating point
  Date = 9,       // TDateTime without time of day
  DateTime = 11,  // TDateTime
  Blob = 15,      // bytes of any length
  Memo = 16,      // text of any length
  LargeInt = 25,  // 64-bit integer
};

// A fresh number from one counter of the process, for the generations of
// data sets and of what is made from them (see TDataSet::Generation).
uint64_t NewDataGeneration();

// Name of a type for messages; "Unknown" for codes outside the list.
const char* FieldTypeName(TFieldType type);
// True for the codes listed in TFieldType other than Unknown.
bool IsKnownFieldType(uint8_t code);

enum class TDataSetState : uint8_t { Inactive, Browse, Edit, Insert };

// A field's description: what a table is made of before it opens.
struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::Unknown;
  int32_t Size = 0;  // characters of a String field; 0 for other types
  bool Required = false;
};

// One record in compact form: a null bit and an 8-byte slot per field
// (integers, booleans, floating-point numbers and dates live in the slot),
// plus one string per text, memo or blob field. The data set knows which
// field uses which; a record alone is just storage.
class TRecord {
 public:
  TRecord() = default;
  // All fields null.
  TRecord(uint32_t fieldCount, uint32_t textCount);

  uint32_t FieldCount() const { return fieldCount_; }
  bool IsNull(uint32_t field) const { return (words_[field >> 6] >> (field & 63)) & 1; }
  void SetNull(uint32_t field, bool null);

  int64_t Int(uint32_t field) const { return static_cast<int64_t>(words_[SlotWord(field)]); }
  void SetInt(uint32_t field, int64_t value) { words_[SlotWord(field)] = static_cast<uint64_t>(value); }
  double Float(uint32_t field) const;
  void SetFloat(uint32_t field, double value);
  const std::string& Text(uint32_t text) const { return texts_[text]; }
  std::string& MutableText(uint32_t text) { return texts_[text]; }

  // Heap bytes this record holds (for memory accounting).
  size_t HeapBytes() const;

  // Read-ahead hints for the processor's cache, in the order a reader
  // needs them: the slots and the text objects, then the bytes of the
  // texts kept outside their objects. They change nothing.
  void PrefetchSlots() const;
  void PrefetchTexts() const;

 private:
  uint32_t SlotWord(uint32_t field) const { return NullWords() + field; }
  uint32_t NullWords() const { return (fieldCount_ + 63) >> 6; }

  std::vector<uint64_t> words_;  // null bitmap words, then one slot per field
  std::vector<std::string> texts_;
  uint32_t fieldCount_ = 0;
};

// A field of a data set. It reads and writes the data set's current record
// (the record being edited or inserted in those states). Reading a null
// field gives 0, "", false or the date 0 (Value gives Null). Writing is
// allowed only in edit or insert state and not on a read-only field.
class TField {
 public:
  TField(TDataSet& dataSet, const TFieldDef& def, int index, int textIndex);
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  const std::string& FieldName() const { return name_; }
  TFieldType DataType() const { return type_; }
  int32_t Size() const { return size_; }
  int Index() const { return index_; }
  int FieldNo() const { return index_ + 1; }
  TDataSet& DataSet() const { return dataSet_; }
  // String, Memo and Blob fields keep their value among the record's
  // strings at this index; -1 for other types.
  int TextIndex() const { return textIndex_; }
  bool IsText() const { return textIndex_ >= 0; }

  bool Required = false;
  bool ReadOnly = false;
  // Presentation, used by the table providers of the database framework.
  bool Visible = true;
  std::string DisplayLabel;

  bool IsNull() const;
  void Clear();

  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsFloat() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  // Text of the value: numbers in decimal, dates as "d.m.yyyy" (and
  // " h:nn:ss" for a date-time with a time of day), booleans as "True" /
  // "False", the bytes of a blob.
  std::string AsString() const;
  // The same text without a copy: a String, Memo or Blob field's stored
  // bytes, another field's text kept in the field. The view is valid until
  // the record changes, the cursor moves or this field is read again this
  // way.
  std::string_view AsStringView() const;
  TVariant Value() const;

  // Setters convert to the field's type; a value that cannot be converted
  // raises EConvertError and leaves the field unchanged. A String field
  // keeps only the first Size bytes of a longer text. A Date field keeps
  // only the date part. Setting Value to Null or Empty clears the field.
  void SetAsInteger(int32_t value);
  void SetAsInt64(int64_t value);
  void SetAsFloat(double value);
  void SetAsDateTime(TDateTime value);
  void SetAsBoolean(bool value);
  void SetAsString(std::string_view value);
  void SetValue(const TVariant& value);

 private:
  friend class TDataSet;
  const TRecord* ReadRecord() const;
  // The record to read the value from; nullptr when the field is null.
  const TRecord* ValueRecord() const;
  // Integer, LargeInt and Boolean fields keep an integer in the slot.
  bool HoldsInt() const {
    return type_ == TFieldType::Integer || type_ == TFieldType::LargeInt || type_ == TFieldType::Boolean;
  }
  // Float, Date and DateTime fields keep a double.
  bool HoldsFloat() const {
    return type_ == TFieldType::Float || type_ == TFieldType::Date || type_ == TFieldType::DateTime;
  }
  TRecord& WriteRecord();  // checks state and ReadOnly
  void StoreInt(int64_t value);
  void StoreFloat(double value);
  void StoreText(std::string_view value);

  TDataSet& dataSet_;
  std::string name_;
  TFieldType type_;
  int32_t size_;
  int index_;
  int textIndex_;  // index among the record's strings, -1 for other types
  mutable std::string text_;  // AsStringView of a field that is not text
};

class TDataSet {
 public:
  using TEvent = std::function<void(TDataSet&)>;

  explicit TDataSet(std::string name = {});
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }

  // Field definitions; changing them requires a closed data set. The fields
  // are (re)built from them at the next Open.
  const std::vector<TFieldDef>& FieldDefs() const { return fieldDefs_; }
  void AddFieldDef(std::string_view name, TFieldType type, int32_t size = 0, bool required = false);
  void ClearFieldDefs();

  // Fields. They survive Close and Open while the definitions do not change,
  // so a cached TField stays valid. Names compare case-insensitively.
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Fields(int index) const;
  TField& FieldByName(std::string_view name) const;  // "Field 'X' not found"
  TField* FindField(std::string_view name) const;

  TDataSetState State() const { return state_; }
  bool Active() const { return state_ != TDataSetState::Inactive; }
  void SetActive(bool active);
  void Open();
  void Close();

  // Cursor.
  void First();
  void Next();
  void Prior();
  void Last();
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const;
  int RecordCount() const;
  // 1-based position of the current record; 0 when there is none.
  int RecNo() const;
  // Moves to the first record whose field equals value (text compared
  // case-sensitively, Null finds a null field). Ends a pending change first.
  // Returns false, leaving the cursor alone, when there is none.
  bool Locate(std::string_view fieldName, const TVariant& value);
  // The same for a field of this data set, without looking it up by name.
  bool Locate(const TField& field, const TVariant& value);
  // The same for an integer value of an Integer or LargeInt field (a
  // table's key): no variant is made.
  bool LocateKey(const TField& field, int64_t value);
  // Read-ahead for a walk that locates records by key in an order of its
  // own (a sorted list over a table): the walk names all its keys, then
  // locates them one after the other with LocateKey. The table finds them
  // all in one pass, and brings each record into the processor's cache a
  // few steps before it is located, so reading its fields does not wait
  // for memory. Only a hint: it never moves the cursor or raises,
  // LocateKey of any other key works as always, and a table without an
  // index on the field ignores it.
  void ReadAheadKeys(const TField& field, std::vector<int64_t> keys) { InternalReadAheadKeys(field, std::move(keys)); }

  // Changes.
  void Insert();
  void Append();
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  // A field was set since Edit / Insert.
  bool Modified() const { return modified_; }
  // False for a data set that cannot be changed (a read-only query).
  virtual bool CanModify() const { return true; }

  // A number that changes whenever something a reader could see may have
  // changed: a record stored, set, deleted or reordered, the fields, opening
  // and closing. The numbers come from NewDataGeneration, so no two data sets
  // (nor one data set at two moments) share one: whatever is made from a
  // data set stays good while the data set's generation is the one it was
  // made at.
  uint64_t Generation() const { return generation_; }

  // Events; each may be empty. Code that must run a step without one copies
  // the std::function, empties it and assigns the copy back afterwards.
  TEvent BeforeInsert, AfterInsert;
  TEvent BeforeEdit, AfterEdit;
  TEvent BeforePost, AfterPost;
  TEvent BeforeCancel, AfterCancel;
  TEvent BeforeDelete, AfterDelete;
  TEvent OnNewRecord;  // a new record was initialised; before AfterInsert
  TEvent AfterOpen, BeforeClose;

  // Raises EDatabaseError with the message prefixed by the data set's name
  // ("Main: Key violation").
  [[noreturn]] void DatabaseError(std::string_view message) const;

 protected:
  // Storage. A subclass implements:
  //   InternalOpen       make the records available (a query executes its
  //                      statement); the fields already exist. A subclass
  //                      that learns its fields only then fills the
  //                      definitions in InternalInitFieldDefs.
  //   InternalClose      release them (a memory table keeps its records).
  //   InternalHasRecord  whether a record exists at an index (a query
  //                      fetches rows as far as needed); the base asks for
  //                      the count only through InternalRecordCount.
  //   InternalRecordCount  the number of records (a query fetches all).
  //   InternalRecord     the stored record at an index.
  //   InternalPost       store a new or changed record; returns its index.
  //                      Raises (EDatabaseError "Key violation" and the
  //                      like) without having changed anything.
  //   InternalDelete     remove the record at an index.
  //   InternalLocate     optional: find a record by field value; the base
  //                      scans, a table overrides it for its index.
  virtual void InternalInitFieldDefs() {}
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool InternalHasRecord(int index) { return index >= 0 && index < InternalRecordCount(); }
  virtual int InternalRecordCount() = 0;
  virtual const TRecord& InternalRecord(int index) = 0;
  // record is the complete new record; position is the index of the record
  // being edited, or for an insertion the index it was inserted before
  // (RecordCount() for Append) — a table with a primary index ignores it.
  virtual int InternalPost(TRecord& record, int position, bool inserting) = 0;
  virtual void InternalDelete(int index) = 0;
  virtual int InternalLocate(const TField& field, const TVariant& value);
  // The same for an integer value of an Integer or LargeInt field; the
  // base turns it into a variant.
  virtual int InternalLocateInt(const TField& field, int64_t value);
  virtual void InternalReadAheadKeys(const TField&, std::vector<int64_t>) {}
  // Called after the field definitions changed (the fields are rebuilt at
  // the next Open). A memory table drops its records.
  virtual void FieldDefsChanged() {}

  // For subclasses.
  TRecord NewRecord() const;
  int TextFieldCount() const { return textFieldCount_; }
  void CheckInactive() const;
  void CheckActive() const;
  // True when a record's field equals value already converted to the
  // field's type by ToFieldValue.
  static bool FieldEquals(const TField& field, const TRecord& record, const TVariant& fieldValue);
  // value converted to the field's own kind: Int64 for integer and boolean
  // fields, Double for float and date fields, String for text; Null for
  // Null / Empty. Raises EConvertError when it cannot be converted.
  static TVariant ToFieldValue(const TField& field, const TVariant& value);
  // The cursor after a subclass replaced all records (load from a packet).
  void ResetCursor();
  // Drops a record being edited or inserted, without events.
  void DiscardPendingChange();
  // A subclass that changes its records outside the Internal* operations
  // (loading, emptying, reordering) calls this.
  void DataChanged() { generation_ = NewDataGeneration(); }

 private:
  friend class TField;
  // Fetching rows is not a visible change, so the const reading operations
  // may call the storage operations through this.
  TDataSet& Self() const { return const_cast<TDataSet&>(*this); }
  const TRecord* ActiveRecord() const;
  TRecord& EditRecord();
  void CheckBrowseMode();  // ends a pending change
  bool MoveTo(int index);  // the cursor to a located record; false for -1
  void BuildFields();
  void BeginInsert(bool append);
  void Fire(const TEvent& event) { if (event) event(*this); }
  void SetFieldModified() {
    modified_ = true;
    DataChanged();
  }

  std::string name_;
  int tag_ = 0;
  std::vector<TFieldDef> fieldDefs_;
  std::vector<std::unique_ptr<TField>> fields_;
  bool fieldsStale_ = true;
  int textFieldCount_ = 0;

  TDataSetState state_ = TDataSetState::Inactive;
  int cursor_ = 0;  // index of the current record when there is one
  bool eof_ = true;
  bool bof_ = true;
  bool modified_ = false;
  int insertPosition_ = 0;
  TRecord editRecord_;
  uint64_t generation_ = NewDataGeneration();
};

}  // namespace pv
