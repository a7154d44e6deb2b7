// The packed file system: a TFileSystem over an archive file. On
// construction the archive is unpacked into a private, freshly made working
// directory; every file operation is redirected into that directory through
// the OS file system. Commit packs the directory back into the archive (when
// it was opened for writing) and reports a failure by raising; the owner
// calls it before letting go. When the last reference goes the directory is
// removed; changes that were never committed are packed then as a last
// resort, and a failure there is written to the operator log (LogError) and
// keeps the directory, whose name the message gives.
//
// The archive's name is made absolute on construction (the archiver runs in
// the working directory, where a relative name would mean something else),
// with the letter case of the file that exists, so that what FileExists
// found is what gets opened.
//
// Names inside the archive are absolute paths whose root "/" is the working
// directory: "Main.ini" and "/Main.ini" are the same member. A name can never
// leave the working directory: ".." steps stop at the root.
//
// A second writer is kept away by a lock file next to the archive (the
// archive's name with ".lck" appended), held open with mode create for as
// long as the archive is open for writing. The share-mode emulation of
// foundation/filestream.h makes a second create of it fail while it is held;
// a lock file left behind by a crashed instance is not held and is taken
// over.
//
// Packing and unpacking are virtual; TRARFileSystem (rarfs.h) implements
// them with the RAR archiver.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/errors.h"
#include "foundation/filestream.h"
#include "foundation/filesystem.h"

namespace pv {

// Packing or unpacking failed for a reason other than a wrong password.
// ExitCode() is the archiver's exit status (-1 when it has none: the
// archiver could not be run or was killed).
class EArchiveError : public Exception {
 public:
  EArchiveError(int exit_code, const std::string& message) : Exception(message), exit_code_(exit_code) {}
  int ExitCode() const { return exit_code_; }

 private:
  int exit_code_;
};

// A file held open through the default file system for the object's
// lifetime. A lock opened with mode create deletes its file when it goes.
class TLock {
 public:
  // Raises EFOpenError when the file cannot be opened with that mode (for
  // create: when another process holds it).
  TLock(const std::string& file_name, int mode);
  ~TLock();
  TLock(const TLock&) = delete;
  TLock& operator=(const TLock&) = delete;

  const std::string& FileName() const { return file_name_; }
  int Mode() const { return mode_; }

 private:
  std::string file_name_;
  int mode_;
  std::unique_ptr<TFileStream> stream_;
};

class TPackFileSystem : public TFileSystem {
 public:
  // Effective modes (Mode()).
  static constexpr int kReadOnly = 0;
  static constexpr int kWriteFromScratch = 1;
  static constexpr int kReadWrite = 2;

  // FinalClose(), unless it ran already.
  ~TPackFileSystem() override;

  // Packing must run while the whole object (with the derived archiver) is
  // alive, so the last Release closes before it destroys the object.
  bool DoSetCurrentDir(const std::string& dir) override;
  void Release() override;

  std::unique_ptr<TFileMapping> GetMapping(const std::string& name, TFileSystem& target) override;
  std::unique_ptr<TStream> OpenStream(const std::string& name, int mode) override;
  // Neither exists inside an archive: both raise.
  bool RenameFile(const std::string& old_name, const std::string& new_name) override;
  std::string GetTempFileName(std::string_view ext) override;
  bool DeleteFile(const std::string& name) override;
  bool DirectoryExists(const std::string& name) override;
  int FindFirst(const std::string& path, int32_t attr, TSearchRec& rec) override;
  int FindNext(TSearchRec& rec) override;
  void FindClose(TSearchRec& rec) override;
  int SetAttributes(const std::string& name, int32_t attr) override;
  int SetFileAge(const std::string& name, int32_t age) override;
  std::string GetCurrentDir() override;
  bool CreateDir(const std::string& dir) override;
  bool RemoveDir(const std::string& dir) override;

  // Extracts the whole archive into dir; 0 on success, -2 for a wrong
  // password, anything else for another failure.
  virtual int Unpack(const std::string& archive, const std::string& dir);
  // Packs all of dir into the archive; results as Unpack. `update` asks to
  // keep and refresh the archive rather than write it from scratch.
  virtual int Pack(const std::string& archive, const std::string& dir, bool update);
  // Whether the file is an archive of this kind.
  virtual bool IsArchive(const std::string& file_name);

  // Packs the working directory into the archive now and keeps the file
  // system open (modes 1 and 2; nothing to do when nothing changed since the
  // last pack or unpack, or when read-only). Raises EArchiveError or
  // EBadPassword, whose message names the working directory; a failure
  // changes nothing, so the owner can report it and try again. After a
  // success the last-resort pack at destruction is skipped unless something
  // is written in between.
  void Commit() override;
  // SetPassword; always true.
  bool SetCommitPassword(const std::string& password) override;

  // Sets the password the archive is packed with; returns whether it now
  // differs from the one the archive was opened with (case-sensitive).
  bool SetPassword(const std::string& password);
  // Whether the working directory differs from what the archive was last
  // packed from or unpacked into (always true before a first pack, and
  // after a new password).
  bool HasUncommittedChanges() const;

  const std::string& Password() const { return password_; }
  const std::string& InitialPassword() const { return initial_password_; }
  bool PasswordChanged() const { return password_changed_; }
  const std::string& FileName() const { return file_name_; }
  const std::string& WorkDir() const { return work_dir_; }
  int Mode() const { return mode_; }
  // The real path of a name inside the archive.
  std::string MapName(const std::string& name);

 protected:
  // file_name: the archive; mode: fmCreate (a new archive), fmOpenRead or
  // fmOpenReadWrite. Makes the working directory only; the most derived
  // class calls Open() at the end of its constructor, once its own
  // Unpack is in place. Raises the system's error when no working directory
  // can be made.
  TPackFileSystem(const std::string& file_name, const std::string& password, int mode);

  // Test-opens and locks the archive (modes 1, 2) and unpacks it (modes 0,
  // 2). On any error the mode becomes read-only and the error propagates;
  // the destructor then removes the working directory and the lock.
  void Open();

  // The end of the object's life; runs once and never raises. Packs what
  // was not committed (modes 1, 2) as a last resort, removes the working
  // directory and frees the lock. The last Release calls it while the whole
  // object is alive; a derived class that replaces Pack calls it first in
  // its destructor too, for objects deleted directly. On a packing failure
  // the lock is freed, the working directory is kept and the error (which
  // names it, so nothing is lost) goes to the operator log.
  void FinalClose() noexcept;

  // Text that explains the last failed Unpack or Pack ("" when none).
  virtual std::string FailureDetail() const { return std::string(); }

 private:
  void CheckResult(int result, const char* action);
  void PackBack();
  void MarkCommitted();
  std::map<std::string, std::pair<int64_t, int64_t>> StampWorkDir() const;

  std::unique_ptr<TLock> lock_;
  std::string work_dir_;
  std::string file_name_;
  int mode_ = kReadOnly;
  std::string password_;
  std::string initial_password_;
  bool password_changed_ = false;
  std::string current_dir_ = "/";
  bool closed_ = false;
  // The archive was made from the working directory as committed_stamp_
  // describes it.
  bool committed_ = false;
  std::map<std::string, std::pair<int64_t, int64_t>> committed_stamp_;
};

}  // namespace pv
