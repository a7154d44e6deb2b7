// The registry of database back ends and the store factory: each back end
// registers a constructor with its file extensions and a test of a file's
// first bytes; a database name then finds the back end that opens it.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "dbframework/selvosql.h"

namespace pv {

struct TStoreClass {
  std::function<std::unique_ptr<TSelvoSQLStore>()> Create;
  // Whether the first bytes of a file are a database of this back end.
  std::function<bool(std::string_view header)> RecognizesFile;
};
// Appends a back end with its file extensions ("gdb, fdb").
void RegisterStoreClass(TStoreClass storeClass, std::string_view extensions);
// A store for a database: by the name's extension (mapped through
// "ext=other,..." when a map is given), else by the file's first 256 bytes.
// Raises ESelvoError when no registered back end knows the name; the
// message does not repeat the name, which may hold a password.
std::unique_ptr<TSelvoSQLStore> CreateStore(std::string_view databaseName, std::string_view extensionMap = {});

}  // namespace pv
