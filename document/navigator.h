// TDataNavigator: a sorted list of record keys over one table. The task
// lists of both programs and the notes of a task are navigators: the table
// keeps its own (key) order, the navigator walks it in the order of a sort
// key by locating each record in turn.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pv {

class TDataSet;
class TField;

class TDataNavigator {
 public:
  // Computes the sort key of the table's current record.
  using TGetKeyEvent = std::function<void(TDataNavigator&, TDataSet&, std::string& sortKey)>;
  // Compares two sort keys: <0, 0, >0.
  using TCompareEvent = std::function<int(const std::string&, const std::string&)>;

  TDataNavigator();
  TDataNavigator(const TDataNavigator&) = delete;
  TDataNavigator& operator=(const TDataNavigator&) = delete;

  TDataSet* DataSet() const { return dataSet_; }
  // Setting the table or the key field empties the lists.
  void SetDataSet(TDataSet* dataSet);
  const std::string& KeyField() const { return keyField_; }
  void SetKeyField(std::string keyField);

  // Unassigned: the key in decimal, padded with "0" to six characters.
  TGetKeyEvent OnGetKey;
  // Unassigned: ordinal byte comparison.
  TCompareEvent OnCompare;
  bool Ascending = true;
  // Free for the owner; the notes of a task keep the task's key here.
  int Tag = 0;

  int Index() const { return index_; }
  bool Eof() const { return eof_; }
  int Count() const { return static_cast<int>(keys_.size()); }
  bool IsEmpty() const { return keys_.empty(); }
  bool Contains(int key) const;
  int KeyAt(int i) const { return keys_.at(static_cast<size_t>(i)); }
  const std::string& SortKeyAt(int i) const { return sortKeys_.at(static_cast<size_t>(i)); }

  void Clear();
  std::string GetSortKey();
  // Appends the current record's key and sort key; does not sort.
  void Add();
  // Appends a key and its sort key without visiting the record; does not
  // sort.
  void AddKey(int key, std::string sortKey);
  // The sort key used when OnGetKey is unassigned.
  static std::string DefaultSortKey(int key);
  // Adds the current record's key where its sort key belongs (after the
  // keys that sort equal) when the list is sorted, and sorts it otherwise:
  // the list that Add and Sort would give, without sorting it all again.
  void AddSorted();
  // Removes the current record's key; false when it is not in the list.
  bool Remove();
  // Recomputes the current record's sort key and moves the key to its place
  // when it changed.
  // Raises when the current record's key is not in the list.
  void Update();
  void Sort();
  // Locates the i-th record; out of range or not found: Eof, Index kept.
  void GoTo(int i);
  void First();
  void Next() { GoTo(index_ + 1); }
  void Last() { GoTo(Count() - 1); }
  // Drops the cached key field (after the table was reopened).
  void ResetField() { field_ = nullptr; }
  // Changes whenever the keys or their order may have changed, as
  // TDataSet::Generation does for a table.
  uint64_t Generation() const { return generation_; }

 private:
  TField& KeyFieldObject();
  int CurrentKey();
  // Two sort keys in the list's order: <0, 0, >0.
  int CompareKeys(const std::string& a, const std::string& b) const;
  int Compare(size_t a, size_t b) const;
  void Exchange(size_t a, size_t b);
  void QuickSort(int left, int right);
  // Where a sort key belongs in the sorted list: after its equals.
  size_t UpperBound(const std::string& sortKey) const;
  void InsertAt(size_t at, int key, std::string sortKey);

  TDataSet* dataSet_ = nullptr;
  std::string keyField_;
  TField* field_ = nullptr;
  std::vector<int> keys_;
  std::vector<std::string> sortKeys_;
  int index_ = -1;
  bool eof_ = true;
  // The keys are in sort order: nothing was added by Add or AddKey since the
  // last Sort. OnGetKey, OnCompare and Ascending are set before the keys.
  bool sorted_ = true;
  uint64_t generation_;
};

}  // namespace pv
