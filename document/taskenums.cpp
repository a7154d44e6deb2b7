/*
 * Builds task enumerations that pair a TEnum definition with display texts per code and a default
 * code, and supplies the desktop program's fixed set of four. The constructor parses the texts
 * list and checks the default code, throwing EConvertError on a malformed entry or an unknown
 * default; lookups then search texts_ in order. AssignTaskEnums hands the document pointers into a
 * TTaskEnums, so those enumerations must outlive the document's use of them; DesktopTaskEnums
 * returns a static instance that lasts for the whole program.
 */
#include "document/taskenums.h"

#include "document/pelmar.h"
#include "foundation/errors.h"
#include "foundation/text.h"

namespace pv {

TTaskEnum::TTaskEnum(std::string_view definition, std::string_view texts, std::string defaultCode)
    : enum_(definition), defaultCode_(std::move(defaultCode)) {
  for (const std::string_view item : SplitList(texts)) {
    const TNameValue pair = SplitNameValue(item);
    // An entry without "=" or with an empty code is rejected, while an empty text after "=" is
    // accepted.
    if (!pair.HasValue || pair.Name.empty()) throw EConvertError("Invalid display text '" + std::string(item) + "'");
    texts_.emplace_back(std::string(pair.Name), std::string(pair.Value));
  }
  // ValueOf gives its second argument for an unknown code; INT32_MIN is used for it so that a code
  // numbered 0 still passes the check.
  if (enum_.ValueOf(defaultCode_, INT32_MIN) == INT32_MIN)
    throw EConvertError("Default code '" + defaultCode_ + "' is not in '" + std::string(definition) + "'");
}

std::string TTaskEnum::Text(std::string_view code) const {
  // The first entry whose code matches wins, so a later duplicate code is never shown.
  for (const auto& [c, text] : texts_)
    if (SameText(c, code)) return text;
  return std::string(code);
}

std::string TTaskEnum::TextOf(int number) const {
  const std::string code = enum_.NameOf(number, "");
  // No entry has an empty code, so Text("") would also give ""; the check only skips the search.
  return code.empty() ? std::string() : Text(code);
}

std::string TTaskEnum::TextList() const {
  std::string list;
  for (const auto& [code, text] : texts_) {
    // Entries keep the order in which the constructor read them.
    if (!list.empty()) list += ',';
    list += code + "=" + text;
  }
  return list;
}

void AssignTaskEnums(TPelmar& document, const TTaskEnums& enums) {
  // The document gets pointers to the TEnum objects inside `enums`, not copies of them.
  document.CategoryEnum = &enums.Category.Enum();
  document.StatusEnum = &enums.Status.Enum();
  document.ActivityEnum = &enums.Activity.Enum();
  document.PriorityEnum = &enums.Priority.Enum();
}

// The static is built on the first call, and C++ makes that initialisation thread-safe; if a
// constructor throws, the exception leaves that call and a later call tries again.
const TTaskEnums& DesktopTaskEnums() {
  // The texts are written here in UTF-8 and kept in CP1250 like all text.
  static const TTaskEnums enums{
      TTaskEnum("bug=1,task,feature,question",
                Utf8ToCp1250("bug=chyba,task=úkol,feature=námět,question=otázka"), "bug"),
      TTaskEnum("active=1,bugFixed,bugNoReproduce,bugDuplicate,bugPostponed,bugWontFix,bugNotBug,taskFixed,"
                "taskDuplicate,taskWontFix,taskAlreadyImplemented,featureImplemented,featureWontImplement,"
                "featureAlreadyImplemented,featureDuplicate,questionResponded,questionWontRespond,questionSPAM,"
                "questionWaitingForInfo",
                Utf8ToCp1250("active=aktivní,bugFixed=opraveno,bugNoReproduce=neopakovatelné,"
                             "bugDuplicate=duplicitní,bugPostponed=odloženo,bugWontFix=nebude se opravovat,"
                             "bugNotBug=vlastnost není chyba,taskFixed=splněno,taskDuplicate=duplicitní,"
                             "taskWontFix=nebude se dělat,taskAlreadyImplemented=už je to hotové,"
                             "featureImplemented=implementováno,featureWontImplement=nebude se implementovat,"
                             "featureAlreadyImplemented=už implementováno,"
                             "featureDuplicate=duplicitní požadavek,questionResponded=zodpovězena,"
                             "questionWontRespond=nebude se reagovat,questionSPAM=šum,"
                             "questionWaitingForInfo=je třeba více informací"),
                "active"),
      TTaskEnum("notStarted=1,scheduledDevelopment,developing,scheduledTesting,testing,complete,closed,deleted",
                Utf8ToCp1250("notStarted=čeká,scheduledDevelopment=plánovaná výroba,developing=ve výrobě,"
                             "scheduledTesting=plánované testování,testing=v testování,complete=hotovo,"
                             "closed=uzavřeno,deleted=smazáno"),
                "notStarted"),
      TTaskEnum("highFix=1,mediumFix,lowFix,highWhenIdle,mediumWhenIdle,lowWhenIdle,dontFix",
                Utf8ToCp1250("highFix=musí se vyřešit !!,mediumFix=musí se vyřešit !,lowFix=musí se vyřešit,"
                             "highWhenIdle=až bude čas !!,mediumWhenIdle=až bude čas !,lowWhenIdle=až bude čas,"
                             "dontFix=neřešit"),
                "highWhenIdle"),
  };
  return enums;
}

}  // namespace pv
