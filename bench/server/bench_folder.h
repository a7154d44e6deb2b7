// The temporary folder of a server benchmark, removed when the program ends.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace pv {

// Removes the folder at destruction; as the first member of a benchmark's
// setup it goes last, after the engine has let go of the database.
struct TBenchFolder {
  std::string path;
  ~TBenchFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace pv
