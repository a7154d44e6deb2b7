// How long a program's start-up spends on its resources: unpacking the
// whole asset archive (decompressing every file, writing it into a fresh
// temporary folder and setting its time), and removing the folder again.
// The target is well under 20 ms for the shipped assets.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "resources/archive_builder.h"
#include "resources/cfgreader.h"
#include "resources/lzhuf.h"

namespace {

std::filesystem::path AssetsDir() {
#ifdef PV_SOURCE_DIR
  return std::filesystem::path(PV_SOURCE_DIR) / "assets";
#else
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "assets";
#endif
}

// The archive the server would carry: every asset folder.
const std::string& AssetArchive() {
  static const std::string archive = [] {
    std::vector<std::filesystem::path> folders;
    for (const auto& entry : std::filesystem::directory_iterator(AssetsDir())) {
      if (entry.is_directory()) folders.push_back(entry.path());
    }
    return pv::BuildResourceArchive(pv::CollectResourceFiles(folders));
  }();
  return archive;
}

// Start-up: the reader unpacks the archive. Removing the folder happens at
// exit and is timed separately below.
void BM_UnpackAssetArchive(benchmark::State& state) {
  const std::string& archive = AssetArchive();
  for (auto _ : state) {
    auto reader = std::make_unique<pv::TCfgArrayReader>(std::make_unique<pv::TMemoryStream>(archive));
    benchmark::DoNotOptimize(reader->ExtractDir());
    state.PauseTiming();
    reader.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(archive.size()));
}
BENCHMARK(BM_UnpackAssetArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

// Unpacking and removing the folder right away. On ext4 this is dominated
// by the removal when the files were created through a truncating open:
// the file system then starts writing them out on close, and unlinking
// waits for that.
void BM_UnpackAndRemove(benchmark::State& state) {
  const std::string& archive = AssetArchive();
  for (auto _ : state) {
    pv::TCfgArrayReader reader(std::make_unique<pv::TMemoryStream>(archive));
    benchmark::DoNotOptimize(reader.ExtractDir());
  }
}
BENCHMARK(BM_UnpackAndRemove)->Unit(benchmark::kMillisecond)->UseRealTime();

// The decompression alone, on the largest kind of input: the about text.
void BM_DecodeText(benchmark::State& state) {
  std::string text;
  while (text.size() < 64 * 1024) text += "Úkol byl vyřešen, ale chyba se znovu objevila při ukládání úkolníku. ";
  const std::string payload = pv::CompressPayload(text);
  for (auto _ : state) benchmark::DoNotOptimize(pv::DecompressPayload(payload));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeText)->Unit(benchmark::kMicrosecond);

}  // namespace

