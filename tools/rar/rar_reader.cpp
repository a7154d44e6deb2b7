/*
 * Reads the whole archive into memory once, then walks its block headers in order. Each header is
 * read plain, or decrypted with a key for its salt once the main header says headers are
 * encrypted. Each file member is kept with the offset of its packed data in those bytes. Decode
 * later picks the members to work on, decrypts their data through PlainData, and then either
 * copies it or decompresses it through one Unpacker shared across the call, so that solid state
 * carries from member to member. It checks each CRC and gives every wanted member, with its exit
 * code, to the sink.
 */
#include "rar_reader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "rar_crc32.h"
#include "rar_unpack.h"

namespace pv::rar {

namespace {

// Thrown whenever a size taken from a header would reach past the end of the archive bytes.
[[noreturn]] void Truncated() { throw EBadArchive("Unexpected end of archive"); }

// A member whose data fails its check. With encrypted headers the password
// was proven right when they decrypted, so only damage is left; encrypted
// data under plain headers cannot tell a wrong password from damage, and a
// wrong password is the likelier cause.
std::pair<ExitCode, std::string> ChecksumFailure(const Member& m, bool headers_encrypted) {
  if (m.header.is_encrypted() && !headers_encrypted) {
    return {kExitBadPassword, m.path + ": checksum error in the encrypted file (wrong password or damaged data)"};
  }
  return {kExitDamaged, m.path + ": checksum error (damaged data)"};
}

// Clearing the data means a failed member never reaches the sink with partial output.
void Fail(DecodedMember& out, ExitCode code, std::string message) {
  out.error = code;
  out.message = std::move(message);
  out.data.clear();
}

void Fail(DecodedMember& out, std::pair<ExitCode, std::string> failure) {
  Fail(out, failure.first, std::move(failure.second));
}

// Directories and stored members never go through the Unpacker, so they neither need a solid
// stream nor break one.
bool IsCompressed(const Member& m) { return !m.header.is_directory() && m.header.method != kMethodStore; }

bool ContinuesStream(const Member& m) { return (m.header.flags & kFileSolid) != 0; }

// Which members must be decoded: the wanted ones, and every compressed
// member whose stream a wanted member continues.
std::vector<bool> MembersToDecode(const std::vector<Member>& members,
                                  const std::function<bool(const Member&)>& wanted) {
  std::vector<bool> needed(members.size());
  bool next_needs_stream = false;  // the next compressed member continues and is needed
  // Walks backwards so that, on reaching a member, it is already known whether a later needed
  // member continues this member's stream. Example: A compressed, B compressed and solid, C
  // stored, D compressed, solid and wanted. D sets the flag, C is skipped with the flag kept, B
  // becomes needed and, being solid, keeps the flag, so A is needed too.
  for (size_t i = members.size(); i-- > 0;) {
    needed[i] = wanted(members[i]);
    if (!IsCompressed(members[i])) continue;
    needed[i] = needed[i] || next_needs_stream;
    // A member's own solid bit means it builds on the stream before it, so it is this member's bit
    // that passes the need on to earlier members.
    next_needs_stream = needed[i] && ContinuesStream(members[i]);
  }
  return needed;
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // errno still holds the cause of the failed open.
  if (!in) throw ArchiverError(kExitOpen, "Cannot open " + path + ": " + std::strerror(errno));
  std::ostringstream data;
  data << in.rdbuf();
  // bad() marks a real read error, as opposed to reaching the end of the file.
  if (in.bad()) throw ArchiverError(kExitOpen, "Cannot read " + path);
  return std::move(data).str();
}

ArchiveReader::ArchiveReader(std::string archive, const std::string& password)
    : bytes_(std::move(archive)) {
  // keys_ stays null for an empty password; ReadMainHeader and PlainData test it to report a
  // missing password.
  if (!password.empty()) keys_ = std::make_unique<KeyCache>(password);
  size_t pos = ReadMainHeader();
  while (pos < bytes_.size()) {
    // Whether headers are encrypted is fixed by the main header for the whole walk.
    auto block = headers_encrypted_ ? NextEncryptedBlock(pos) : NextPlainBlock(pos);
    if (!block) break;
    auto next = TakeBlock(*block);
    // TakeBlock returns nullopt at the end block, so any bytes after it are ignored.
    if (!next) break;
    pos = *next;
  }
}

size_t ArchiveReader::ReadMainHeader() {
  if (bytes_.size() < kSignature.size() || bytes_.compare(0, kSignature.size(), kSignature) != 0) {
    throw EBadArchive("Not a RAR archive");
  }
  // The main header is plain even in an archive whose later headers are encrypted.
  auto main = NextPlainBlock(kSignature.size());
  // Type is at offset 2 and flags at offset 3; a main header shorter than 13 bytes is refused as
  // damaged.
  if (!main || static_cast<uint8_t>(main->header[2]) != kMainBlock || main->header.size() < 13) {
    throw EBadArchive("Damaged archive header");
  }
  const uint16_t flags = Get16(main->header, 3);
  if (flags & kMainVolume) throw EBadArchive("Multi-volume archives are not supported");
  solid_ = (flags & kMainSolid) != 0;
  headers_encrypted_ = (flags & kMainHeadersEncrypted) != 0;
  // Refused here rather than left to fail later while decrypting headers.
  if (headers_encrypted_ && !keys_) {
    throw EBadArchivePassword("The archive headers are encrypted: a password is needed");
  }
  return main->data_offset;
}

std::optional<ArchiveReader::Block> ArchiveReader::NextPlainBlock(size_t pos) {
  // Callers pass pos no larger than the archive size, so this subtraction cannot wrap.
  if (bytes_.size() - pos < kBaseHeadSize) Truncated();
  // HEAD_SIZE, the full header length, is at offset 5; the header CRC is at offset 0.
  const size_t size = Get16(bytes_, pos + 5);
  if (size < kBaseHeadSize) throw EBadArchive("Damaged block header");
  // Compared against the bytes left, not pos + size, so a large size cannot overflow.
  if (size > bytes_.size() - pos) Truncated();
  Block block{bytes_.substr(pos, size), pos + size};
  if (Get16(block.header, 0) != HeadCrc(block.header)) {
    throw EBadArchive("Corrupt block header (checksum error)");
  }
  return block;
}

std::optional<ArchiveReader::Block> ArchiveReader::NextEncryptedBlock(size_t pos) {
  const size_t left = bytes_.size() - pos;
  // Needs the salt plus one 16-byte AES block, which is enough to decrypt HEAD_SIZE.
  if (left < kSaltSize + 16) Truncated();
  Salt salt;
  std::memcpy(salt.data(), bytes_.data() + pos, kSaltSize);
  const AesKey& key = keys_->Get(salt);
  const size_t body = pos + kSaltSize;
  // Only the first block is decrypted at first, to learn HEAD_SIZE and from it the stored, padded
  // length.
  const std::string first = AesDecrypt(key, std::string_view(bytes_).substr(body, 16));
  const size_t size = Get16(first, 5);
  const size_t stored = PaddedSize(size);
  // A wrong key yields a random size, so a size that does not fit is reported as a password error.
  if (size < kBaseHeadSize || stored > bytes_.size() - body) {
    throw EBadArchivePassword("Wrong password or damaged archive (encrypted header does not check)");
  }
  std::string plain = AesDecrypt(key, std::string_view(bytes_).substr(body, stored));
  // The padding is dropped so the CRC covers exactly HEAD_SIZE bytes.
  plain.resize(size);
  if (Get16(plain, 0) != HeadCrc(plain)) {
    throw EBadArchivePassword("Wrong password or damaged archive (encrypted header does not check)");
  }
  // The next block starts after the padding, not after HEAD_SIZE.
  return Block{std::move(plain), body + stored};
}

std::optional<size_t> ArchiveReader::TakeBlock(const Block& block) {
  const auto type = static_cast<uint8_t>(block.header[2]);
  const uint16_t flags = Get16(block.header, 3);
  if (type == kEndBlock) return std::nullopt;
  uint64_t data_size = 0;
  // File and sub blocks both take their data length from pack_size; only file blocks become
  // members.
  if (type == kFileBlock || type == kSubBlock) {
    FileHeader header = ParseFileHeader(block.header);
    data_size = header.pack_size;
    if (type == kFileBlock) {
      if (header.flags & (kFileSplitBefore | kFileSplitAfter)) {
        throw EBadArchive("Members split across volumes are not supported");
      }
      Member m{std::move(header), block.data_offset, {}};
      m.path = MemberPath(m.header);
      members_.push_back(std::move(m));
    }
  } else if (flags & kHasAddSize) {
    if (block.header.size() < kBaseHeadSize + 4) throw EBadArchive("Damaged block header");
    data_size = Get32(block.header, kBaseHeadSize);
  }
  // This check guarantees that a later substr of pack_size bytes at data_offset stays inside the
  // archive.
  if (data_size > bytes_.size() - block.data_offset) Truncated();
  return block.data_offset + data_size;
}

bool ArchiveReader::PlainData(const Member& m, DecodedMember& out) {
  const std::string_view packed = std::string_view(bytes_).substr(m.data_offset, m.header.pack_size);
  if (!m.header.is_encrypted()) {
    out.data = std::string(packed);
    return true;
  }
  if (!keys_) {
    Fail(out, kExitBadPassword, m.path + ": the file is encrypted and no password was given");
    return false;
  }
  // AES works on 16-byte blocks, and the member key comes from the member's own salt, so both are
  // required.
  if (packed.size() % 16 != 0 || !(m.header.flags & kFileSalt)) {
    Fail(out, kExitDamaged, m.path + ": damaged encrypted data");
    return false;
  }
  // The decrypted data keeps its padding; callers trim it by unp_size or by the Unpacker's size.
  out.data = AesDecrypt(keys_->Get(m.header.salt), packed);
  return true;
}

void ArchiveReader::DecodeStored(const Member& m, DecodedMember& out) {
  if (!PlainData(m, out)) return;
  // Unpacked size larger than the data present cannot be right and is reported like a CRC failure.
  if (m.header.unp_size > out.data.size()) return Fail(out, ChecksumFailure(m, headers_encrypted_));
  // Trims the AES padding of encrypted stored data.
  out.data.resize(m.header.unp_size);
  if (Crc32(out.data) != m.header.file_crc) Fail(out, ChecksumFailure(m, headers_encrypted_));
}

// previous_error is the status of the compressed member before this one:
// a member that continues a solid stream cannot be decoded without it.
void ArchiveReader::DecodeCompressed(const Member& m, Unpacker& unpacker, ExitCode previous_error,
                                     DecodedMember& out) {
  // Only compressed members update stream_status in Decode, so an error passes over stored members
  // to the next solid member.
  if (ContinuesStream(m) && previous_error != kExitSuccess) {
    return Fail(out, previous_error, m.path + ": cannot be decompressed after an earlier error");
  }
  if (m.header.method > kMethodBest) return Fail(out, kExitFatal, m.path + ": unknown compression method");
  if (m.header.unp_ver != 29 && m.header.unp_ver != 36) {
    return Fail(out, kExitFatal,
                m.path + ": compression format " + std::to_string(m.header.unp_ver) + " is not supported");
  }
  if (!PlainData(m, out)) return;
  try {
    // The solid flag tells the Unpacker to keep its window and tables from the previous member
    // instead of resetting.
    out.data = unpacker.Unpack(out.data, m.header.unp_size, ContinuesStream(m));
  } catch (const EBadCompressedData&) {
    return Fail(out, ChecksumFailure(m, headers_encrypted_));
  } catch (const std::bad_alloc&) {
    return Fail(out, kExitFatal, m.path + ": not enough memory to decompress");
  }
  if (Crc32(out.data) != m.header.file_crc) Fail(out, ChecksumFailure(m, headers_encrypted_));
}

void ArchiveReader::Decode(const std::function<bool(const Member&)>& wanted,
                           const std::function<void(DecodedMember&)>& sink) {
  const std::vector<bool> needed = MembersToDecode(members_, wanted);
  std::unique_ptr<Unpacker> unpacker;  // holds a 4 MB window: only when needed
  ExitCode stream_status = kExitSuccess;
  for (size_t i = 0; i < members_.size(); ++i) {
    if (!needed[i]) continue;
    const Member& m = members_[i];
    DecodedMember out{&m, {}, kExitSuccess, {}};
    if (IsCompressed(m)) {
      // Made once per Decode call and only on first need, so solid state carries from member to
      // member.
      if (!unpacker) unpacker = std::make_unique<Unpacker>();
      DecodeCompressed(m, *unpacker, stream_status, out);
      stream_status = out.error;
    } else if (!m.header.is_directory()) {
      DecodeStored(m, out);
    }
    // Members decoded only to feed a later member's stream are dropped here; directories arrive
    // with empty data and success.
    if (wanted(m)) sink(out);
  }
}

}  // namespace pv::rar
