/*
 * Keeps two parallel lists, record keys and their sort keys, which are only ever appended,
 * inserted, erased, swapped or cleared together. The navigator walks a table in the order of the
 * sort keys by locating each key in turn. Sort keys come from OnGetKey or DefaultSortKey and are
 * compared by OnCompare or by bytes, negated when Ascending is false. The sorted_ flag lets
 * AddSorted and Update place one entry by binary search instead of sorting everything again. Every
 * change to the lists, the table or the key field takes a new generation number.
 */
#include "document/navigator.h"

#include <algorithm>
#include <string>
#include <utility>

#include "foundation/dataset.h"
#include "foundation/errors.h"
#include "foundation/text.h"

namespace pv {

TDataNavigator::TDataNavigator() : generation_(NewDataGeneration()) {}

void TDataNavigator::SetDataSet(TDataSet* dataSet) {
  generation_ = NewDataGeneration();
  dataSet_ = dataSet;
  Clear();
  // The cached field belonged to the old table, so KeyFieldObject looks it up again on next use.
  field_ = nullptr;
}

void TDataNavigator::SetKeyField(std::string keyField) {
  generation_ = NewDataGeneration();
  keyField_ = std::move(keyField);
  Clear();
  field_ = nullptr;
}

bool TDataNavigator::Contains(int key) const {
  return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

void TDataNavigator::Clear() {
  generation_ = NewDataGeneration();
  keys_.clear();
  sortKeys_.clear();
  // An empty list counts as sorted, so the next AddSorted inserts by binary search.
  sorted_ = true;
}

TField& TDataNavigator::KeyFieldObject() {
  if (!field_) {
    if (!dataSet_) throw Exception("Navigator has no data set");
    // The field is cached until the table or the key field is set again, or until ResetField is
    // called.
    field_ = &dataSet_->FieldByName(keyField_);
  }
  return *field_;
}

int TDataNavigator::CurrentKey() { return KeyFieldObject().AsInteger(); }

std::string TDataNavigator::GetSortKey() {
  std::string sortKey;
  // OnGetKey fills the string while the record being keyed is the table's current one.
  if (OnGetKey)
    OnGetKey(*this, *dataSet_, sortKey);
  else
    sortKey = DefaultSortKey(CurrentKey());
  return sortKey;
}

std::string TDataNavigator::DefaultSortKey(int key) {
  if (key < 0) return Format("%.6d", {key});
  std::string digits = std::to_string(key);
  // A non-negative key is padded to six digits. For example, 42 gives "000042", which sorts before
  // 1000's "001000" under byte comparison.
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return digits;
}

void TDataNavigator::Add() {
  generation_ = NewDataGeneration();
  keys_.push_back(CurrentKey());
  sortKeys_.push_back(GetSortKey());
  // Appending breaks the order unless the list holds at most one entry. For example, one Add to an
  // empty list keeps sorted_ true.
  sorted_ = keys_.size() <= 1;
}

void TDataNavigator::AddKey(int key, std::string sortKey) {
  generation_ = NewDataGeneration();
  keys_.push_back(key);
  sortKeys_.push_back(std::move(sortKey));
  sorted_ = keys_.size() <= 1;
}

void TDataNavigator::AddSorted() {
  // An unsorted list is appended to and then sorted whole, which gives the same result as
  // inserting.
  if (!sorted_) {
    Add();
    Sort();
    return;
  }
  generation_ = NewDataGeneration();
  std::string sortKey = GetSortKey();
  // Worked example: inserting "000005" into "000003", "000005", "000009". UpperBound gives 2, so
  // the new key lands after the existing "000005".
  const size_t at = UpperBound(sortKey);
  InsertAt(at, CurrentKey(), std::move(sortKey));
}

size_t TDataNavigator::UpperBound(const std::string& sortKey) const {
  size_t low = 0, high = sortKeys_.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    // An equal key moves low to the right, so the result lies past all equal keys. Ties therefore
    // keep the order in which they were added.
    if (CompareKeys(sortKey, sortKeys_[mid]) < 0)
      high = mid;
    else
      low = mid + 1;
  }
  return low;
}

void TDataNavigator::InsertAt(size_t at, int key, std::string sortKey) {
  keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(at), key);
  sortKeys_.insert(sortKeys_.begin() + static_cast<std::ptrdiff_t>(at), std::move(sortKey));
}

bool TDataNavigator::Remove() {
  generation_ = NewDataGeneration();
  auto it = std::find(keys_.begin(), keys_.end(), CurrentKey());
  // The generation has already changed even when nothing is removed.
  if (it == keys_.end()) return false;
  const auto i = it - keys_.begin();
  keys_.erase(it);
  // Erasing at the same index in sortKeys_ keeps the two lists in step.
  sortKeys_.erase(sortKeys_.begin() + i);
  return true;
}

void TDataNavigator::Update() {
  generation_ = NewDataGeneration();
  const int key = CurrentKey();
  auto it = std::find(keys_.begin(), keys_.end(), key);
  if (it == keys_.end()) throw Exception(Format("Key %d is not in the list", {key}));
  std::string sortKey = GetSortKey();
  const size_t at = static_cast<size_t>(it - keys_.begin());
  // An unchanged sort key leaves the entry where it is.
  if (sortKey == sortKeys_[at]) return;
  if (!sorted_) {
    sortKeys_[at] = std::move(sortKey);
    Sort();
    return;
  }
  // The entry is taken out before the binary search, so the search runs over the list without it
  // and the insertion index needs no shifting.
  keys_.erase(it);
  sortKeys_.erase(sortKeys_.begin() + static_cast<std::ptrdiff_t>(at));
  const size_t to = UpperBound(sortKey);
  InsertAt(to, key, std::move(sortKey));
}

int TDataNavigator::CompareKeys(const std::string& a, const std::string& b) const {
  const int c = OnCompare ? OnCompare(a, b) : CompareStr(a, b);
  // Negating the result for descending order lets UpperBound and QuickSort work unchanged.
  return Ascending ? c : -c;
}

int TDataNavigator::Compare(size_t a, size_t b) const { return CompareKeys(sortKeys_[a], sortKeys_[b]); }

void TDataNavigator::Exchange(size_t a, size_t b) {
  std::swap(keys_[a], keys_[b]);
  std::swap(sortKeys_[a], sortKeys_[b]);
}

// The classic quicksort over both lists: the pivot is followed through the
// exchanges, the left part recurses and the right part loops.
void TDataNavigator::QuickSort(int left, int right) {
  int i;
  do {
    i = left;
    int j = right;
    // p is an index, not a value. When an exchange moves the pivot's element, p follows it, so
    // every comparison in this pass uses the same pivot.
    int p = (left + right) / 2;
    do {
      while (Compare(static_cast<size_t>(i), static_cast<size_t>(p)) < 0) ++i;
      while (Compare(static_cast<size_t>(j), static_cast<size_t>(p)) > 0) --j;
      if (i <= j) {
        if (i != j) Exchange(static_cast<size_t>(i), static_cast<size_t>(j));
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        ++i;
        --j;
      }
    } while (i <= j);
    // The left part recurses. The right part is handled by the outer loop, with left moved to i.
    if (left < j) QuickSort(left, j);
    left = i;
  } while (i < right);
}

void TDataNavigator::Sort() {
  generation_ = NewDataGeneration();
  // A list of fewer than two entries needs no sorting but is still marked sorted.
  if (keys_.size() >= 2) QuickSort(0, Count() - 1);
  sorted_ = true;
}

void TDataNavigator::GoTo(int i) {
  // Any of these fails: out of range, no table, or a key the table does not locate. Eof is then
  // set and index_ is kept, so a failed Next leaves Index on the last record reached.
  if (i >= 0 && i < Count() && dataSet_ && dataSet_->LocateKey(KeyFieldObject(), keys_[static_cast<size_t>(i)])) {
    index_ = i;
    eof_ = false;
  } else {
    eof_ = true;
  }
}

void TDataNavigator::First() {
  // Next then moves to index 0. On an empty list, GoTo fails and Eof is set.
  index_ = -1;
  eof_ = false;
  Next();
}

}  // namespace pv
