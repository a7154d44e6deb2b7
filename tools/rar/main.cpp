// pvrar: the console archiver the programs run to pack and unpack their
// RAR documents. See docs/archiver.md for the switches and exit statuses.

#include <iostream>
#include <string>
#include <vector>

#include "rar_cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const int code = pv::rar::Main(args, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
