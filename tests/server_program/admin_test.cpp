// The command-line administration of the built program, end to end on a
// database of its own: users and task groups made from the command line,
// tasks added through the pages of a running server, the group exported
// while that server runs and read back with the desktop's document code.
#include "server/admin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>

#include <algorithm>
#include <set>
#include <thread>

#include "document/pelmar.h"
#include "document/taskenums.h"
#include "foundation/text.h"
#include "program_fixture.h"

namespace pv::programtest {
namespace {

// The database folder of the test program, removed at the end.
[[maybe_unused]] auto* const kFirebirdFolder = ::testing::AddGlobalTestEnvironment(new pv::testing::TFirebirdFolder);

// Texts in the documents and pages are compared in code page 1250, so Czech literals are converted
// from UTF-8 first.
std::string Cz(std::string_view utf8) { return Utf8ToCp1250(utf8); }

// This is a plain substring test; an empty part is always contained.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A query string item with the value percent-encoded (bytes as given).
std::string Param(const std::string& name, const std::string& value) {
  // Letters and digits are kept, and every other byte becomes %XX in upper-case hex. For example
  // "O'Brien's question" gives "O%27Brien%27s%20question", and each code-page byte above 127
  // becomes one escape.
  std::string out = name + "=";
  for (unsigned char c : value) {
    // The unsigned char keeps bytes above 127 out of isalnum as negative values.
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", c);
      out += buffer;
    }
  }
  return out;
}

// Every value of a field of a document table.
std::multiset<std::string> Values(TDataSet& table, const std::string& field) {
  // A multiset keeps duplicate values, so a task written twice would show up. The walk leaves the
  // cursor at the end.
  std::multiset<std::string> values;
  for (table.First(); !table.Eof(); table.Next()) values.insert(table.FieldByName(field).AsString());
  return values;
}

TEST(CommandLineAdministration, FirstUserGroupsTasksAndExport) {
  THome home;
  TRun run = Vostrel(home, {"user", "list"});
  ASSERT_EQ(run.code, 0) << run.output;
  // The program's own output is compared whole, so even a header line would fail here.
  EXPECT_EQ(run.output, "") << "a new database has no users";

  // Passwords come from standard input when it is no terminal.
  run = Vostrel(home, {"user", "add", "jana"}, "tajne heslo\n");
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "User jana added")) << run.output;
  EXPECT_FALSE(Contains(run.output, "tajne")) << "the password is never shown";
  // The CR before the LF is dropped too: Petr logs on with "druhe" further down.
  run = Vostrel(home, {"user", "add", "Petr"}, "druhe\r\n");
  ASSERT_EQ(run.code, 0) << run.output;
  run = Vostrel(home, {"user", "list"});
  ASSERT_EQ(run.code, 0) << run.output;
  // The status is padded to ten characters ("enabled   ", "disabled  ") and the name follows.
  EXPECT_TRUE(Contains(run.output, "enabled   jana\n")) << run.output;
  EXPECT_TRUE(Contains(run.output, "enabled   Petr\n")) << run.output;

  run = Vostrel(home, {"group", "add", "Web"});
  ASSERT_EQ(run.code, 0) << run.output;
  // Without a name the group gets a default name, which the console output shows in UTF-8, not
  // code page 1250.
  run = Vostrel(home, {"group", "add"});
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "Nový úkolník")) << run.output;
  run = Vostrel(home, {"group", "rename", "Web", "Klient"});
  ASSERT_EQ(run.code, 0) << run.output;
  run = Vostrel(home, {"group", "list"});
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "  Klient\n")) << run.output;
  EXPECT_TRUE(Contains(run.output, "  Nový úkolník\n")) << run.output;
  EXPECT_FALSE(Contains(run.output, "Web")) << run.output;

  // Tasks through the pages of a running server, with the CR LF password.
  TServing server(home);
  ASSERT_TRUE(server.Started()) << server.Output;
  const std::vector<std::string> texts{Cz("Tlačítko Uložit nereaguje"), Cz("Přidat export do PDF"),
                                       "O'Brien's question"};
  for (const std::string& text : texts) {
    // Each request to update.exe writes one task with the text as its note. The 302 is the
    // redirect sent after a successful write.
    const THttpReply reply =
        Get(server.Port, "/pelmar/Klient/todo/update.exe?" + Param("Category", "1") + "&" + Param("Note", text), "jana",
            "tajne heslo");
    ASSERT_EQ(reply.status, 302) << reply.headers << reply.body;
  }
  // Petr adds a note to task 2 through the same update page.
  THttpReply reply =
      Get(server.Port, "/pelmar/Klient/todo/update.exe?ID=2&" + Param("Notes.New", Cz("Hotovo příští týden")), "Petr",
          "druhe");
  ASSERT_EQ(reply.status, 302) << reply.headers;

  // Exported while the server runs.
  const std::string file = home.Dir + "/klient.pelmar";
  // The export runs as a second process while the server is still serving the database. The
  // server's exit code is checked only after it.
  run = Vostrel(home, {"group", "export", "Klient", file});
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(server.Stop(), 0) << server.Output;

  // The exported file is opened with the desktop's document code and task enumerations, not the
  // server's.
  TPelmar doc;
  AssignTaskEnums(doc, DesktopTaskEnums());
  ASSERT_TRUE(doc.Open(file, false, true));
  doc.LoadData();
  EXPECT_EQ(Values(*doc.Main(), doc.MainTextField()), std::multiset<std::string>(texts.begin(), texts.end()));
  EXPECT_EQ(Values(*doc.MainNotes(), doc.NoteTextField()), std::multiset<std::string>{Cz("Hotovo příští týden")});
  // The document's Users parameter carries an entry for each user of the database.
  const std::string users = doc.GetParam("Users", "");
  EXPECT_TRUE(Contains(users, "jana=")) << users;
  EXPECT_TRUE(Contains(users, "Petr=")) << users;
}

// One command that is refused: its status, a word of its message, and
// what must not have changed.
struct TRefusal {
  const char* what;
  std::vector<std::string> args;
  std::string input;
  int code;
  std::string message;
};

TEST(CommandLineAdministration, RefusalsChangeNothing) {
  THome home;
  ASSERT_EQ(Vostrel(home, {"user", "add", "jana"}, "a\n").code, 0);
  ASSERT_EQ(Vostrel(home, {"user", "add", "petr"}, "b\n").code, 0);
  ASSERT_EQ(Vostrel(home, {"group", "add", "Web"}).code, 0);
  ASSERT_EQ(Vostrel(home, {"group", "add", "Klient"}).code, 0);
  // These listings are taken before any refusal, and the database must still show them after each
  // one.
  const std::string users = Vostrel(home, {"user", "list"}).output;
  const std::string groups = Vostrel(home, {"group", "list"}).output;

  // kAdminUsage marks a malformed command and kAdminFailed a well-formed one refused by the data.
  // "JANA", "PETR" and "klient" show that names clash regardless of letter case. The imports have
  // an empty message, so only their code and the unchanged lists are checked.
  const std::vector<TRefusal> cases{
      {"a password on the command line", {"user", "password", "jana", "secret"}, "", kAdminUsage, "usage:"},
      {"an unknown verb", {"user", "frobnicate"}, "", kAdminUsage, "usage:"},
      {"an unknown command word", {"frobnicate"}, "", kAdminUsage, "unknown command"},
      {"--port with a command", {"--port", "1", "user", "list"}, "", kAdminUsage, "do not go with"},
      {"an unknown user", {"user", "enable", "nobody"}, "", kAdminFailed, "No user named nobody"},
      {"a user that exists", {"user", "add", "JANA"}, "x\n", kAdminFailed, "exists already"},
      {"no password at all", {"user", "add", "eva"}, "", kAdminFailed, "No password given"},
      {"a rename onto another user", {"user", "rename", "jana", "PETR"}, "", kAdminFailed, "Another user"},
      {"a name too long", {"user", "add", "a-name-of-more-than-20"}, "x\n", kAdminFailed, "1 to 20"},
      {"a rename onto another group", {"group", "rename", "Web", "klient"}, "", kAdminFailed, "keeps its name"},
      {"a name that cleans to nothing", {"group", "rename", "Web", " /'\" "}, "", kAdminFailed, "leaves no name"},
      {"an unknown group", {"group", "delete", "Nic"}, "", kAdminFailed, "No task group named Nic"},
      {"export of an unknown group", {"group", "export", "Nic", home.Dir + "/x.pelmar"}, "", kAdminFailed, "Nic"},
      {"import of a missing file", {"group", "import", "Novy", home.Dir + "/missing.pelmar"}, "", kAdminFailed, ""},
      {"import of a file that is no document", {"group", "import", "Web", home.Settings}, "", kAdminFailed, ""},
  };
  for (const TRefusal& c : cases) {
    SCOPED_TRACE(c.what);
    const TRun run = Vostrel(home, c.args, c.input);
    EXPECT_EQ(run.code, c.code) << run.output;
    EXPECT_TRUE(Contains(run.output, c.message)) << run.output;
    EXPECT_EQ(Vostrel(home, {"user", "list"}).output, users);
    EXPECT_EQ(Vostrel(home, {"group", "list"}).output, groups);
  }
  // The failed export of an unknown group left no file behind.
  EXPECT_FALSE(fs::exists(home.Dir + "/x.pelmar"));
}

TEST(CommandLineAdministration, EnableDisableRenameAndPassword) {
  THome home;
  ASSERT_EQ(Vostrel(home, {"user", "add", "jana"}, "old\n").code, 0);
  struct TStep {
    std::vector<std::string> args;
    std::string input;
    std::string listed;  // what "user list" shows afterwards
  };
  // "JANA" finds jana, and renaming to a spelling that differs only in letter case leaves the
  // listed name as it was.
  const std::vector<TStep> steps{
      {{"user", "disable", "JANA"}, "", "disabled  jana\n"},
      {{"user", "enable", "jana"}, "", "enabled   jana\n"},
      {{"user", "rename", "jana", "Jana.Nova"}, "", "enabled   Jana.Nova\n"},
      {{"user", "rename", "jana.nova", "JANA.NOVA"}, "", "enabled   Jana.Nova\n"},  // letter case alone: nothing
      {{"user", "password", "jana.nova"}, "new\n", "enabled   Jana.Nova\n"},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.args[1]);
    const TRun run = Vostrel(home, step.args, step.input);
    EXPECT_EQ(run.code, 0) << run.output;
    const std::string list = Vostrel(home, {"user", "list"}).output;
    EXPECT_TRUE(Contains(list, step.listed)) << list;
  }
  // The new password works in the pages, the old one does not.
  TServing server(home);
  ASSERT_TRUE(server.Started()) << server.Output;
  // The password read from standard input is the one the server checks: 200 with the new one, 401
  // with the old.
  EXPECT_EQ(Get(server.Port, "/pelmar/index.htm", "Jana.Nova", "new").status, 200);
  EXPECT_EQ(Get(server.Port, "/pelmar/index.htm", "Jana.Nova", "old").status, 401);
}

// A file with a password: the import asks for it on standard input.
TEST(CommandLineAdministration, ImportOfAFileWithAPassword) {
  THome home;
  const std::string file = home.Dir + "/tajny.pelmar";
  {
    // This builds a document protected by the password "klic" with one task, closed so that the
    // import reads it from disk.
    TPelmar doc;
    doc.SetPassword("klic");
    AssignTaskEnums(doc, DesktopTaskEnums());
    ASSERT_TRUE(doc.Open(file, true, false));
    doc.LoadData();
    doc.Main()->Insert();
    doc.Main()->FieldByName(doc.MainTextField()).SetAsString("from the locked file");
    doc.PostRecord(*doc.Main());
    doc.Close();
  }
  struct TCase {
    const char* what;
    std::string input;
    int code;
    std::string message;
  };
  // The cases run in order. The two failures must leave no group "Tajny", and only the third
  // imports it.
  const std::vector<TCase> cases{
      {"no password given", "", kAdminFailed, "has a password"},
      {"a wrong password", "zamek\n", kAdminFailed, "Incorrect password"},
      {"the right password", "klic\n", kAdminOk, "read from"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TRun run = Vostrel(home, {"group", "import", "Tajny", file}, c.input);
    EXPECT_EQ(run.code, c.code) << run.output;
    EXPECT_TRUE(Contains(run.output, c.message)) << run.output;
    // The password never appears in the output, whether right, wrong or missing.
    EXPECT_FALSE(Contains(run.output, "klic")) << "the password is never shown";
    const std::string groups = Vostrel(home, {"group", "list"}).output;
    EXPECT_EQ(Contains(groups, "Tajny"), c.code == kAdminOk) << groups;
  }
  const std::string copy = home.Dir + "/copy.pelmar";
  // The export of the imported group opens below without any password set on the document.
  ASSERT_EQ(Vostrel(home, {"group", "export", "Tajny", copy}).code, 0);
  TPelmar doc;
  AssignTaskEnums(doc, DesktopTaskEnums());
  ASSERT_TRUE(doc.Open(copy, false, true));
  doc.LoadData();
  EXPECT_EQ(Values(*doc.Main(), doc.MainTextField()), std::multiset<std::string>{"from the locked file"});
}

TEST(CommandLineAdministration, PasswordsOfTheSystemsAccountsAreNotSet) {
  THome home;
  ASSERT_EQ(Vostrel(home, {"user", "add", "jana"}, "a\n").code, 0);
  // The account setting is written after the user exists, so only the password change is refused.
  home.WriteSettings("WindowsAuthentication=1\n");
  const TRun run = Vostrel(home, {"user", "password", "jana"}, "b\n");
  EXPECT_EQ(run.code, kAdminFailed) << run.output;
  EXPECT_TRUE(Contains(run.output, "system's accounts")) << run.output;
}

// The password from a terminal: prompted, not echoed, asked twice.
TEST(PasswordInput, TerminalWithoutEchoAndConfirmed) {
  struct TCase {
    const char* what;
    std::string typed;
    std::optional<std::string> expected;
  };
  const std::vector<TCase> cases{
      {"the same twice", "s3cret\ns3cret\n", "s3cret"},
      {"two different entries", "one\ntwo\n", std::nullopt},
      {"an empty password twice", "\n\n", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A pseudo-terminal pair: the slave side is given to ReadPassword as its terminal, and the
    // test types and reads through the master side.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // Typed once the echo is off, as a person types after the prompt (what
    // arrives earlier is echoed at once).
    std::thread typist([&] {
      // The typist waits up to 500 polls of 2 ms for echo to go off, then types anyway, so the
      // test cannot hang on it.
      for (int i = 0; i < 500; ++i) {
        termios now{};
        if (::tcgetattr(terminal, &now) == 0 && (now.c_lflag & ECHO) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      (void)!::write(master, c.typed.data(), c.typed.size());
    });
    std::ostringstream prompt;
    // The two entries must match: differing ones give nullopt, while two empty lines give an empty
    // password.
    EXPECT_EQ(ReadPassword(terminal, prompt, "Password: ", true), c.expected);
    typist.join();
    // Both prompts are written to the stream, not to the terminal, even when the entries differ.
    EXPECT_EQ(prompt.str(), "Password: Again: ");
    // What the terminal showed: line breaks only, never the password.
    std::string shown;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[256];
    // The master was just made non-blocking, so this reads what the terminal echoed and stops once
    // nothing is left.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(shown.find_first_not_of("\r\n"), std::string::npos) << shown;
    termios after{};
    ASSERT_EQ(::tcgetattr(terminal, &after), 0);
    // ReadPassword restores echo on the terminal before returning, in every case.
    EXPECT_NE(after.c_lflag & ECHO, 0u) << "echo is back on";
    ::close(terminal);
    ::close(master);
  }
}

}  // namespace
}  // namespace pv::programtest
