// Errors of the archiver. Each carries the exit status the console program
// ends with, so that deep code can decide what the caller of pvrar sees.
#pragma once

#include <string>

#include "foundation/errors.h"

namespace pv::rar {

// Exit statuses, with the meanings the RAR console archiver gives them; the
// programs that run pvrar depend on these numbers. A wrong password (3) and
// damaged member data (12) are told apart: the programs ask for the password
// again on 3, and open what could be extracted read-only on 12.
enum ExitCode : int {
  kExitSuccess = 0,
  kExitWarning = 1,      // something was skipped, the rest succeeded
  kExitFatal = 2,        // not an archive, damaged structure, unsupported feature, unsafe member
  kExitBadPassword = 3,  // wrong or missing password
  kExitWrite = 5,        // a file could not be written
  kExitOpen = 6,         // a file could not be opened
  kExitUsage = 7,        // bad command line
  kExitCreate = 9,       // the archive or an extracted file could not be created
  kExitNoFiles = 10,     // nothing matched the file mask
  kExitDamaged = 12,     // member data that fails its checksum or does not decode
};

class ArchiverError : public pv::Exception {
 public:
  ArchiverError(ExitCode code, const std::string& message)
      : pv::Exception(message), code_(code) {}
  ExitCode code() const { return code_; }

 private:
  ExitCode code_;
};

// The password does not fit the archive (or one is needed and none was
// given).
class EBadArchivePassword : public ArchiverError {
 public:
  explicit EBadArchivePassword(const std::string& message)
      : ArchiverError(kExitBadPassword, message) {}
};

// The archive is not one the reader can walk: bad signature, truncation,
// impossible sizes, features it does not support.
class EBadArchive : public ArchiverError {
 public:
  explicit EBadArchive(const std::string& message)
      : ArchiverError(kExitFatal, message) {}
};

// Compressed data that does not decode: damaged, or decrypted with a wrong
// password (a wrong key turns the data into noise; the reader tells the two
// apart where it can, see ArchiveReader).
class EBadCompressedData : public ArchiverError {
 public:
  explicit EBadCompressedData(const std::string& message)
      : ArchiverError(kExitDamaged, message) {}
};

}  // namespace pv::rar
