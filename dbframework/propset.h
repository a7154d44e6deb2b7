// TPropSet: a named collection of typed values with case-insensitive names.
// A set can link other sets so that a lookup passes through several layers
// (the keyword chain of the store), stores itself in a compact binary form
// (the PROPS table's blob) and reads a line-oriented text form (the
// assignments of the command language).
//
// Entries are numbered across the set and its linked sets: the own names
// first in name order, then every entry of the first linked set, then of the
// second, and so on. A lookup by name searches the linked sets first, the
// most recently linked first, and the own names last, so a linked set hides
// an own name of the same spelling.
//
// Values are variants: empty, 32-bit integer, floating point, date-time,
// boolean, text and arrays of these. Other kinds (64-bit integers outside
// the 32-bit range) are stored as empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/stream.h"
#include "foundation/variant.h"

namespace pv {

// Splits text at the commas that stand outside quotes (apostrophes or
// double quotation marks) and parentheses; the pieces come as they are.
// With escapes, a backslash inside quotes keeps a following quote or
// backslash from ending the quote. With strict, a quote or parenthesis left
// open raises EConvertError.
std::vector<std::string> SplitAtCommas(std::string_view text, bool escapes, bool strict);

class TPropSet {
 public:
  TPropSet() = default;
  ~TPropSet();
  TPropSet(const TPropSet&) = delete;
  TPropSet& operator=(const TPropSet&) = delete;

  // Set when a value is added or changed or the set is cleared; its users
  // clear it after loading and saving.
  bool Modified = false;

  int Count() const;
  // Number of the entry with that name, -1 when there is none.
  int IndexOf(std::string_view name) const;
  // Element `element` of an array value, or the value itself for element 0
  // of a value that is not an array; empty otherwise.
  TVariant GetValue(int index, int element = 0) const;
  TVariant GetByName(std::string_view name, int element = 0) const { return GetValue(IndexOf(name), element); }
  // The whole value of an entry, arrays included; empty out of range.
  TVariant GetWhole(int index) const;
  // Name of an entry ("" for a number out of range).
  std::string NameOf(int index) const;

  void SetValue(int index, const TVariant& value);
  // Replaces one element; a plain value becomes an array holding the old
  // value at element 0, an array grows to the element.
  void SetElement(int index, int element, const TVariant& value);
  // An empty value under a new name adds nothing.
  void SetByName(std::string_view name, const TVariant& value);
  void SetElementByName(std::string_view name, int element, const TVariant& value);

  // Linked sets are not owned; a linked set that is destroyed unlinks itself.
  void Link(TPropSet& set);
  void Unlink(TPropSet& set);
  const std::vector<TPropSet*>& Linked() const { return linked_; }

  void Clear();

  // Own names only, in name order: a 32-bit count, then per name its 32-bit
  // length, the bytes, the 32-bit length of the value record and the record.
  void SaveToStream(TStream& stream) const;
  // Mode 0 replaces the contents, 1 adds only names not present, 2 adds and
  // overwrites. Fewer than four bytes at the start change nothing; a stream
  // that ends inside an entry raises EReadError. Does not set Modified.
  void LoadFromStream(TStream& stream, int mode);
  // "name = value" lines (see the value grammar in propset.cpp); mode 0
  // clears first. An unbalanced list raises EConvertError, a bad date or
  // time EConvertError; lines before it stay applied.
  void LoadFromText(std::string_view text, int mode);
  void AddText(std::string_view text) { LoadFromText(text, 1); }

  // The binary record of one value and back (exposed for tests and tools).
  static std::string EncodeValue(const TVariant& value);
  static TVariant DecodeValue(std::string_view record);
  // Parses the value text of a "name = value" line.
  static TVariant ParseValueText(std::string_view text);

 private:
  int OwnCount() const { return static_cast<int>(names_.size()); }
  // Position of name among the own names; `found` tells whether it is there.
  size_t FindOwn(std::string_view name, bool& found) const;
  void AddOwn(size_t at, std::string_view name, std::string record);
  // The set and the own entry number that an entry number denotes.
  const TPropSet* Resolve(int index, int& own) const;

  struct Entry {
    std::string name;
    size_t value;  // position in values_
  };
  std::vector<Entry> names_;        // sorted without regard to case
  std::vector<std::string> values_;  // value records, in order of addition
  std::vector<TPropSet*> linked_;
  std::vector<TPropSet*> linkedBy_;  // sets that link this one
};

}  // namespace pv
