/*
 * Keeps a cursor over records whose storage sits behind the Internal operations, read and written
 * through TField objects. A TRecord packs the null flags into 64-bit words followed by a 64-bit
 * word per field, and keeps String, Memo and Blob contents in a separate vector addressed by each
 * field's text index. Fields read whatever ActiveRecord gives and write only into the dataset's
 * edit record, so a change reaches storage only when Post hands that copy to InternalPost. The
 * state is Inactive, Browse, Edit or Insert; First, Last, Next, Prior and Locate first post or
 * cancel a pending change.
 */
#include "foundation/dataset.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/errors.h"
#include "foundation/text.h"

namespace pv {

const char* FieldTypeName(TFieldType type) {
  switch (type) {
    case TFieldType::String: return "String";
    case TFieldType::Integer: return "Integer";
    case TFieldType::Boolean: return "Boolean";
    case TFieldType::Float: return "Float";
    case TFieldType::Date: return "Date";
    case TFieldType::DateTime: return "DateTime";
    case TFieldType::Blob: return "Blob";
    case TFieldType::Memo: return "Memo";
    case TFieldType::LargeInt: return "LargeInt";
    case TFieldType::Unknown: break;
  }
  return "Unknown";
}

bool IsKnownFieldType(uint8_t code) {
  TFieldType type = static_cast<TFieldType>(code);
  // A code without a case of its own falls to the default name "Unknown", so it is rejected.
  return type != TFieldType::Unknown && std::string_view(FieldTypeName(type)) != "Unknown";
}

namespace {

bool IsTextType(TFieldType type) {
  // Blob shares the text storage with String and Memo.
  return type == TFieldType::String || type == TFieldType::Memo || type == TFieldType::Blob;
}

double CheckedDate(TDateTime value) {
  if (!IsValidDateTime(value)) throw EConvertError("Invalid date value " + TVariant(value).AsString());
  return value;
}

bool IsFloatType(TFieldType type) {
  return type == TFieldType::Float || type == TFieldType::Date || type == TFieldType::DateTime;
}

}  // namespace

// ---------------------------------------------------------------------------
// TRecord

TRecord::TRecord(uint32_t fieldCount, uint32_t textCount)
    : words_(((fieldCount + 63) >> 6) + fieldCount, 0), texts_(textCount), fieldCount_(fieldCount) {
  // words_ holds the null bitmap, one word per 64 fields, then a word per field: 70 fields give 2
  // + 70 words. Every field starts null; field 65, for one, is bit 1 of word 1.
  for (uint32_t f = 0; f < fieldCount; ++f) words_[f >> 6] |= uint64_t{1} << (f & 63);
}

void TRecord::SetNull(uint32_t field, bool null) {
  uint64_t bit = uint64_t{1} << (field & 63);
  if (null) {
    words_[field >> 6] |= bit;
  } else {
    words_[field >> 6] &= ~bit;
  }
}

double TRecord::Float(uint32_t field) const {
  double value;
  // memcpy reads the slot's bits as a double without breaking aliasing rules.
  std::memcpy(&value, &words_[SlotWord(field)], sizeof value);
  return value;
}

void TRecord::SetFloat(uint32_t field, double value) {
  std::memcpy(&words_[SlotWord(field)], &value, sizeof value);
}

void TRecord::PrefetchSlots() const {
  constexpr size_t kLine = 64;
  const char* words = reinterpret_cast<const char*>(words_.data());
  const size_t wordBytes = words_.size() * sizeof(uint64_t);
  // Steps of one 64-byte cache line over the slot words and then over the string objects;
  // __builtin_prefetch only hints and changes no value.
  for (size_t at = 0; at < wordBytes; at += kLine) __builtin_prefetch(words + at);
  const char* texts = reinterpret_cast<const char*>(texts_.data());
  const size_t textBytes = texts_.size() * sizeof(std::string);
  for (size_t at = 0; at < textBytes; at += kLine) __builtin_prefetch(texts + at);
}

void TRecord::PrefetchTexts() const {
  // The first four cache lines of each text kept outside its object: a
  // list shows the beginning of a text.
  for (const std::string& text : texts_) {
    // Texts of 15 bytes or fewer are taken to sit inside the string object, which PrefetchSlots
    // already covers.
    if (text.size() <= 15) continue;
    const size_t bytes = std::min<size_t>(text.size(), 256);
    for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(text.data() + at);
  }
}

size_t TRecord::HeapBytes() const {
  // An estimate from capacities: the two vectors' buffers plus each longer string's buffer and its
  // terminating byte.
  size_t bytes = words_.capacity() * sizeof(uint64_t) + texts_.capacity() * sizeof(std::string);
  for (const std::string& text : texts_) {
    if (text.capacity() > 15) bytes += text.capacity() + 1;
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// TField

TField::TField(TDataSet& dataSet, const TFieldDef& def, int index, int textIndex)
    : Required(def.Required),
      dataSet_(dataSet),
      name_(def.Name),
      type_(def.DataType),
      size_(def.Size),
      index_(index),
      textIndex_(textIndex) {}

const TRecord* TField::ReadRecord() const { return dataSet_.ActiveRecord(); }

TRecord& TField::WriteRecord() {
  // ReadOnly is checked first; EditRecord then raises in its own turn unless the dataset is in
  // Edit or Insert.
  if (ReadOnly) dataSet_.DatabaseError("Field '" + name_ + "' cannot be modified");
  return dataSet_.EditRecord();
}

bool TField::IsNull() const {
  const TRecord* record = ReadRecord();
  // With no current record every field reads as null.
  return record == nullptr || record->IsNull(static_cast<uint32_t>(index_));
}

void TField::Clear() {
  TRecord& record = WriteRecord();
  record.SetNull(static_cast<uint32_t>(index_), true);
  // Swapping with an empty string releases the text's buffer, which clear() alone would keep.
  if (IsText()) std::string().swap(record.MutableText(static_cast<uint32_t>(textIndex_)));
  dataSet_.SetFieldModified();
}

TVariant TField::Value() const {
  const TRecord* record = ReadRecord();
  uint32_t f = static_cast<uint32_t>(index_);
  if (record == nullptr || record->IsNull(f)) return TVariant::Null();
  switch (type_) {
    // An Integer field's slot is cast to 32 bits and a Boolean is any non-zero slot; String, Memo
    // and Blob read their text.
    case TFieldType::Integer: return TVariant(static_cast<int32_t>(record->Int(f)));
    case TFieldType::LargeInt: return TVariant(static_cast<long long>(record->Int(f)));
    case TFieldType::Boolean: return TVariant(record->Int(f) != 0);
    case TFieldType::Float: return TVariant(record->Float(f));
    case TFieldType::Date:
    case TFieldType::DateTime: return TVariant::FromDateTime(record->Float(f));
    default: return TVariant(record->Text(static_cast<uint32_t>(textIndex_)));
  }
}

const TRecord* TField::ValueRecord() const {
  const TRecord* record = ReadRecord();
  // nullptr means no value, which each typed read below turns into 0, false or an empty string
  // without building a variant.
  return record == nullptr || record->IsNull(static_cast<uint32_t>(index_)) ? nullptr : record;
}

// The typed reads take the value straight from the record's slot where the
// field's own type gives the answer; other conversions go through Value
// and the variant rules.

int64_t TField::AsInt64() const {
  const TRecord* record = ValueRecord();
  if (record == nullptr) return 0;
  if (HoldsInt()) return record->Int(static_cast<uint32_t>(index_));
  return Value().AsInt64();
}

int32_t TField::AsInteger() const {
  const TRecord* record = ValueRecord();
  if (record == nullptr) return 0;
  if (HoldsInt()) {
    const int64_t value = record->Int(static_cast<uint32_t>(index_));
    // A slot holding 3000000000 is outside this range and takes the variant's conversion below.
    if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()) {
      return static_cast<int32_t>(value);
    }
  }
  return Value().AsInteger();  // out of range: the variant's error
}

double TField::AsFloat() const {
  const TRecord* record = ValueRecord();
  if (record == nullptr) return 0;
  if (HoldsFloat()) return record->Float(static_cast<uint32_t>(index_));
  if (HoldsInt()) return static_cast<double>(record->Int(static_cast<uint32_t>(index_)));
  return Value().AsFloat();
}

TDateTime TField::AsDateTime() const {
  const TRecord* record = ValueRecord();
  if (record == nullptr) return 0;
  if (HoldsFloat()) return record->Float(static_cast<uint32_t>(index_));
  return Value().AsDateTime();
}

bool TField::AsBoolean() const {
  const TRecord* record = ValueRecord();
  if (record == nullptr) return false;
  if (HoldsInt()) return record->Int(static_cast<uint32_t>(index_)) != 0;
  return Value().AsBoolean();
}

std::string TField::AsString() const {
  const TRecord* record = ValueRecord();
  if (record == nullptr) return {};
  if (IsText()) return record->Text(static_cast<uint32_t>(textIndex_));  // no variant copy of a memo
  return Value().AsString();
}

std::string_view TField::AsStringView() const {
  const TRecord* record = ValueRecord();
  if (record == nullptr) return {};
  if (IsText()) return record->Text(static_cast<uint32_t>(textIndex_));  // no copy of a memo
  // A non-text value is kept in text_, so the view holds only until the next AsStringView on this
  // field; a text field's view points into the record's own text.
  text_ = Value().AsString();
  return text_;
}

void TField::StoreInt(int64_t value) {
  TRecord& record = WriteRecord();
  record.SetInt(static_cast<uint32_t>(index_), value);
  record.SetNull(static_cast<uint32_t>(index_), false);
  dataSet_.SetFieldModified();
}

void TField::StoreFloat(double value) {
  TRecord& record = WriteRecord();
  record.SetFloat(static_cast<uint32_t>(index_), value);
  record.SetNull(static_cast<uint32_t>(index_), false);
  dataSet_.SetFieldModified();
}

void TField::StoreText(std::string_view value) {
  TRecord& record = WriteRecord();
  // A String field holds at most Size bytes; the rest is dropped the way the
  // platform's string fields drop it.
  if (type_ == TFieldType::String && size_ > 0 && value.size() > static_cast<size_t>(size_)) {
    // With Size 10 a 12-byte value keeps its first 10 bytes; Size 0 sets no limit.
    value = value.substr(0, static_cast<size_t>(size_));
  }
  record.MutableText(static_cast<uint32_t>(textIndex_)).assign(value);
  record.SetNull(static_cast<uint32_t>(index_), false);
  dataSet_.SetFieldModified();
}

void TField::SetValue(const TVariant& value) {
  if (value.IsClear()) {
    Clear();
    return;
  }
  // Convert first, so a failed conversion changes nothing.
  switch (type_) {
    case TFieldType::Integer: StoreInt(value.AsInteger()); break;
    case TFieldType::LargeInt: StoreInt(value.AsInt64()); break;
    case TFieldType::Boolean: StoreInt(value.AsBoolean() ? 1 : 0); break;
    case TFieldType::Float: {
      double d = value.AsFloat();
      // Infinity and NaN are refused, so SetValue never stores them in a Float field.
      if (!std::isfinite(d)) throw EConvertError("Value is not a finite number for field '" + name_ + "'");
      StoreFloat(d);
      break;
    }
    // An invalid date raises EConvertError through CheckedDate before anything is stored.
    case TFieldType::DateTime: StoreFloat(CheckedDate(value.AsDateTime())); break;
    // Days before 1899 are negative; the date part is the whole day the
    // value falls on in either direction, as the platform truncates.
    case TFieldType::Date: StoreFloat(std::trunc(CheckedDate(value.AsDateTime()))); break;
    // Every other type stores the variant's text.
    default: StoreText(value.AsString()); break;
  }
}

void TField::SetAsInteger(int32_t value) { SetValue(TVariant(value)); }
void TField::SetAsInt64(int64_t value) { SetValue(TVariant(static_cast<long long>(value))); }
void TField::SetAsFloat(double value) { SetValue(TVariant(value)); }
void TField::SetAsDateTime(TDateTime value) { SetValue(TVariant::FromDateTime(value)); }
void TField::SetAsBoolean(bool value) { SetValue(TVariant(value)); }

void TField::SetAsString(std::string_view value) {
  if (IsText()) {
    // A text field stores even an empty text as a value, not as null.
    StoreText(value);
    return;
  }
  // An empty text clears a non-text field, as in the platform's fields.
  if (value.empty()) {
    Clear();
    return;
  }
  SetValue(TVariant(value));
}

// ---------------------------------------------------------------------------
// TDataSet: fields

uint64_t NewDataGeneration() {
  static std::atomic<uint64_t> counter{0};
  // fetch_add hands each caller a distinct value even across threads; the first is 1.
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

TDataSet::TDataSet(std::string name) : name_(std::move(name)) {}

TDataSet::~TDataSet() = default;

void TDataSet::DatabaseError(std::string_view message) const {
  // Raises EDatabaseError, prefixed with the dataset's name when it has one.
  if (name_.empty()) throw EDatabaseError(std::string(message));
  throw EDatabaseError(name_ + ": " + std::string(message));
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::AddFieldDef(std::string_view name, TFieldType type, int32_t size, bool required) {
  CheckInactive();
  if (name.empty()) DatabaseError("Field name missing");
  if (!IsKnownFieldType(static_cast<uint8_t>(type))) DatabaseError("Unknown field type");
  for (const TFieldDef& def : fieldDefs_) {
    // Names compare without regard to case.
    if (SameText(def.Name, name)) DatabaseError("Duplicate field name '" + std::string(name) + "'");
  }
  // Only String fields keep a size, so a negative size is refused for them alone.
  if (type != TFieldType::String) size = 0;
  if (size < 0) DatabaseError("Invalid field size for field '" + std::string(name) + "'");
  fieldDefs_.push_back(TFieldDef{std::string(name), type, size, required});
  // The TField objects are rebuilt from the definitions at the next Open.
  fieldsStale_ = true;
  DataChanged();
  FieldDefsChanged();
}

void TDataSet::ClearFieldDefs() {
  CheckInactive();
  fieldDefs_.clear();
  fieldsStale_ = true;
  DataChanged();
  FieldDefsChanged();
}

void TDataSet::BuildFields() {
  // Every TField is replaced, so a TField reference taken before a rebuild does not survive it.
  fields_.clear();
  textFieldCount_ = 0;
  for (size_t i = 0; i < fieldDefs_.size(); ++i) {
    // Text fields are numbered in definition order: Integer, String, Float, Memo give -1, 0, -1, 1
    // and textFieldCount_ 2.
    int textIndex = IsTextType(fieldDefs_[i].DataType) ? textFieldCount_++ : -1;
    fields_.push_back(std::make_unique<TField>(*this, fieldDefs_[i], static_cast<int>(i), textIndex));
  }
  fieldsStale_ = false;
}

TField& TDataSet::Fields(int index) const {
  if (index < 0 || index >= FieldCount()) DatabaseError("Field index out of range");
  return *fields_[static_cast<size_t>(index)];
}

TField* TDataSet::FindField(std::string_view name) const {
  for (const auto& field : fields_) {
    if (SameText(field->FieldName(), name)) return field.get();
  }
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  if (field == nullptr) DatabaseError("Field '" + std::string(name) + "' not found");
  return *field;
}

TRecord TDataSet::NewRecord() const {
  return TRecord(static_cast<uint32_t>(fields_.size()), static_cast<uint32_t>(textFieldCount_));
}

// ---------------------------------------------------------------------------
// TDataSet: opening and the cursor

void TDataSet::SetActive(bool active) {
  if (active) {
    Open();
  } else {
    Close();
  }
}

void TDataSet::Open() {
  if (Active()) return;
  // InternalInitFieldDefs runs first so that fields rebuilt from its definitions exist when
  // InternalOpen runs; AfterOpen fires only once the cursor is on the first record.
  InternalInitFieldDefs();
  if (fieldsStale_) BuildFields();
  DataChanged();
  InternalOpen();
  DataChanged();
  state_ = TDataSetState::Browse;
  modified_ = false;
  ResetCursor();
  Fire(AfterOpen);
}

void TDataSet::DiscardPendingChange() {
  if (state_ == TDataSetState::Edit || state_ == TDataSetState::Insert) state_ = TDataSetState::Browse;
  editRecord_ = TRecord();
  modified_ = false;
  DataChanged();
}

void TDataSet::Close() {
  if (!Active()) return;
  // BeforeClose fires while the pending change and the state are still there; a handler that
  // raises leaves the dataset open.
  Fire(BeforeClose);
  DiscardPendingChange();
  state_ = TDataSetState::Inactive;
  DataChanged();
  InternalClose();
  cursor_ = 0;
  eof_ = bof_ = true;
}

void TDataSet::ResetCursor() {
  cursor_ = 0;
  bof_ = true;
  // bof_ is always true after a reset; eof_ is true only when there is no record 0.
  eof_ = !InternalHasRecord(0);
}

const TRecord* TDataSet::ActiveRecord() const {
  switch (state_) {
    // In Edit and Insert fields see the pending copy, not the stored record.
    case TDataSetState::Edit:
    case TDataSetState::Insert:
      return &editRecord_;
    case TDataSetState::Browse:
      // Browse past the last record, or on an empty dataset, gives nullptr, so fields read as
      // null.
      if (!Self().InternalHasRecord(cursor_)) return nullptr;
      return &Self().InternalRecord(cursor_);
    default:
      return nullptr;
  }
}

TRecord& TDataSet::EditRecord() {
  if (state_ != TDataSetState::Edit && state_ != TDataSetState::Insert) {
    DatabaseError("Dataset not in edit or insert mode");
  }
  return editRecord_;
}

bool TDataSet::IsEmpty() const {
  // A pending insertion counts as a record even before it is posted.
  if (state_ == TDataSetState::Insert) return false;
  return !Active() || !Self().InternalHasRecord(0);
}

int TDataSet::RecordCount() const {
  if (!Active()) return 0;
  return Self().InternalRecordCount();
}

int TDataSet::RecNo() const {
  // RecNo is 1-based: an insertion at position 2 reports 3, and no current record reports 0.
  if (state_ == TDataSetState::Insert) return insertPosition_ + 1;
  if (!Active() || !Self().InternalHasRecord(cursor_)) return 0;
  return cursor_ + 1;
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  if (state_ == TDataSetState::Edit || state_ == TDataSetState::Insert) {
    // Moving commits a changed record and drops an unchanged one; a Post that raises leaves the
    // dataset in Edit or Insert and the move does not happen.
    if (modified_) {
      Post();
    } else {
      Cancel();
    }
  }
}

void TDataSet::First() {
  CheckBrowseMode();
  ResetCursor();
}

void TDataSet::Last() {
  CheckBrowseMode();
  int count = InternalRecordCount();
  // With 3 records the cursor goes to 2 with eof_ true and bof_ false; with none it stays at 0
  // with both true. Unlike First, Last leaves eof_ set.
  cursor_ = count > 0 ? count - 1 : 0;
  eof_ = true;
  bof_ = count == 0;
}

void TDataSet::Next() {
  CheckBrowseMode();
  // Once eof_ is set Next does nothing; from the last record it sets eof_ without moving the
  // cursor.
  if (eof_) return;
  if (InternalHasRecord(cursor_ + 1)) {
    ++cursor_;
    bof_ = false;
  } else {
    eof_ = true;
  }
}

void TDataSet::Prior() {
  CheckBrowseMode();
  if (bof_) return;
  // From record 0 Prior sets bof_ and leaves the cursor where it is.
  if (cursor_ > 0 && InternalHasRecord(cursor_ - 1)) {
    --cursor_;
    eof_ = false;
  } else {
    bof_ = true;
  }
}

// ---------------------------------------------------------------------------
// TDataSet: locating

TVariant TDataSet::ToFieldValue(const TField& field, const TVariant& value) {
  if (value.IsClear()) return TVariant::Null();
  switch (field.DataType()) {
    case TFieldType::Integer:
    // Integer, LargeInt and Boolean become a 64-bit integer to match their slot, true as 1; a Date
    // value is truncated as SetValue stores it.
    case TFieldType::LargeInt: return TVariant(static_cast<long long>(value.AsInt64()));
    case TFieldType::Boolean: return TVariant(static_cast<long long>(value.AsBoolean() ? 1 : 0));
    case TFieldType::Float: return TVariant(value.AsFloat());
    case TFieldType::DateTime: return TVariant(value.AsDateTime());
    case TFieldType::Date: return TVariant(std::trunc(value.AsDateTime()));
    default: return TVariant(value.AsString());
  }
}

bool TDataSet::FieldEquals(const TField& field, const TRecord& record, const TVariant& fieldValue) {
  uint32_t f = static_cast<uint32_t>(field.Index());
  bool null = record.IsNull(f);
  // A null matches only a null.
  if (fieldValue.IsNull() || null) return fieldValue.IsNull() && null;
  if (field.IsText()) return record.Text(static_cast<uint32_t>(field.textIndex_)) == fieldValue.AsString();
  // Float, Date and DateTime compare their doubles exactly.
  if (IsFloatType(field.DataType())) return record.Float(f) == fieldValue.AsFloat();
  return record.Int(f) == fieldValue.AsInt64();
}

int TDataSet::InternalLocate(const TField& field, const TVariant& value) {
  // A linear scan from record 0 in which the first match wins; -1 when none does.
  for (int i = 0; InternalHasRecord(i); ++i) {
    if (FieldEquals(field, InternalRecord(i), value)) return i;
  }
  return -1;
}

int TDataSet::InternalLocateInt(const TField& field, int64_t value) {
  return InternalLocate(field, TVariant(static_cast<long long>(value)));
}

bool TDataSet::MoveTo(int index) {
  // The -1 of a failed search leaves the cursor as it was; any other index is taken as an existing
  // record.
  if (index < 0) return false;
  cursor_ = index;
  eof_ = bof_ = false;
  return true;
}

bool TDataSet::Locate(std::string_view fieldName, const TVariant& value) {
  CheckBrowseMode();
  return Locate(FieldByName(fieldName), value);
}

bool TDataSet::Locate(const TField& field, const TVariant& value) {
  CheckBrowseMode();
  if (&field.DataSet() != this) DatabaseError("Field '" + field.FieldName() + "' belongs to another dataset");
  TVariant fieldValue;
  try {
    fieldValue = ToFieldValue(field, value);
  } catch (const EConvertError&) {
    return false;  // no record can hold a value of another kind
  }
  return MoveTo(InternalLocate(field, fieldValue));
}

bool TDataSet::LocateKey(const TField& field, int64_t value) {
  // Only Integer and LargeInt take the integer search; other types go through the general Locate
  // with the value as a variant.
  if (field.DataType() != TFieldType::Integer && field.DataType() != TFieldType::LargeInt) {
    return Locate(field, TVariant(static_cast<long long>(value)));
  }
  CheckBrowseMode();
  if (&field.DataSet() != this) DatabaseError("Field '" + field.FieldName() + "' belongs to another dataset");
  return MoveTo(InternalLocateInt(field, value));
}

// ---------------------------------------------------------------------------
// TDataSet: changes

void TDataSet::BeginInsert(bool append) {
  CheckBrowseMode();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  Fire(BeforeInsert);
  // The new record takes the current record's position, or the end for Append or when there is no
  // current record: with 5 records and the cursor at 2, Insert uses 2 and Append uses 5.
  insertPosition_ = append || !InternalHasRecord(cursor_) ? InternalRecordCount() : cursor_;
  editRecord_ = NewRecord();
  // The state is Insert before OnNewRecord so that its handler can set fields through the edit
  // record.
  state_ = TDataSetState::Insert;
  DataChanged();
  try {
    Fire(OnNewRecord);
  } catch (...) {
    // A failing OnNewRecord undoes the insertion and passes the exception on.
    state_ = TDataSetState::Browse;
    editRecord_ = TRecord();
    throw;
  }
  // Values set in OnNewRecord alone do not count as a change, so moving away from such a record
  // cancels it.
  modified_ = false;
  Fire(AfterInsert);
}

void TDataSet::Insert() { BeginInsert(false); }

void TDataSet::Append() { BeginInsert(true); }

void TDataSet::Edit() {
  CheckActive();
  if (state_ == TDataSetState::Edit || state_ == TDataSetState::Insert) return;
  // Editing with no current record starts an insertion instead.
  if (!InternalHasRecord(cursor_)) {
    Insert();
    return;
  }
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  Fire(BeforeEdit);
  // The edit works on a copy; the stored record stays untouched until Post.
  editRecord_ = InternalRecord(cursor_);
  state_ = TDataSetState::Edit;
  DataChanged();
  modified_ = false;
  Fire(AfterEdit);
}

void TDataSet::Post() {
  CheckActive();
  if (state_ != TDataSetState::Edit && state_ != TDataSetState::Insert) return;
  Fire(BeforePost);
  for (const auto& field : fields_) {
    // A required field that is still null aborts the post, leaving the dataset in Edit or Insert
    // with the copy intact.
    if (field->Required && editRecord_.IsNull(static_cast<uint32_t>(field->Index()))) {
      DatabaseError("Field '" + field->FieldName() + "' must have a value");
    }
  }
  bool inserting = state_ == TDataSetState::Insert;
  DataChanged();  // a failed store may have changed something all the same
  // InternalPost returns where the record now stands, and the cursor follows it.
  int index = InternalPost(editRecord_, inserting ? insertPosition_ : cursor_, inserting);
  DataChanged();
  state_ = TDataSetState::Browse;
  editRecord_ = TRecord();
  modified_ = false;
  cursor_ = index;
  eof_ = bof_ = false;
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  CheckActive();
  if (state_ != TDataSetState::Edit && state_ != TDataSetState::Insert) return;
  Fire(BeforeCancel);
  state_ = TDataSetState::Browse;
  DataChanged();
  editRecord_ = TRecord();
  modified_ = false;
  // An insertion never moved the cursor, so it is where it was.
  if (!InternalHasRecord(cursor_)) ResetCursor();
  Fire(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // Deleting a pending insertion only cancels it; in Edit the stored record is deleted and the
  // pending copy dropped.
  if (state_ == TDataSetState::Insert) {
    Cancel();
    return;
  }
  if (!InternalHasRecord(cursor_)) DatabaseError("Cannot perform this operation on an empty dataset");
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  Fire(BeforeDelete);
  DataChanged();
  InternalDelete(cursor_);
  DataChanged();
  state_ = TDataSetState::Browse;
  editRecord_ = TRecord();
  modified_ = false;
  // The cursor keeps its index, which now names the following record. With 3 records, deleting
  // record 2 leaves the cursor at 1 with eof_ true; deleting the only record leaves it at 0 with
  // bof_ and eof_ true.
  bof_ = false;
  eof_ = false;
  if (!InternalHasRecord(cursor_)) {
    // The last record went: stand on the new last one, at the end.
    int count = InternalRecordCount();
    cursor_ = count > 0 ? count - 1 : 0;
    eof_ = true;
    bof_ = count == 0;
  }
  Fire(AfterDelete);
}

}  // namespace pv
