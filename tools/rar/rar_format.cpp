/*
 * Reads and writes the fields of RAR 4.x block headers: little-endian accessors, the header CRC,
 * parsing a file header into FileHeader, and the compact Unicode name encoding. Writers append
 * fields with Put16 and Put32 to a header whose CRC and size are still zero, then call SealHeader
 * last, since the CRC covers the size field. MemberPath and MakeStoredName convert between stored
 * names and UTF-8 paths with "/" separators.
 */
#include "rar_format.h"

#include <algorithm>

#include "foundation/littleendian.h"
#include "rar_crc32.h"
#include "rar_errors.h"
#include "rar_text.h"

namespace pv::rar {

namespace {

// No member name in a valid archive comes near this many characters.
constexpr size_t kMaxWideName = 4096;

void Set16(std::string& b, size_t at, uint16_t v) {
  WriteLittleEndian(b.data() + at, v, 2);
}

// Fields past the fixed part are checked with Need before they are read, because Get16 and Get32
// do no checking of their own.
void Need(std::string_view header, size_t end) {
  if (end > header.size()) throw EBadArchive("Damaged file header");
}

std::u16string WithBackslashes(std::u16string text) {
  std::replace(text.begin(), text.end(), u'/', u'\\');
  return text;
}

}  // namespace

uint16_t Get16(std::string_view b, size_t at) {
  return ReadLittleEndian16(b.data() + at);
}

uint32_t Get32(std::string_view b, size_t at) {
  return ReadLittleEndian32(b.data() + at);
}

void Put16(std::string& b, uint16_t v) {
  AppendLittleEndian(b, v, 2);
}

void Put32(std::string& b, uint32_t v) {
  AppendLittleEndian(b, v, 4);
}

uint16_t HeadCrc(std::string_view header) {
  // The two bytes skipped hold HEAD_CRC itself.
  return static_cast<uint16_t>(Crc32(header.substr(2)) & 0xFFFF);
}

void SealHeader(std::string& header) {
  if (header.size() > 0xFFFF) throw ArchiverError(kExitFatal, "Block header too large");
  // HEAD_SIZE at offset 5 must be written before the CRC, which covers it.
  Set16(header, 5, static_cast<uint16_t>(header.size()));
  Set16(header, 0, HeadCrc(header));
}

FileHeader ParseFileHeader(std::string_view header) {
  Need(header, kFileFixedSize);
  FileHeader h;
  h.raw = std::string(header);
  h.flags = Get16(header, 3);
  h.pack_size = Get32(header, 7);
  h.unp_size = Get32(header, 11);
  h.host_os = static_cast<uint8_t>(header[15]);
  h.file_crc = Get32(header, 16);
  h.ftime = Get32(header, 20);
  h.unp_ver = static_cast<uint8_t>(header[24]);
  h.method = static_cast<uint8_t>(header[25]);
  const size_t name_size = Get16(header, 26);
  h.attr = Get32(header, 28);
  size_t pos = kFileFixedSize;
  if (h.flags & kFileLarge) {
    Need(header, pos + 8);
    // With kFileLarge the high 32 bits follow the fixed part: low 0x10 and high 1 give
    // 0x100000010.
    h.pack_size |= uint64_t{Get32(header, pos)} << 32;
    h.unp_size |= uint64_t{Get32(header, pos + 4)} << 32;
    pos += 8;
  }
  Need(header, pos + name_size);
  const std::string_view name = header.substr(pos, name_size);
  pos += name_size;
  // The 8-bit name ends at the first NUL, or fills the whole field when there is none.
  h.name = std::string(name.substr(0, name.find('\0')));
  if (h.flags & kFileUnicodeName) {
    if (h.name.size() < name.size()) {
      // The bytes after the NUL hold the encoded wide form; if DecodeWideName fails, wide_name
      // stays empty and MemberPath falls back to the 8-bit name.
      h.wide_name = DecodeWideName(h.name, name.substr(h.name.size() + 1));
    } else {
      h.wide_name = Utf8ToUtf16(h.name);  // RAR writes UTF-8 here when no 8-bit form exists
    }
  }
  if (h.flags & kFileSalt) {
    Need(header, pos + kSaltSize);
    std::copy_n(header.begin() + static_cast<std::ptrdiff_t>(pos), kSaltSize, h.salt.begin());
    // pos is at least 32 here, so a salt_offset of 0 can only mean no salt.
    h.salt_offset = pos;
  }
  return h;
}

std::string EncodeWideName(std::u16string_view wide) {
  // Four characters share one flag byte, two bits each from the top, and only ops 0 and 2 are
  // written: U+0041, U+00E9, U+20AC give the bytes 00 08 41 E9 AC 20.
  std::string out(1, '\0');  // high byte, unused: every character says its own
  for (size_t group = 0; group < wide.size(); group += 4) {
    const size_t flag_at = out.size();
    out += '\0';
    unsigned flags = 0;
    for (size_t k = 0; k < 4; ++k) {
      if (group + k >= wide.size()) break;
      const char16_t c = wide[group + k];
      const unsigned op = c < 0x100 ? 0 : 2;  // 0: one byte, 2: two bytes
      flags |= op << (6 - 2 * k);
      out += static_cast<char>(c & 0xFF);
      if (op == 2) out += static_cast<char>(c >> 8);
    }
    out[flag_at] = static_cast<char>(flags);
  }
  return out;
}

std::optional<std::u16string> DecodeWideName(std::string_view narrow, std::string_view enc) {
  if (enc.empty()) return std::nullopt;
  auto byte = [&](size_t at) { return static_cast<unsigned char>(enc[at]); };
  const char16_t high = static_cast<char16_t>(byte(0) << 8);
  std::u16string out;
  size_t pos = 1;
  unsigned flags = 0;
  int flag_bits = 0;
  // Output stops at kMaxWideName characters, however long the input is.
  while (pos < enc.size() && out.size() < kMaxWideName) {
    if (flag_bits == 0) {
      flags = byte(pos++);
      flag_bits = 8;
      if (pos >= enc.size()) break;
    }
    switch ((flags >> 6) & 3) {
      case 0:
        out += static_cast<char16_t>(byte(pos++));
        break;
      case 1:
        out += static_cast<char16_t>(byte(pos++) | high);
        break;
      case 2:
        if (pos + 1 >= enc.size()) return std::nullopt;
        out += static_cast<char16_t>(byte(pos) | (byte(pos + 1) << 8));
        pos += 2;
        break;
      default: {
        unsigned length = byte(pos++);
        if (length & 0x80) {
          if (pos >= enc.size()) return std::nullopt;
          const unsigned correction = byte(pos++);
          // Op 3 copies characters of the 8-bit name from the same position, never past its end.
          // With the high bit set it copies (length & 0x7F) + 2 of them plus correction, with the
          // high byte; without it, length + 2 of them unchanged. Length 0x81 with correction 0x10
          // turns "abc" into 0x71, 0x72, 0x73 with the high byte.
          for (length = (length & 0x7F) + 2; length > 0 && out.size() < narrow.size(); --length) {
            const unsigned c = (static_cast<unsigned char>(narrow[out.size()]) + correction) & 0xFF;
            out += static_cast<char16_t>(c | high);
          }
        } else {
          for (length += 2; length > 0 && out.size() < narrow.size(); --length) {
            out += static_cast<char16_t>(static_cast<unsigned char>(narrow[out.size()]));
          }
        }
        break;
      }
    }
    flags = (flags << 2) & 0xFF;
    flag_bits -= 2;
  }
  return out;
}

std::string MemberPath(const FileHeader& header) {
  std::string path;
  if (header.wide_name) {
    path = Utf16ToUtf8(*header.wide_name);
  } else if (header.host_os == kHostUnix && Utf8ToUtf16(header.name)) {
    path = header.name;
  } else {
    path = Cp1250ToUtf8(header.name);
  }
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::optional<StoredName> MakeStoredName(std::string_view utf8_path) {
  auto wide = Utf8ToUtf16(utf8_path);
  if (!wide) return std::nullopt;
  StoredName name;
  name.narrow = Utf16ToCp1250(WithBackslashes(*wide));
  // Only non-ASCII paths get a Unicode form; for an ASCII name the narrow form alone is enough.
  if (!IsAscii(utf8_path)) name.wide = WithBackslashes(*wide);
  return name;
}

}  // namespace pv::rar
