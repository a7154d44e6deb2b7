// The resource reader: unpacks the archive appended to a program's
// executable (icons, the about text, the server's scripts) into a private
// temporary folder once, and then answers where a resource file is. The
// web server serves its static files from that folder; the folder is
// deleted when the reader is destroyed.
//
// Paths are the system's names (CP1250, "/" as separator). Archive names
// use "\" between folders; they become subfolders when unpacked.
#pragma once

#include <memory>
#include <string>

#include "foundation/errors.h"
#include "foundation/stream.h"

namespace pv {

// Raised for an archive record whose name would leave the extraction
// folder, and for an invalid ResourcePath mode.
class EResourceError : public Exception {
 public:
  using Exception::Exception;
};

class TCfgArrayReader {
 public:
  // Unpacks the archive that `stream` is positioned at (taking ownership
  // of the stream) into a new temporary folder. With no stream there is no
  // folder. A truncated archive or a damaged payload raises EReadError;
  // the folder and what was unpacked so far are then removed.
  explicit TCfgArrayReader(std::unique_ptr<TStream> stream);
  virtual ~TCfgArrayReader();
  TCfgArrayReader(const TCfgArrayReader&) = delete;
  TCfgArrayReader& operator=(const TCfgArrayReader&) = delete;

  // True until a first record has been read.
  bool NoArchive() const { return noArchive_; }
  // The extraction folder with a trailing "/"; empty without a stream.
  const std::string& ExtractDir() const { return extractDir_; }

  // Where the resource `name` is: here the extracted file, whatever mode.
  virtual std::string ResourcePath(const std::string& name, int mode);
  // The folder resources are looked up in: here the extraction folder.
  virtual std::string ResourceDir();

 private:
  void Unpack(TStream& stream);
  void UnpackRecord(TStream& stream, const std::string& name);

  bool noArchive_ = true;
  std::string extractDir_;
};

// The archive appended to an executable. A file that is not an ELF
// executable has no archive (and no extraction folder); one with nothing
// after its image has an empty archive (NoArchive, an empty folder).
// Raises EFOpenError when the file cannot be opened and EReadError when its
// ELF headers are damaged.
class TExeCfgArrayReader : public TCfgArrayReader {
 public:
  explicit TExeCfgArrayReader(const std::string& exeName);

  const std::string& ExeName() const { return exeName_; }

 private:
  std::string exeName_;
};

// The program's own resources. Without an archive in the executable the
// resources come from the side folder: the executable's path with the
// extension ".dat" (an executable without an extension gets it appended),
// so a developer can run a program that was built without its archive.
class TCfgReader : public TExeCfgArrayReader {
 public:
  // The running program's executable.
  TCfgReader();
  // Another executable, as if it were the running program (tools, tests).
  explicit TCfgReader(const std::string& exeName);

  // Mode 0: the side folder's file if it exists, else the extracted one.
  // Mode 1: the extracted file.
  // Mode 2: the extracted file, unless the side folder's file exists and
  //         is newer; then that one.
  // Absolute names are returned unchanged; other modes raise EResourceError.
  // With an archive, both candidates are the same extracted file.
  std::string ResourcePath(const std::string& name, int mode) override;
  // The extraction folder when an archive was read, else the side folder.
  std::string ResourceDir() override;
};

// The path of the running program's executable (CP1250).
std::string OwnExeName();

}  // namespace pv
