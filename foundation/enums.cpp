/*
 * Builds a TEnum from its comma-separated text form, keeping items_ sorted with CompareText so
 * that lookups can binary-search through LowerBound. A code is matched with SameText, both at
 * insertion and in ValueOf. NameOf and AsText walk the items in sorted order.
 */
#include "foundation/enums.h"

#include <algorithm>

#include "foundation/errors.h"
#include "foundation/text.h"

namespace pv {

TEnum::TEnum(std::string_view text) {
  // Starting at -1 gives the first bare item 0.
  int32_t previous = -1;
  for (const TNameValue item : SplitPairs(text)) {
    const std::string_view code = item.Name;
    if (code.empty()) throw EConvertError("Invalid enumeration '" + std::string(text) + "': empty code");
    int32_t number = previous + 1;
    if (item.HasValue && !TryStrToInt(item.Value, number))
      throw EConvertError("Invalid enumeration '" + std::string(text) + "': '" + std::string(item.Value) +
                          "' is not a valid integer value");
    // previous moves on even when the code turns out to be a duplicate: "a=3,A,b" drops A (which
    // would be 4) and gives b the number 5.
    previous = number;
    // Inserting at the lower bound keeps items_ sorted; only a code not yet present is inserted.
    const size_t pos = LowerBound(code);
    if (pos == items_.size() || !SameText(items_[pos].code, code))
      items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(pos), Item{std::string(code), number});
  }
}

size_t TEnum::LowerBound(std::string_view code) const {
  auto it = std::lower_bound(items_.begin(), items_.end(), code,
                             [](const Item& item, std::string_view c) { return CompareText(item.code, c) < 0; });
  return static_cast<size_t>(it - items_.begin());
}

int32_t TEnum::ValueOf(std::string_view code, int32_t def) const {
  const size_t pos = LowerBound(code);
  return pos < items_.size() && SameText(items_[pos].code, code) ? items_[pos].number : def;
}

std::string TEnum::NameOf(int32_t number, std::string_view def) const {
  // Numbers are not indexed, so this is a linear scan that returns the first match in code order.
  for (const Item& item : items_)
    if (item.number == number) return item.code;
  return std::string(def);
}

std::string TEnum::AsText() const {
  std::string out;
  for (const Item& item : items_) {
    if (!out.empty()) out += ',';
    out += item.code;
    out += '=';
    out += std::to_string(item.number);
  }
  return out;
}

}  // namespace pv
