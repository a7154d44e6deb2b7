// TPackFileSystem: construction and destruction steps over a scripted
// archiver, the name mapping into the working directory, and the lock-file
// protocol between two real processes (with the RAR driver).
#include "resources/packfs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "foundation/filesystem.h"
#include "../test_support.h"
#include "resource_fixture.h"
#include "resources/rarfs.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using testing::AsUnprivilegedUser;
using testing::LogCapture;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// The "archive" is a plain file whose bytes become the member "member.txt";
// the results of Unpack and Pack are scripted and every call is logged.
class TFakePackFileSystem : public TPackFileSystem {
 public:
  // Scripted exit codes for Unpack and Pack, where 0 means success, and an optional log that
  // receives one entry per call.
  struct Script {
    int unpack_result = 0;
    int pack_result = 0;
    std::vector<std::string>* log = nullptr;
  };

  // Open runs from the derived constructor, where calls to Unpack and Pack reach these overrides;
  // what it unpacks, packs or locks depends on the mode, as the mode table test shows.
  TFakePackFileSystem(const std::string& name, const std::string& password, int mode, Script script)
      : TPackFileSystem(name, password, mode), script_(script) {
    Open();
  }
  // FinalClose also runs in the derived destructor, while the overrides are still in effect, since
  // a base destructor would no longer reach them.
  ~TFakePackFileSystem() override { FinalClose(); }

  // On success the archive's bytes become member.txt in the working directory; a failing code
  // writes nothing there.
  int Unpack(const std::string& archive, const std::string& dir) override {
    Log("unpack");
    if (script_.unpack_result == 0) WriteFileBytes(fs::path(dir) / "member.txt", ReadFileBytes(archive));
    return script_.unpack_result;
  }
  // update is false only in the create mode of the mode table. On success member.txt is copied
  // back over the archive; on failure the archive keeps its old bytes.
  int Pack(const std::string& archive, const std::string& dir, bool update) override {
    Log(update ? "pack update" : "pack from scratch");
    if (script_.pack_result == 0) WriteFileBytes(archive, ReadFileBytes(fs::path(dir) / "member.txt"));
    return script_.pack_result;
  }

 protected:
  // Extra text that failure messages must carry; the failed unpack test looks for it.
  std::string FailureDetail() const override { return "the disk is on fire"; }

 private:
  void Log(const std::string& what) {
    if (script_.log) script_.log->push_back(what);
  }
  Script script_;
};

// Reads a whole member through the file system's own stream, so the name goes through its mapping.
std::string ReadMember(TFileSystem& fs, const std::string& name) { return fs.OpenStream(name, fmOpenRead)->ReadRest(); }

class PackFsTest : public testing::ScratchTest {
 protected:
  std::string Archive() const { return (root() / "doc.pelmar").string(); }
  // The lock file sits next to the archive under the archive name plus .lck, and the tests check
  // whether it exists.
  std::string Lock() const { return Archive() + ".lck"; }

  // A fake file system on Archive(), owned through a reference.
  FileSystemRef Open(int mode, TFakePackFileSystem::Script script = {}) {
    // Every fake logs into log_, which belongs to the fixture and so outlives each file system the
    // test releases.
    script.log = &log_;
    return FileSystemRef(new TFakePackFileSystem(Archive(), "pw", mode, script));
  }
  // The downcast is valid only for references made by Open here.
  static TPackFileSystem& Pack(const FileSystemRef& ref) { return static_cast<TPackFileSystem&>(*ref); }

  std::vector<std::string> log_;
};

// ---- Construction and destruction ----------------------------------------

TEST_F(PackFsTest, ModesDecideWhatIsUnpackedPackedAndLocked) {
  // effective_mode is what Mode() reports: 0 for reading, 1 for creating and 2 for read-write,
  // with the sharing bits dropped. A reader never locks or packs. Read-write unpacks only an
  // existing archive and packs as an update. Create never unpacks, even over an existing archive,
  // and packs from scratch.
  struct Case {
    int mode;
    bool archive_exists;
    int effective_mode;
    bool locked;
    std::vector<std::string> log;
  } cases[] = {
      {fmOpenRead, true, 0, false, {"unpack"}},
      {fmOpenRead, false, 0, false, {}},
      {fmOpenReadWrite, true, 2, true, {"unpack", "pack update"}},
      {fmOpenReadWrite, false, 2, true, {"pack update"}},
      {fmCreate, true, 1, true, {"pack from scratch"}},
      {fmCreate, false, 1, true, {"pack from scratch"}},
      // The sharing bits do not matter.
      {fmOpenReadWrite | fmShareDenyWrite, true, 2, true, {"unpack", "pack update"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.archive_exists ? ", archive exists" : ", no archive"));
    // Each case starts with an empty log and, when the case asks for it, an archive holding old.
    log_.clear();
    fs::remove(Archive());
    if (c.archive_exists) WriteFileBytes(Archive(), "old");
    {
      FileSystemRef ref = Open(c.mode);
      EXPECT_EQ(Pack(ref).Mode(), c.effective_mode);
      EXPECT_EQ(fs::exists(Lock()), c.locked);
      // member.txt exists only when there was an archive to unpack and the mode is not create;
      // fmOpenRead with an archive, for example, gives true.
      EXPECT_EQ(fs::is_regular_file(fs::path(Pack(ref).WorkDir()) / "member.txt"),
                c.archive_exists && c.effective_mode != 1);
      // Writing new here lets the writing modes prove that their release packed it: the archive
      // then reads new.
      WriteFileBytes(fs::path(Pack(ref).WorkDir()) / "member.txt", "new");
    }
    EXPECT_EQ(log_, c.log);
    EXPECT_FALSE(fs::exists(Lock()));
    EXPECT_TRUE(TmpIsEmpty()) << "the working directory is removed";
    if (c.effective_mode != 0) {
      EXPECT_EQ(ReadFileBytes(Archive()), "new");
    }
  }
}

TEST_F(PackFsTest, FailedUnpackCleansUpAndRaises) {
  // -2 yields EBadPassword, while 2 and -1 yield EArchiveError carrying that code.
  struct Case {
    int unpack_result;
    bool bad_password;
  } cases[] = {{-2, true}, {2, false}, {-1, false}};
  WriteFileBytes(Archive(), "old");
  for (const Case& c : cases) {
    for (int mode : {fmOpenRead, fmOpenReadWrite}) {
      SCOPED_TRACE("result " + std::to_string(c.unpack_result) + ", mode " + std::to_string(mode));
      try {
        // Were construction to succeed, the temporary would be released at once. A throw from Open
        // must leave no lock and no working directory, and must leave the archive unchanged.
        Open(mode, {c.unpack_result, 0});
        ADD_FAILURE() << "opened";
      } catch (const EBadPassword& e) {
        EXPECT_TRUE(c.bad_password);
        EXPECT_STREQ(e.what(), "Incorrect password");
      } catch (const EArchiveError& e) {
        EXPECT_FALSE(c.bad_password);
        EXPECT_EQ(e.ExitCode(), c.unpack_result);
        EXPECT_NE(std::string(e.what()).find(Archive()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("the disk is on fire"), std::string::npos) << e.what();
      }
      EXPECT_TRUE(TmpIsEmpty());
      EXPECT_FALSE(fs::exists(Lock()));
      EXPECT_EQ(ReadFileBytes(Archive()), "old");
    }
  }
  // Three codes in two modes give six unpack calls, and none is followed by a pack.
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "unpack"), 6);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "pack update"), 0) << "a failed open packs nothing";
}

TEST_F(PackFsTest, FailedCommitRaisesAndChangesNothing) {
  WriteFileBytes(Archive(), "old");
  LogCapture log;
  // Pack result 5 makes every pack fail while unpack succeeds.
  FileSystemRef ref = Open(fmOpenReadWrite, {0, 5});
  const std::string work_dir = Pack(ref).WorkDir();
  WriteFileBytes(fs::path(work_dir) / "member.txt", "precious");
  try {
    // An explicit Commit that fails throws to its caller, with the exit code and the quoted
    // working directory.
    ref->Commit();
    ADD_FAILURE() << "the failure was lost";
  } catch (const EArchiveError& e) {
    EXPECT_EQ(e.ExitCode(), 5);
    EXPECT_NE(std::string(e.what()).find("\"" + work_dir + "\""), std::string::npos) << e.what();
  }
  // The failure leaves the file system open: the lock is held, the changes stay marked uncommitted
  // and the archive is untouched.
  EXPECT_TRUE(fs::exists(Lock())) << "still open for writing";
  EXPECT_TRUE(Pack(ref).HasUncommittedChanges());
  EXPECT_EQ(ReadFileBytes(Archive()), "old");
  EXPECT_TRUE(log.Lines().empty()) << "the owner was told; nothing for the operator";
}

// Releasing a file system with changes nobody committed packs them as a
// last resort; when that fails the error goes to the operator log, the
// working directory (named there) stays and the lock is freed.
TEST_F(PackFsTest, FailedLastResortPackIsLoggedAndKeepsTheWorkingDirectory) {
  WriteFileBytes(Archive(), "old");
  LogCapture log;
  FileSystemRef ref = Open(fmOpenReadWrite, {0, 5});
  const std::string work_dir = Pack(ref).WorkDir();
  WriteFileBytes(fs::path(work_dir) / "member.txt", "precious");
  // Dropping the only reference triggers the last-resort pack, which fails again. The error is
  // logged once instead of being thrown.
  ref.Reset();
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].find("\"" + work_dir + "\""), std::string::npos) << log.Lines()[0];
  EXPECT_NE(log.Lines()[0].find(Archive()), std::string::npos) << log.Lines()[0];
  // The lock is freed although the pack failed.
  EXPECT_FALSE(fs::exists(Lock()));
  EXPECT_EQ(ReadFileBytes(fs::path(work_dir) / "member.txt"), "precious");
  EXPECT_EQ(ReadFileBytes(Archive()), "old");
}

// An owner leaving its scope by an exception while the last-resort pack
// fails: the program goes on with the owner's exception.
TEST_F(PackFsTest, FailedLastResortPackDuringAnExceptionDoesNotEndTheProgram) {
  WriteFileBytes(Archive(), "old");
  LogCapture log;
  std::string work_dir;
  try {
    FileSystemRef ref = Open(fmOpenReadWrite, {0, 5});
    work_dir = Pack(ref).WorkDir();
    WriteFileBytes(fs::path(work_dir) / "member.txt", "precious");
    // Unwinding releases ref, and the pack failure raised then is logged rather than thrown: a
    // throw from a destructor during unwinding would end the program.
    throw std::runtime_error("the owner failed");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the owner failed");
  }
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_FALSE(fs::exists(Lock()));
  EXPECT_EQ(ReadFileBytes(fs::path(work_dir) / "member.txt"), "precious");
  EXPECT_EQ(ReadFileBytes(Archive()), "old");
}

TEST_F(PackFsTest, CommittedChangesAreNotPackedAgainAtRelease) {
  WriteFileBytes(Archive(), "old");
  FileSystemRef ref = Open(fmOpenReadWrite);
  WriteFileBytes(fs::path(Pack(ref).WorkDir()) / "member.txt", "new");
  EXPECT_TRUE(Pack(ref).HasUncommittedChanges());
  // Commit packs as an update and clears the uncommitted flag, so release finds nothing to pack
  // and the log holds a single pack update.
  ref->Commit();
  EXPECT_FALSE(Pack(ref).HasUncommittedChanges());
  EXPECT_EQ(ReadFileBytes(Archive()), "new");
  ref.Reset();
  EXPECT_EQ(log_, (std::vector<std::string>{"unpack", "pack update"}));
  EXPECT_TRUE(TmpIsEmpty());
}

// Root may write any file, so the check runs as an unprivileged user.
TEST_F(PackFsTest, ReadOnlyArchiveIsNotOpenedForWriting) {
  WriteFileBytes(Archive(), "old");
  // The archive is made read-only while root and tmp are opened to everyone, so the unprivileged
  // user can reach them but cannot write the archive.
  fs::permissions(Archive(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(root(), fs::perms::all);
  fs::permissions(tmp(), fs::perms::all);
  // The lambda's result encodes failures: 1 for each writing mode that opened, 10 for leftovers or
  // any archiver call, 20 for wrong content and 40 for a failed read.
  const int result = AsUnprivilegedUser([&] {
    int failures = 0;
    for (int mode : {fmOpenReadWrite, fmCreate}) {
      try {
        // A successful open would be released at once. The expected outcome is EFOpenError.
        Open(mode);
        ++failures;
      } catch (const EFOpenError&) {
      }
    }
    // An empty log_ shows that the refusal came before any Unpack or Pack ran.
    if (!TmpIsEmpty() || fs::exists(Lock()) || !log_.empty()) failures += 10;
    // Reading works.
    try {
      FileSystemRef ref = Open(fmOpenRead);
      // Reading needs no write access and takes no lock, so the unpacked member still reads old.
      if (ReadMember(*ref, "member.txt") != "old") failures += 20;
    } catch (...) {
      failures += 40;
    }
    return failures;
  });
  EXPECT_EQ(result, 0) << "1-2: opened for writing, 10+: left something behind, 20+: not readable";
  EXPECT_EQ(ReadFileBytes(Archive()), "old");
}

TEST_F(PackFsTest, SetPasswordTracksTheChangeAgainstTheInitialPassword) {
  FileSystemRef ref = Open(fmOpenRead);
  TPackFileSystem& pack = Pack(ref);
  EXPECT_EQ(pack.InitialPassword(), "pw");
  EXPECT_FALSE(pack.PasswordChanged());
  // SetPassword returns whether the new password differs from the initial one, not from the
  // current one. Going from pw to PW gives true; going from PW back to pw gives false and clears
  // PasswordChanged.
  EXPECT_TRUE(pack.SetPassword("PW")) << "passwords are case-sensitive";
  EXPECT_EQ(pack.Password(), "PW");
  EXPECT_FALSE(pack.SetPassword("pw"));
  EXPECT_FALSE(pack.PasswordChanged());
  EXPECT_EQ(pack.InitialPassword(), "pw");
}

// ---- Names ------------------------------------------------------------------------

TEST_F(PackFsTest, NamesMapIntoTheWorkingDirectoryAndNeverLeaveIt) {
  FileSystemRef ref = Open(fmOpenRead);
  TPackFileSystem& pack = Pack(ref);
  const std::string x = pack.WorkDir() + "/x.txt";
  EXPECT_EQ(pack.GetCurrentDir(), "/");
  // Each spelling resolves to the same file. Repeated slashes, dot segments and .. segments
  // collapse, and .. at the root stays at the root, as /../../x.txt shows.
  for (const char* name : {"x.txt", "/x.txt", "./x.txt", "../x.txt", "/../../x.txt", "sub/../x.txt", "//x.txt",
                           "/sub/../x.txt/."}) {
    EXPECT_EQ(pack.MapName(name), x) << name;
  }
  EXPECT_EQ(pack.MapName("/"), pack.WorkDir() + "/");
  // The root itself maps to the working directory with a trailing slash.
  EXPECT_EQ(pack.MapName(".."), pack.WorkDir() + "/");

  ASSERT_TRUE(pack.CreateDir("sub"));
  ASSERT_TRUE(pack.SetCurrentDir("sub"));
  EXPECT_EQ(pack.GetCurrentDir(), "/sub");
  // A relative name now resolves under sub, while ../../../x.txt still clamps at the root.
  EXPECT_EQ(pack.MapName("x.txt"), pack.WorkDir() + "/sub/x.txt");
  EXPECT_EQ(pack.MapName("../x.txt"), x);
  EXPECT_EQ(pack.MapName("../../../x.txt"), x);
  // Changing to a missing directory fails and keeps /sub as the current directory.
  EXPECT_FALSE(pack.SetCurrentDir("/missing"));
  EXPECT_EQ(pack.GetCurrentDir(), "/sub");
}

TEST_F(PackFsTest, OperationsWorkOnTheMappedFiles) {
  FileSystemRef ref = Open(fmOpenRead);
  TPackFileSystem& pack = Pack(ref);
  const fs::path work(pack.WorkDir());
  pack.OpenStream("x.txt", fmCreate)->WriteString("data");
  EXPECT_EQ(ReadFileBytes(work / "x.txt"), "data");
  EXPECT_EQ(ReadMember(pack, "/../x.txt"), "data");
  EXPECT_TRUE(pack.FileExists("/x.txt"));
  EXPECT_FALSE(pack.FileExists("/y.txt"));
  // SetFileAge returns 0 on success, and FileAge reads the same stamp back.
  EXPECT_EQ(pack.SetFileAge("x.txt", 0x56A35000), 0);
  EXPECT_EQ(pack.FileAge("/x.txt"), 0x56A35000);
  EXPECT_EQ(pack.GetAttributes("x.txt") & faDirectory, 0);

  EXPECT_TRUE(pack.DirectoryExists("/"));
  EXPECT_TRUE(pack.CreateDir("/d"));
  EXPECT_TRUE(pack.DirectoryExists("d"));
  EXPECT_TRUE(fs::is_directory(work / "d"));

  std::vector<std::string> names;
  TSearchRec rec;
  // FindFirst and FindNext return 0 while entries remain, and FindClose ends the search.
  for (int r = pack.FindFirst("/*.*", faAnyFile, rec); r == 0; r = pack.FindNext(rec)) names.push_back(rec.Name);
  pack.FindClose(rec);
  // The root lists "." and ".." like any folder: it is the working directory.
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "d", "x.txt"}));

  EXPECT_TRUE(pack.RemoveDir("d"));
  // Removing the root is refused, so the working directory survives.
  EXPECT_FALSE(pack.RemoveDir("/")) << "the root is the working directory";
  EXPECT_TRUE(fs::is_directory(work));
  EXPECT_TRUE(pack.DeleteFile("../x.txt"));
  EXPECT_FALSE(fs::exists(work / "x.txt"));
  // Both throw an Exception on this file system.
  EXPECT_THROW(pack.RenameFile("a", "b"), Exception);
  EXPECT_THROW(pack.GetTempFileName("exe"), Exception);
}

TEST_F(PackFsTest, MappingOntoTheOsFileSystemCreatesTheFile) {
  FileSystemRef ref = Open(fmOpenRead);
  TPackFileSystem& pack = Pack(ref);
  // The target is the mapped path in the working directory on the OS file system, and a missing
  // file is created there empty.
  auto mapping = pack.GetMapping("/report.htm", OSFileSystem());
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(mapping->Source.FileSystem, &pack);
  EXPECT_EQ(mapping->Source.FileName, "/report.htm");
  EXPECT_EQ(mapping->Target.FileSystem, &OSFileSystem());
  EXPECT_EQ(mapping->Target.FileName, pack.WorkDir() + "/report.htm");
  EXPECT_TRUE(fs::is_regular_file(mapping->Target.FileName));

  WriteFileBytes(fs::path(pack.WorkDir()) / "kept.txt", "kept");
  ASSERT_NE(pack.GetMapping("kept.txt", OSFileSystem()), nullptr);
  EXPECT_EQ(ReadFileBytes(fs::path(pack.WorkDir()) / "kept.txt"), "kept") << "an existing file is not truncated";

  // A missing parent directory, or a target file system other than the OS one, yields nullptr.
  EXPECT_EQ(pack.GetMapping("/missing/dir/x.htm", OSFileSystem()), nullptr);
  EXPECT_EQ(pack.GetMapping("/report.htm", pack), nullptr);
}

// ---- The lock between program instances ----------------------------------------

using testing::InChild;

size_t CountEntries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// What a second instance sees when it opens the archive read-write:
// 0 opened, 1 refused cleanly (EFOpenError, nothing left behind),
// 2 refused but left a working directory, 3 another error.
int SecondInstanceOpensForWriting(const std::string& archive, const fs::path& tmp) {
  // Counting tmp before the attempt tells a clean refusal apart from one that left a working
  // directory behind.
  const size_t before = CountEntries(tmp);
  try {
    FileSystemRef rar(new TRARFileSystem(archive, "pw", fmOpenReadWrite));
    static_cast<TRARFileSystem&>(*rar).SetCompression(3);
    // When the open succeeds, leaving the try block releases rar, which packs second.txt into the
    // archive.
    rar->OpenStream("second.txt", fmCreate)->WriteString("second");
    return 0;
  } catch (const EFOpenError&) {
    return CountEntries(tmp) == before ? 1 : 2;
  } catch (...) {
    return 3;
  }
}

TEST_F(PackFsTest, SecondInstanceCannotWriteWhileTheFirstHoldsTheArchive) {
  {
    // Creates the archive with first.txt; the release packs it and drops its lock.
    FileSystemRef rar(new TRARFileSystem(Archive(), "pw", fmCreate));
    rar->OpenStream("first.txt", fmCreate)->WriteString("first");
  }
  {
    // holder keeps the archive open read-write and holds the lock file for the rest of this scope.
    FileSystemRef holder(new TRARFileSystem(Archive(), "pw", fmOpenReadWrite));
    struct stat lock_before;
    ASSERT_EQ(::stat(Lock().c_str(), &lock_before), 0);

    // The child is refused cleanly: it gets EFOpenError and adds no entry to tmp.
    EXPECT_EQ(InChild([&] { return SecondInstanceOpensForWriting(Archive(), tmp()); }), 1);

    struct stat lock_after;
    ASSERT_EQ(::stat(Lock().c_str(), &lock_after), 0) << "the holder's lock file is still there";
    // The same inode and modification time show that the refused child neither recreated nor
    // touched the holder's lock file.
    EXPECT_EQ(lock_after.st_ino, lock_before.st_ino);
    EXPECT_EQ(lock_after.st_mtim.tv_nsec, lock_before.st_mtim.tv_nsec);
    EXPECT_EQ(lock_after.st_mtim.tv_sec, lock_before.st_mtim.tv_sec);

    // Readers take no lock: a read-only open works meanwhile.
    EXPECT_EQ(InChild([&] {
                TRARFileSystem reader(Archive(), "pw", fmOpenRead);
                return ReadMember(reader, "first.txt") == "first" ? 0 : 1;
              }),
              0);
    // The holder's write is packed when holder is released at the end of the scope, which also
    // removes the lock.
    holder->OpenStream("holder.txt", fmCreate)->WriteString("holder");
  }
  EXPECT_FALSE(fs::exists(Lock()));

  // Released: now the second instance gets it.
  EXPECT_EQ(InChild([&] { return SecondInstanceOpensForWriting(Archive(), tmp()); }), 0);
  // All three members are present: the one from the creation, the holder's and the second
  // instance's.
  TRARFileSystem check(Archive(), "pw", fmOpenRead);
  EXPECT_EQ(ReadMember(check, "first.txt"), "first");
  EXPECT_EQ(ReadMember(check, "holder.txt"), "holder");
  EXPECT_EQ(ReadMember(check, "second.txt"), "second");
}

TEST_F(PackFsTest, StaleLockFileIsTakenOver) {
  {
    FileSystemRef rar(new TRARFileSystem(Archive(), "pw", fmCreate));
    rar->OpenStream("first.txt", fmCreate)->WriteString("first");
  }
  // A lock file that no running instance holds, as after a crash.
  WriteFileBytes(Lock(), "left by a crashed instance");
  // The child opens despite that file, and after the child's release the lock file is gone.
  EXPECT_EQ(InChild([&] { return SecondInstanceOpensForWriting(Archive(), tmp()); }), 0);
  EXPECT_FALSE(fs::exists(Lock()));
  TRARFileSystem check(Archive(), "pw", fmOpenRead);
  EXPECT_EQ(ReadMember(check, "second.txt"), "second");
}

}  // namespace
}  // namespace pv
