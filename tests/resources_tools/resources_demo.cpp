// Unpacks its own resources and reports what it found: used by the tests
// of the build step to see the archive from inside a running program.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "resources/cfgreader.h"

int main() {
  try {
    pv::TCfgReader reader;
    const std::string about = reader.ResourcePath("about.txt", 2);
    int images = 0;
    for (const auto& entry : std::filesystem::directory_iterator(reader.ResourceDir() + "images")) {
      if (entry.is_regular_file()) images++;
    }
    std::printf("archive=%d about=%ju images=%d\n", reader.NoArchive() ? 0 : 1,
                static_cast<uintmax_t>(std::filesystem::file_size(about)), images);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "resources_demo: %s\n", e.what());
    return 1;
  }
  return 0;
}
