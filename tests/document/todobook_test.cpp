/*
 * Tests TTodoBook, a list of document paths whose entries derive a display name, whether the path
 * is remote and whether the document exists. ListedBook overrides the two questions the book puts
 * to the system, FileExists and IsRemotePath, answering from a fixed list and counting each call.
 * The tests can then check both the answers and whether a question was asked at all. The last test
 * uses the base book against a real temporary directory.
 */
#include "document/todobook.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <cctype>
#include <fstream>
#include <string>

namespace pv {
namespace {

namespace fs = std::filesystem;

// A book that answers existence from a fixed list and counts the questions.
class ListedBook : public TTodoBook {
 public:
  // The name is lower-cased before comparing, so "/DOCS/A" in later tests still finds
  // "/docs/a.pelmar"; "/docs/b" is listed without an extension, so it exists under its bare name.
  bool FileExists(const std::string& name) override {
    ++existsCalls;
    std::string path = name;  // a case-insensitive disk
    for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return path == "/docs/a.pelmar" || path == "/docs/b" || path == "/other/a.pelmar" ||
           path == "//srv/share/team.pelmar";
  }
  // Only paths under "/net/" count as remote here; remoteCalls lets the test at 219 show that a
  // path beginning with "//" is classed without this call.
  bool IsRemotePath(const std::string& path) override {
    ++remoteCalls;
    return path.starts_with("/net/");
  }
  int existsCalls = 0;
  int remoteCalls = 0;
};

TEST(TodoBook, EntriesDeriveNameKindAndExistence) {
  ListedBook book;
  const TTodoBookEntry& a = book.Add("/docs/a");
  EXPECT_EQ(a.Name(), "a");
  EXPECT_TRUE(a.Exists());  // found with ".pelmar" appended
  EXPECT_FALSE(a.Remote());
  const TTodoBookEntry& b = book.Add("/docs/b");
  EXPECT_TRUE(b.Exists());
  // "gone.v2" yields the name "gone", so only the last extension is dropped, and it is not in the
  // list, so the entry does not exist.
  const TTodoBookEntry& gone = book.Add("/docs/gone.v2");
  EXPECT_EQ(gone.Name(), "gone");
  EXPECT_FALSE(gone.Exists());
  EXPECT_EQ(book.Add("/net/x").Remote(), true);

  const int asked = book.remoteCalls;
  const TTodoBookEntry& shared = book.Add("//srv/share/team");
  EXPECT_TRUE(shared.Remote());
  EXPECT_EQ(book.remoteCalls, asked);  // "//" needs no question to the system
  EXPECT_TRUE(shared.Exists());
}

// "/docs/a" and "/DOCS/A" name the same existing file; both lookups return index 3 rather than 0,
// so they search from the end.
TEST(TodoBook, SearchesRunFromTheLastEntry) {
  ListedBook book;
  book.Add("/docs/a");
  book.Add("/other/a");
  book.Add("/docs/gone");
  book.Add("/DOCS/A");
  EXPECT_EQ(book.FindByName("A"), &book.Items(3));
  EXPECT_EQ(book.IndexOfPath("/docs/a"), 3);
  EXPECT_EQ(book.IndexOfPath("/nowhere"), -1);
  EXPECT_EQ(book.FindByName("gone"), nullptr);  // not existing: invisible
  // After index 3 goes, the last existing entry named "a" is "/other/a" at index 1, found before
  // "/docs/a" at index 0.
  book.Delete(&book.Items(3));
  EXPECT_EQ(book.FindByName("a"), &book.Items(1));
  book.Delete(nullptr);  // not in the book: nothing happens
  EXPECT_EQ(book.Count(), 3);
}

// gone already holds false and a holds true, so passing those values asks nothing; only the false
// passed for a, which exists, triggers a question, and the real answer wins.
TEST(TodoBook, CheckExistsAsksOnlyWhenTheAssumptionFails) {
  ListedBook book;
  TTodoBookEntry& gone = book.Add("/docs/gone");
  TTodoBookEntry& a = book.Add("/docs/a");
  const int asked = book.existsCalls;
  gone.CheckExists(false);
  a.CheckExists(true);
  EXPECT_EQ(book.existsCalls, asked);
  a.CheckExists(false);
  EXPECT_GT(book.existsCalls, asked);
  EXPECT_TRUE(a.Exists());
}

TEST(TodoBook, TextJoinsAndSplitsLines) {
  ListedBook book;
  EXPECT_EQ(book.Text(), "");
  // Worked example: "\r\n" is one break, while "\n\r" is two, giving "/docs/b" then an empty
  // entry; the trailing "\r" adds no entry, so there are 4 entries.
  book.SetText("/docs/a\r\n/docs/b\n\r/x\r");
  ASSERT_EQ(book.Count(), 4);
  EXPECT_EQ(book.Items(2).Path(), "");  // an empty line is an entry too
  EXPECT_EQ(book.Text(), "/docs/a\r\n/docs/b\r\n\r\n/x");
  book.Move(3, 0);
  book.Insert(1, "/docs/new");
  // Move(3, 0) gives "/x", "/docs/a", "/docs/b", "", and the insert at 1 adds "/docs/new"; the
  // trailing empty entry shows up as a final "\r\n".
  EXPECT_EQ(book.Text(), "/x\r\n/docs/new\r\n/docs/a\r\n/docs/b\r\n");
  book.SetText("");
  EXPECT_EQ(book.Count(), 0);
}

TEST(TodoBook, TheBaseBookAsksTheFileSystem) {
  std::string tmpl = (fs::temp_directory_path() / "booktest.XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place with a fresh directory name, so runs do not collide.
  const std::string dir = mkdtemp(tmpl.data());
  std::ofstream(dir + "/plan.pelmar") << "x";
  fs::create_directory(dir + "/folder");
  TTodoBook book;
  EXPECT_TRUE(book.Add(dir + "/plan").Exists());
  // A directory exists at "folder.pelmar"? No: at the bare name "folder", and the entry still
  // reads as not existing.
  EXPECT_FALSE(book.Add(dir + "/folder").Exists());  // a directory is no document
  EXPECT_FALSE(book.Items(0).Remote());
  EXPECT_NE(book.FileAge(dir + "/plan.pelmar"), -1);
  // FileAge gives -1 for a file that is not there.
  EXPECT_EQ(book.FileAge(dir + "/none.pelmar"), -1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pv
