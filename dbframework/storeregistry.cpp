/*
 * Chooses a database back end for a name and builds its store. RegisterStoreClass appends back
 * ends to one process-wide list, and CreateStore searches that list in registration order, first
 * by the name's extension and then by the file's first bytes. The first back end that matches
 * wins.
 */
#include "dbframework/storeregistry.h"

#include <string>
#include <vector>

#include "foundation/filestream.h"
#include "foundation/filesystem.h"
#include "foundation/text.h"

namespace pv {

namespace {

struct TRegisteredClass {
  TStoreClass Class;
  std::string Extensions;
};
// Built on its first call, whatever order static initializers run in.
std::vector<TRegisteredClass>& Registry() {
  static std::vector<TRegisteredClass> registry;
  return registry;
}

}  // namespace

void RegisterStoreClass(TStoreClass storeClass, std::string_view extensions) {
  std::string joined;
  // Each extension is trimmed and rejoined with bare commas, so " gdb, fdb " is kept as "gdb,fdb"
  // for the comma split in CreateStore.
  for (std::string_view ext : SplitList(extensions, ',')) {
    if (!joined.empty()) joined += ',';
    joined += Trim(ext);
  }
  Registry().push_back({std::move(storeClass), joined});
}

std::unique_ptr<TSelvoSQLStore> CreateStore(std::string_view databaseName, std::string_view extensionMap) {
  std::string ext;
  const size_t dot = databaseName.rfind('.');
  const size_t slash = databaseName.find_last_of("/\\");
  // The extension counts only when its dot comes after the last separator: "C:\db.v2\app" has
  // none, while "C:\db\app.fdb" gives "fdb".
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
    ext = std::string(databaseName.substr(dot + 1));
  // The map can rename the extension, case-insensitively: with "fdb=gdb", the name "x.fdb" is
  // looked up as "gdb".
  for (const TNameValue& pair : SplitPairs(extensionMap))
    if (pair.HasValue && SameText(Trim(pair.Name), ext)) {
      ext = Trim(pair.Value);
      break;
    }
  auto make = [&](const TStoreClass& c) {
    std::unique_ptr<TSelvoSQLStore> store = c.Create();
    store->DatabaseName = std::string(databaseName);
    return store;
  };
  for (const auto& entry : Registry())
    for (std::string_view known : SplitList(entry.Extensions, ','))
      if (!ext.empty() && SameText(known, ext)) return make(entry.Class);
  std::string header;
  // A file that cannot be opened or read leaves an empty header, and each RecognizesFile test
  // still runs on it.
  try {
    TFileStream stream(std::string(databaseName), fmOpenRead | fmShareDenyNone);
    header.resize(256);
    header.resize(static_cast<size_t>(stream.Read(header.data(), 256)));
  } catch (const std::exception&) {
    header.clear();
  }
  for (const auto& entry : Registry())
    if (entry.Class.RecognizesFile && entry.Class.RecognizesFile(header)) return make(entry.Class);
  throw ESelvoError("No database back end knows the name's extension or the file's first bytes");
}

}  // namespace pv
