// The four task enumerations with their display texts and default codes.
// The desktop program defines them itself (DesktopTaskEnums); the server
// builds its own from database tables. A document stores the definitions
// its numbers refer to and converts by code name when it is read.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/enums.h"

namespace pv {

// One enumeration of a task field: codes and numbers, a display text per
// code (CP1250) and the code used wherever the field is null.
class TTaskEnum {
 public:
  TTaskEnum() = default;
  // definition: the TEnum text; texts: "code=text,..." (CP1250);
  // defaultCode: a code of the definition.
  TTaskEnum(std::string_view definition, std::string_view texts, std::string defaultCode);

  const TEnum& Enum() const { return enum_; }
  const std::string& DefaultCode() const { return defaultCode_; }
  int DefaultNumber() const { return enum_.ValueOf(defaultCode_, 0); }
  // Display text of a code (case-insensitive); the code itself when it has
  // none.
  std::string Text(std::string_view code) const;
  // Display text of a number; "" when the number has no code.
  std::string TextOf(int number) const;
  // The display texts as "code=text" entries joined by ",".
  std::string TextList() const;

 private:
  TEnum enum_;
  std::vector<std::pair<std::string, std::string>> texts_;
  std::string defaultCode_;
};

struct TTaskEnums {
  TTaskEnum Category, Status, Activity, Priority;
};

// The desktop program's definitions.
const TTaskEnums& DesktopTaskEnums();

class TPelmar;
// Gives the document the four enumerations its task fields refer to.
void AssignTaskEnums(TPelmar& document, const TTaskEnums& enums);

}  // namespace pv
