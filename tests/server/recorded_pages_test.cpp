// Every kind of page the Vostrel server serves, of one fixed group, byte
// for byte as recorded in tests/data/pages/vostrel/ (see
// tests/webui/recorded_pages.h for recording them again). Every page of
// the server has a user: a request without one is refused.
#include <gtest/gtest.h>

#include "dbframework/selvousers.h"
#include "foundation/passwordhash.h"
#include "server/todoapp.h"
#include "tests/server/vostrel_fixture.h"
#include "tests/webui/recorded_pages.h"

namespace pv::servertest {
namespace {

using recorded::TTaskSpec;

// The fixed document as the group "Web"; "jan" and "eva" solve and report.
void AddFixedTasks(TVostrelServer& server) {
  // The enums are read once and passed to FillTask for every task, so each task's fields are
  // mapped to the server's own numbers.
  const TTaskEnums& e = server.Enums();
  // An empty name gives 0 without a lookup; a non-empty name must belong to a user added before
  // the call, because FindByName's result is dereferenced as it comes.
  auto user = [&](const char* name) { return *name ? server.Users().FindByName(name)->ID() : 0; };
  for (const TTaskSpec& t : recorded::FixedTasks()) {
    // The caller must have opened the group's document first; the test opens "Web" just before
    // calling.
    TDBPelmar& doc = *server.Document();
    AddTask(doc, Utf8ToCp1250(t.text), [&](TDataSet& task) {
      recorded::FillTask(task, t, e);
      // Solver and reporter are set only when the spec names one, so an empty name leaves whatever
      // FillTask or the table put there.
      if (*t.solver) task.FieldByName("SolverID").SetAsInteger(user(t.solver));
      if (*t.reporter) task.FieldByName("ReporterID").SetAsInteger(user(t.reporter));
    });
    TDataSet& notes = *doc.MainNotes();
    // The notes go to the task that AddTask has just posted, the current one; k+1 numbers them
    // from 1 for NoteTime, so the third note gets NoteTime(t, 3).
    for (size_t k = 0; k < t.notes.size(); ++k) {
      notes.Append();
      notes.FieldByName("Notes").SetAsString(Utf8ToCp1250(t.notes[k]));
      notes.FieldByName("Created").SetAsDateTime(recorded::NoteTime(t, static_cast<int>(k) + 1));
      if (*t.reporter) notes.FieldByName("ReporterID").SetAsInteger(user(t.reporter));
      doc.PostRecord(notes);
    }
  }
}

TEST(RecordedPages, VostrelServesEveryPageOfTheFixedGroupAsRecorded) {
  TServer s;
  s.server.StartServer(true);
  // The cost is set before SetUser, so both users' hashes are made with the test's cost.
  s.server.Users().PasswordCost = kTestPasswordCost;
  s.server.Users().SetUser("jan", "heslo", true);
  s.server.Users().SetUser("eva", "heslo", true);
  const int32_t web = s.server.AddGroup("Web").ID;
  const int32_t other = s.server.AddGroup("Tisk").ID;
  // The other group is written first, which leaves "Web" as the last document opened before
  // AddFixedTasks.
  ASSERT_TRUE(s.server.OpenGroupDocument(GroupPath(other, "Tisk")));
  AddTask(*s.server.Document(), "Tisk obálek", [&](TDataSet& task) {
    task.FieldByName("SolverID").SetAsInteger(s.server.Users().FindByName("eva")->ID());
    task.FieldByName("Created").SetAsDateTime(EncodeDateTime({2026, 2, 1, 8, 0, 0, 0}));
  });
  ASSERT_TRUE(s.server.OpenGroupDocument(GroupPath(web, "Web")));
  AddFixedTasks(s.server);
  s.server.CloseDocument();
  // The index shows when each group last changed.
  s.server.App().SetGroupModified(web, DateTimeToDosTime(EncodeDateTime({2026, 6, 1, 12, 34, 0, 0})));
  s.server.App().SetGroupModified(other, DateTimeToDosTime(EncodeDateTime({2026, 6, 2, 12, 34, 0, 0})));

  const int port = s.server.Port();
  const std::string jan = "Authorization: Basic amFuOmhlc2xv\r\n";  // jan:heslo
  // Adding this header to the user's header asks for the embedded variant of a page, recorded next
  // to the plain one.
  const std::string embedded = "User-Agent: Todo\r\n";
  std::vector<std::pair<std::string, std::string>> pages;
  // This request has no Authorization header, so it records the refusal.
  pages.emplace_back("no-user", recorded::Fetch(port, "/pelmar/index.htm"));
  pages.emplace_back("index", recorded::Fetch(port, "/pelmar/index.htm", jan));
  pages.emplace_back("index-embedded", recorded::Fetch(port, "/pelmar/index.htm", jan + embedded));
  pages.emplace_back("root", recorded::Fetch(port, "/pelmar/", jan));
  pages.emplace_back("about", recorded::Fetch(port, "/pelmar/about.htm", jan));
  pages.emplace_back("pending", recorded::Fetch(port, "/pelmar/pending.htm", jan));
  pages.emplace_back("pending-embedded", recorded::Fetch(port, "/pelmar/pending.htm", jan + embedded));
  // "nic" is no group added here, so these two requests record the answer for an unknown document.
  pages.emplace_back("unknown-document", recorded::Fetch(port, "/pelmar/nic/todo/index.htm", jan));
  pages.emplace_back("unknown-embedded", recorded::Fetch(port, "/pelmar/nic/todo/index.htm", jan + embedded));
  // DocumentPages gives named pages under the group's path, appended in the order it returns them.
  for (auto& page : recorded::DocumentPages(port, "/pelmar/web/todo/", "web", jan)) pages.push_back(std::move(page));
  pages.emplace_back("web-embedded-index", recorded::Fetch(port, "/pelmar/web/todo/index.htm", jan + embedded));
  pages.emplace_back("web-embedded-1-index", recorded::Fetch(port, "/pelmar/web/todo/1/index.htm", jan + embedded));
  // The update action last: it changes the group.
  pages.emplace_back("web-update", recorded::Fetch(port, "/pelmar/web/todo/update.exe?ID=4&Activity=3&Module=web2", jan));
  // This page is fetched after the update, so the recording holds task 4 with its changed activity
  // and module.
  pages.emplace_back("web-4-index-updated", recorded::Fetch(port, "/pelmar/web/todo/4/index.htm", jan));
  // Each named page is compared with its recorded file in that folder.
  recorded::CheckPages(std::string(PV_TESTDATA_DIR) + "/pages/vostrel", pages);
}

}  // namespace
}  // namespace pv::servertest
