// The file-system layer. Everything that reads or writes files goes through
// a TFileSystem: TOSFileSystem works on the operating system's directories,
// the packed file system works inside an unpacked archive. Names are the
// system's text (CP1250 bytes) with "/" as separator; "/" is the root and a
// name beginning with "//" is a network share ("//server/share/...").
// Conversion to UTF-8 happens only where a name is handed to the kernel.
//
// Most operations report failure by their result (false, -1 or an error
// code); only OpenStream, the stream classes (EFOpenError) and Commit (the
// error of the archiver: EArchiveError, EBadPassword) raise.
//
// Nothing here is locked: the system uses file systems from its main thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/stream.h"

namespace pv {

// Open modes: access in the low four bits, sharing in bits 4-7, or the
// single value fmCreate (create or truncate, exclusive access).
inline constexpr int fmOpenRead = 0x0000;
inline constexpr int fmOpenWrite = 0x0001;
inline constexpr int fmOpenReadWrite = 0x0002;
inline constexpr int fmShareCompat = 0x0000;
inline constexpr int fmShareExclusive = 0x0010;
inline constexpr int fmShareDenyWrite = 0x0020;
inline constexpr int fmShareDenyRead = 0x0030;
inline constexpr int fmShareDenyNone = 0x0040;
inline constexpr int fmCreate = 0xFFFF;

// Attribute bits of a find record.
inline constexpr int32_t faReadOnly = 0x01;
inline constexpr int32_t faHidden = 0x02;
inline constexpr int32_t faSysFile = 0x04;
inline constexpr int32_t faVolumeID = 0x08;
inline constexpr int32_t faDirectory = 0x10;
inline constexpr int32_t faArchive = 0x20;
inline constexpr int32_t faAnyFile = 0x3F;
// Set for a symbolic link, in addition to the bits of the link's target;
// tree deletion removes the link instead of descending into it.
inline constexpr int32_t faSymLink = 0x400;

// The expanded form of a name that climbs above its root: one byte 1.
inline constexpr std::string_view kInvalidFileName{"\x01", 1};

// Private state of an enumeration in progress; each file system derives
// its own.
struct TFindState {
  virtual ~TFindState() = default;
};

// One entry found by FindFirst/FindNext.
struct TSearchRec {
  int32_t Time = -1;  // modification time, DOS date-time (local time)
  int64_t Size = 0;   // bytes; 0 for a directory
  int32_t Attr = 0;   // fa* bits
  std::string Name;   // without directory, CP1250
  std::unique_ptr<TFindState> FindState;
};

class TFileSystem;

// A file name in a file system (the file system is neither owned nor counted).
struct TFileRef {
  TFileSystem* FileSystem = nullptr;
  std::string FileName;
};

// The same file seen in two file systems: lets a caller hand a file inside
// an archive to code that only understands operating-system paths.
struct TFileMapping {
  TFileRef Source;
  TFileRef Target;
};

// Base of all file systems. Reference-counted: the count is 0 after
// construction; whoever creates one (with new) and hands it on takes a
// reference itself, and the last Release destroys it. Neither Release nor
// the destructor raises: a file system that keeps its files elsewhere (a
// packed archive) writes them back in Commit, which its owner calls and
// which reports a failure; what is still unsaved at destruction is written
// as a last resort and a failure there only goes to the operator log.
class TFileSystem {
 public:
  TFileSystem() = default;
  TFileSystem(const TFileSystem&) = delete;
  TFileSystem& operator=(const TFileSystem&) = delete;
  virtual ~TFileSystem();

  // Makes everything written so far permanent and keeps the file system
  // open: a packed archive is packed now. Raises when that fails (and then
  // changes nothing, so the owner can report it and try again). A file
  // system that writes straight through has nothing to do.
  virtual void Commit();
  // Sets the password the next Commit protects the files with; false when
  // the file system keeps no password (only archives do).
  virtual bool SetCommitPassword(const std::string& password);

  // The operations, in the order every file system overrides them.
  virtual bool DoSetCurrentDir(const std::string& dir);
  virtual bool DoRemoveDir(const std::string& dir);
  virtual void AddRef();
  virtual void Release();
  // The file Name as reachable in `target`, or null when it is not.
  virtual std::unique_ptr<TFileMapping> GetMapping(const std::string& name, TFileSystem& target);
  // Raises EFOpenError when the file cannot be opened or created.
  virtual std::unique_ptr<TStream> OpenStream(const std::string& name, int mode) = 0;
  virtual bool RenameFile(const std::string& old_name, const std::string& new_name) = 0;
  virtual bool DeleteFile(const std::string& name);
  virtual bool FileExists(const std::string& name);
  virtual bool DirectoryExists(const std::string& name);
  // ext "/" (or "\"): a new empty directory; another ext: a unique name with
  // that extension whose file does not exist; "": a new empty file.
  // Returns "" when no name could be made.
  virtual std::string GetTempFileName(std::string_view ext) = 0;
  virtual std::string BackupName(const std::string& name);
  // 0 when an entry was found (and rec describes it), else non-zero.
  // The last component of path is a pattern ("*" and "?"); attr selects
  // directories and hidden entries besides the normal files.
  virtual int FindFirst(const std::string& path, int32_t attr, TSearchRec& rec);
  virtual int FindNext(TSearchRec& rec) = 0;
  virtual void FindClose(TSearchRec& rec);
  virtual std::string SearchText(const TSearchRec& rec);
  virtual std::string FileText(const std::string& name);
  // fa* bits, -1 when there is no such entry.
  virtual int32_t GetAttributes(const std::string& name);
  // 0 on success.
  virtual int SetAttributes(const std::string& name, int32_t attr);
  // DOS date-time of the file, -1 when there is no such file (or its time
  // has no DOS form: existence is FileExists).
  virtual int32_t FileAge(const std::string& name);
  // 0 on success, else an error code.
  virtual int SetFileAge(const std::string& name, int32_t age);
  virtual std::string GetCurrentDir();
  virtual bool SetCurrentDir(const std::string& dir);
  virtual bool CreateDir(const std::string& dir);
  virtual bool RemoveDir(const std::string& dir);
  // Absolute form of name: parent and current-directory steps resolved;
  // kInvalidFileName when it climbs above the root.
  virtual std::string ExpandFileName(const std::string& name);
  virtual int32_t NowDosTime();
  virtual int Option();

  int RefCount() const { return ref_count_; }

 private:
  int ref_count_ = 0;
};

// The operating system's directories.
class TOSFileSystem : public TFileSystem {
 public:
  TOSFileSystem() = default;

  // The process-wide instance is never destroyed by releasing.
  void Release() override;
  std::unique_ptr<TFileMapping> GetMapping(const std::string& name, TFileSystem& target) override;
  std::unique_ptr<TStream> OpenStream(const std::string& name, int mode) override;
  bool RenameFile(const std::string& old_name, const std::string& new_name) override;
  bool DeleteFile(const std::string& name) override;
  bool FileExists(const std::string& name) override;
  std::string GetTempFileName(std::string_view ext) override;
  int FindFirst(const std::string& path, int32_t attr, TSearchRec& rec) override;
  int FindNext(TSearchRec& rec) override;
  void FindClose(TSearchRec& rec) override;
  int SetAttributes(const std::string& name, int32_t attr) override;
  int32_t FileAge(const std::string& name) override;
  int SetFileAge(const std::string& name, int32_t age) override;
  std::string GetCurrentDir() override;
  bool SetCurrentDir(const std::string& dir) override;
  bool CreateDir(const std::string& dir) override;
  bool RemoveDir(const std::string& dir) override;
  std::string ExpandFileName(const std::string& name) override;
  int32_t NowDosTime() override;
};

// Holds one reference on a file system for as long as it lives.
// FileSystemRef(new TSomeFileSystem(...)) adopts a fresh object (count 0 -> 1).
class FileSystemRef {
 public:
  FileSystemRef() = default;
  explicit FileSystemRef(TFileSystem* fs) : fs_(fs) {
    if (fs_) fs_->AddRef();
  }
  FileSystemRef(const FileSystemRef& other) : FileSystemRef(other.fs_) {}
  FileSystemRef(FileSystemRef&& other) noexcept : fs_(other.fs_) { other.fs_ = nullptr; }
  FileSystemRef& operator=(FileSystemRef other) {
    std::swap(fs_, other.fs_);
    return *this;
  }
  ~FileSystemRef() { Reset(); }

  // Drops the reference (which may destroy the file system).
  void Reset() noexcept {
    TFileSystem* fs = fs_;
    fs_ = nullptr;
    if (fs) fs->Release();
  }
  TFileSystem* get() const { return fs_; }
  TFileSystem& operator*() const { return *fs_; }
  TFileSystem* operator->() const { return fs_; }
  explicit operator bool() const { return fs_ != nullptr; }

 private:
  TFileSystem* fs_ = nullptr;
};

// The process-wide operating-system file system, created on first use. It
// is deliberately never destroyed, so objects torn down at exit (a document
// holding a packed file system) can still use it.
TFileSystem& OSFileSystem();
// The file system of code that has none at hand; OSFileSystem() unless set.
TFileSystem& DefaultFileSystem();
// Makes fs the default (taking a reference on it), releases the previous
// default and returns it. The returned pointer is only safe to use when the
// caller holds its own reference on it (OSFileSystem() always is). Null
// stands for OSFileSystem(). When the default is destroyed, the default
// falls back to OSFileSystem().
TFileSystem* SetDefaultFileSystem(TFileSystem* fs);

// Helpers that work through the default file system.
std::unique_ptr<TStream> OpenFileStream(const std::string& name, int mode);
bool DeleteFile(const std::string& name);
bool FileExists(const std::string& name);
std::string GetTempFileName(std::string_view ext);
int FindFirst(const std::string& path, int32_t attr, TSearchRec& rec);
int FindNext(TSearchRec& rec);
void FindClose(TSearchRec& rec);
// Size of the entry, -1 when there is none.
int64_t FileSizeOf(const std::string& name);

// Path helpers ("/" is the separator).
void AddBackslash(std::string& path);     // appends "/" unless empty or present
void RemoveBackslash(std::string& path);  // removes one trailing "/"
// Begins with "/" (the root or a "//server/share" name).
bool IsAbsolutePath(std::string_view path);
// Everything up to and including the last "/".
std::string ExtractFilePath(std::string_view path);
// Everything after the last "/".
std::string ExtractFileName(std::string_view path);
// From the last "." after the last "/", "" when there is none.
std::string ExtractFileExt(std::string_view path);
std::string ChangeFileExt(std::string_view path, std::string_view ext);
// True when path begins with "//" or lies on a network file system.
bool IsNetworkPath(const std::string& path);

// Base + path (path alone when absolute), expanded by fs when given; a
// wildcard last component is kept as written. Ends with "/" when trailing.
std::string CombinePath(TFileSystem* fs, const std::string& base, const std::string& path,
                        bool trailing);
// Deletes everything inside dir; true when every deletion succeeded (also
// for an empty or missing directory). Symbolic links are removed, never
// followed.
bool ClearDirectory(TFileSystem& fs, const std::string& dir);
// ClearDirectory, then removes dir itself.
bool DeleteTree(TFileSystem& fs, const std::string& dir);
// Copies the bytes, the time and the attributes; false (and no target left
// behind from a failed copy) when the source is missing or anything fails.
bool CopyFileTo(TFileSystem& source_fs, const std::string& source, TFileSystem& target_fs,
                const std::string& target);
bool CopyFileTo(const std::string& source, const std::string& target);
// Creates dir and every missing parent.
bool ForceDirs(TFileSystem& fs, const std::string& dir);
bool ForceDirs(const std::string& dir);

// A system file time (Unix time, UTC) as a local DOS date-time; -1 when it
// is out of range.
int32_t FileTimeToDosTime(std::time_t file_time);
int32_t NowDosTime();

}  // namespace pv
