// Writing the resource archive: the build step that appends a folder of
// assets to a freshly linked executable (the pvrespack tool) and the tests
// use these.
//
// The archive is a sequence of records, integers little-endian:
//   name length (1 byte; 0 ends the archive), name (CP1250, "\" between
//   folders), size (4 bytes; bit 31 set = compressed, bits 0-30 = payload
//   length), DOS date-time (4 bytes, local time), payload.
// Every file is stored compressed (LZHUF payload); an empty file is the
// size 0x80000000 with no payload.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pv {

struct TResourceFile {
  std::string name;  // relative, CP1250, "\" as separator
  std::string data;
  int32_t dosTime = 0;
};

// The whole archive for `files`, in the given order, with the end marker.
// Raises EWriteError for a name that is empty or longer than 255 bytes, or
// a file too large for the 31-bit size field.
std::string BuildResourceArchive(const std::vector<TResourceFile>& files);

// The regular files under each folder (recursively, following links),
// named relative to their folder, sorted by name. Names beginning with "."
// (editor and version-control leftovers) are skipped. Raises for a name
// that cannot be written in CP1250 and for a name found in two folders.
std::vector<TResourceFile> CollectResourceFiles(const std::vector<std::filesystem::path>& folders);

// Appends the archive of `files` to the ELF executable `exe`. The result is
// written to a temporary file next to it and renamed into place, so a
// failure leaves the executable as it was. Raises when `exe` is not an ELF
// file or already has data after its image (the archive was appended
// before).
void AttachResources(const std::filesystem::path& exe, const std::vector<TResourceFile>& files);

}  // namespace pv
