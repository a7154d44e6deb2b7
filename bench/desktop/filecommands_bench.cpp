// Moving documents to another computer: exporting three documents of
// 10,000 tasks and 30,000 notes into one archive and importing that archive
// onto a machine that knows none of them, beside the time bsdtar takes to
// write a zip archive of the same three files.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/document/bench_fixture.h"
#include "desktop/filecommands.h"
#include "desktop/pelmarapp.h"
#include "document/pelmar.h"
#include "foundation/text.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// Creates a folder of its own with mkdtemp, holding home and docs subfolders and three identical
// documents Alpha, Beta and Gamma; recent collects their paths for an ini's MRU line, and the
// destructor removes the whole folder.
struct Scratch {
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "filecmdbench.XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    fs::create_directories(dir + "/home");
    fs::create_directories(dir + "/docs");
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
      TPelmar doc;
      AttachEnums(doc);
      doc.Open(dir + "/docs/" + name, true, false);
      doc.LoadData();
      FillDocument(doc);
      doc.Close();
      // Semicolon-separated with no leading separator, e.g.
      // "<dir>/docs/Alpha;<dir>/docs/Beta;<dir>/docs/Gamma".
      recent += (recent.empty() ? "" : ";") + dir + "/docs/" + name;
    }
  }
  ~Scratch() { fs::remove_all(dir); }
  std::string dir;
  std::string recent;
};

// Answers every file dialog with one file; nothing else is asked.
class TFixedUi : public TFileCommandUi {
 public:
  explicit TFixedUi(std::string file) : file_(std::move(file)) {}
  // Every dialog gets the same file, so export writes and import reads that one archive.
  std::vector<std::string> FileDialog(const TFileDialogSpec&) override { return {file_}; }
  // Password prompts are declined and every yes/no question is answered yes, so nothing waits for
  // a person.
  bool AskPassword(const std::string&, const std::string&, std::string&) override { return false; }
  bool AskYesNo(const std::string&, const std::string&) override { return true; }
  // Keeps the last error so a failed command can report it through SkipWithError.
  void ShowError(const std::string& message) override { error = message; }
  void ShowInfo(const std::string&) override {}
  void Busy(bool) override {}
  std::string CurrentUrl() override { return "http://127.0.0.1:8081/pelmar/index.htm"; }
  void Reload() override {}
  std::string error;

 private:
  std::string file_;
};

void BM_ExportThreeDocuments(benchmark::State& state) {
  Scratch scratch;
  ::setenv("HOME", (scratch.dir + "/home").c_str(), 1);
  // The MRU entry lists the three documents, the only documents the app is given.
  std::ofstream(scratch.dir + "/pelmar.ini") << "[Files]\r\nMRU=" << scratch.recent << "\r\n";
  TPelmarApp app(scratch.dir + "/pelmar.ini", {});
  TFixedUi ui(scratch.dir + "/all.rar");
  TFileCommands commands(app, ui);
  for (auto _ : state) {
    if (!commands.ExportAll()) state.SkipWithError(ui.error.c_str());
  }
  // Size of the archive from the last export, in units of 1e6 bytes.
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(scratch.dir + "/all.rar")) / 1e6;
}
BENCHMARK(BM_ExportThreeDocuments)->Unit(benchmark::kMillisecond);

void BM_ImportThreeDocumentsOntoAnEmptyMachine(benchmark::State& state) {
  Scratch scratch;
  {
    std::ofstream(scratch.dir + "/pelmar.ini") << "[Files]\r\nMRU=" << scratch.recent << "\r\n";
    TPelmarApp app(scratch.dir + "/pelmar.ini", {});
    TFixedUi ui(scratch.dir + "/all.rar");
    TFileCommands(app, ui).ExportAll();
  }
  ::setenv("HOME", (scratch.dir + "/home").c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  for (auto _ : state) {
    // Untimed: an emptied home and an empty ini make every import meet a machine that knows none
    // of the documents.
    state.PauseTiming();
    fs::remove_all(scratch.dir + "/home");
    std::ofstream(scratch.dir + "/empty.ini") << "";
    {
      TPelmarApp app(scratch.dir + "/empty.ini", {});
      TFixedUi ui(scratch.dir + "/all.rar");
      TFileCommands commands(app, ui);
      // Only Import is timed; building the app and destroying it at the block's end are paused.
      state.ResumeTiming();
      if (!commands.Import()) state.SkipWithError(ui.error.c_str());
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportThreeDocumentsOntoAnEmptyMachine)->Unit(benchmark::kMillisecond);

// The reference: bsdtar writing the same three files into a zip archive.
void BM_BsdtarZipOfTheThreeFiles(benchmark::State& state) {
  Scratch scratch;
  // -a takes the format from the .zip suffix, and -C makes the archive hold the bare file names;
  // each iteration overwrites all.zip.
  const std::string command = "bsdtar -a -cf '" + scratch.dir + "/all.zip' -C '" + scratch.dir +
                              "/docs' Alpha.pelmar Beta.pelmar Gamma.pelmar";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("bsdtar failed");
  }
}
BENCHMARK(BM_BsdtarZipOfTheThreeFiles)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pv
