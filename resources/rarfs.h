// The packed file system over RAR archives. It does no compression itself:
// the program carries the project's RAR console archiver (pvrar, built from
// tools/rar) inside its own executable, and each TRARFileSystem runs its own
// copy of it as a child process with fixed command lines.
//
// Where the copy lives: an anonymous in-memory file (memfd) that is started
// with execveat, so a temporary folder mounted noexec does not matter and
// nothing is left on disk; ArchiverPath() is then "/proc/self/fd/N". Only
// when memfd is unavailable is it written to a file (mode 0700) in the
// temporary folder, or, when that is mounted noexec, in $XDG_RUNTIME_DIR or
// the program's XDG data folder; ArchiverPath() is then that file.
//
// The password never appears on the command line, where every user of the
// machine could read it: the child inherits the read end of a pipe holding
// the password bytes and gets "-pfd:<n>" / "-hpfd:<n>" in place of
// "-p<password>" / "-hp<password>". This also lets passwords contain a
// double quote.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "resources/packfs.h"

namespace pv {

// Whether the file begins with the RAR signature "Rar!" 1A 07 00. An empty
// file does not: the archiver would take it for no archive at all.
bool HasRarSignature(const std::string& file_name);

class TRARFileSystem : public TPackFileSystem {
 public:
  // See TPackFileSystem: mode is fmCreate, fmOpenRead or fmOpenReadWrite.
  // Raises EBadPassword ("Incorrect password"), EFOpenError (archive
  // read-only or locked by another instance) or EArchiveError.
  // With read_damaged, a read-only open of an archive whose member data is
  // partly damaged succeeds with the members that could be extracted, and
  // DamageReport() says what was lost; without it, or when opening for
  // writing, damage raises EArchiveError (never EBadPassword).
  TRARFileSystem(const std::string& file_name, const std::string& password, int mode, bool read_damaged = false);
  // Packs what was not committed as a last resort (see
  // TPackFileSystem::FinalClose), then releases the archiver copy.
  ~TRARFileSystem() override;

  int Unpack(const std::string& archive, const std::string& dir) override;
  int Pack(const std::string& archive, const std::string& dir, bool update) override;
  // Whether the file begins with the RAR signature "Rar!" 1A 07 00.
  bool IsArchive(const std::string& file_name) override { return HasRarSignature(file_name); }

  // 1 store, 2 normal, 3 best (and a solid archive when packed from
  // scratch); anything else gives no method switch.
  uint8_t Compression() const { return compression_; }
  void SetCompression(uint8_t compression) { compression_ = compression; }
  // What the archiver reported about damaged members when they were left
  // out of a read-only open (see the constructor); empty otherwise.
  const std::string& DamageReport() const { return damage_report_; }
  // This object's copy of the archiver; empty until the first run.
  const std::string& ArchiverPath() const { return archiver_path_; }

 protected:
  // The command lines, in pieces so the option rules can be checked on
  // their own. password_fd is the descriptor the child reads the password
  // from (used only when Password() is not empty).
  std::string UnpackCommand(int password_fd) const;
  // Whether Pack keeps and updates the archive: only when asked to, the
  // password is unchanged and the archive is not an empty file.
  bool UpdatesArchive(const std::string& archive, bool update) const;
  std::string PackCommand(bool update, int password_fd) const;
  // The whole command line as text, as it appears in error messages.
  std::string CommandLine(const std::string& command, const std::string& archive) const;
  // The child's arguments after the program name: the command split at
  // spaces (several spaces make no empty argument), the archive and "*.*".
  static std::vector<std::string> BuildCommand(const std::string& command, const std::string& archive);

  // Runs the archiver in dir and waits for it; returns 0 for its exit codes
  // 0 and 1, -2 for 3 (wrong password), other codes unchanged (among them
  // 12, damaged member data, and 2, an archive that cannot be read at all),
  // -1 when the exit code cannot be read. Raises EArchiveError "Exec(..."
  // when it cannot be started, or when its copy cannot be written.
  virtual int RunArchiver(const std::string& archive, const std::string& dir, const std::string& command,
                          int password_fd);
  // Whether the copy of the archiver may live in memory (memfd); tests turn
  // it off to exercise the copy on disk.
  virtual bool PreferInMemoryArchiver() const { return true; }
  std::string FailureDetail() const override { return failure_detail_; }

 private:
  class ArchiverCopy;

  void EnsureArchiver();
  int PackFromScratch(const std::string& archive, const std::string& dir, const std::string& command,
                      int password_fd);

  uint8_t compression_ = 0;
  bool read_damaged_ = false;
  std::string damage_report_;
  std::string archiver_path_;
  std::unique_ptr<ArchiverCopy> archiver_;
  std::string failure_detail_;
};

}  // namespace pv
