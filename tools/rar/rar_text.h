// Text conversions the archiver needs: the programs speak code page 1250,
// RAR's key derivation and Unicode member names speak UTF-16, and Linux file
// names are UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pv::rar {

// Every CP1250 byte has a code point (the five bytes Windows leaves
// undefined map to the C1 control of the same value, as Windows does).
char16_t Cp1250ToUnicode(unsigned char byte);
std::u16string Cp1250ToUtf16(std::string_view cp1250);

// Characters CP1250 cannot show become '_' and clear *exact when given.
std::string Utf16ToCp1250(std::u16string_view text, bool* exact = nullptr);

// Surrogate pairs are combined; lone surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// nullopt when the bytes are not well-formed UTF-8.
std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8);

inline std::string Cp1250ToUtf8(std::string_view cp1250) {
  return Utf16ToUtf8(Cp1250ToUtf16(cp1250));
}

bool IsAscii(std::string_view bytes);

}  // namespace pv::rar
