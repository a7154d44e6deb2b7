/*
 * Tests the file stream classes: a read-only memory-mapped stream over a byte range of a file, the
 * OS stream that reads, writes, seeks and resizes, TFileStream over the default file system, and
 * the sharing locks that refuse a second create of a held file. The fixture makes a fresh
 * directory under /tmp for each test and removes it in its destructor, and its helpers write and
 * read whole files in binary. Lock checks run in this process and again in a forked child, so a
 * refusal is seen from another process as well.
 */
#include "foundation/filestream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/errors.h"
#include "foundation/filesystem.h"

namespace pv {
namespace {

class FileStreamTest : public ::testing::Test {
 protected:
  FileStreamTest() {
    char tmpl[] = "/tmp/pv-stream-test-XXXXXX";
    // mkdtemp replaces the six X characters of tmpl in place and returns tmpl's address, so dir_
    // takes a copy before the buffer goes out of scope.
    dir_ = ::mkdtemp(tmpl);
  }
  ~FileStreamTest() override {
    std::error_code ec;
    // The error_code overload keeps remove_all from throwing inside a destructor; a failed cleanup
    // just leaves the directory behind.
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static void Write(const std::string& path, const std::string& bytes) {
    // The temporary ofstream is flushed and closed at the end of the full expression, so the bytes
    // are on disk when Write returns.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Runs `attempt` in a child process; true when the child could open.
  static bool OpensInChild(const std::string& name, int mode) {
    const pid_t pid = ::fork();
    // Only the child runs this branch. _exit ends it without unwinding, so the child's copy of the
    // fixture never runs its destructor and never removes the parent's directory. The stream is a
    // local of the try block, so it is closed before _exit.
    if (pid == 0) {
      // The exit code carries the outcome: 1 means the stream opened, 2 means EFOpenError was
      // thrown.
      int code = 0;
      try {
        TOSFileStream stream(name, mode);
        code = 1;
      } catch (const EFOpenError&) {
        code = 2;
      }
      ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    // A child killed by a signal, or one that exits with 0, fails the test here; the return value
    // is still only true for exit code 1.
    EXPECT_NE(WEXITSTATUS(status), 0) << "child crashed";
    return WEXITSTATUS(status) == 1;
  }

  std::string dir_;
};

TEST_F(FileStreamTest, MappedStreamReadsRangeFromOffset) {
  std::string bytes(20000, '\0');
  // Byte i is i % 251, so any range taken from the wrong offset fails the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  Write(Path("data"), bytes);

  TMappedFileMemoryStream whole(Path("data"), fmShareDenyWrite);
  EXPECT_EQ(whole.ReadRest(), bytes);

  // The arguments after the mode are length and then offset: 100 bytes starting at 5000, an offset
  // that is not a page multiple.
  TMappedFileMemoryStream part(Path("data"), fmShareDenyNone, 100, 5000);  // unaligned offset
  EXPECT_EQ(part.Size(), 100);
  EXPECT_EQ(part.ReadRest(), bytes.substr(5000, 100));

  // Length 0 means up to the end of the file, so offset 19990 yields the last 10 bytes.
  TMappedFileMemoryStream tail(Path("data"), fmShareDenyNone, 0, 19990);
  EXPECT_EQ(tail.ReadRest(), bytes.substr(19990));
  // The mapping is read-only, so a write raises EWriteError.
  EXPECT_THROW(tail.WriteString("x"), EWriteError);

  // 11 bytes from 19990 would end at 20001, one byte past the end of the 20000-byte file.
  EXPECT_THROW(TMappedFileMemoryStream(Path("data"), 0, 11, 19990), EFOpenError);  // past the end
  EXPECT_THROW(TMappedFileMemoryStream(Path("data"), 0, 0, 20001), EFOpenError);
  // Offset 20000 with length 0 leaves zero bytes, and that is refused rather than mapped as empty.
  EXPECT_THROW(TMappedFileMemoryStream(Path("data"), 0, 0, 20000), EFOpenError);  // empty range
  EXPECT_THROW(TMappedFileMemoryStream(Path("missing"), 0), EFOpenError);
}

TEST_F(FileStreamTest, OSFileStreamReadsWritesSeeksAndResizes) {
  TOSFileStream out(Path("f"), fmCreate);
  out.WriteString("hello world");
  EXPECT_EQ(out.Position(), 11);
  // SetSize(5) truncates the file. The position was 11, past the new end, and is clamped to 5.
  out.SetSize(5);
  EXPECT_EQ(out.Size(), 5);
  EXPECT_EQ(out.Position(), 5);  // pulled back from past the end
  out.Seek(0, SeekOrigin::Begin);
  EXPECT_EQ(out.ReadRest(), "hello");
  // A seek to a negative position raises EReadError.
  EXPECT_THROW(out.Seek(-1, SeekOrigin::Begin), EReadError);

  TOSFileStream read_only(Path("f"), fmOpenRead);
  EXPECT_THROW(read_only.WriteString("x"), EWriteError);
  EXPECT_THROW(TOSFileStream(Path("f"), 0x0F), EFOpenError);  // no such access mode
}

TEST_F(FileStreamTest, FileStreamGoesThroughTheDefaultFileSystem) {
  {
    // The inner scope destroys the writer and closes the file before it is reopened for reading.
    TFileStream out(Path("doc.ini"), fmCreate);
    out.WriteString("[Options]\r\n");
  }
  TFileStream in(Path("doc.ini"), fmOpenRead);
  // 11 bytes: CR and LF are stored as given, with no line-ending translation.
  EXPECT_EQ(in.Size(), 11);
  EXPECT_EQ(in.ReadRest(), "[Options]\r\n");
}

TEST_F(FileStreamTest, CreateOfAHeldLockFileFailsAndKeepsItsContents) {
  const std::string lock = Path("doc.pelmar.lck");
  // A unique_ptr lets the test drop the lock at a chosen point further down.
  auto held = std::make_unique<TFileStream>(lock, fmCreate);
  held->WriteString("owner");

  try {
    TFileStream second(lock, fmCreate);
    FAIL() << "second create succeeded";
  } catch (const EFOpenError& e) {
    // The message names the file and ends with kSharingViolation.
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + lock + "\". " + kSharingViolation);
  }
  EXPECT_FALSE(OpensInChild(lock, fmCreate));
  EXPECT_FALSE(OpensInChild(lock, fmOpenReadWrite | fmShareExclusive));
  // The failed second create did not truncate the file: "owner" is still there.
  EXPECT_FALSE(DeleteFile(lock));  // held: not deleted
  EXPECT_EQ(Read(lock), "owner");

  // Closing the holder frees the lock, so a child can then create the file and it can be deleted.
  held.reset();
  EXPECT_TRUE(OpensInChild(lock, fmCreate));
  EXPECT_TRUE(DeleteFile(lock));
}

TEST_F(FileStreamTest, StaleLockFileIsTakenOver) {
  const std::string lock = Path("doc.pelmar.lck");
  Write(lock, "left by a crashed instance");
  {
    // A lock file with no live holder is opened by fmCreate and truncated to zero bytes.
    TFileStream taken(lock, fmCreate);
    EXPECT_EQ(taken.Size(), 0);
    // Once taken, the file refuses other processes like any held lock.
    EXPECT_FALSE(OpensInChild(lock, fmCreate));
  }
  // A read-only leftover is replaced as well.
  Write(lock, "read-only leftover");
  // Mode 0444 blocks an ordinary open for writing, yet fmCreate still replaces the file and writes
  // to it.
  ASSERT_EQ(::chmod(lock.c_str(), 0444), 0);
  TFileStream taken(lock, fmCreate);
  taken.WriteString("mine");
  EXPECT_EQ(Read(lock), "mine");
}

TEST_F(FileStreamTest, SharingModes) {
  const std::string name = Path("shared");
  Write(name, "content");
  // This reader's fmShareDenyWrite lock is what every open below is checked against.
  TOSFileStream reader(name, fmOpenRead | fmShareDenyWrite);
  // Readers that deny writing share; a writer that denies is refused, in
  // this process and in another.
  EXPECT_NO_THROW(TOSFileStream(name, fmOpenRead | fmShareDenyWrite));
  // Read-write with deny-write conflicts with the existing reader even inside the same process.
  EXPECT_THROW(TOSFileStream(name, fmOpenReadWrite | fmShareDenyWrite), EFOpenError);
  EXPECT_FALSE(OpensInChild(name, fmOpenReadWrite | fmShareExclusive));
  EXPECT_TRUE(OpensInChild(name, fmOpenRead | fmShareDenyWrite));
  // Modes that deny nothing take no lock.
  EXPECT_TRUE(OpensInChild(name, fmOpenReadWrite | fmShareDenyNone));
  EXPECT_TRUE(OpensInChild(name, fmOpenRead));
}

}  // namespace
}  // namespace pv
