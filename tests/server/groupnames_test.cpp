// Group names stay unique across servers on one database: adding,
// inserting and renaming compare with the names the database has, under
// the lock of the group list, not with a server's own list, which may be
// older than another server's last change.
#include <gtest/gtest.h>

#include <string>

#include "tests/server/vostrel_fixture.h"

namespace pv::servertest {
namespace {

int NamedAlike(TTodoApp& app, const std::string& name) {
  int count = 0;
  auto rows = app.Execute("select Description from TaskGroup", efReadOnly);
  for (; rows && !rows->Eof(); rows->Next()) count += SameText(rows->Fields(0).AsString(), name) ? 1 : 0;
  return count;
}

TEST(VostrelGroupNames, AServerWithAnOlderListCannotTakeANameTakenElsewhere) {
  const std::string db = NewDatabasePath("names");
  TServer a(db);
  TServer b(db);
  a.server.OpenDatabase();
  b.server.OpenDatabase();
  const int32_t web = a.server.AddGroup("Web").ID;
  const int32_t print = a.server.AddGroup("Tisk").ID;
  b.server.LoadGroups();
  ASSERT_EQ(b.server.FindGroup("Tisk"), print);

  // B names a group as A's list has never seen; A's list is older.
  const int32_t other = b.server.AddGroup("Novy").ID;
  ASSERT_EQ(a.server.FindGroup("Novy"), 0) << "A's list was read before B's change";

  EXPECT_EQ(a.server.RenameGroup(web, "NOVY"), "Web") << "the name is another group's";
  EXPECT_EQ(a.server.App().GroupName(web), "Web");
  EXPECT_THROW(a.server.AddGroup("novy"), Exception);
  EXPECT_EQ(NamedAlike(a.server.App(), "Novy"), 1);

  // Renamed elsewhere: the old name is free again, the new one taken.
  ASSERT_EQ(b.server.RenameGroup(other, "Jiny"), "Jiny");
  EXPECT_EQ(a.server.RenameGroup(print, "Novy"), "Novy");
  EXPECT_EQ(a.server.RenameGroup(web, "jiny"), "Web");
  EXPECT_EQ(NamedAlike(a.server.App(), "Jiny"), 1);

  // New groups of both take default names that neither has.
  const std::string first = b.server.InsertGroup().Name;
  const std::string second = a.server.InsertGroup().Name;
  EXPECT_NE(first, second);
  EXPECT_EQ(NamedAlike(a.server.App(), first), 1);
  EXPECT_EQ(NamedAlike(a.server.App(), second), 1);
}

}  // namespace
}  // namespace pv::servertest
