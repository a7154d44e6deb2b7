// Requests to the Vostrel server: the authentication of every page, the
// enumerations the pages offer, the pending tasks of all groups, and two
// servers on one database that see each other's changes at their next page.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "foundation/datetime.h"
#include "foundation/memtable.h"

#include "dbframework/selvosql.h"
#include "dbframework/selvousers.h"
#include "foundation/errors.h"
#include "server/dbpelmar.h"
#include "server/todoapp.h"
#include "tests/server/vostrel_fixture.h"

namespace pv::servertest {
namespace {

// A running server with the users anna (heslo), O'Brien (tajne) and the
// disabled karel (heslo).
struct TTeamServer : TServer {
  // The users are added only when anna is missing, so a second server opened on a database that
  // already has them adds no one. The shared tests and the accounts test rely on this.
  explicit TTeamServer(const std::string& database = NewDatabasePath("team")) : TServer(database) {
    server.StartServer(true);
    TSelvoUsers& users = server.Users();
    if (!users.FindByName("anna")) {
      users.SetUser("anna", "heslo", true);
      users.SetUser("O'Brien", "tajne", true);
      users.SetUser("karel", "heslo", false);
    }
  }
  // The error of a request before its page, "" when it was let through.
  std::string Refusal(const std::string& user, const std::string& password) {
    // BeforePage throws to refuse a request. Any exception other than EBadPassword comes back with
    // the prefix "other:", so a comparison with "EBadPassword:" catches it too.
    try {
      server.Authenticate(TRequestPhase::BeforePage, "127.0.0.1", user, password);
    } catch (const EBadPassword& e) {
      return std::string("EBadPassword:") + e.what();
    } catch (const std::exception& e) {
      return std::string("other:") + e.what();
    }
    // The log-off is reached only after an accepted log-on, so the next call starts with nobody
    // logged on. After a refusal no AfterPage is sent, and EveryFailureLooksTheSame checks that
    // nobody is left logged on then either.
    server.Authenticate(TRequestPhase::AfterPage, "", "", "");
    return "";
  }
};

// ---- Authentication --------------------------------------------------------------------

TEST(VostrelAuthenticate, EveryFailureLooksTheSame) {
  TTeamServer s;
  // User names match regardless of letter case ("ANNA" gets in), but passwords must match exactly
  // ("Heslo" is refused). A disabled user, an unknown name, an empty log-on and a name full of
  // quotes are all refused.
  struct {
    const char* user;
    const char* password;
    bool accepted;
  } const kCases[] = {
      {"anna", "heslo", true},    {"ANNA", "heslo", true},  {"O'Brien", "tajne", true},
      {"anna", "Heslo", false},   {"anna", "", false},      {"karel", "heslo", false},
      {"nikdo", "heslo", false},  {"", "", false},          {"' or ''='", "heslo", false},
  };
  // Each refused case adds its refusal text, so the set holds one entry for each distinct kind of
  // failure.
  std::set<std::string> refusals;
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    const std::string refusal = s.Refusal(c.user, c.password);
    EXPECT_EQ(refusal.empty(), c.accepted) << refusal;
    if (!c.accepted) refusals.insert(refusal);
    // This holds for accepted cases, which Refusal logs off, and for refused ones, which never
    // reach AfterPage.
    EXPECT_EQ(s.server.App().LogonUserID, 0) << "nobody stays logged on after a request";
    EXPECT_EQ(s.server.Generator().LogonUser(), "");
  }
  // A one-element set means every refusal threw EBadPassword with an empty message. A message
  // naming the failed check, or any other exception type, would add a second element.
  EXPECT_EQ(refusals, std::set<std::string>{"EBadPassword:"}) << "no hint which check failed";
}

TEST(VostrelAuthenticate, TheUserOfTheRequestIsLoggedOnUntilItsPageIsDone) {
  TTeamServer s;
  // The name is given in lower case from another host; the application keeps it as the user list
  // spells it.
  s.server.Authenticate(TRequestPhase::BeforePage, "example.org", "o'brien", "tajne");
  EXPECT_EQ(s.server.App().LogonUserName, "O'Brien") << "the name as the list spells it";
  EXPECT_EQ(s.server.App().LogonUserID, s.server.Users().FindByName("O'Brien")->ID());
  EXPECT_EQ(s.server.Generator().LogonUser(), "O'Brien");
  // AfterPage clears the name in the application and in the generator alike.
  s.server.Authenticate(TRequestPhase::AfterPage, "", "", "");
  EXPECT_EQ(s.server.App().LogonUserName, "");
  EXPECT_EQ(s.server.Generator().LogonUser(), "");
}

TEST(VostrelAuthenticate, OperatingSystemAccountsAnswerForThePasswordOfEnabledUsersOnly) {
  // A server in its own scope writes the users and is gone before the server that checks
  // operating-system accounts is built on the same database.
  const std::string db = NewDatabasePath("accounts");
  {
    TTeamServer setup(db);
  }
  // The settings are CR LF lines: Port=0, operating-system authentication on, and the domain the
  // check must receive.
  TVostrelServer server(SettingsFile("DBName=" + db + "\r\nPort=0\r\nWindowsAuthentication=1\r\n"
                                     "WindowsAuthenticationDomain=FIRMA\r\n"));
  std::vector<std::string> asked;
  // The stub answers in place of the system. It records "user:domain" and returns 0 only for
  // "os-heslo". So anna with os-heslo is accepted, while anna with heslo, her password in the
  // database, is refused.
  server.AccountCheck = [&](std::string_view user, std::string_view password, std::string_view domain) {
    asked.push_back(std::string(user) + ":" + std::string(domain));
    return password == "os-heslo" ? 0 : 1;
  };
  server.StartServer(true);
  EXPECT_TRUE(server.WindowsAuthentication());
  EXPECT_NO_THROW(server.Authenticate(TRequestPhase::BeforePage, "", "anna", "os-heslo"));
  server.Authenticate(TRequestPhase::AfterPage, "", "", "");
  // With the system answering, the password stored in the database no longer gets anna in.
  EXPECT_THROW(server.Authenticate(TRequestPhase::BeforePage, "", "anna", "heslo"), EBadPassword);
  EXPECT_THROW(server.Authenticate(TRequestPhase::BeforePage, "", "karel", "os-heslo"), EBadPassword)
      << "a disabled user stays refused whatever the system says";
  EXPECT_THROW(server.Authenticate(TRequestPhase::BeforePage, "", "nikdo", "os-heslo"), EBadPassword)
      << "an account the database does not know is refused";
  // The stub was consulted at least once, and each call carried the configured domain FIRMA.
  EXPECT_FALSE(asked.empty());
  for (const std::string& a : asked) EXPECT_NE(a.find(":FIRMA"), std::string::npos) << a;
}

// ---- What the pages offer --------------------------------------------------------------

TEST(VostrelPages, TheEnumerationsComeFromTheDatabaseWithoutEvents) {
  TTeamServer s;
  // An unknown code yields the given fallback (-1). So a missing "event" shows the server's
  // categories lack it, while the other values pin the numbers and defaults read from the
  // database.
  const TTaskEnums& e = s.server.Enums();
  EXPECT_EQ(e.Category.Enum().ValueOf("event", -1), -1);
  EXPECT_EQ(e.Category.Enum().ValueOf("bug", -1), 1);
  EXPECT_EQ(e.Category.DefaultCode(), "bug");
  EXPECT_EQ(e.Status.DefaultCode(), "active");
  EXPECT_EQ(e.Activity.DefaultCode(), "notStarted");
  EXPECT_EQ(e.Priority.DefaultCode(), "highWhenIdle");
  EXPECT_EQ(e.Activity.Enum().ValueOf("developing", -1), 3);
  EXPECT_EQ(e.Status.Enum().ValueOf("featureDuplicate", -1), 19);
  // A group must exist for the form page to be written; its number is not needed further.
  const int32_t group = s.server.AddGroup("Web").ID;
  (void)group;
  // The page of Web under the task number "0" is searched for the event category's Czech name.
  const std::string form = s.Page({"Web", "todo", "0", "index.htm"});
  EXPECT_EQ(form.find(Cz("událost")), std::string::npos) << "no event category in the form";
  EXPECT_NE(form.find("Web"), std::string::npos);
}

TEST(VostrelPages, TheGeneratorsHooksServeTheGroupsOfTheDatabase) {
  TTeamServer s;
  s.server.AddGroup("Web");
  TServerGenerator& gen = s.Generator();
  // An empty name selects no group, returns "" and still fills the view with the server's field
  // names.
  TDocumentView none;
  EXPECT_EQ(gen.SelectDocument("", "", "", none), "");
  EXPECT_EQ(none.MainKeyField, "Num");
  EXPECT_EQ(none.MainTextField, "Notes");
  EXPECT_EQ(none.NoteTextField, "Notes");
  EXPECT_EQ(gen.FontSize(), 0);
  EXPECT_EQ(gen.HomeUrl(), "/pelmar/index.htm");
  EXPECT_TRUE(gen.HasPendingPage());
  EXPECT_EQ(gen.DocumentFileBase(), "");
  TDocumentView web;
  // "WEB" finds the group "Web", so the lookup ignores letter case and returns the stored
  // spelling.
  EXPECT_EQ(gen.SelectDocument("WEB", "", "", web), "Web");
  EXPECT_EQ(web.MainKeyField, "Num");
  EXPECT_EQ(web.MainTextField, "Notes");
  EXPECT_EQ(gen.DocumentFileBase(), "Web") << "the group's name, not the server's database path";
  TDocumentView nothing;
  // An unknown name returns "" and leaves the server without an open document, even though Web was
  // selected just before.
  EXPECT_EQ(gen.SelectDocument("nothing", "", "", nothing), "");
  EXPECT_EQ(s.server.Document(), nullptr);
  TUserList users;
  // There are three entries because the disabled karel is listed too. Each entry's number resolves
  // to a user of that same name.
  EXPECT_TRUE(gen.ListUsers(users)) << "users are identified by number";
  ASSERT_EQ(users.size(), 3u);
  for (const TUserEntry& u : users) EXPECT_EQ(s.server.Users().FindByID(u.Number)->Name(), u.Name);

  const std::string index = s.Page({"index.htm"});
  EXPECT_NE(index.find("Web"), std::string::npos) << index;
  EXPECT_NE(s.Page({"web", "todo", "index.htm"}).find("Web"), std::string::npos);
  // A disabled user is refused at the page as well, not only by Authenticate.
  EXPECT_THROW(s.Page({"web", "todo", "index.htm"}, "karel", "heslo"), EBadPassword);
}

TEST(VostrelPages, ThePendingPageListsTheAssignedOpenTasksOfAllGroupsInTheirOrder) {
  TTeamServer s;
  const int32_t anna = s.server.Users().FindByName("anna")->ID();
  const int32_t obrien = s.server.Users().FindByName("O'Brien")->ID();
  const TTaskEnums& e = s.server.Enums();
  auto activity = [&](const char* code) { return e.Activity.Enum().ValueOf(code, -1); };
  struct {
    const char* group;
    const char* text;
    const char* activity;
    int32_t solver;
  } const kTasks[] = {
      {"Web", "web-developing", "developing", anna},
      {"Tisk", "tisk-notstarted", "notStarted", obrien},
      {"Web", "web-unassigned", "testing", 0},
      {"Tisk", "tisk-scheduledtesting", "scheduledTesting", anna},
      {"Web", "web-complete", "complete", anna},
      {"Tisk", "tisk-testing", "testing", obrien},
  };
  // Each group is made on its first use, and its document is opened before the task is added. A
  // zero solver leaves the task unassigned.
  for (const auto& t : kTasks) {
    int32_t id = s.server.FindGroup(t.group);
    if (id == 0) id = s.server.AddGroup(t.group).ID;
    ASSERT_TRUE(s.server.OpenGroupDocument(GroupPath(id, t.group)));
    AddTask(*s.server.Document(), t.text, [&](TDataSet& task) {
      task.FieldByName("Activity").SetAsInteger(activity(t.activity));
      if (t.solver) task.FieldByName("SolverID").SetAsInteger(t.solver);
    });
  }
  // Each text's position on the page is recorded and the positions are sorted, so the order below
  // is the page's order. Texts missing from the page simply drop out.
  const std::string page = s.Page({"pending.htm"});
  std::vector<std::pair<size_t, std::string>> found;
  for (const auto& t : kTasks) {
    const size_t at = page.find(t.text);
    if (at != std::string::npos) found.emplace_back(at, t.text);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> order;
  for (const auto& f : found) order.push_back(f.second);
  // The unassigned task and the complete one are absent. The rest interleave the two groups by
  // their key (testing, scheduledTesting, developing, notStarted), not by group.
  EXPECT_EQ(order, (std::vector<std::string>{"tisk-testing", "tisk-scheduledtesting", "web-developing",
                                             "tisk-notstarted"}))
      << page;
  EXPECT_NE(page.find("O'Brien"), std::string::npos) << "solvers by name";
}

TEST(VostrelPages, ThePendingKeyRanksActivityThenPriorityThenCategory) {
  TTeamServer s;
  const TTaskEnums& e = s.server.Enums();
  // An in-memory table with just the fields PendingTaskKey reads stands in for a group's task
  // table.
  TMemTable table("pending");
  table.AddFieldDef("Activity", TFieldType::Integer, 0, false);
  table.AddFieldDef("Priority", TFieldType::Integer, 0, false);
  table.AddFieldDef("Category", TFieldType::Integer, 0, false);
  table.AddFieldDef("Created", TFieldType::DateTime, 0, false);
  table.CreateDataSet();
  // Each call appends one row and returns its key. A null code leaves that field empty, and
  // eventNumber writes a raw category number that the server's enumeration does not name.
  auto key = [&](const char* activity, const char* priority, const char* category, int eventNumber = 0) {
    table.Append();
    if (activity) table.FieldByName("Activity").SetAsInteger(e.Activity.Enum().ValueOf(activity, -1));
    if (priority) table.FieldByName("Priority").SetAsInteger(e.Priority.Enum().ValueOf(priority, -1));
    if (category) table.FieldByName("Category").SetAsInteger(e.Category.Enum().ValueOf(category, -1));
    if (eventNumber) table.FieldByName("Category").SetAsInteger(eventNumber);
    // Every row has the same creation time, so only the first five digits differ between keys.
    table.FieldByName("Created").SetAsDateTime(EncodeDateTime({2026, 1, 2, 3, 4, 5, 0}));
    table.Post();
    return PendingTaskKey(table, e);
  };
  // By these values the first three digits rank the activity (testing 001, scheduledTesting 002,
  // developing 003, notStarted 005), the fourth the priority and the fifth the category. The
  // creation time follows as yyyymmddhhmmss.
  EXPECT_EQ(key("testing", "highFix", "bug"), "00111" "20260102030405");
  EXPECT_EQ(key("scheduledTesting", "dontFix", "feature"), "00274" "20260102030405");
  EXPECT_EQ(key("notStarted", "lowWhenIdle", "question"), "00562" "20260102030405");
  // The empty row gives 005, 4 and 1, the same digits as notStarted, highWhenIdle and bug, which
  // are the enumerations' defaults.
  EXPECT_EQ(key(nullptr, nullptr, nullptr), "00541" "20260102030405") << "empty fields count as the defaults";
  EXPECT_EQ(key("developing", "mediumFix", nullptr, 5), "00321" "20260102030405")
      << "the event category, unknown to the server, ranks as a bug";
}

// ---- Two servers on one database ---------------------------------------------------------

TEST(VostrelShared, EachServerSeesTheOthersChangesAtItsNextPage) {
  const std::string db = NewDatabasePath("shared");
  TTeamServer a(db);
  TTeamServer b(db);
  // Both servers run at once, each on its own port.
  ASSERT_NE(a.server.Port(), b.server.Port());

  // A group made through one appears in the other's index; its folder-like
  // path is known at once.
  a.server.AddGroup("Spolecny");
  // The check is made with the lower-case name on the server that did not add the group.
  EXPECT_TRUE(b.server.Server().OnCheckDocument("spolecny"));
  EXPECT_FALSE(b.server.Server().OnCheckDocument("jiny"));
  EXPECT_NE(b.Page({"index.htm"}).find("Spolecny"), std::string::npos);
  EXPECT_EQ(b.GroupNames(), std::vector<std::string>{"Spolecny"});

  // Both show the group; a task added through one shows on the other's next page.
  EXPECT_EQ(b.Page({"spolecny", "todo", "index.htm"}).find("prvni-ukol"), std::string::npos);
  // The page opens the group on a, so that a.server.Document() is the group that AddTask writes
  // to.
  a.Page({"spolecny", "todo", "index.htm"});
  const int first = AddTask(*a.server.Document(), "prvni-ukol");
  EXPECT_NE(b.Page({"spolecny", "todo", "index.htm"}).find("prvni-ukol"), std::string::npos);
  EXPECT_NE(b.Page({"spolecny", "todo", std::to_string(first), "index.htm"}).find("prvni-ukol"), std::string::npos);

  // Each adds a task to its copy, which the other has not seen, also when
  // both begin a new task before either is written: numbers stay unique.
  std::set<int> numbers{first};
  // Three rounds on each server plus the two tasks begun together below make 9 numbers with the
  // first one. A clash in any of them would shrink the set below 9.
  for (int round = 0; round < 3; ++round) {
    numbers.insert(AddTask(*a.server.Document(), "a" + std::to_string(round)));
    numbers.insert(AddTask(*b.server.Document(), "b" + std::to_string(round)));
  }
  TDataSet& aTasks = *a.server.Document()->Main();
  TDataSet& bTasks = *b.server.Document()->Main();
  aTasks.Append();
  bTasks.Append();
  aTasks.FieldByName("Notes").SetAsString("a-together");
  bTasks.FieldByName("Notes").SetAsString("b-together");
  a.server.Document()->PostRecord(aTasks);
  b.server.Document()->PostRecord(bTasks);
  numbers.insert(aTasks.FieldByName("Num").AsInteger());
  numbers.insert(bTasks.FieldByName("Num").AsInteger());
  EXPECT_EQ(numbers.size(), 9u);
  // The database holds exactly these numbers, so no task written by either server was lost or
  // overwritten.
  auto stored = a.server.App().Execute("select Num from Task", efReadOnly);
  std::set<int> inDatabase;
  for (; !stored->Eof(); stored->Next()) inDatabase.insert(stored->Fields(0).AsInteger());
  EXPECT_EQ(inDatabase, numbers);

  // Deleting a task with a note (the note goes first, inside the same
  // write of the region) reaches the other too; a region entered twice by
  // one write would wait for itself until the lock times out.
  a.server.Store().LockTimeoutMs = 3000;
  TDBPelmar& doc = *a.server.Document();
  // The task is located first so that the note below is attached to it.
  ASSERT_TRUE(aTasks.Locate("Num", TVariant(first)));
  TDataSet& notes = *doc.MainNotes();
  notes.Append();
  notes.FieldByName("Notes").SetAsString("poznamka");
  doc.PostRecord(notes);
  ASSERT_TRUE(aTasks.Locate("Num", TVariant(first)));
  aTasks.Delete();
  // With the task gone its note is gone too, and the other server's page no longer shows the task.
  EXPECT_EQ(a.server.App().Execute("select * from TaskNote", efReadOnly)->RecordCount(), 0);
  EXPECT_EQ(b.Page({"spolecny", "todo", "index.htm"}).find("prvni-ukol"), std::string::npos);

  // A renamed group is found under its new name by the other.
  a.server.RenameGroup(a.server.FindGroup("Spolecny"), "Novy");
  // b2 was written by b into this group, so the page under the new name shows the same group.
  EXPECT_NE(b.Page({"novy", "todo", "index.htm"}).find("b2"), std::string::npos);
  EXPECT_EQ(b.server.DocumentName(), "Novy");
}

TEST(VostrelShared, AUserDisabledElsewhereIsRefusedAtTheNextRequest) {
  const std::string db = NewDatabasePath("users");
  TTeamServer a(db);
  TTeamServer b(db);
  // This counts how often b re-reads its users after a change made elsewhere.
  int reread = 0;
  b.server.OnUsersChanged = [&] { ++reread; };
  // Nothing has changed since b started, so the request causes no re-read.
  EXPECT_EQ(b.Refusal("anna", "heslo"), "");
  EXPECT_EQ(reread, 0);
  a.server.Users().FindByName("anna")->SetEnabled(false);
  EXPECT_EQ(b.Refusal("anna", "heslo"), "EBadPassword:");
  EXPECT_EQ(reread, 1) << "the window learns that its user objects are gone";
  EXPECT_FALSE(b.server.Users().FindByName("anna")->Enabled());
  // Both changes are made on a before b's next request, which must pick up the later state.
  a.server.Users().FindByName("anna")->SetEnabled(true);
  a.server.Users().FindByName("anna")->SetPassword("nove");
  EXPECT_EQ(b.Refusal("anna", "heslo"), "EBadPassword:") << "the old password no longer works";
  EXPECT_EQ(b.Refusal("anna", "nove"), "");
  a.server.Users().SetUser("novak", "x", true);
  EXPECT_EQ(b.Refusal("novak", "x"), "") << "a user added elsewhere gets in";
}

}  // namespace
}  // namespace pv::servertest
