// Reads RAR 4.x archives: our own and those of the RAR archiver, stored or
// compressed, solid or not, with encrypted data and/or encrypted headers.
// Decryption is done here; compressed data goes, decrypted, through the
// RAR 2.9 decompressor (rar_unpack.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rar_crypt.h"
#include "rar_errors.h"
#include "rar_format.h"

namespace pv::rar {

class Unpacker;

struct Member {
  FileHeader header;
  size_t data_offset = 0;  // where the packed data starts in the archive bytes
  std::string path;        // UTF-8, "/" separators, not yet checked for safety
};

// One decoded member: its data, or why it could not be decoded.
struct DecodedMember {
  const Member* member = nullptr;
  std::string data;
  ExitCode error = kExitSuccess;
  std::string message;
  bool ok() const { return error == kExitSuccess; }
};

// The whole file; throws ArchiverError(kExitOpen) when it cannot be read.
std::string ReadWholeFile(const std::string& path);

class ArchiveReader {
 public:
  // Walks every block header. An empty password means none; then members
  // with encrypted data fail to decode, and encrypted headers fail here.
  // Throws EBadArchive for damage (a plain header whose CRC does not match
  // among it), EBadArchivePassword when encrypted headers do not check.
  ArchiveReader(std::string archive, const std::string& password);

  bool solid() const { return solid_; }
  bool headers_encrypted() const { return headers_encrypted_; }
  const std::vector<Member>& members() const { return members_; }

  // Decodes the members `wanted` selects and gives each to `sink`
  // (directories with empty data), in archive order. Compressed members
  // that a wanted member of a solid archive builds on are decompressed
  // too, but not given to `sink`.
  void Decode(const std::function<bool(const Member&)>& wanted,
              const std::function<void(DecodedMember&)>& sink);

 private:
  struct Block {
    std::string header;  // plain header bytes, HEAD_SIZE long
    size_t data_offset;  // first byte after the header as stored
  };

  size_t ReadMainHeader();
  std::optional<Block> NextPlainBlock(size_t pos);
  std::optional<Block> NextEncryptedBlock(size_t pos);
  // Adds a file member or skips another block; returns where the next
  // block starts, or nullopt at the end of the archive.
  std::optional<size_t> TakeBlock(const Block& block);

  // Decrypted packed data (still padded), or the failure.
  bool PlainData(const Member& m, DecodedMember& out);
  void DecodeStored(const Member& m, DecodedMember& out);
  void DecodeCompressed(const Member& m, Unpacker& unpacker, ExitCode previous_error, DecodedMember& out);

  std::string bytes_;
  std::unique_ptr<KeyCache> keys_;  // null without a password
  bool solid_ = false;
  bool headers_encrypted_ = false;
  std::vector<Member> members_;
};

}  // namespace pv::rar
