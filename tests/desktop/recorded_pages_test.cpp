// Every kind of page the desktop program serves, of one fixed document,
// byte for byte as recorded in tests/data/pages/pelmar/ (see
// tests/webui/recorded_pages.h for recording them again).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "desktop/pelmarapp.h"
#include "document/taskenums.h"
#include "foundation/passwordhash.h"
#include "foundation/text.h"
#include "tests/desktop/qt_application.h"
#include "tests/webui/recorded_pages.h"
#include "webserver/webserver.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using recorded::TTaskSpec;

using desktoptest::Application;

// The fixed document at `path`; with `users` it has the users "jan" and
// "eva" (password "heslo"), who solve and report its tasks.
void WriteFixedDocument(const std::string& path, bool users) {
  const TTaskEnums& e = DesktopTaskEnums();
  TPelmar doc;
  AssignTaskEnums(doc, e);
  ASSERT_TRUE(doc.Open(path, true, false));
  doc.LoadData();
  if (users) doc.SetParam("Users", "jan=" + PasswordHash("heslo") + ",eva=" + PasswordHash("heslo"));
  TDataSet& main = *doc.Main();
  TDataSet& notes = *doc.MainNotes();
  for (const TTaskSpec& t : recorded::FixedTasks()) {
    main.Insert();
    recorded::FillTask(main, t, e);
    main.FieldByName("Note").SetAsString(Utf8ToCp1250(t.text));
    if (users && *t.solver) main.FieldByName("SolverID").SetAsString(t.solver);
    if (users && *t.reporter) main.FieldByName("ReporterID").SetAsString(t.reporter);
    doc.PostRecord(main);
    for (size_t k = 0; k < t.notes.size(); ++k) {
      notes.Insert();
      notes.FieldByName("Note").SetAsString(Utf8ToCp1250(t.notes[k]));
      notes.FieldByName("Created").SetAsDateTime(recorded::NoteTime(t, static_cast<int>(k) + 1));
      if (users && *t.reporter) notes.FieldByName("ReporterID").SetAsString(t.reporter);
      doc.PostRecord(notes);
    }
  }
  doc.Close();
}

TEST(RecordedPages, PelmarServesEveryPageOfTheFixedDocumentAsRecorded) {
  Application();
  std::string tmpl = (fs::temp_directory_path() / "recorded.XXXXXX").string();
  const std::string dir = mkdtemp(tmpl.data());
  // The paths differ from run to run; the footer names the file, so it
  // stays under a name of the same length.
  WriteFixedDocument(dir + "/Plan", false);
  WriteFixedDocument(dir + "/Team", true);
  recorded::SetFixedFileTime(dir + "/Plan.pelmar", 1);
  recorded::SetFixedFileTime(dir + "/Team.pelmar", 2);
  std::ofstream(dir + "/pelmar.ini", std::ios::binary)
      << "[Files]\r\nMRU=" << dir << "/Team;" << dir << "/Plan\r\n";

  std::vector<std::pair<std::string, std::string>> pages;
  {
    TPelmarApp app(dir + "/pelmar.ini", {});
    app.Start(0);
    const int port = app.Server().ActualPort();
    const std::string jan = "Authorization: Basic amFuOmhlc2xv\r\n";  // jan:heslo
    const std::string embedded = "User-Agent: Todo\r\n";
    pages.emplace_back("index", recorded::Fetch(port, "/pelmar/index.htm"));
    pages.emplace_back("index-embedded", recorded::Fetch(port, "/pelmar/index.htm", embedded));
    pages.emplace_back("root", recorded::Fetch(port, "/pelmar/"));
    pages.emplace_back("pending", recorded::Fetch(port, "/pelmar/pending.htm"));
    pages.emplace_back("unknown-document", recorded::Fetch(port, "/pelmar/nic/todo/index.htm"));
    pages.emplace_back("unknown-embedded", recorded::Fetch(port, "/pelmar/nic/todo/index.htm", embedded));
    for (auto& page : recorded::DocumentPages(port, "/pelmar/plan/todo/", "plan", "")) pages.push_back(std::move(page));
    pages.emplace_back("plan-embedded-index", recorded::Fetch(port, "/pelmar/plan/todo/index.htm", embedded));
    pages.emplace_back("plan-embedded-1-index", recorded::Fetch(port, "/pelmar/plan/todo/1/index.htm", embedded));
    pages.emplace_back("team-no-user", recorded::Fetch(port, "/pelmar/team/todo/index.htm"));
    for (auto& page : recorded::DocumentPages(port, "/pelmar/team/todo/", "team", jan)) pages.push_back(std::move(page));
    // The update action last: it changes the document.
    pages.emplace_back("team-update",
                       recorded::Fetch(port, "/pelmar/team/todo/update.exe?ID=4&Activity=3&Module=web2", jan));
    pages.emplace_back("team-4-index-updated", recorded::Fetch(port, "/pelmar/team/todo/4/index.htm", jan));
    app.Shutdown();
  }
  fs::remove_all(dir);
  // The footer names the document's file by its path, which is the
  // temporary folder's.
  for (auto& [name, page] : pages) page = ReplaceAll(page, dir + "/", "{dir}/");
  recorded::CheckPages(std::string(PV_TESTDATA_DIR) + "/pages/pelmar", pages);
}

}  // namespace
}  // namespace pv
