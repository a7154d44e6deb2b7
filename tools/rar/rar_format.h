// The block layout of RAR 4.x archives: constants, the file header, and the
// encoding of member names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rar_crypt.h"

namespace pv::rar {

inline constexpr std::string_view kSignature{"Rar!\x1A\x07\x00", 7};

enum BlockType : uint8_t {
  kMarkBlock = 0x72,
  kMainBlock = 0x73,
  kFileBlock = 0x74,
  kSubBlock = 0x7A,  // laid out like a file header (comments, streams)
  kEndBlock = 0x7B,
};

inline constexpr size_t kBaseHeadSize = 7;
inline constexpr size_t kFileFixedSize = 32;  // file header up to and with ATTR
inline constexpr size_t kSaltSize = 8;

// Flags of every block.
inline constexpr uint16_t kHasAddSize = 0x8000;
inline constexpr uint16_t kSkipIfUnknown = 0x4000;

// Archive header flags.
inline constexpr uint16_t kMainVolume = 0x0001;
inline constexpr uint16_t kMainSolid = 0x0008;
inline constexpr uint16_t kMainHeadersEncrypted = 0x0080;

// File header flags.
inline constexpr uint16_t kFileSplitBefore = 0x0001;
inline constexpr uint16_t kFileSplitAfter = 0x0002;
inline constexpr uint16_t kFileEncrypted = 0x0004;
inline constexpr uint16_t kFileSolid = 0x0010;
inline constexpr uint16_t kFileDictMask = 0x00E0;
inline constexpr uint16_t kFileDirectory = 0x00E0;
inline constexpr uint16_t kFileLarge = 0x0100;
inline constexpr uint16_t kFileUnicodeName = 0x0200;
inline constexpr uint16_t kFileSalt = 0x0400;
inline constexpr uint16_t kFileExtTime = 0x1000;

inline constexpr uint8_t kMethodStore = 0x30;
inline constexpr uint8_t kMethodBest = 0x35;
inline constexpr uint8_t kHostWindows = 2;
inline constexpr uint8_t kHostUnix = 3;
inline constexpr uint8_t kUnpackVersion = 29;  // RAR 2.9 format, AES encryption
inline constexpr uint32_t kAttrFile = 0x20;       // FILE_ATTRIBUTE_ARCHIVE
inline constexpr uint32_t kAttrDirectory = 0x10;  // FILE_ATTRIBUTE_DIRECTORY

uint16_t Get16(std::string_view b, size_t at);
uint32_t Get32(std::string_view b, size_t at);
void Put16(std::string& b, uint16_t v);
void Put32(std::string& b, uint32_t v);

// The low 16 bits of the CRC32 of everything after the HEAD_CRC field.
uint16_t HeadCrc(std::string_view header);

// Fills in HEAD_CRC and HEAD_SIZE of a block header (built with both zero).
void SealHeader(std::string& header);

// A file (or sub-block) header, parsed from its plain bytes.
struct FileHeader {
  uint16_t flags = 0;
  uint64_t pack_size = 0;
  uint64_t unp_size = 0;
  uint8_t host_os = 0;
  uint32_t file_crc = 0;
  uint32_t ftime = 0;
  uint8_t unp_ver = 0;
  uint8_t method = 0;
  uint32_t attr = 0;
  std::string name;                         // the 8-bit name bytes
  std::optional<std::u16string> wide_name;  // present with kFileUnicodeName
  Salt salt{};
  size_t salt_offset = 0;  // where the salt sits in raw, 0 without one
  std::string raw;         // the whole header as stored, decrypted

  bool is_directory() const { return (flags & kFileDictMask) == kFileDirectory; }
  bool is_encrypted() const { return (flags & kFileEncrypted) != 0; }
};

// Parses a file header whose HEAD_SIZE and CRC were checked; throws
// EBadArchive when its fields do not fit inside it.
FileHeader ParseFileHeader(std::string_view header);

// RAR's compact encoding of a UTF-16 name next to its 8-bit form.
std::string EncodeWideName(std::u16string_view wide);
std::optional<std::u16string> DecodeWideName(std::string_view narrow, std::string_view encoded);

// The member's path as UTF-8 with "/" separators: the Unicode name when
// there is one, otherwise the 8-bit name read as CP1250 (or as UTF-8 for
// names written on Unix that are valid UTF-8).
std::string MemberPath(const FileHeader& header);

// The stored forms of a UTF-8 path with "/" separators: CP1250 bytes with
// "\" separators, and a Unicode name when the path is not plain ASCII.
struct StoredName {
  std::string narrow;
  std::optional<std::u16string> wide;
};
std::optional<StoredName> MakeStoredName(std::string_view utf8_path);

}  // namespace pv::rar
