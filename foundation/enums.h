// A small named enumeration: code names with numbers, kept sorted by code
// (case-insensitively). Task categories, statuses, activities and priorities
// are enumerations, and settings store enumerated values by code name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

class TEnum {
 public:
  TEnum() = default;
  // Parses the text form: items separated by ","; "code=number" gives the
  // code that number, a bare "code" the previous item's number plus one (the
  // first bare item 0). Nothing is trimmed. An empty text gives an empty
  // enumeration. A number that is not an integer, or an empty code, raises
  // EConvertError. A code repeated (in any letter case) keeps its first number.
  explicit TEnum(std::string_view text);

  int32_t ValueOf(std::string_view code, int32_t def) const;
  // The first code in sorted order that has `number`, else `def`.
  std::string NameOf(int32_t number, std::string_view def) const;
  // Every entry in sorted order as "code=number", joined by ",".
  std::string AsText() const;

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Code(int index) const { return items_.at(static_cast<size_t>(index)).code; }
  int32_t Number(int index) const { return items_.at(static_cast<size_t>(index)).number; }

 private:
  struct Item {
    std::string code;
    int32_t number;
  };
  // Position of code in items_, or of where it would be inserted.
  size_t LowerBound(std::string_view code) const;

  std::vector<Item> items_;
};

}  // namespace pv
