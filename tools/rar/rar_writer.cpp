/*
 * Writes a RAR 4.x archive to a caller-owned FILE through Begin, one Add per member, then Finish:
 * the signature and main header, each member's file header followed by its data, and the end
 * block. Compress keeps one Compressor across members, so the compressed members of a solid
 * archive form one stream. Member data is AES-encrypted with a fresh salt per member; with header
 * encryption, WriteBlock encrypts every header after the main one under one shared salt.
 */
#include "rar_writer.h"

#include <cerrno>
#include <cstring>

#include "rar_crc32.h"
#include "rar_errors.h"

namespace pv::rar {

namespace {

// PACK_SIZE counts the padding of encrypted data and has to fit 32 bits.
constexpr uint64_t kMaxMemberSize = 0xFFFFFFFFull - 16;

// Seven bytes: a zero CRC, the type byte, the flags and a zero size. Callers append their fields,
// then SealHeader fills both zero fields.
std::string BlockHead(BlockType type, uint16_t flags) {
  std::string h;
  Put16(h, 0);  // HEAD_CRC, filled in by SealHeader
  h += static_cast<char>(type);
  Put16(h, flags);
  Put16(h, 0);  // HEAD_SIZE, likewise
  return h;
}

}  // namespace

ArchiveWriter::ArchiveWriter(std::FILE* out, WriterOptions options)
    : out_(out), options_(std::move(options)) {
  // Header encryption needs a key derived from the password, so without a password it is switched
  // off.
  if (options_.password.empty()) options_.encrypt_headers = false;
}

void ArchiveWriter::Begin() {
  Write(kSignature);
  uint16_t flags = 0;
  if (options_.solid) flags |= kMainSolid;
  if (options_.encrypt_headers) flags |= kMainHeadersEncrypted;
  std::string main = BlockHead(kMainBlock, flags);
  Put16(main, 0);  // reserved
  Put32(main, 0);  // reserved
  SealHeader(main);
  Write(main);  // the archive header itself is never encrypted
}

void ArchiveWriter::Add(const MemberInfo& member, std::string_view data) {
  auto name = MakeStoredName(member.path);
  if (!name) throw ArchiverError(kExitFatal, "File name is not valid UTF-8: " + member.path);
  if (data.size() > kMaxMemberSize) throw ArchiverError(kExitFatal, "File too large: " + member.path);
  // Size and CRC describe the plain data, so they are taken before data is switched to the
  // compressed or encrypted bytes.
  PlainFacts facts{data.size(), Crc32(data)};
  const Packed packed = member.directory ? Packed{} : Compress(data);
  if (!packed.compressed.empty()) data = packed.compressed;
  const bool encrypt = !options_.password.empty() && !member.directory;
  std::string encrypted;
  Salt salt{};
  if (encrypt) {
    salt = RandomSalt();
    encrypted = AesEncrypt(DeriveKey(options_.password, salt), data);
    data = encrypted;
  }
  // The packed size is taken after encryption, so it counts the AES padding that kMaxMemberSize
  // leaves room for.
  WriteBlock(FileHeaderFor(member, *name, facts, packed, data.size(), encrypt ? &salt : nullptr));
  Write(data);
  // Files and directories keep separate newest times because newest_time prefers the file time.
  uint32_t& newest = member.directory ? newest_dir_time_ : newest_file_time_;
  if (member.ftime > newest) newest = member.ftime;
}

ArchiveWriter::Packed ArchiveWriter::Compress(std::string_view data) {
  // An empty member is stored: it has no packed data, not even tables.
  if (options_.level <= 0 || data.empty()) return {};
  if (!compressor_) {
    // The dictionary size comes from the flag bits: the default 0x00C0 gives 0xC0 >> 5 = 6 and
    // 0x10000 << 6 = 0x400000, the 4096 KB window.
    const uint32_t dictionary = 0x10000u << ((options_.dictionary_flags & kFileDictMask) >> 5);
    compressor_ = std::make_unique<Compressor>(options_.level, dictionary);
  }
  Packed packed;
  // A member continues the stream only in a solid archive, and only after an earlier member was
  // compressed.
  packed.continues_stream = options_.solid && stream_started_;
  packed.compressed = compressor_->Compress(data, packed.continues_stream);
  // No gain: Undo rolls the compressor back so the next member continues from the last compressed
  // one, and this member is stored.
  if (packed.compressed.size() >= data.size()) {
    compressor_->Undo();
    return {};
  }
  stream_started_ = true;
  return packed;
}

void ArchiveWriter::Finish() {
  // The end block goes through WriteBlock, so it is encrypted along with the other headers.
  std::string end = BlockHead(kEndBlock, kSkipIfUnknown);
  SealHeader(end);
  WriteBlock(end);
  if (std::fflush(out_) != 0) {
    throw ArchiverError(kExitWrite, std::string("Write error: ") + std::strerror(errno));
  }
}

std::string ArchiveWriter::FileHeaderFor(const MemberInfo& member, const StoredName& name,
                                         const PlainFacts& facts, const Packed& packed, size_t packed_size,
                                         const Salt* salt) const {
  uint16_t flags = kHasAddSize;
  flags |= member.directory ? kFileDirectory : options_.dictionary_flags;
  // The solid flag marks a member that continues the compression stream of
  // the compressed member before it. The first compressed member and
  // stored members continue nothing and go without it (libarchive, for
  // one, refuses members that carry it).
  if (packed.continues_stream) flags |= kFileSolid;
  if (salt) flags |= kFileEncrypted | kFileSalt;
  std::string stored_name = name.narrow;
  // A Unicode name is stored as the narrow name, a zero byte, then the encoded wide name.
  if (name.wide) {
    flags |= kFileUnicodeName;
    stored_name += '\0';
    stored_name += EncodeWideName(*name.wide);
  }
  if (stored_name.size() > 0x8000) throw ArchiverError(kExitFatal, "File name too long: " + member.path);
  std::string h = BlockHead(kFileBlock, flags);
  // The kMaxMemberSize check in Add lets both sizes fit their 32-bit fields.
  Put32(h, static_cast<uint32_t>(packed_size));
  Put32(h, static_cast<uint32_t>(facts.size));
  h += static_cast<char>(kHostWindows);
  Put32(h, facts.crc);
  Put32(h, member.ftime);
  h += static_cast<char>(kUnpackVersion);
  // Stored members get kMethodStore (0x30); compressed ones add the level, so level 3 writes 0x33.
  h += static_cast<char>(packed.compressed.empty() ? kMethodStore : kMethodStore + options_.level);
  Put16(h, static_cast<uint16_t>(stored_name.size()));
  Put32(h, member.directory ? kAttrDirectory : kAttrFile);
  h += stored_name;
  if (salt) h.append(reinterpret_cast<const char*>(salt->data()), salt->size());
  SealHeader(h);
  return h;
}

void ArchiveWriter::WriteBlock(const std::string& header) {
  if (!options_.encrypt_headers) return Write(header);
  // The first encrypted header draws the salt and derives the key, and later headers reuse both.
  // Each header is written as the salt followed by the encrypted header.
  if (!header_key_) {
    const Salt salt = RandomSalt();
    header_key_.emplace(salt, DeriveKey(options_.password, salt));
  }
  const Salt& salt = header_key_->first;
  Write(std::string_view(reinterpret_cast<const char*>(salt.data()), salt.size()));
  Write(AesEncrypt(header_key_->second, header));
}

void ArchiveWriter::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) {
    throw ArchiverError(kExitWrite, std::string("Write error: ") + std::strerror(errno));
  }
}

}  // namespace pv::rar
