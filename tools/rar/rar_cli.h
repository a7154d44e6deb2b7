// The command line of pvrar, the subset of the RAR console archiver's that
// the programs use, plus -pfd:<n>/-hpfd:<n> for passwords that must not
// show in the process list.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "rar_commands.h"

namespace pv::rar {

struct CommandLine {
  char command = 0;  // 'a', 'x' or 'l'
  std::string archive;
  PackOptions pack;        // the switches of "a"
  ExtractOptions extract;  // the switches of "x" and "l"
};

// Throws ArchiverError(kExitUsage) for anything it does not understand.
// Reads the password switches that name a file descriptor (and closes it).
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Runs a parsed command; every failure ends up as a message on err and an
// exit status.
int Run(const CommandLine& command_line, std::ostream& out, std::ostream& err);

// The whole program: parse, run, map exceptions to exit statuses.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace pv::rar
