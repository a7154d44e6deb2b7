// pvrespack <executable> <assetdir>...
//
// Appends the files of the asset folders to an executable that was just
// linked, as the resource archive the program unpacks at start. Run by the
// build after every link; refuses an executable that already carries an
// archive, and never leaves a half-written executable behind.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <vector>

#include "resources/archive_builder.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: pvrespack <executable> <assetdir>...\n");
    return 2;
  }
  try {
    std::vector<std::filesystem::path> folders(argv + 2, argv + argc);
    const auto files = pv::CollectResourceFiles(folders);
    pv::AttachResources(argv[1], files);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pvrespack: %s\n", e.what());
    return 1;
  }
  return 0;
}
