// Saving the benchmark document (10,000 tasks, 30,000 notes) as a RAR
// archive at each compression level, beside bsdtar writing a zip and a
// .tar.gz of the same three members. Each run reports the archive's size
// ("bytes") and its ratio to the zip ("vs_zip"). The targets: the document
// at its own level (-m5, solid) at most 1.2 times the zip; opening plus
// saving it (BM_OpenAndSaveDocument) within three times BM_BsdtarZip.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/document/bench_fixture.h"
#include "document/pelmar.h"
#include "resources/rarfs.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// Runs the embedded archiver with any command line.
class ArchiverRunner : public TRARFileSystem {
 public:
  explicit ArchiverRunner(const std::string& absent_archive) : TRARFileSystem(absent_archive, "", fmOpenRead) {}
  ~ArchiverRunner() override { FinalClose(); }
  int Run(const std::string& archive, const std::string& dir, const std::string& command) {
    return RunArchiver(archive, dir, command, -1);
  }
};

// The document, saved once the way the program saves it, and its members
// unpacked into a folder.
struct Fixture {
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "rarsavebench.XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    document = dir + "/bench";
    {
      TPelmar doc;
      AttachEnums(doc);
      doc.Open(document, true, false);
      doc.LoadData();
      FillDocument(doc);
      doc.Close();
    }
    members = dir + "/members";
    fs::create_directory(members);
    {
      TRARFileSystem rar(document + ".pelmar", "", fmOpenRead);
      for (const auto& entry : fs::directory_iterator(rar.WorkDir())) {
        fs::copy_file(entry.path(), fs::path(members) / entry.path().filename());
      }
    }
    for (const auto& entry : fs::directory_iterator(members)) member_bytes += entry.file_size();
    zip_bytes = SizeAfter(ZipCommand(dir + "/size.zip"), dir + "/size.zip");
  }
  ~Fixture() { fs::remove_all(dir); }

  std::string ZipCommand(const std::string& zip) const {
    return "bsdtar -a -cf '" + zip + "' -C '" + members + "' Main.ini Main.dat MainNotes.dat";
  }
  static double SizeAfter(const std::string& command, const std::string& file) {
    fs::remove(file);
    if (std::system(command.c_str()) != 0 || !fs::exists(file)) return 0;
    return static_cast<double>(fs::file_size(file));
  }

  std::string dir, document, members;
  double member_bytes = 0;
  double zip_bytes = 0;
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void ReportSize(benchmark::State& state, double bytes) {
  const Fixture& f = TheFixture();
  state.counters["bytes"] = bytes;
  state.counters["vs_zip"] = f.zip_bytes > 0 ? bytes / f.zip_bytes : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.member_bytes));
}

// pvrar packing the members from scratch at -m<level>, solid or not.
void BM_PvrarPack(benchmark::State& state) {
  Fixture& f = TheFixture();
  const std::string archive = f.dir + "/level.rar";
  ArchiverRunner runner(f.dir + "/absent.rar");
  std::string command = "a -r -md4096 -tl -m" + std::to_string(state.range(0));
  if (state.range(1)) command += " -s";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(archive);
    state.ResumeTiming();
    if (runner.Run(archive, f.members, command) != 0) state.SkipWithError("pvrar failed");
  }
  ReportSize(state, static_cast<double>(fs::file_size(archive)));
}
BENCHMARK(BM_PvrarPack)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->ArgNames({"level", "solid"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The references: bsdtar writing a zip and a .tar.gz of the same members.
void BM_BsdtarZip(benchmark::State& state) {
  Fixture& f = TheFixture();
  const std::string zip = f.dir + "/members.zip";
  const std::string command = f.ZipCommand(zip);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(zip);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("bsdtar failed");
  }
  ReportSize(state, static_cast<double>(fs::file_size(zip)));
}
BENCHMARK(BM_BsdtarZip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BsdtarTarGz(benchmark::State& state) {
  Fixture& f = TheFixture();
  const std::string tgz = f.dir + "/members.tar.gz";
  const std::string command = "bsdtar -czf '" + tgz + "' -C '" + f.members + "' Main.ini Main.dat MainNotes.dat";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("bsdtar failed");
  }
  ReportSize(state, static_cast<double>(fs::file_size(tgz)));
}
BENCHMARK(BM_BsdtarTarGz)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a user waits for: opening the document and saving it after one
// change (an update of the solid -m5 archive, which writes its stream
// again).
void BM_OpenAndSaveDocument(benchmark::State& state) {
  Fixture& f = TheFixture();
  for (auto _ : state) {
    TPelmar doc;
    AttachEnums(doc);
    doc.Open(f.document, false, false);
    doc.LoadData();
    doc.Main()->First();
    doc.Main()->Edit();
    doc.Main()->FieldByName("Module").SetAsString("changed " + std::to_string(state.iterations()));
    doc.PostRecord(*doc.Main());
    doc.Close();
  }
  ReportSize(state, static_cast<double>(fs::file_size(f.document + ".pelmar")));
}
BENCHMARK(BM_OpenAndSaveDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pv
