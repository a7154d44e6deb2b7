// The server's list pages keep their rows between requests under the
// stamp of the user names (TVostrelServer::UserNamesStamp): an unchanged
// overview is not written again, and after any change of a user, made by
// this process or by another server on the database, the page with kept
// rows is byte for byte the page written afresh.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dbframework/selvosql.h"
#include "dbframework/selvousers.h"
#include "foundation/datetime.h"
#include "foundation/passwordhash.h"
#include "server/dbpelmar.h"
#include "server/todoapp.h"
#include "tests/server/vostrel_fixture.h"

namespace pv::servertest {
namespace {

// The server's generator with a clock that stands still and a count of the
// user names it looks up (one for each row written); `keep` false gives no
// stamp, so every page is written afresh.
class TCountingGenerator : public TServerGenerator {
 public:
  TCountingGenerator(TVostrelServer& server, bool keep) : TServerGenerator(server), keep_(keep) {}
  std::string UserDisplayName(const TField& field) override {
    ++Lookups;
    return TServerGenerator::UserDisplayName(field);
  }
  TDateTime CurrentTime() override { return EncodeDateTime({2026, 5, 4, 10, 20, 0, 0}); }
  std::optional<uint64_t> ListRowsStamp() override {
    return keep_ ? TServerGenerator::ListRowsStamp() : std::nullopt;
  }
  int Lookups = 0;

 private:
  bool keep_;
};

// A server with the users anna and petr (password "heslo") and the group
// "Web", whose three tasks anna, petr and a user number that nobody has
// yet solve; its overview from a keeping and from a fresh generator.
struct TNamesServer : TServer {
  explicit TNamesServer(const std::string& database = NewDatabasePath("names"), bool makeGroup = true)
      : TServer(database), kept(server, true), fresh(server, false) {
    server.OpenDatabase();
    TSelvoUsers& users = server.Users();
    users.PasswordCost = kTestPasswordCost;
    if (!makeGroup) return;
    const int32_t anna = users.SetUser("anna", "heslo", true).ID();
    const int32_t petr = users.SetUser("petr", "heslo", true).ID();
    // The number the next new user gets.
    nextUser = server.Store().NextValue("SLV.USERID") + 1;
    solvers = {anna, petr, nextUser};
    const int32_t web = server.AddGroup("Web").ID;
    EXPECT_TRUE(server.OpenGroupDocument(GroupPath(web, "Web")));
    for (int32_t solver : solvers)
      AddTask(*server.Document(), Text(solver),
              [&](TDataSet& task) { task.FieldByName("SolverID").SetAsInteger(solver); });
    server.CloseDocument();
  }
  static std::string Text(int32_t solver) { return "ukol" + std::to_string(solver); }

  // The overview as a request of the user gets it from the generator.
  std::string Overview(TCountingGenerator& g, const std::string& user) {
    // The page's user is the log-on's (the generator's LogonUser hook).
    server.Authenticate(TRequestPhase::BeforePage, "127.0.0.1", user, "heslo");
    std::string page;
    try {
      page = g.Generate({{"web", "todo", "index.htm"}, "web,todo,index.htm", {}, user, "heslo"});
    } catch (...) {
      server.Authenticate(TRequestPhase::AfterPage, "", "", "");
      throw;
    }
    server.Authenticate(TRequestPhase::AfterPage, "", "", "");
    return page;
  }
  // The overview twice from the keeping generator is the page written
  // afresh, and the second request writes no rows.
  void ExpectKeptOverview(const std::string& step, const std::string& user = "anna") {
    const std::string first = Overview(kept, user);
    const int lookups = kept.Lookups;
    const std::string again = Overview(kept, user);
    EXPECT_EQ(kept.Lookups, lookups) << step << ": the rows were written again without a change";
    const std::string afresh = Overview(fresh, user);
    EXPECT_EQ(first, afresh) << step;
    EXPECT_EQ(again, afresh) << step << " (kept rows)";
  }
  // The solver cell's text of each task's row (the first cell after the
  // number; its link to the list filtered by the solver left out), in the
  // order of `solvers`, joined with ",".
  std::string Solvers(const std::string& user = "anna") {
    const std::string page = Overview(fresh, user);
    const std::string cell = "<td valign=top>";
    std::string shown;
    for (int32_t solver : solvers) {
      const size_t text = page.find(">" + Text(solver) + "<");
      const size_t row = text == std::string::npos ? text : page.rfind("<tr", text);
      if (row == std::string::npos) return "no row of " + Text(solver);
      const size_t from = page.find(cell, row) + cell.size();
      if (solver != solvers.front()) shown += ",";
      for (size_t at = from, end = page.find("</td>", from); at < end; ++at) {
        if (page[at] == '<') at = page.find('>', at);
        else shown += page[at];
      }
    }
    return shown;
  }

  int32_t nextUser = 0;
  std::vector<int32_t> solvers;
  TCountingGenerator kept;
  TCountingGenerator fresh;
};

// Each kind of change of the users, made through `writer` (the server
// itself or another on its database): after each, the overview of `s` with
// kept rows is the page written afresh and shows the solvers as they are.
void ExpectEveryUserChangeFollowed(TNamesServer& s, TNamesServer& writer) {
  TSelvoUsers& users = writer.server.Users();
  s.ExpectKeptOverview("first request");
  EXPECT_EQ(s.Solvers(), "anna,petr,");
  const struct {
    const char* name;
    std::function<void()> change;
    const char* solvers;        // what the overview shows afterwards
    const char* user = "anna";  // who asks for it
  } steps[] = {
      {"renamed", [&] { users.FindByName("petr")->SetName("Petronela"); }, "anna,Petronela,"},
      {"the user of the missing number added", [&] { EXPECT_EQ(users.SetUser("vera", "x", true).ID(), s.nextUser); },
       "anna,Petronela,vera"},
      {"disabled (the name stays)", [&] { users.FindByName("vera")->SetEnabled(false); }, "anna,Petronela,vera"},
      {"password changed", [&] { users.FindByName("Petronela")->SetPassword("jine"); }, "anna,Petronela,vera"},
      {"deleted (as every writer of users does it: inside the users' region)",
       [&] {
         TSelvoSQLStore& store = writer.server.Store();
         const int32_t id = users.FindByName("vera")->ID();
         auto entered = store.EnterUsersRegion();
         store.Execute("DELETE FROM {slv.table.name(USERS)} WHERE USERID=%d", efNoResult, {TVariant(id)});
       },
       "anna,Petronela,"},
      {"the page's own user renamed", [&] { users.FindByName("anna")->SetName("Anna K."); }, "Anna K.,Petronela,",
       "Anna K."},
  };
  for (const auto& step : steps) {
    step.change();
    s.ExpectKeptOverview(step.name, step.user);
    EXPECT_EQ(s.Solvers(step.user), step.solvers) << step.name;
  }
}

TEST(VostrelListRows, TheOverviewIsKeptAndFollowsEveryUserChangeOfThisProcess) {
  TNamesServer s;
  ExpectEveryUserChangeFollowed(s, s);
}

TEST(VostrelListRows, TheOverviewFollowsTheUserChangesOfAnotherServer) {
  const std::string db = NewDatabasePath("names");
  TNamesServer s(db);
  TNamesServer other(db, false);
  ExpectEveryUserChangeFollowed(s, other);
}

// Outside an accepted request the names could be old: no stamp, and a page
// without a request writes its rows every time.
TEST(VostrelListRows, WithoutAnAcceptedRequestThereIsNoStamp) {
  TNamesServer s;
  EXPECT_EQ(s.kept.ListRowsStamp(), std::nullopt) << "before any request";
  s.Overview(s.kept, "anna");
  EXPECT_EQ(s.kept.ListRowsStamp(), std::nullopt) << "after the page";
  EXPECT_THROW(s.server.Authenticate(TRequestPhase::BeforePage, "127.0.0.1", "anna", "spatne"), EBadPassword);
  EXPECT_EQ(s.kept.ListRowsStamp(), std::nullopt) << "a refused request";
  EXPECT_THROW(s.server.Authenticate(TRequestPhase::BeforePage, "127.0.0.1", "", ""), EBadPassword);
  EXPECT_EQ(s.kept.ListRowsStamp(), std::nullopt) << "a request without a user";

  // A page outside a request, for the user the last log-on left.
  s.server.App().LogonUserName = "anna";
  auto page = [&] { return s.kept.Generate({{"web", "todo", "index.htm"}, "web,todo,index.htm", {}, "", ""}); };
  const int before = s.kept.Lookups;
  const std::string first = page();
  const int perPage = s.kept.Lookups - before;
  EXPECT_GT(perPage, 0);
  EXPECT_EQ(page(), first);
  EXPECT_EQ(s.kept.Lookups - before, 2 * perPage);
}

}  // namespace
}  // namespace pv::servertest
