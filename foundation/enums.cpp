#include "foundation/enums.h"

#include <algorithm>

#include "foundation/errors.h"
#include "foundation/text.h"

namespace pv {

TEnum::TEnum(std::string_view text) {
  if (text.empty()) return;
  int32_t previous = -1;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string_view item = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    const size_t eq = item.find('=');
    const std::string_view code = item.substr(0, eq);
    if (code.empty()) throw EConvertError("Invalid enumeration '" + std::string(text) + "': empty code");
    int32_t number = previous + 1;
    if (eq != std::string_view::npos) {
      if (!TryStrToInt(item.substr(eq + 1), number))
        throw EConvertError("Invalid enumeration '" + std::string(text) + "': '" +
                            std::string(item.substr(eq + 1)) + "' is not a valid integer value");
    }
    previous = number;
    const size_t pos = LowerBound(code);
    if (pos == items_.size() || !SameText(items_[pos].code, code))
      items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(pos), Item{std::string(code), number});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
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
