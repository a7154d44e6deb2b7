// TMemTable: the in-memory table the documents keep their tasks and notes
// in. It has field definitions, an optional primary index on one integer
// field (records are kept in key order, lookups by key use binary search),
// and saves and loads itself as a self-describing binary packet (format in
// docs/packet-format.md).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/dataset.h"
#include "foundation/stream.h"

namespace pv {

class TMemTable : public TDataSet {
 public:
  explicit TMemTable(std::string name = {});
  ~TMemTable() override;

  // The primary index: one Integer or LargeInt field whose values are
  // unique. Set while the table is closed, after or before the field
  // definitions; checked at CreateDataSet / Open. An empty field name
  // removes the index.
  void SetPrimaryIndex(std::string_view indexName, std::string_view fieldName);
  const std::string& PrimaryIndexName() const { return indexName_; }
  const std::string& PrimaryIndexField() const { return indexFieldName_; }

  // Creates the table empty from the field definitions and opens it.
  void CreateDataSet();
  // Deletes all records without events; the table stays in browse state.
  void EmptyDataSet();

  // Writes the field definitions, the primary index and all records (a
  // pending change is not included). The table must be open.
  void SaveToStream(TStream& stream);
  // Replaces definitions, index and records by those of the packet at the
  // stream's position and opens the table. A damaged packet raises
  // EDatabaseError "Damaged table data: ..."; the table then holds the
  // packet's field definitions and the complete records read before the
  // damage (closed and without definitions when the damage lies in the
  // definitions themselves).
  void LoadFromStream(TStream& stream);
  // Records read by the last LoadFromStream (also when it failed).
  int LoadedRecordCount() const { return loadedRecords_; }

  // Heap bytes of the stored records (for benchmarks and diagnostics).
  size_t RecordHeapBytes() const;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool InternalHasRecord(int index) override { return index >= 0 && static_cast<size_t>(index) < records_.size(); }
  int InternalRecordCount() override { return static_cast<int>(records_.size()); }
  const TRecord& InternalRecord(int index) override { return records_[static_cast<size_t>(index)]; }
  int InternalPost(TRecord& record, int position, bool inserting) override;
  void InternalDelete(int index) override;
  int InternalLocate(const TField& field, const TVariant& value) override;
  int InternalLocateInt(const TField& field, int64_t value) override;
  void InternalReadAheadKeys(const TField& field, std::vector<int64_t> keys) override;
  void FieldDefsChanged() override;

 private:
  friend class TPacketReader;
  // Index of the first record whose key is not less than key.
  size_t LowerBound(int64_t key, bool keyNull) const;
  bool KeyLess(const TRecord& record, int64_t key, bool keyNull) const;
  int FindKey(int64_t key, bool keyNull) const;
  // FindKey for the key a walk named to ReadAheadKeys locates next.
  int FindWalkKey(int64_t key);
  // Brings the records the walk locates after its i-th key toward the cache.
  void ReadAheadOfWalk(size_t i) const;
  // Adds a record read from a packet in key order; false on a duplicate key.
  bool StoreLoadedRecord(TRecord record);
  int ResolveIndexField() const;  // -1 without an index; raises if invalid
  // The key of a record for keys_ (any value for a null key).
  int64_t KeyOf(const TRecord& record) const;
  void RebuildKeys();

  std::vector<TRecord> records_;
  // With an index, the key of every record in records_' order, so a lookup
  // by key searches one small array instead of visiting records. A null
  // key sorts first; there can be one, and only records_[0] holds it.
  std::vector<int64_t> keys_;
  // The walk named to ReadAheadKeys: its keys, where they were found
  // (SIZE_MAX: nowhere) and the one it locates next.
  struct TWalk {
    std::vector<int64_t> keys;
    std::vector<size_t> positions;
    size_t next = 0;
  } walk_;
  std::string indexName_;
  std::string indexFieldName_;
  int indexField_ = -1;  // resolved at open
  int loadedRecords_ = 0;
};

}  // namespace pv
