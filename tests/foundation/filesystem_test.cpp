/*
 * Tests the file system layer: name resolution and path helpers, the OS file system singleton, the
 * free functions that copy, clear, delete and create trees through a TFileSystem, and the
 * reference counting behind the default file system. ScratchDir gives each test a fresh /tmp
 * directory and removes it afterwards. TTestFileSystem keeps its current directory in a plain
 * field, serves every stream from memory, records removal requests and forwards enumeration to the
 * OS, so base-class logic can be checked apart from the OS overrides. FindAll drains one
 * enumeration, ends it with FindClose and sorts the names, so results do not depend on directory
 * order. Tests that change TMPDIR or the default file system put them back before they end.
 */
#include "foundation/filesystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "foundation/datetime.h"
#include "foundation/errors.h"
#include "foundation/text.h"

namespace pv {
namespace {

// A fresh directory under /tmp, removed with everything in it afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/pv-fs-test-XXXXXX";
    // mkdtemp fills in tmpl in place and returns its address; path_ copies it before tmpl goes out
    // of scope.
    path_ = ::mkdtemp(tmpl);
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps remove_all from throwing inside the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // Joins with a single '/' and does no normalization, so a name such as "sub/../x" is passed on
  // exactly as written.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& utf8_path, const std::string& bytes) {
  std::ofstream(utf8_path, std::ios::binary) << bytes;
}

bool PathExists(const std::string& utf8_path) {
  struct stat st;
  // lstat does not follow links, so a dangling symlink counts as existing and a link is judged by
  // itself.
  return ::lstat(utf8_path.c_str(), &st) == 0;
}

// A file system that only knows its current directory and forwards
// enumeration to the OS; records what it was asked to remove.
class TTestFileSystem : public TFileSystem {
 public:
  // When destroyed is given, the destructor sets it to true, so a test can see when the last
  // reference deleted the object.
  explicit TTestFileSystem(bool* destroyed = nullptr) : destroyed_(destroyed) {}
  ~TTestFileSystem() override {
    if (destroyed_) *destroyed_ = true;
  }
  std::unique_ptr<TStream> OpenStream(const std::string& name, int) override {
    opened.push_back(name);
    // Every open, whatever the name and mode, records the name and returns a new memory stream
    // with fixed contents.
    return std::make_unique<TMemoryStream>("from test fs");
  }
  bool RenameFile(const std::string&, const std::string&) override { return false; }
  std::string GetTempFileName(std::string_view) override { return std::string(); }
  int FindFirst(const std::string& path, int32_t attr, TSearchRec& rec) override {
    // Enumeration is forwarded to the OS, so base-class code that lists a directory sees the real
    // disk.
    return OSFileSystem().FindFirst(path, attr, rec);
  }
  int FindNext(TSearchRec& rec) override { return OSFileSystem().FindNext(rec); }
  void FindClose(TSearchRec& rec) override { OSFileSystem().FindClose(rec); }
  std::string GetCurrentDir() override { return current_dir; }
  // Reports success without touching the disk, so whether the base RemoveDir reached this call
  // shows only in removed.
  bool DoRemoveDir(const std::string& dir) override {
    removed.push_back(dir);
    return true;
  }

  std::string current_dir;
  std::vector<std::string> opened;
  std::vector<std::string> removed;

 private:
  bool* destroyed_;
};

std::vector<std::string> FindAll(TFileSystem& fs, const std::string& pattern, int32_t attr) {
  std::vector<std::string> names;
  TSearchRec rec;
  // The loop stops at the first nonzero result, and FindClose runs even when FindFirst matched
  // nothing.
  for (int r = fs.FindFirst(pattern, attr, rec); r == 0; r = fs.FindNext(rec)) names.push_back(rec.Name);
  fs.FindClose(rec);
  // std::sort orders by byte value, so upper-case names come first ("B.TXT" before "a.txt").
  std::sort(names.begin(), names.end());
  return names;
}

// ---- Names -----------------------------------------------------------------

struct ExpandCase {
  const char* current_dir;
  const char* name;
  std::string expected;
};

TEST(FileSystemNames, ExpandFileNameResolvesStepsAndMarksClimbingAboveRoot) {
  // Example: with current dir /a/b, "../x" becomes /a/b/../x and the parent step drops b, giving
  // /a/x. Three parent steps from /a/b pass the root and yield kInvalidFileName rather than
  // stopping at /. An empty current dir leaves the result relative ("y").
  const ExpandCase cases[] = {
      {"/a/b", "../x", "/a/x"},
      {"/a/b", "x/./y", "/a/b/x/y"},
      {"/a/b", "x", "/a/b/x"},
      {"/a/b/", "x", "/a/b/x"},
      {"/a/b", ".", "/a/b"},
      {"/a/b", "./x/.", "/a/b/x"},
      {"/a/b", "../../x", "/x"},
      {"/a/b", "..", "/a/"},  // a final parent step leaves the separator
      {"/a/b", "../..", "/"},
      {"/a/b", "../../..", std::string(kInvalidFileName)},
      {"/a/b", "/..", std::string(kInvalidFileName)},
      {"/a/b", "/c/d", "/c/d"},
      {"/a/b", "/c/d/../e", "/c/e"},
      {"/a/b", "//server/share/../x", "//server/x"},
      // Only "/." steps that end the name or precede "/" are removed; the
      // first "/." that begins a longer name stops the removal.
      {"/a/b", ".cfg/./y", "/a/b/.cfg/./y"},
      {"/", "x", "/x"},
      {"", "x/../y", "y"},
  };
  TTestFileSystem fs;
  for (const ExpandCase& c : cases) {
    // Relative names are resolved against current_dir, which is set afresh for each case.
    fs.current_dir = c.current_dir;
    EXPECT_EQ(fs.ExpandFileName(c.name), c.expected) << c.current_dir << " + " << c.name;
  }
}

TEST(FileSystemNames, SetCurrentDirRejectsTheInvalidMarker) {
  TTestFileSystem fs;
  fs.current_dir = "/";
  // Going "../.." up from "/" climbs above the root and expands to the invalid marker, so the
  // change is refused.
  EXPECT_FALSE(fs.SetCurrentDir("../.."));
}

TEST(FileSystemNames, BackupNameReplacesFirstExtensionCharacter) {
  TTestFileSystem fs;
  // The tilde replaces the first character after the dot (".txt" becomes ".~xt"); a name with no
  // extension gets ".~" appended.
  EXPECT_EQ(fs.BackupName("/d/notes.txt"), "/d/notes.~xt");
  EXPECT_EQ(fs.BackupName("unit.pas"), "unit.~as");
  EXPECT_EQ(fs.BackupName("/d/README"), "/d/README.~");
  EXPECT_EQ(fs.BackupName("/d.x/README"), "/d.x/README.~");  // a dot in a folder is no extension
}

TEST(FileSystemNames, PathPieces) {
  // ExtractFilePath keeps the trailing separator. ExtractFileExt looks only at the last dot of the
  // final name, so ".tar.gz" gives ".gz" and a dot in a folder name gives nothing.
  EXPECT_EQ(ExtractFilePath("/a/b.c/d.txt"), "/a/b.c/");
  EXPECT_EQ(ExtractFileName("/a/b.c/d.txt"), "d.txt");
  EXPECT_EQ(ExtractFileExt("/a/b.c/d"), "");
  EXPECT_EQ(ExtractFileExt("/a/d.tar.gz"), ".gz");
  EXPECT_EQ(ChangeFileExt("/a.b/d", ".lck"), "/a.b/d.lck");
  EXPECT_EQ(ChangeFileExt("/a/d.pelmar", ".ini"), "/a/d.ini");
  std::string p = "/a";
  // AddBackslash adds '/' only when it is missing, so a second call changes nothing.
  AddBackslash(p);
  AddBackslash(p);
  EXPECT_EQ(p, "/a/");
  RemoveBackslash(p);
  EXPECT_EQ(p, "/a");
  std::string empty;
  // An empty path stays empty under both calls; no lone separator is added.
  AddBackslash(empty);
  RemoveBackslash(empty);
  EXPECT_EQ(empty, "");
  EXPECT_TRUE(IsAbsolutePath("/x"));
  // Two leading slashes form a network-style name, and such a name counts as absolute.
  EXPECT_TRUE(IsAbsolutePath("//server/share"));
  EXPECT_FALSE(IsAbsolutePath("x/y"));
}

TEST(FileSystemNames, IsNetworkPath) {
  ScratchDir dir;
  // A double-slash prefix makes the path a network path by its form alone.
  EXPECT_TRUE(IsNetworkPath("//server/share/doc.pelmar"));
  EXPECT_FALSE(IsNetworkPath(dir.path()));
  EXPECT_FALSE(IsNetworkPath(dir / "not/yet/there.pelmar"));  // walks up to the scratch dir
}

// ---- The OS file system -----------------------------------------------------

class OSFileSystemTest : public ::testing::Test {
 protected:
  // os refers to the process-wide OS file system; it is not a copy.
  TFileSystem& os = OSFileSystem();
  ScratchDir dir;
};

TEST_F(OSFileSystemTest, ExpandFileNameTakesLetterCaseFromDisk) {
  WriteFile(dir / "MixedCase.TXT", "x");
  // A lower-case spelling resolves to the name as it is stored on disk.
  EXPECT_EQ(os.ExpandFileName(dir / "mixedcase.txt"), dir / "MixedCase.TXT");
  // With two spellings on disk the exact one wins.
  WriteFile(dir / "mixedcase.txt", "y");
  EXPECT_EQ(os.ExpandFileName(dir / "mixedcase.txt"), dir / "mixedcase.txt");
  // "sub" does not exist: the parent step is resolved by name before the case lookup.
  EXPECT_EQ(os.ExpandFileName(dir / "sub/../MIXEDCASE.TXT"), dir / "MixedCase.TXT");
  EXPECT_TRUE(os.FileExists(dir / "MIXEDCASE.txt"));
  EXPECT_FALSE(os.FileExists(dir.path()));  // a directory is not a file
  EXPECT_TRUE(os.DirectoryExists(dir.path()));
  EXPECT_TRUE(os.DirectoryExists("/"));
}

TEST_F(OSFileSystemTest, CombinePathKeepsWildcardName) {
  WriteFile(dir / "one.pelmar", "");
  WriteFile(dir / "two.pelmar", "");
  // A wildcard final name is kept as given rather than matched against the disk.
  EXPECT_EQ(CombinePath(&os, dir.path(), "*.pelmar", false), dir / "*.pelmar");
  // The ".." in the name cancels the "sub/" of the base even though sub does not exist, and the
  // pattern is kept.
  EXPECT_EQ(CombinePath(&os, dir / "sub/", "../t?o.pelmar", false), dir / "t?o.pelmar");
  // A plain name takes its on-disk case ("ONE" becomes "one").
  EXPECT_EQ(CombinePath(&os, dir.path(), "ONE.pelmar", false), dir / "one.pelmar");
  // With a null file system there is no disk lookup. An absolute name ignores the base, and true
  // appends a trailing separator.
  EXPECT_EQ(CombinePath(nullptr, "/base", "/abs/x", true), "/abs/x/");
  // With false, the trailing separator of "rel/" is dropped.
  EXPECT_EQ(CombinePath(nullptr, "/base/", "rel/", false), "/base/rel");
}

TEST_F(OSFileSystemTest, TempNames) {
  // TMPDIR is pointed at the scratch directory so temporary names land there, and it is restored
  // before any check runs.
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);

  // An empty extension creates an empty file, and "/" or "\\" creates a directory. Any other value
  // is an extension, with or without its dot, and then only a name comes back and nothing is
  // created.
  const std::string empty_file = os.GetTempFileName("");
  const std::string new_dir = os.GetTempFileName("/");
  const std::string new_dir2 = os.GetTempFileName("\\");
  const std::string with_ext = os.GetTempFileName("exe");
  const std::string with_dot_ext = os.GetTempFileName(".dat");

  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(ExtractFilePath(empty_file), dir.path() + "/");
  EXPECT_EQ(FileSizeOf(empty_file), 0);
  EXPECT_TRUE(os.DirectoryExists(new_dir));
  EXPECT_TRUE(os.RemoveDir(new_dir));  // and it was empty
  EXPECT_TRUE(os.DirectoryExists(new_dir2));
  EXPECT_EQ(ExtractFileExt(with_ext), ".exe");
  EXPECT_FALSE(PathExists(with_ext));
  EXPECT_EQ(ExtractFileExt(with_dot_ext), ".dat");
  EXPECT_FALSE(PathExists(with_dot_ext));
  // Two directory requests get two distinct directories.
  EXPECT_NE(new_dir, new_dir2);
}

TEST_F(OSFileSystemTest, DeleteFileRemovesReadOnlyFileButNotDirectory) {
  const std::string name = dir / "ro.txt";
  WriteFile(name, "x");
  // SetAttributes reports success with 0, not with true.
  ASSERT_EQ(os.SetAttributes(name, faReadOnly), 0);
  EXPECT_EQ(os.GetAttributes(name) & faReadOnly, faReadOnly);
  // DeleteFile removes a file even when it is read-only.
  EXPECT_TRUE(os.DeleteFile(name));
  EXPECT_FALSE(PathExists(name));
  // A second delete of the now-missing file reports false.
  EXPECT_FALSE(os.DeleteFile(name));
  ASSERT_TRUE(os.CreateDir(dir / "d"));
  // DeleteFile does not remove a directory.
  EXPECT_FALSE(os.DeleteFile(dir / "d"));
}

TEST_F(OSFileSystemTest, AttributesAndTimes) {
  const std::string name = dir / "f.txt";
  WriteFile(name, "12345");
  // DOS times have two-second resolution, so an even seconds value (8) round-trips exactly through
  // SetFileAge and FileAge.
  const int32_t age = DateTimeToDosTime(EncodeDateTime({2021, 3, 4, 5, 6, 8}));
  EXPECT_EQ(os.SetFileAge(name, age), 0);
  EXPECT_EQ(os.FileAge(name), age);
  // -1 marks a missing path for FileAge, GetAttributes and FileSizeOf alike.
  EXPECT_EQ(os.FileAge(dir / "missing"), -1);
  // A plain file reports faArchive and nothing else.
  EXPECT_EQ(os.GetAttributes(name), faArchive);
  EXPECT_EQ(os.GetAttributes(dir.path()) & faDirectory, faDirectory);
  EXPECT_EQ(os.GetAttributes(dir / "missing"), -1);
  ASSERT_EQ(os.SetAttributes(name, faReadOnly | faArchive), 0);
  // A read-only file refuses a new time (root may write anything).
  if (::geteuid() != 0) {
    EXPECT_NE(os.SetFileAge(name, age), 0);
  }
  // With all attributes cleared, the file still reports faArchive.
  ASSERT_EQ(os.SetAttributes(name, 0), 0);
  EXPECT_EQ(os.GetAttributes(name), faArchive);
  EXPECT_EQ(FileSizeOf(name), 5);
  EXPECT_EQ(FileSizeOf(dir / "missing"), -1);
}

TEST_F(OSFileSystemTest, CopyFileToMissingSourceCreatesNothing) {
  // A missing source makes the copy fail before any target is created.
  EXPECT_FALSE(CopyFileTo(os, dir / "missing", os, dir / "target"));
  EXPECT_FALSE(PathExists(dir / "target"));
}

TEST_F(OSFileSystemTest, CopyFileToCopiesBytesTimeAndAttributes) {
  const std::string source = dir / "src.bin", target = dir / "dst.bin";
  std::string bytes(200000, '\0');
  // Byte i is i*7 cut to char, so a shifted or partial copy fails the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  WriteFile(source, bytes);
  const int32_t age = DateTimeToDosTime(EncodeDateTime({2019, 12, 31, 23, 58, 0}));
  ASSERT_EQ(os.SetFileAge(source, age), 0);
  ASSERT_EQ(os.SetAttributes(source, faReadOnly), 0);
  // The old target is longer than the source, so a copy that did not truncate would leave trailing
  // bytes behind.
  WriteFile(target, "old, longer contents that must disappear entirely" + std::string(300000, 'x'));

  // The copy carries the file time (even seconds, so exact) and the read-only attribute over to
  // the target.
  ASSERT_TRUE(CopyFileTo(os, source, os, target));
  std::unique_ptr<TStream> in = os.OpenStream(target, fmOpenRead);
  EXPECT_EQ(in->ReadRest(), bytes);
  EXPECT_EQ(os.FileAge(target), age);
  EXPECT_EQ(os.GetAttributes(target) & faReadOnly, faReadOnly);
  // The read-only copy is replaced by the next copy.
  in.reset();
  // A target left read-only by the first copy does not stop the two-name overload.
  EXPECT_TRUE(CopyFileTo(source, target));
}

TEST_F(OSFileSystemTest, OpenStreamReadsEmptyFileAndReportsMissingOne) {
  WriteFile(dir / "empty", "");
  std::unique_ptr<TStream> s = os.OpenStream(dir / "empty", fmOpenRead);
  EXPECT_EQ(s->Size(), 0);
  char c;
  // Reading at the end of an empty file returns 0 bytes instead of failing.
  EXPECT_EQ(s->Read(&c, 1), 0);
  try {
    os.OpenStream(dir / "missing", fmOpenRead);
    FAIL() << "no exception";
  } catch (const EFOpenError& e) {
    // The message ends with the C library's text for a missing file.
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + dir / "missing" + "\". No such file or directory");
  }
  // A directory cannot be opened as a stream.
  EXPECT_THROW(os.OpenStream(dir.path(), fmOpenRead), EFOpenError);
  // fmCreate does not create missing parent folders.
  EXPECT_THROW(os.OpenStream(dir / "no/such/dir/x", fmCreate), EFOpenError);
}

TEST_F(OSFileSystemTest, FindFirstPatterns) {
  WriteFile(dir / "readme", "r");
  WriteFile(dir / "a.txt", "abc");
  WriteFile(dir / "B.TXT", "");
  WriteFile(dir / ".hidden", "");
  ASSERT_TRUE(os.CreateDir(dir / "sub"));
  // Patterns match regardless of case, and "*.*" also matches names with no dot. Attr 0 lists
  // plain files without dot-names. faDirectory adds directories, including "." and "..", and
  // faAnyFile also adds dot files such as ".hidden".
  struct Case {
    const char* pattern;
    int32_t attr;
    std::vector<std::string> names;
  } cases[] = {
      {"*.*", 0, {"B.TXT", "a.txt", "readme"}},
      {"*", 0, {"B.TXT", "a.txt", "readme"}},
      {"*.*", faDirectory, {".", "..", "B.TXT", "a.txt", "readme", "sub"}},
      {"*.*", faAnyFile, {".", "..", ".hidden", "B.TXT", "a.txt", "readme", "sub"}},
      {"*.txt", 0, {"B.TXT", "a.txt"}},
      {"?.TxT", 0, {"B.TXT", "a.txt"}},
      {"r*e", 0, {"readme"}},
      {"A.TXT", 0, {"a.txt"}},
      {"sub", 0, {}},
      {"sub", faDirectory, {"sub"}},
      {"nothing*", faAnyFile, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindAll(os, dir / c.pattern, c.attr), c.names) << c.pattern << " attr " << c.attr;
  }
  TSearchRec rec;
  // A name with no wildcard finds exactly that entry, with its size, attributes and time filled
  // in.
  ASSERT_EQ(os.FindFirst(dir / "a.txt", faAnyFile, rec), 0);
  EXPECT_EQ(rec.Size, 3);
  EXPECT_EQ(rec.Attr, faArchive);
  // Time matches FileAge for the same file.
  EXPECT_EQ(rec.Time, os.FileAge(dir / "a.txt"));
  // There is no second match, so FindNext returns nonzero.
  EXPECT_NE(os.FindNext(rec), 0);
  os.FindClose(rec);
  // The root lists no "." and "..".
  const std::vector<std::string> root = FindAll(os, "/*", faAnyFile);
  EXPECT_EQ(std::count(root.begin(), root.end(), ".."), 0);
  // The scratch directory lives under /tmp, so the root listing must contain it exactly once.
  EXPECT_EQ(std::count(root.begin(), root.end(), "tmp"), 1);
}

TEST_F(OSFileSystemTest, CzechNamesAreUtf8OnDisk) {
  const std::string cp1250 = "\xB9lu\x9Dou\xE8k\xFD k\xF9\xF2.txt";  // "ąluťoučký kůň.txt"
  const std::string utf8 = "ąluťoučký kůň.txt";
  ASSERT_EQ(Cp1250ToUtf8(cp1250), utf8);
  // Names passed in are converted from CP1250 to UTF-8 for the disk, and enumeration converts them
  // back, so FindAll returns the CP1250 spelling.
  const std::string name = dir / cp1250;
  os.OpenStream(name, fmCreate)->WriteString("data");
  EXPECT_TRUE(PathExists(dir / utf8));
  EXPECT_EQ(FindAll(os, dir / "*.txt", 0), std::vector<std::string>{cp1250});
  EXPECT_TRUE(os.FileExists(dir / UpperCase(cp1250)));  // case-insensitive on Czech letters too
  // ExpandFileName takes the on-disk case and hands it back in CP1250.
  EXPECT_EQ(os.ExpandFileName(dir / UpperCase(cp1250)), name);
  EXPECT_EQ(os.OpenStream(dir / UpperCase(cp1250), fmOpenRead)->ReadRest(), "data");
  // The rename target is given in CP1250 as well and lands on disk in UTF-8.
  EXPECT_TRUE(os.RenameFile(name, dir / "\x8Akoda.txt"));  // "Škoda.txt"
  EXPECT_TRUE(PathExists(dir / "Škoda.txt"));
}

TEST_F(OSFileSystemTest, RenameFileRefusesToReplace) {
  WriteFile(dir / "a", "a");
  WriteFile(dir / "b", "b");
  // An existing target is never replaced.
  EXPECT_FALSE(os.RenameFile(dir / "a", dir / "b"));
  // Renaming to a name that differs only in case is allowed, even though lookups ignore case.
  EXPECT_TRUE(os.RenameFile(dir / "a", dir / "A"));
  // "a" was renamed away, so a further rename from it fails.
  EXPECT_FALSE(os.RenameFile(dir / "a", dir / "c"));
}

TEST_F(OSFileSystemTest, RemoveDirOnlyWhenEmpty) {
  ASSERT_TRUE(os.CreateDir(dir / "empty"));
  ASSERT_TRUE(os.CreateDir(dir / "full"));
  WriteFile(dir / "full/x", "");
  EXPECT_TRUE(os.RemoveDir(dir / "empty"));
  // A directory that holds a file is not removed and stays on disk.
  EXPECT_FALSE(os.RemoveDir(dir / "full"));
  EXPECT_TRUE(os.DirectoryExists(dir / "full"));
}

TEST_F(OSFileSystemTest, BaseRemoveDirNeedsDotEntriesOnly) {
  TTestFileSystem fs;
  ASSERT_TRUE(os.CreateDir(dir / "empty"));
  ASSERT_TRUE(os.CreateDir(dir / "full"));
  WriteFile(dir / "full/x", "");
  // The base RemoveDir lists the directory through FindFirst, here forwarded to the OS, and calls
  // DoRemoveDir only when nothing but "." and ".." appears.
  EXPECT_TRUE(fs.RemoveDir(dir / "empty"));
  EXPECT_FALSE(fs.RemoveDir(dir / "full"));
  EXPECT_FALSE(fs.RemoveDir(dir / "missing"));  // nothing listed: not known to be empty
  // Only the empty directory reached DoRemoveDir.
  EXPECT_EQ(fs.removed, std::vector<std::string>{dir / "empty"});
}

TEST_F(OSFileSystemTest, DeleteTreeRemovesEverythingButNeverFollowsLinks) {
  ScratchDir outside;
  WriteFile(outside / "keep.txt", "keep");
  const std::string root = dir / "tree";
  // ForceDirs creates every missing level, including the dot-named ".git".
  ASSERT_TRUE(ForceDirs(os, root + "/a/b/.git/objects"));
  WriteFile(root + "/top.txt", "");
  WriteFile(root + "/a/b/deep.txt", "");
  WriteFile(root + "/a/.hidden", "");
  WriteFile(root + "/a/b/.git/objects/o", "");
  WriteFile(root + "/ro.txt", "");
  ASSERT_EQ(os.SetAttributes(root + "/ro.txt", faReadOnly), 0);
  // A link to a directory outside the tree: clearing must remove the link itself and leave its
  // target alone.
  ASSERT_EQ(::symlink(outside.path().c_str(), (root + "/a/link").c_str()), 0);
  // This link points at nothing, so it can only be found through lstat; it must still be removed.
  ASSERT_EQ(::symlink((dir / "gone").c_str(), (root + "/dangling").c_str()), 0);

  // ClearDirectory empties the tree but keeps the root itself, and a trailing separator is
  // accepted.
  EXPECT_TRUE(ClearDirectory(os, root + "/"));
  // Only the dot entries are left in the root.
  EXPECT_EQ(FindAll(os, root + "/*", faAnyFile), (std::vector<std::string>{".", ".."}));
  EXPECT_TRUE(PathExists(outside / "keep.txt"));

  ASSERT_TRUE(ForceDirs(os, root + "/x/y"));
  // DeleteTree also removes the root.
  EXPECT_TRUE(DeleteTree(os, root + "/"));
  EXPECT_FALSE(PathExists(root));
  EXPECT_TRUE(ClearDirectory(os, root));  // missing directory: nothing to fail
  // Unlike ClearDirectory, DeleteTree on a missing root reports false.
  EXPECT_FALSE(DeleteTree(os, root));
}

TEST_F(OSFileSystemTest, ForceDirs) {
  // A trailing separator is accepted, and all three levels are created.
  EXPECT_TRUE(ForceDirs(os, dir / "p/q/r/"));
  EXPECT_TRUE(os.DirectoryExists(dir / "p/q/r"));
  EXPECT_TRUE(ForceDirs(dir / "p/q/r"));  // existing
  // The "." and ".." steps are resolved before any directory is created, so s is never made.
  EXPECT_TRUE(ForceDirs(dir / "p/./s/../t"));
  EXPECT_TRUE(os.DirectoryExists(dir / "p/t"));
  EXPECT_FALSE(os.DirectoryExists(dir / "p/s"));
  WriteFile(dir / "file", "");
  EXPECT_FALSE(ForceDirs(os, dir / "file"));  // a file is in the way
  // The root already exists, so this succeeds.
  EXPECT_TRUE(ForceDirs(os, "/"));
}

TEST_F(OSFileSystemTest, GetMappingOnlyIntoItself) {
  TTestFileSystem other;
  WriteFile(dir / "Doc.ini", "");
  // A mapping into the same file system resolves the target to its on-disk case ("Doc.ini").
  std::unique_ptr<TFileMapping> m = os.GetMapping(dir / "doc.ini", os);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Source.FileSystem, &os);
  EXPECT_EQ(m->Target.FileSystem, &os);
  EXPECT_EQ(m->Target.FileName, dir / "Doc.ini");
  // A mapping into a different file system, in either direction, yields null.
  EXPECT_FALSE(os.GetMapping(dir / "doc.ini", other));
  EXPECT_FALSE(other.GetMapping(dir / "doc.ini", os));
}

TEST_F(OSFileSystemTest, NowDosTimeIsCurrent) {
  const int32_t now = NowDosTime();
  ASSERT_NE(now, -1);
  // DosTimeToUnix must land within 4 seconds of the clock, which allows for the two-second DOS
  // resolution.
  EXPECT_NEAR(DosTimeToUnix(now), std::time(nullptr), 4);
  // The test file system does not override NowDosTime, so the base version returns -1.
  EXPECT_EQ(TTestFileSystem().NowDosTime(), -1);
}

// ---- Reference counting and the default file system -----------------------

TEST(FileSystemRefCount, LastReleaseDestroys) {
  bool destroyed = false;
  auto* fs = new TTestFileSystem(&destroyed);
  // A new file system starts with zero references; each FileSystemRef holder adds one.
  EXPECT_EQ(fs->RefCount(), 0);
  {
    FileSystemRef a(fs);
    FileSystemRef b = a;
    EXPECT_EQ(fs->RefCount(), 2);
    // Reset drops a's reference, but b still holds one, so nothing is destroyed yet.
    a.Reset();
    EXPECT_FALSE(destroyed);
  }
  // b's destructor released the last reference and deleted the object.
  EXPECT_TRUE(destroyed);
}

TEST(FileSystemRefCount, ReleasingTheOSFileSystemKeepsIt) {
  TFileSystem& os = OSFileSystem();
  // Extra releases on the OS singleton leave it alive and usable.
  os.Release();
  os.Release();
  EXPECT_EQ(&OSFileSystem(), &os);
  EXPECT_TRUE(os.DirectoryExists("/"));
}

TEST(FileSystemRefCount, DefaultFileSystemTakesAReferenceAndFallsBack) {
  TFileSystem& os = OSFileSystem();
  // With nothing set, the default is the OS file system.
  ASSERT_EQ(&DefaultFileSystem(), &os);
  bool destroyed = false;
  auto* fs = new TTestFileSystem(&destroyed);
  // This is the test's own reference, so the default's later release is not the last one.
  fs->AddRef();
  // SetDefaultFileSystem returns the previous default and takes a reference of its own, raising
  // the count to 2.
  EXPECT_EQ(SetDefaultFileSystem(fs), &os);
  EXPECT_EQ(fs->RefCount(), 2);
  // Setting the same file system again takes no second reference.
  EXPECT_EQ(SetDefaultFileSystem(fs), fs);  // again: nothing changes
  EXPECT_EQ(fs->RefCount(), 2);
  EXPECT_EQ(&DefaultFileSystem(), fs);

  // The default helpers and TFileStream go through it.
  EXPECT_EQ(OpenFileStream("/x", fmOpenRead)->ReadRest(), "from test fs");
  // OpenFileStream goes through the default, which records the name it was asked for.
  EXPECT_EQ(fs->opened, std::vector<std::string>{"/x"});

  // Destroyed while it is the default (its owner released too often): the
  // default falls back to the OS file system.
  fs->Release();
  // The two releases undo the test's reference and the default's, so the count falls from 2 to 0
  // and the object is deleted.
  fs->Release();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(&DefaultFileSystem(), &os);

  // Handing the default back releases the reference it held.
  destroyed = false;
  fs = new TTestFileSystem(&destroyed);
  SetDefaultFileSystem(fs);
  // The test took no reference this time, so the default holds the only one.
  EXPECT_EQ(fs->RefCount(), 1);
  // Setting nullptr returns the old default and releases it, which deletes it, and the default
  // falls back to the OS file system.
  EXPECT_EQ(SetDefaultFileSystem(nullptr), fs);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(&DefaultFileSystem(), &os);
}

}  // namespace
}  // namespace pv
