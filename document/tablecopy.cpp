/*
 * Copies every record of one dataset into another by field name, translating enumerated numbers
 * through their code names. CopyRecords resolves the field pairs once. For each stored record it
 * then appends, fills and posts a live record, using ConvertEnumNumber for fields that have both
 * enumerations. The stored cursor runs from First to Eof, so it ends past the last record.
 */
#include "document/tablecopy.h"

#include "foundation/dataset.h"
#include "foundation/enums.h"
#include "foundation/text.h"

namespace pv {

int ConvertEnumNumber(int number, const TEnum& stored, const TEnum& live) {
  const std::string code = stored.NameOf(number, "");
  // A number with no name in `stored` gives 0 without a lookup in `live`. For example, if stored 3
  // is named "bug" and live numbers "bug" 1, then 3 becomes 1.
  return code.empty() ? 0 : live.ValueOf(code, 0);
}

bool FieldInList(std::string_view fieldName, std::string_view list) {
  return ListHasItem(list, fieldName);
}

void CopyRecords(TDataSet& stored, TDataSet& live, const std::vector<TFieldConversion>& conversions,
                 const std::function<void(TDataSet&)>& added) {
  // Field pairs are resolved once: the names do not change between records.
  struct Pair {
    TField* from;
    TField* to;
    TFieldConversion conversion;
  };
  std::vector<Pair> pairs;
  for (int i = 0; i < stored.FieldCount(); ++i) {
    TField& from = stored.Fields(i);
    TField* to = live.FindField(from.FieldName());
    if (!to || to->ReadOnly) continue;
    // Positions past the end of `conversions` get an empty conversion, so those fields are copied
    // unchanged.
    const TFieldConversion conversion =
        static_cast<size_t>(i) < conversions.size() ? conversions[static_cast<size_t>(i)] : TFieldConversion{};
    pairs.push_back({&from, to, conversion});
  }
  for (stored.First(); !stored.Eof(); stored.Next()) {
    live.Append();
    try {
      for (const Pair& p : pairs) {
        if (p.from->IsNull())
          p.to->Clear();
        else if (p.conversion.stored && p.conversion.live)
          p.to->SetAsInteger(ConvertEnumNumber(p.from->AsInteger(), *p.conversion.stored, *p.conversion.live));
        else
          p.to->SetValue(p.from->Value());
      }
      live.Post();
    } catch (...) {
      // The appended record is cancelled before the error is rethrown, so no half-filled record is
      // left pending in `live`.
      live.Cancel();
      throw;
    }
    if (added) added(live);
  }
}

}  // namespace pv
