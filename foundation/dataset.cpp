#include "foundation/dataset.h"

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
  return type != TFieldType::Unknown && std::string_view(FieldTypeName(type)) != "Unknown";
}

namespace {

bool IsTextType(TFieldType type) {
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
  std::memcpy(&value, &words_[SlotWord(field)], sizeof value);
  return value;
}

void TRecord::SetFloat(uint32_t field, double value) {
  std::memcpy(&words_[SlotWord(field)], &value, sizeof value);
}

size_t TRecord::HeapBytes() const {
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
  if (ReadOnly) dataSet_.DatabaseError("Field '" + name_ + "' cannot be modified");
  return dataSet_.EditRecord();
}

bool TField::IsNull() const {
  const TRecord* record = ReadRecord();
  return record == nullptr || record->IsNull(static_cast<uint32_t>(index_));
}

void TField::Clear() {
  TRecord& record = WriteRecord();
  record.SetNull(static_cast<uint32_t>(index_), true);
  if (IsText()) std::string().swap(record.MutableText(static_cast<uint32_t>(textIndex_)));
  dataSet_.SetFieldModified();
}

TVariant TField::Value() const {
  const TRecord* record = ReadRecord();
  uint32_t f = static_cast<uint32_t>(index_);
  if (record == nullptr || record->IsNull(f)) return TVariant::Null();
  switch (type_) {
    case TFieldType::Integer: return TVariant(static_cast<int32_t>(record->Int(f)));
    case TFieldType::LargeInt: return TVariant(static_cast<long long>(record->Int(f)));
    case TFieldType::Boolean: return TVariant(record->Int(f) != 0);
    case TFieldType::Float: return TVariant(record->Float(f));
    case TFieldType::Date:
    case TFieldType::DateTime: return TVariant::FromDateTime(record->Float(f));
    default: return TVariant(record->Text(static_cast<uint32_t>(textIndex_)));
  }
}

int64_t TField::AsInt64() const {
  if (IsNull()) return 0;
  return Value().AsInt64();
}

int32_t TField::AsInteger() const {
  if (IsNull()) return 0;
  return Value().AsInteger();
}

double TField::AsFloat() const {
  if (IsNull()) return 0;
  return Value().AsFloat();
}

TDateTime TField::AsDateTime() const {
  if (IsNull()) return 0;
  return Value().AsDateTime();
}

bool TField::AsBoolean() const {
  if (IsNull()) return false;
  return Value().AsBoolean();
}

std::string TField::AsString() const {
  const TRecord* record = ReadRecord();
  if (record == nullptr || record->IsNull(static_cast<uint32_t>(index_))) return {};
  if (IsText()) return record->Text(static_cast<uint32_t>(textIndex_));  // no variant copy of a memo
  return Value().AsString();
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
      if (!std::isfinite(d)) throw EConvertError("Value is not a finite number for field '" + name_ + "'");
      StoreFloat(d);
      break;
    }
    case TFieldType::DateTime: StoreFloat(CheckedDate(value.AsDateTime())); break;
    // Days before 1899 are negative; the date part is the whole day the
    // value falls on in either direction, as the platform truncates.
    case TFieldType::Date: StoreFloat(std::trunc(CheckedDate(value.AsDateTime()))); break;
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

TDataSet::TDataSet(std::string name) : name_(std::move(name)) {}

TDataSet::~TDataSet() = default;

void TDataSet::DatabaseError(std::string_view message) const {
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
    if (SameText(def.Name, name)) DatabaseError("Duplicate field name '" + std::string(name) + "'");
  }
  if (type != TFieldType::String) size = 0;
  if (size < 0) DatabaseError("Invalid field size for field '" + std::string(name) + "'");
  fieldDefs_.push_back(TFieldDef{std::string(name), type, size, required});
  fieldsStale_ = true;
  FieldDefsChanged();
}

void TDataSet::ClearFieldDefs() {
  CheckInactive();
  fieldDefs_.clear();
  fieldsStale_ = true;
  FieldDefsChanged();
}

void TDataSet::BuildFields() {
  fields_.clear();
  textFieldCount_ = 0;
  for (size_t i = 0; i < fieldDefs_.size(); ++i) {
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
  InternalInitFieldDefs();
  if (fieldsStale_) BuildFields();
  InternalOpen();
  state_ = TDataSetState::Browse;
  modified_ = false;
  ResetCursor();
  Fire(AfterOpen);
}

void TDataSet::DiscardPendingChange() {
  if (state_ == TDataSetState::Edit || state_ == TDataSetState::Insert) state_ = TDataSetState::Browse;
  editRecord_ = TRecord();
  modified_ = false;
}

void TDataSet::Close() {
  if (!Active()) return;
  Fire(BeforeClose);
  DiscardPendingChange();
  state_ = TDataSetState::Inactive;
  InternalClose();
  cursor_ = 0;
  eof_ = bof_ = true;
}

void TDataSet::ResetCursor() {
  cursor_ = 0;
  bof_ = true;
  eof_ = !InternalHasRecord(0);
}

const TRecord* TDataSet::ActiveRecord() const {
  switch (state_) {
    case TDataSetState::Edit:
    case TDataSetState::Insert:
      return &editRecord_;
    case TDataSetState::Browse:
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
  if (state_ == TDataSetState::Insert) return false;
  return !Active() || !Self().InternalHasRecord(0);
}

int TDataSet::RecordCount() const {
  if (!Active()) return 0;
  return Self().InternalRecordCount();
}

int TDataSet::RecNo() const {
  if (state_ == TDataSetState::Insert) return insertPosition_ + 1;
  if (!Active() || !Self().InternalHasRecord(cursor_)) return 0;
  return cursor_ + 1;
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  if (state_ == TDataSetState::Edit || state_ == TDataSetState::Insert) {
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
  cursor_ = count > 0 ? count - 1 : 0;
  eof_ = true;
  bof_ = count == 0;
}

void TDataSet::Next() {
  CheckBrowseMode();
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
  if (fieldValue.IsNull() || null) return fieldValue.IsNull() && null;
  if (field.IsText()) return record.Text(static_cast<uint32_t>(field.textIndex_)) == fieldValue.AsString();
  if (IsFloatType(field.DataType())) return record.Float(f) == fieldValue.AsFloat();
  return record.Int(f) == fieldValue.AsInt64();
}

int TDataSet::InternalLocate(const TField& field, const TVariant& value) {
  for (int i = 0; InternalHasRecord(i); ++i) {
    if (FieldEquals(field, InternalRecord(i), value)) return i;
  }
  return -1;
}

bool TDataSet::Locate(std::string_view fieldName, const TVariant& value) {
  CheckBrowseMode();
  const TField& field = FieldByName(fieldName);
  TVariant fieldValue;
  try {
    fieldValue = ToFieldValue(field, value);
  } catch (const EConvertError&) {
    return false;  // no record can hold a value of another kind
  }
  int index = InternalLocate(field, fieldValue);
  if (index < 0) return false;
  cursor_ = index;
  eof_ = bof_ = false;
  return true;
}

// ---------------------------------------------------------------------------
// TDataSet: changes

void TDataSet::BeginInsert(bool append) {
  CheckBrowseMode();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  Fire(BeforeInsert);
  insertPosition_ = append || !InternalHasRecord(cursor_) ? InternalRecordCount() : cursor_;
  editRecord_ = NewRecord();
  state_ = TDataSetState::Insert;
  try {
    Fire(OnNewRecord);
  } catch (...) {
    state_ = TDataSetState::Browse;
    editRecord_ = TRecord();
    throw;
  }
  modified_ = false;
  Fire(AfterInsert);
}

void TDataSet::Insert() { BeginInsert(false); }

void TDataSet::Append() { BeginInsert(true); }

void TDataSet::Edit() {
  CheckActive();
  if (state_ == TDataSetState::Edit || state_ == TDataSetState::Insert) return;
  if (!InternalHasRecord(cursor_)) {
    Insert();
    return;
  }
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  Fire(BeforeEdit);
  editRecord_ = InternalRecord(cursor_);
  state_ = TDataSetState::Edit;
  modified_ = false;
  Fire(AfterEdit);
}

void TDataSet::Post() {
  CheckActive();
  if (state_ != TDataSetState::Edit && state_ != TDataSetState::Insert) return;
  Fire(BeforePost);
  for (const auto& field : fields_) {
    if (field->Required && editRecord_.IsNull(static_cast<uint32_t>(field->Index()))) {
      DatabaseError("Field '" + field->FieldName() + "' must have a value");
    }
  }
  bool inserting = state_ == TDataSetState::Insert;
  int index = InternalPost(editRecord_, inserting ? insertPosition_ : cursor_, inserting);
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
  editRecord_ = TRecord();
  modified_ = false;
  // An insertion never moved the cursor, so it is where it was.
  if (!InternalHasRecord(cursor_)) ResetCursor();
  Fire(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == TDataSetState::Insert) {
    Cancel();
    return;
  }
  if (!InternalHasRecord(cursor_)) DatabaseError("Cannot perform this operation on an empty dataset");
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  Fire(BeforeDelete);
  InternalDelete(cursor_);
  state_ = TDataSetState::Browse;
  editRecord_ = TRecord();
  modified_ = false;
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
