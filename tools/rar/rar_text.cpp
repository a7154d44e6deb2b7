/*
 * Converts text between CP1250, UTF-16 and UTF-8 using the foundation text helpers. The five
 * undefined CP1250 bytes are handled as C1 controls of the same value, so they survive a round
 * trip in both directions.
 */
#include "rar_text.h"

#include <cstdint>

#include "foundation/text.h"

namespace pv::rar {

namespace {

// The five bytes code page 1250 leaves undefined stand for the C1 controls
// of the same value, as on Windows, where RAR derives its keys.
bool IsUndefinedCp1250(uint32_t c) { return c == 0x81 || c == 0x83 || c == 0x88 || c == 0x90 || c == 0x98; }

}  // namespace

char16_t Cp1250ToUnicode(unsigned char byte) {
  // The foundation helper gives U+FFFD for an undefined byte; that byte's own value is used
  // instead.
  const char32_t c = pv::Cp1250ToUnicode(byte);
  return c == 0xFFFD ? static_cast<char16_t>(byte) : static_cast<char16_t>(c);
}

std::u16string Cp1250ToUtf16(std::string_view cp1250) {
  std::u16string out;
  out.reserve(cp1250.size());
  for (char c : cp1250) out += Cp1250ToUnicode(static_cast<unsigned char>(c));
  return out;
}

std::string Utf16ToCp1250(std::u16string_view text, bool* exact) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    // Tested before UnicodeToCp1250 so that U+0081 and the others map back to their original byte;
    // a negative result means unmappable.
    const int byte = IsUndefinedCp1250(c) ? static_cast<int>(c) : pv::UnicodeToCp1250(c);
    if (byte >= 0) {
      out += static_cast<char>(byte);
    } else {
      out += '_';
      if (exact) *exact = false;
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    pv::AppendUtf8(out, cp);
  }
  return out;
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp;
    // NextUtf8 advances pos; any malformed sequence rejects the whole string.
    if (!pv::NextUtf8(utf8, pos, cp)) return std::nullopt;
    if (cp >= 0x10000) {
      // Inverse of Utf16ToUtf8: 0x1F600 minus 0x10000 is 0xF600, whose high ten bits 0x3D give
      // D83D and low ten bits 0x200 give DE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

bool IsAscii(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace pv::rar
