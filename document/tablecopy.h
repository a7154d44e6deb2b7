// Copying stored records into a live table by field name. A document's
// table members carry their own field definitions, and the enumeration
// numbers in them refer to the definitions they were written with; copying
// matches fields by name and translates enumerated numbers by code name.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

namespace pv {

class TDataSet;
class TEnum;

// Translation of one enumerated field: the enumeration the stored numbers
// refer to and the one the live table uses. Without both, values are copied
// unchanged.
struct TFieldConversion {
  const TEnum* stored = nullptr;
  const TEnum* live = nullptr;
};

// The number of the code that `number` names in `stored`, in `live`; 0 when
// the code is unknown there (or `number` names no code).
int ConvertEnumNumber(int number, const TEnum& stored, const TEnum& live);

// True when `fieldName` is one of the comma-separated names in `list`
// (case-insensitive).
bool FieldInList(std::string_view fieldName, std::string_view list);

// For each record of `stored`, in order: appends a record to `live`; copies
// every stored field into the live field of the same name (case-insensitive;
// skipped when there is none or it is read-only): a null value clears the
// field, an enumerated value with both enumerations is translated, any
// other value is copied. Then posts the record and calls `added` (may be
// empty). `conversions` is indexed by the stored field's position and may be
// shorter than the field list. An error while copying a record cancels that
// record and propagates; the records posted before it stay.
void CopyRecords(TDataSet& stored, TDataSet& live, const std::vector<TFieldConversion>& conversions,
                 const std::function<void(TDataSet&)>& added);

}  // namespace pv
