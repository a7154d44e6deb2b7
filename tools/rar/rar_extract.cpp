// Extracting and listing.

#include <algorithm>

#include "foundation/pathnames.h"
#include "rar_commands.h"
#include "rar_dostime.h"
#include "rar_reader.h"
#include "rar_tree.h"

namespace pv::rar {

namespace {

// Unix hosts store a mode; Windows hosts store attributes, of which only
// "read-only" means something here.
mode_t ModeOf(const FileHeader& h) {
  // Unix hosts keep only the nine permission bits, so set-id, sticky and file-type bits are
  // dropped: attr 0100755 gives 0755.
  if (h.host_os == kHostUnix) return static_cast<mode_t>(h.attr & 0777);
  return (h.attr & 0x01) ? 0444 : 0666;
}

// The first error decides the exit status; warnings only when nothing worse.
struct Outcome {
  ExitCode code = kExitSuccess;
  void Note(ExitCode c) {
    // Only a success or warning status is replaced, so the first error stays: Note(kExitFatal)
    // then Note(kExitWrite) leaves kExitFatal, and a later warning is ignored.
    if (code == kExitSuccess || code == kExitWarning) code = c;
  }
};

}  // namespace

bool MatchesMasks(std::string_view path, const std::vector<std::string>& masks) {
  if (masks.empty()) return true;
  // Each mask is copied, so turning backslashes into slashes leaves the caller's masks as they
  // were.
  for (std::string mask : masks) {
    std::replace(mask.begin(), mask.end(), '\\', '/');
    const bool with_folder = mask.find('/') != std::string::npos;
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (MatchesMask(with_folder ? path : name, mask, TMaskCase::Sensitive)) return true;
  }
  return false;
}

ExitCode ExtractArchive(const std::string& archive, const ExtractOptions& options, std::ostream& err) {
  ArchiveReader reader(ReadWholeFile(archive), options.password);
  TargetTree tree;
  Outcome outcome;
  size_t selected = 0;
  auto wanted = [&](const Member& m) {
    return MatchesMasks(m.path, options.masks) && SafeComponents(m.path).has_value();
  };
  // This pass runs before any decoding: matching members whose path SafeComponents rejects still
  // count as selected and set a fatal status, so they give no "No files" result, while wanted
  // turns them away.
  for (const Member& m : reader.members()) {
    if (!MatchesMasks(m.path, options.masks)) continue;
    ++selected;
    if (!SafeComponents(m.path)) {
      err << "Refused unsafe member name (absolute or outside the target folder): " << m.path << "\n";
      outcome.Note(kExitFatal);
    }
  }
  if (selected == 0) {
    err << "No files to extract\n";
    return kExitNoFiles;
  }
  reader.Decode(wanted, [&](DecodedMember& d) {
    if (!d.ok()) {
      err << d.message << "\n";
      return outcome.Note(d.error);
    }
    const FileHeader& h = d.member->header;
    const auto parts = *SafeComponents(d.member->path);
    try {
      if (h.is_directory()) {
        tree.MakeDirectory(parts, FromDosTime(h.ftime));
      } else {
        tree.WriteFile(parts, d.data, FromDosTime(h.ftime), ModeOf(h));
      }
    } catch (const ArchiverError& e) {
      err << e.what() << "\n";
      outcome.Note(e.code());
    }
  });
  // Directory times are set after all files exist, since creating files inside a directory changes
  // its modification time.
  tree.RestoreDirectoryTimes();
  return outcome.code;
}

ExitCode ListArchive(const std::string& archive, const ExtractOptions& options, std::ostream& out,
                     std::ostream&) {
  ArchiveReader reader(ReadWholeFile(archive), options.password);
  for (const Member& m : reader.members()) {
    // Directories get a trailing slash; listing applies the masks but not SafeComponents.
    if (MatchesMasks(m.path, options.masks)) out << m.path << (m.header.is_directory() ? "/" : "") << "\n";
  }
  return kExitSuccess;
}

}  // namespace pv::rar
