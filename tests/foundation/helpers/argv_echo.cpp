// Test helper: writes its arguments (not its own name), each followed by a
// zero byte, to "argv.txt" in its current directory. With "--slow" as the
// first argument it waits 300 ms first, so a caller can tell whether it
// waited for the end. The file appears whole (written aside, then renamed).
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--slow") std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::ofstream out("argv.txt.part", std::ios::binary);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\0';
    if (!out) return 1;
  }
  return std::rename("argv.txt.part", "argv.txt") == 0 ? 0 : 1;
}
