// Opening and saving a document of 10,000 tasks and 30,000 notes in its
// ".pelmar" file, with and without a password, beside the time bsdtar takes
// to write a zip archive of the same members.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/document/bench_fixture.h"
#include "document/pelmar.h"
#include "document/searchindex.h"
#include "document/taskenums.h"
#include "document/tasksearch.h"
#include "resources/rarfs.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

struct Scratch {
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "pelmarbench.XXXXXX").string();
    dir = mkdtemp(tmpl.data());
  }
  ~Scratch() { fs::remove_all(dir); }
  std::string dir;
};

const std::string& PasswordOf(const benchmark::State& state) {
  static const std::string none, secret = "tajn\xE9 heslo";
  return state.range(0) ? secret : none;
}

// A saved document of the benchmark data at path.
void CreateDocument(const std::string& path, const std::string& password) {
  TPelmar doc;
  AttachEnums(doc);
  doc.SetPassword(password);
  doc.Open(path, true, false);
  doc.LoadData();
  FillDocument(doc);
  doc.Close();
}

void ChangeOneTask(TPelmar& doc) {
  doc.Main()->First();
  doc.Main()->Edit();
  doc.Main()->FieldByName("Module").SetAsString("changed");
  doc.PostRecord(*doc.Main());
}

// Opening; (second argument) 1: opening with the word index following the
// reading; 2: the same and the first search, which indexes the words of
// what was read; 3: with an index that waits for its first search, as the
// desktop program opens a document; 4: the same and the first search,
// which builds it.
void BM_OpenDocument(benchmark::State& state) {
  Scratch scratch;
  const std::string path = scratch.dir + "/bench";
  CreateDocument(path, PasswordOf(state));
  for (auto _ : state) {
    TPelmar doc;
    AttachEnums(doc);
    std::unique_ptr<TSearchIndex> index;
    if (state.range(1)) index = std::make_unique<TSearchIndex>(doc, DesktopTaskEnums());
    if (state.range(1) >= 3) index->WaitForTheFirstSearch();
    doc.SetPassword(PasswordOf(state));
    doc.Open(path, false, false);
    doc.LoadData();
    benchmark::DoNotOptimize(doc.Main()->RecordCount());
    if (state.range(1) == 2 || state.range(1) == 4) benchmark::DoNotOptimize(index->Search(ParseSearchQuery("zamek souboru modul17")));
    state.PauseTiming();
    doc.Close();
    index.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenDocument)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4}})
    ->ArgNames({"password", "index"})
    ->Unit(benchmark::kMillisecond);

void BM_SaveDocument(benchmark::State& state) {
  Scratch scratch;
  const std::string path = scratch.dir + "/bench";
  CreateDocument(path, PasswordOf(state));
  for (auto _ : state) {
    state.PauseTiming();
    TPelmar doc;
    AttachEnums(doc);
    doc.SetPassword(PasswordOf(state));
    doc.Open(path, false, false);
    doc.LoadData();
    ChangeOneTask(doc);
    state.ResumeTiming();
    doc.Close();
  }
}
BENCHMARK(BM_SaveDocument)->Arg(0)->Arg(1)->ArgName("password")->Unit(benchmark::kMillisecond);

// The reference: bsdtar writing the same three members into a zip archive.
void BM_BsdtarZipOfTheMembers(benchmark::State& state) {
  Scratch scratch;
  const std::string path = scratch.dir + "/bench";
  CreateDocument(path, "");
  const std::string members = scratch.dir + "/members";
  fs::create_directory(members);
  {
    // The document is a solid archive, which bsdtar does not read.
    TRARFileSystem rar(path + ".pelmar", "", fmOpenRead);
    for (const auto& entry : fs::directory_iterator(rar.WorkDir())) {
      fs::copy_file(entry.path(), fs::path(members) / entry.path().filename());
    }
  }
  const std::string command =
      "bsdtar -a -cf '" + scratch.dir + "/members.zip' -C '" + members + "' Main.ini Main.dat MainNotes.dat";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("bsdtar failed");
  }
}
BENCHMARK(BM_BsdtarZipOfTheMembers)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pv
