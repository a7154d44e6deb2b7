// The archiver's commands, run in the current directory: "a" packs it into
// an archive, "x" extracts an archive into it, "l" lists the members.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "rar_errors.h"
#include "rar_writer.h"

namespace pv::rar {

// "*.*" and "*" select everything (names without a dot too); other masks
// use "*" and "?" against the whole relative path, or against the last
// component when the mask has no separator. No masks select everything.
bool MatchesMasks(std::string_view path, const std::vector<std::string>& masks);

struct ExtractOptions {
  std::string password;  // CP1250; empty: none
  std::vector<std::string> masks;
};

struct PackOptions {
  bool recurse = false;           // -r
  bool update = false;            // -u
  bool archive_time_newest = false;  // -tl
  WriterOptions writer;
  std::vector<std::string> masks;
};

// Each reports problems on err and returns the exit status.
ExitCode ExtractArchive(const std::string& archive, const ExtractOptions& options, std::ostream& err);
ExitCode ListArchive(const std::string& archive, const ExtractOptions& options, std::ostream& out,
                     std::ostream& err);
ExitCode PackArchive(const std::string& archive, const PackOptions& options, std::ostream& err);

}  // namespace pv::rar
