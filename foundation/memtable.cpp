/*
 * Writes and reads a table as one binary packet and keeps a TMemTable's records in memory. The
 * packet holds a magic number, a version, the field definitions, an optional integer index field
 * and each record as a null bitmap followed by its non-null values. TPacketReader checks every
 * count, length and value against what is left before it trusts it. With an index field, records_
 * stays sorted by key, with a null key first, and keys_ holds each record's key (0 for null) at
 * the same position; every post, delete and loaded record updates both vectors together. Calling
 * InternalReadAheadKeys and then InternalLocateInt with the same keys in order turns each lookup
 * into a check of a stored position.
 */
#include "foundation/memtable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/littleendian.h"
#include "foundation/text.h"

namespace pv {

// ---------------------------------------------------------------------------
// The packet (docs/packet-format.md). Integers are little-endian.

namespace {

constexpr char kMagic[4] = {'P', 'V', 'M', 'T'};
// Only this major version is read; a newer minor version is accepted.
constexpr uint16_t kMajorVersion = 1;
constexpr uint16_t kMinorVersion = 0;
// A packet must declare between 1 and this many fields.
constexpr uint32_t kMaxFields = 1024;
// The limit for field names and for the index name.
constexpr uint32_t kMaxNameLength = 255;
// The only flag bit; a field whose flags byte has any other bit set is rejected as damaged.
constexpr uint8_t kFlagRequired = 1;
// Index field numbers start at 1, so 0 means the table has no index.
constexpr uint16_t kNoIndex = 0;

// Builds the whole packet in a string, which SaveToStream then hands to the stream in a single
// write.
class TPacketWriter {
 public:
  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(uint16_t v) { Le(v, 2); }
  void U32(uint32_t v) { Le(v, 4); }
  void I64(int64_t v) { Le(static_cast<uint64_t>(v), 8); }
  // The double's bit pattern goes out as eight little-endian bytes, and TPacketReader::F64 turns
  // them back the same way.
  void F64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    Le(bits, 8);
  }
  // A 32-bit length followed by the bytes, with no terminator.
  void Str(std::string_view s) {
    U32(static_cast<uint32_t>(s.size()));
    out_.append(s);
  }
  void Raw(const char* data, size_t size) { out_.append(data, size); }
  std::string& Out() { return out_; }

 private:
  void Le(uint64_t v, int bytes) {
    AppendLittleEndian(out_, v, bytes);
  }
  std::string out_;
};

}  // namespace

// Reads the packet from memory, checking every length against what is left.
class TPacketReader {
 public:
  // Only a view is kept, so the bytes must outlive the reader; LoadFromStream keeps them in a
  // local string for that reason.
  explicit TPacketReader(std::string_view data) : data_(data) {}

  // The position in the message is pos_ at the time of the call, so callers rewind pos_ first when
  // the fault starts earlier.
  [[noreturn]] void Damaged(const std::string& what) const {
    throw EDatabaseError("Damaged table data: " + what + " at byte " + std::to_string(pos_));
  }
  size_t Left() const { return data_.size() - pos_; }
  size_t Pos() const { return pos_; }

  // The check runs before pos_ moves, so pos_ never passes the end. With 3 bytes left, a request
  // for 4 raises and leaves pos_ where it was.
  const char* Take(size_t count, const char* what) {
    if (count > Left()) Damaged(std::string("unexpected end of data in ") + what);
    const char* p = data_.data() + pos_;
    pos_ += count;
    return p;
  }
  uint64_t Le(int bytes, const char* what) {
    return ReadLittleEndian(Take(static_cast<size_t>(bytes), what), bytes);
  }
  uint8_t U8(const char* what) { return static_cast<uint8_t>(Le(1, what)); }
  uint16_t U16(const char* what) { return static_cast<uint16_t>(Le(2, what)); }
  uint32_t U32(const char* what) { return static_cast<uint32_t>(Le(4, what)); }
  int64_t I64(const char* what) { return static_cast<int64_t>(Le(8, what)); }
  double F64(const char* what) {
    uint64_t bits = Le(8, what);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  // The view points into the packet, so callers copy it into a string before they keep it.
  std::string_view Str(uint32_t maxLength, const char* what) {
    size_t at = pos_;
    uint32_t length = U32(what);
    if (length > maxLength) {
      // The error then points at the length field and not at the text after it.
      pos_ = at;
      Damaged(std::string("length ") + std::to_string(length) + " too large in " + what);
    }
    return std::string_view(Take(length, what), length);
  }

  void ReadHeader(uint16_t& minor);
  std::vector<TFieldDef> ReadFieldDefs();
  int ReadIndex(const std::vector<TFieldDef>& defs, std::string& indexName);
  void ReadRecords(TMemTable& table);

 private:
  void ReadValue(const TField& field, TRecord& record);

  std::string_view data_;
  size_t pos_ = 0;
};

void TPacketReader::ReadHeader(uint16_t& minor) {
  const char* magic = Take(sizeof kMagic, "header");
  if (std::memcmp(magic, kMagic, sizeof kMagic) != 0) {
    pos_ = 0;
    Damaged("not a table packet (bad magic number)");
  }
  uint16_t major = U16("header");
  minor = U16("header");
  if (major != kMajorVersion) {
    // Byte 4 is where the major version starts, right after the magic number.
    pos_ = 4;
    Damaged("unsupported format version " + std::to_string(major) + "." + std::to_string(minor));
  }
}

// Each definition is a name, a type byte, a 32-bit size and a flags byte. Names are compared with
// SameText, so "Id" and "ID" count as duplicates.
std::vector<TFieldDef> TPacketReader::ReadFieldDefs() {
  uint16_t count = U16("field count");
  if (count == 0 || count > kMaxFields) Damaged("invalid field count " + std::to_string(count));
  std::vector<TFieldDef> defs;
  defs.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    TFieldDef def;
    def.Name = std::string(Str(kMaxNameLength, "field name"));
    if (def.Name.empty()) Damaged("empty field name");
    for (const TFieldDef& other : defs) {
      if (SameText(other.Name, def.Name)) Damaged("duplicate field name '" + def.Name + "'");
    }
    uint8_t type = U8("field type");
    if (!IsKnownFieldType(type)) Damaged("unknown field type " + std::to_string(type));
    def.DataType = static_cast<TFieldType>(type);
    uint32_t size = U32("field size");
    // Only strings may carry a size, and it must fit an int32_t; an Integer field declared with
    // size 10 is damaged.
    if (size > 0x7FFFFFFF || (size != 0 && def.DataType != TFieldType::String)) {
      Damaged("invalid size of field '" + def.Name + "'");
    }
    def.Size = static_cast<int32_t>(size);
    uint8_t flags = U8("field flags");
    if ((flags & ~kFlagRequired) != 0) Damaged("invalid flags of field '" + def.Name + "'");
    def.Required = (flags & kFlagRequired) != 0;
    defs.push_back(std::move(def));
  }
  return defs;
}

// A 16-bit field number, counted from 1, followed by the index name. For example, number 2 returns
// 1, and 0 returns -1 with an empty name required.
int TPacketReader::ReadIndex(const std::vector<TFieldDef>& defs, std::string& indexName) {
  uint16_t fieldNo = U16("index");
  indexName = std::string(Str(kMaxNameLength, "index name"));
  if (fieldNo == kNoIndex) {
    if (!indexName.empty()) Damaged("index name without index field");
    return -1;
  }
  if (fieldNo > defs.size()) Damaged("invalid index field number " + std::to_string(fieldNo));
  TFieldType type = defs[fieldNo - 1u].DataType;
  // keys_ holds int64_t, so only integer fields can be indexed.
  if (type != TFieldType::Integer && type != TFieldType::LargeInt) Damaged("index on a field that is not an integer");
  return fieldNo - 1;
}

void TPacketReader::ReadValue(const TField& field, TRecord& record) {
  uint32_t f = static_cast<uint32_t>(field.Index());
  switch (field.DataType()) {
    case TFieldType::Integer:
      // The four bytes are read as signed, so 0xFFFFFFFF comes back as -1, which matches the
      // truncation in SaveToStream.
      record.SetInt(f, static_cast<int32_t>(U32("integer value")));
      break;
    case TFieldType::LargeInt:
      record.SetInt(f, I64("integer value"));
      break;
    case TFieldType::Boolean: {
      uint8_t b = U8("boolean value");
      // Only 0 and 1 are valid; SaveToStream never writes anything else.
      if (b > 1) Damaged("invalid boolean value in field '" + field.FieldName() + "'");
      record.SetInt(f, b);
      break;
    }
    case TFieldType::Float:
    case TFieldType::Date:
    case TFieldType::DateTime: {
      double d = F64("floating-point value");
      // Float values must be finite, and dates must pass IsValidDateTime.
      bool valid = field.DataType() == TFieldType::Float ? std::isfinite(d) : IsValidDateTime(d);
      if (!valid) Damaged("invalid value in field '" + field.FieldName() + "'");
      record.SetFloat(f, d);
      break;
    }
    default: {
      // Every remaining type is read as text. A String with a positive Size caps the length at
      // that size, and any other text has no limit beyond the bytes left.
      uint32_t max = field.DataType() == TFieldType::String && field.Size() > 0
                         ? static_cast<uint32_t>(field.Size())
                         : 0xFFFFFFFFu;
      std::string_view text = Str(max, "text value");
      // Text lives in the record's text slots, numbered by TextIndex and not by the field's index.
      record.MutableText(static_cast<uint32_t>(field.TextIndex())).assign(text);
      break;
    }
  }
}

// Each record is a bitmap of (fieldCount + 7) / 8 bytes, where a set bit f means field f is null,
// followed by the values of the non-null fields in field order.
void TPacketReader::ReadRecords(TMemTable& table) {
  uint32_t count = U32("record count");
  uint32_t fieldCount = static_cast<uint32_t>(table.FieldCount());
  size_t bitmapBytes = (fieldCount + 7) / 8;
  // Never trust the count for memory: each record takes at least its bitmap.
  table.records_.reserve(std::min<size_t>(count, Left() / bitmapBytes));
  for (uint32_t r = 0; r < count; ++r) {
    TRecord record = table.NewRecord();
    const unsigned char* bitmap = reinterpret_cast<const unsigned char*>(Take(bitmapBytes, "record"));
    for (uint32_t f = 0; f < fieldCount; ++f) {
      bool null = (bitmap[f >> 3] >> (f & 7)) & 1;
      const TField& field = table.Fields(static_cast<int>(f));
      if (null) {
        if (field.Required) Damaged("field '" + field.FieldName() + "' without a value");
        continue;
      }
      // The null flag is cleared before the value is read into the field.
      record.SetNull(f, false);
      ReadValue(field, record);
    }
    // Bits above the last field must be zero. With 10 fields the bitmap is 2 bytes, and bits 2 to
    // 7 of the second byte must be clear.
    if (fieldCount % 8 != 0 && (bitmap[bitmapBytes - 1] >> (fieldCount % 8)) != 0) {
      Damaged("invalid null flags");
    }
    // A false result means another stored record already has this key.
    if (!table.StoreLoadedRecord(std::move(record))) Damaged("duplicate key");
    ++table.loadedRecords_;
  }
}

// ---------------------------------------------------------------------------
// TMemTable

TMemTable::TMemTable(std::string name) : TDataSet(std::move(name)) {}

TMemTable::~TMemTable() = default;

// Allowed only while the table is closed, and the field is resolved on the next Open. An empty
// field name also drops the index name.
void TMemTable::SetPrimaryIndex(std::string_view indexName, std::string_view fieldName) {
  CheckInactive();
  indexName_ = fieldName.empty() ? std::string() : std::string(indexName);
  indexFieldName_ = std::string(fieldName);
}

// Finds the index field by a case-insensitive name match. It returns -1 when no index is set and
// raises when the field is missing or not an integer.
int TMemTable::ResolveIndexField() const {
  if (indexFieldName_.empty()) return -1;
  for (size_t i = 0; i < FieldDefs().size(); ++i) {
    const TFieldDef& def = FieldDefs()[i];
    if (!SameText(def.Name, indexFieldName_)) continue;
    if (def.DataType != TFieldType::Integer && def.DataType != TFieldType::LargeInt) {
      DatabaseError("Index field '" + def.Name + "' is not an integer field");
    }
    return static_cast<int>(i);
  }
  DatabaseError("Field '" + indexFieldName_ + "' not found");
}

void TMemTable::InternalOpen() {
  int indexField = ResolveIndexField();
  // An unchanged index field, or an empty table, needs no sorting.
  if (indexField >= 0 && indexField != indexField_ && !records_.empty()) {
    // The index changed while records were stored: bring them into key
    // order; two records with one key cannot be indexed.
    uint32_t k = static_cast<uint32_t>(indexField);
    auto less = [k](const TRecord& a, const TRecord& b) {
      // A null key sorts before any number. Two nulls are not less than each other, so the check
      // below treats them as duplicate keys.
      if (a.IsNull(k) || b.IsNull(k)) return a.IsNull(k) && !b.IsNull(k);
      return a.Int(k) < b.Int(k);
    };
    // Sorting a copy means a key violation leaves records_ in its previous order.
    std::vector<TRecord> sorted = records_;
    std::stable_sort(sorted.begin(), sorted.end(), less);
    for (size_t i = 1; i < sorted.size(); ++i) {
      if (!less(sorted[i - 1], sorted[i])) DatabaseError("Key violation");
    }
    records_ = std::move(sorted);
  }
  indexField_ = indexField;
  RebuildKeys();
}

void TMemTable::InternalClose() {}

// Stored records follow the old field layout, so they are dropped along with their keys and the
// index.
void TMemTable::FieldDefsChanged() {
  records_.clear();
  keys_.clear();
  indexField_ = -1;
}

void TMemTable::CreateDataSet() {
  Close();
  if (FieldDefs().empty()) DatabaseError("Cannot create a table without fields");
  records_.clear();
  keys_.clear();
  indexField_ = -1;
  Open();
}

// Swapping with empty vectors frees their memory as well. The cursor is reset afterwards because
// every record position it held is gone.
void TMemTable::EmptyDataSet() {
  CheckActive();
  DiscardPendingChange();
  DataChanged();
  std::vector<TRecord>().swap(records_);
  std::vector<int64_t>().swap(keys_);
  ResetCursor();
}

// True when the record's key is below the given key, with null below every number; used to test
// whether a loaded record can be appended.
bool TMemTable::KeyLess(const TRecord& record, int64_t key, bool keyNull) const {
  uint32_t k = static_cast<uint32_t>(indexField_);
  if (record.IsNull(k)) return !keyNull;  // null sorts first
  if (keyNull) return false;
  return record.Int(k) < key;
}

// A null key is stored as 0 in keys_. Only position 0 can hold a null record, so callers check
// that record's null flag to tell it from a real 0.
int64_t TMemTable::KeyOf(const TRecord& record) const {
  const uint32_t k = static_cast<uint32_t>(indexField_);
  return record.IsNull(k) ? 0 : record.Int(k);
}

void TMemTable::RebuildKeys() {
  keys_.clear();
  if (indexField_ < 0) return;
  keys_.reserve(records_.size());
  for (const TRecord& record : records_) keys_.push_back(KeyOf(record));
}

// Returns the first position whose key is not below the key. A leading null record is skipped
// because its entry in keys_ reads 0.
size_t TMemTable::LowerBound(int64_t key, bool keyNull) const {
  if (keyNull) return 0;  // null sorts first
  const bool nullFirst = !records_.empty() && records_[0].IsNull(static_cast<uint32_t>(indexField_));
  // The answer lies in [lo, hi]. A table's keys are mostly numbered one
  // after the other, so a guess by interpolation lands on or next to the
  // key: a probe or two instead of a dozen, each of which may wait for
  // memory. Keys are unique and ascending.
  size_t lo = nullFirst ? 1 : 0, hi = keys_.size();
  // At most three interpolation guesses are made; what is left of [lo, hi) then goes to a binary
  // search.
  for (int guesses = 0; guesses < 3 && lo < hi; ++guesses) {
    const int64_t first = keys_[lo], last = keys_[hi - 1];
    // These two returns also rule out a division by zero: when first equals last, the key is
    // either at most first or above last.
    if (key <= first) return lo;
    if (key > last) return hi;
    const double fraction = (static_cast<double>(key) - static_cast<double>(first)) /
                            (static_cast<double>(last) - static_cast<double>(first));
    // Keys 10, 20, ..., 1000 and key 505 give a fraction of 0.5 and a guess of 49. keys_[49] is
    // 500, so lo becomes 50, and the next round returns 50 because 505 is at most 510.
    const size_t guess = std::min(hi - 1, lo + static_cast<size_t>(fraction * static_cast<double>(hi - 1 - lo)));
    if (keys_[guess] == key) return guess;
    if (keys_[guess] < key) {
      lo = guess + 1;
    } else {
      hi = guess;
    }
  }
  const auto begin = keys_.begin();
  return static_cast<size_t>(std::lower_bound(begin + static_cast<std::ptrdiff_t>(lo),
                                              begin + static_cast<std::ptrdiff_t>(hi), key) - begin);
}

// Index of the record holding the key, or -1.
int TMemTable::FindKey(int64_t key, bool keyNull) const {
  size_t pos = LowerBound(key, keyNull);
  if (pos >= records_.size()) return -1;
  if (keyNull) return records_[0].IsNull(static_cast<uint32_t>(indexField_)) ? 0 : -1;
  return keys_[pos] == key ? static_cast<int>(pos) : -1;
}

// Without an index, the record goes to the given position. With one, the key decides where it
// goes, and the new position is returned. A key held by another record raises before anything
// changes.
int TMemTable::InternalPost(TRecord& record, int position, bool inserting) {
  size_t at = static_cast<size_t>(position);
  if (indexField_ < 0) {
    if (inserting) {
      records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(at), std::move(record));
    } else {
      records_[at] = std::move(record);
    }
    return position;
  }
  uint32_t k = static_cast<uint32_t>(indexField_);
  bool keyNull = record.IsNull(k);
  int64_t key = keyNull ? 0 : record.Int(k);
  int existing = FindKey(key, keyNull);
  if (!inserting && existing == position) {
    records_[at] = std::move(record);  // the key did not change
    return position;
  }
  if (existing >= 0) DatabaseError("Key violation");
  // The old record is removed before LowerBound so that the new position is counted without it.
  if (!inserting) {
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(at));
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  size_t pos = LowerBound(key, keyNull);
  keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(pos), key);
  records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(record));
  return static_cast<int>(pos);
}

void TMemTable::InternalDelete(int index) {
  records_.erase(records_.begin() + index);
  if (indexField_ >= 0) keys_.erase(keys_.begin() + index);
}

// On the index field the lookup is a binary search, and a null value finds the null-key record at
// position 0.
int TMemTable::InternalLocate(const TField& field, const TVariant& value) {
  if (field.Index() != indexField_) return TDataSet::InternalLocate(field, value);
  return FindKey(value.IsNull() ? 0 : value.AsInt64(), value.IsNull());
}

// On any other field this is a linear scan that returns the first non-null match.
int TMemTable::InternalLocateInt(const TField& field, int64_t value) {
  if (field.Index() == indexField_) return FindWalkKey(value);
  const uint32_t f = static_cast<uint32_t>(field.Index());
  for (size_t i = 0; i < records_.size(); ++i) {
    if (!records_[i].IsNull(f) && records_[i].Int(f) == value) return static_cast<int>(i);
  }
  return -1;
}

// Resets the walk, which only works on the index field. SIZE_MAX marks a key with no record, and
// the first 16 records are hinted here because ReadAheadOfWalk starts sixteen ahead.
void TMemTable::InternalReadAheadKeys(const TField& field, std::vector<int64_t> keys) {
  walk_.next = 0;
  walk_.positions.clear();
  walk_.keys.clear();
  if (field.Index() != indexField_) return;
  walk_.keys = std::move(keys);
  // One short loop over all keys: the lookups do not depend on each other,
  // so the processor overlaps their waits for memory.
  walk_.positions.resize(walk_.keys.size());
  for (size_t i = 0; i < walk_.keys.size(); ++i) {
    const int found = FindKey(walk_.keys[i], false);
    walk_.positions[i] = found < 0 ? SIZE_MAX : static_cast<size_t>(found);
  }
  for (size_t i = 0; i < std::min<size_t>(walk_.keys.size(), 16); ++i) {
    if (walk_.positions[i] < records_.size()) __builtin_prefetch(&records_[walk_.positions[i]]);
  }
}

// A record is brought in three steps, each a memory access that no longer
// waits for the one before: the record object sixteen keys ahead, its
// slots and text objects eight ahead, the bytes of its texts four ahead.
// A position gone stale (records were added or deleted since) costs a
// useless hint, no more.
void TMemTable::ReadAheadOfWalk(size_t i) const {
  const std::vector<size_t>& at = walk_.positions;
  if (i + 16 < at.size() && at[i + 16] < records_.size()) {
    const TRecord* record = &records_[at[i + 16]];
    __builtin_prefetch(record);
    // The second hint points at the object's last byte, so an object that spans two cache lines
    // has both brought in.
    __builtin_prefetch(reinterpret_cast<const char*>(record + 1) - 1);
  }
  if (i + 8 < at.size() && at[i + 8] < records_.size()) records_[at[i + 8]].PrefetchSlots();
  if (i + 4 < at.size() && at[i + 4] < records_.size()) records_[at[i + 4]].PrefetchTexts();
}

// The stored position is used only when the key is the next one in the walk. Any other key falls
// back to FindKey without advancing the walk.
int TMemTable::FindWalkKey(int64_t key) {
  if (walk_.next < walk_.keys.size() && walk_.keys[walk_.next] == key) {
    const size_t i = walk_.next++;
    ReadAheadOfWalk(i);
    // Keys are unique, so a position that still holds the key is the
    // record, whatever changed since.
    const size_t position = walk_.positions[i];
    if (position < records_.size() && keys_[position] == key &&
        !(position == 0 && records_[0].IsNull(static_cast<uint32_t>(indexField_)))) {
      return static_cast<int>(position);
    }
  }
  return FindKey(key, false);
}

// Returns false on a duplicate key and leaves the table unchanged.
bool TMemTable::StoreLoadedRecord(TRecord record) {
  DataChanged();
  if (indexField_ < 0) {
    records_.push_back(std::move(record));
    return true;
  }
  uint32_t k = static_cast<uint32_t>(indexField_);
  bool keyNull = record.IsNull(k);
  int64_t key = keyNull ? 0 : record.Int(k);
  // Packets are written in key order, so the record nearly always goes last.
  if (records_.empty() || KeyLess(records_.back(), key, keyNull)) {
    records_.push_back(std::move(record));
    keys_.push_back(key);
    return true;
  }
  if (FindKey(key, keyNull) >= 0) return false;
  const size_t pos = LowerBound(key, keyNull);
  records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(record));
  keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(pos), key);
  return true;
}

size_t TMemTable::RecordHeapBytes() const {
  // Counts reserved slots as well as used ones.
  size_t bytes = records_.capacity() * sizeof(TRecord);
  for (const TRecord& record : records_) bytes += record.HeapBytes();
  return bytes;
}

// ---------------------------------------------------------------------------
// Saving and loading

void TMemTable::SaveToStream(TStream& stream) {
  CheckActive();
  TPacketWriter w;
  w.Raw(kMagic, sizeof kMagic);
  w.U16(kMajorVersion);
  w.U16(kMinorVersion);
  // Written as 16 bits, which fits the reader's limit of 1024 fields.
  w.U16(static_cast<uint16_t>(FieldCount()));
  for (int i = 0; i < FieldCount(); ++i) {
    const TField& field = Fields(i);
    w.Str(field.FieldName());
    w.U8(static_cast<uint8_t>(field.DataType()));
    w.U32(static_cast<uint32_t>(field.Size()));
    w.U8(field.Required ? kFlagRequired : 0);
  }
  // Counted from 1, so 0 means no index, matching ReadIndex.
  w.U16(indexField_ < 0 ? kNoIndex : static_cast<uint16_t>(indexField_ + 1));
  w.Str(indexField_ < 0 ? std::string_view() : std::string_view(indexName_));
  w.U32(static_cast<uint32_t>(records_.size()));
  uint32_t fieldCount = static_cast<uint32_t>(FieldCount());
  std::string bitmap((fieldCount + 7) / 8, '\0');
  for (const TRecord& record : records_) {
    std::fill(bitmap.begin(), bitmap.end(), '\0');
    for (uint32_t f = 0; f < fieldCount; ++f) {
      if (record.IsNull(f)) bitmap[f >> 3] = static_cast<char>(bitmap[f >> 3] | (1 << (f & 7)));
    }
    w.Raw(bitmap.data(), bitmap.size());
    for (uint32_t f = 0; f < fieldCount; ++f) {
      if (record.IsNull(f)) continue;
      const TField& field = Fields(static_cast<int>(f));
      switch (field.DataType()) {
        // Only the low 32 bits are written, and reading them back sign-extends.
        case TFieldType::Integer: w.U32(static_cast<uint32_t>(static_cast<int32_t>(record.Int(f)))); break;
        case TFieldType::LargeInt: w.I64(record.Int(f)); break;
        // Any non-zero value is written as 1, the only true value the reader accepts.
        case TFieldType::Boolean: w.U8(record.Int(f) != 0 ? 1 : 0); break;
        case TFieldType::Float:
        case TFieldType::Date:
        case TFieldType::DateTime: w.F64(record.Float(f)); break;
        default: w.Str(record.Text(static_cast<uint32_t>(field.TextIndex()))); break;
      }
    }
  }
  stream.WriteBuffer(w.Out().data(), static_cast<int64_t>(w.Out().size()));
}

// A fault in the header or the field definitions leaves the table closed, with no field
// definitions and no index. A fault among the records leaves the table open, holding the records
// stored before the fault.
void TMemTable::LoadFromStream(TStream& stream) {
  Close();
  loadedRecords_ = 0;
  std::string data = stream.ReadRest();
  TPacketReader reader(data);
  std::vector<TFieldDef> defs;
  std::string indexName;
  int indexField = -1;
  uint16_t minor = 0;
  try {
    reader.ReadHeader(minor);
    defs = reader.ReadFieldDefs();
    indexField = reader.ReadIndex(defs, indexName);
  } catch (...) {
    ClearFieldDefs();
    SetPrimaryIndex({}, {});
    throw;
  }
  ClearFieldDefs();
  for (const TFieldDef& def : defs) AddFieldDef(def.Name, def.DataType, def.Size, def.Required);
  SetPrimaryIndex(indexName, indexField < 0 ? std::string_view() : std::string_view(defs[indexField].Name));
  Open();
  try {
    reader.ReadRecords(*this);
    // A newer minor version may append data this reader does not know.
    if (reader.Left() != 0 && minor <= kMinorVersion) reader.Damaged("unexpected data after the records");
  } catch (...) {
    // The cursor is reset even on failure, so it matches the records that were stored.
    DataChanged();
    ResetCursor();
    throw;
  }
  DataChanged();
  ResetCursor();
}

}  // namespace pv
