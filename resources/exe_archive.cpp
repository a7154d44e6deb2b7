/*
 * Finds where the ELF image of an executable ends in the file, so the reader can seek to the
 * archive appended after it. ElfImageEnd reads the file header into an ElfLayout and resolves the
 * counts kept in section 0 when the header fields cannot hold them. It then takes the largest end
 * among the file header, the program header table and its segments, and the section header table
 * and the sections that occupy file space. Every offset and size is checked against the file size
 * through Block and RangeEnd, which raise EReadError via Damaged. A file that is too short, or
 * lacks the little-endian ELF identification, yields no value instead of an error.
 */
#include "resources/exe_archive.h"

#include <algorithm>
#include <string>

#include "foundation/errors.h"
#include "foundation/littleendian.h"

namespace pv {

namespace {

// Sections of this type are skipped in SectionsEnd because their size describes memory, not bytes
// in the file.
constexpr uint32_t kSectionNoBits = 8;  // SHT_NOBITS: .bss and the like, no file space
constexpr uint32_t kExtendedCount = 0xFFFF;  // PN_XNUM: the real count is in section 0

// Every header check ends here, so a damaged executable is always reported as a read error.
[[noreturn]] void Damaged(const std::string& what) {
  throw EReadError("The executable's ELF headers are damaged: " + what);
}

// The fields the image size depends on, the same for both word sizes.
struct ElfLayout {
  bool is64 = false;
  uint64_t headerSize = 0;
  uint64_t programOffset = 0, programEntrySize = 0, programCount = 0;
  uint64_t sectionOffset = 0, sectionEntrySize = 0, sectionCount = 0;
};

// Reads little-endian fields out of a block of the file.
class Block {
 public:
  // The offset is checked first so that fileSize - offset cannot wrap. For example, offset 100
  // with size 50 in a 120-byte file is refused because 50 > 20.
  Block(TStream& file, uint64_t fileSize, uint64_t offset, uint64_t size, const char* what) : bytes_(size, '\0') {
    if (offset > fileSize || size > fileSize - offset) Damaged(std::string(what) + " lies beyond the end of the file");
    file.SetPosition(static_cast<int64_t>(offset));
    file.ReadBuffer(bytes_.data(), static_cast<int64_t>(size));
  }
  // The offsets that callers pass stay inside the block because the entry-size minimums are
  // checked before any entry is read.
  uint64_t U(size_t at, int width) const {
    return ReadLittleEndian(bytes_.data() + at, width);
  }
  // Picks the field's offset and width by word size: 4 bytes for 32-bit files, 8 for 64-bit.
  uint64_t Word(size_t at32, size_t at64, bool is64) const { return is64 ? U(at64, 8) : U(at32, 4); }

 private:
  std::string bytes_;
};

// The end of a range, refusing one that overflows or leaves the file.
uint64_t RangeEnd(uint64_t offset, uint64_t size, uint64_t fileSize, const std::string& what) {
  if (offset > fileSize || size > fileSize - offset) Damaged(what + " lies beyond the end of the file");
  return offset + size;
}

std::optional<ElfLayout> ReadElfHeader(TStream& file, uint64_t fileSize) {
  // 52 bytes is the 32-bit file header, so anything shorter is reported as not ELF rather than as
  // damaged.
  if (fileSize < 52) return std::nullopt;
  const Block ident(file, fileSize, 0, 16, "the identification");
  const bool magic = ident.U(0, 4) == 0x464C457F;  // "\x7F" "ELF"
  const uint64_t wordClass = ident.U(4, 1), byteOrder = ident.U(5, 1);
  // Big-endian files and unknown classes are treated as not ELF.
  if (!magic || (wordClass != 1 && wordClass != 2) || byteOrder != 1) return std::nullopt;
  ElfLayout elf;
  elf.is64 = wordClass == 2;
  elf.headerSize = elf.is64 ? 64 : 52;
  const Block h(file, fileSize, 0, elf.headerSize, "the file header");
  elf.programOffset = h.Word(28, 32, elf.is64);
  elf.sectionOffset = h.Word(32, 40, elf.is64);
  const size_t counts = elf.is64 ? 54 : 42;  // e_phentsize, e_phnum, e_shentsize, e_shnum
  elf.programEntrySize = h.U(counts, 2);
  elf.programCount = h.U(counts + 2, 2);
  elf.sectionEntrySize = h.U(counts + 4, 2);
  elf.sectionCount = h.U(counts + 6, 2);
  return elf;
}

// Very many sections or segments keep their real count in section 0.
void ResolveExtendedCounts(TStream& file, uint64_t fileSize, ElfLayout& elf) {
  // A zero section count only means "extended" when a section table exists; otherwise the file
  // simply has no sections.
  const bool manySections = elf.sectionCount == 0 && elf.sectionOffset != 0;
  const bool manySegments = elf.programCount == kExtendedCount;
  if (!manySections && !manySegments) return;
  if (elf.sectionOffset == 0) Damaged("the segment count refers to a missing section table");
  // Section 0 is read at the full entry size for the word size: 40 bytes for 32-bit, 64 for
  // 64-bit.
  const Block zero(file, fileSize, elf.sectionOffset, elf.is64 ? 64 : 40, "section 0");
  if (manySections) elf.sectionCount = zero.Word(20, 32, elf.is64);  // sh_size
  if (manySegments) elf.programCount = zero.U(elf.is64 ? 44 : 28, 4);  // sh_info
}

uint64_t SegmentsEnd(TStream& file, uint64_t fileSize, const ElfLayout& elf) {
  if (elf.programCount == 0) return 0;
  // Smaller entries would let the field reads below run past the block.
  if (elf.programEntrySize < (elf.is64 ? 56u : 32u)) Damaged("the program header entries are too small");
  // The table itself counts toward the image end, even if every segment lies before it.
  uint64_t end = RangeEnd(elf.programOffset, elf.programCount * elf.programEntrySize, fileSize, "the program header table");
  for (uint64_t i = 0; i < elf.programCount; i++) {
    const Block p(file, fileSize, elf.programOffset + i * elf.programEntrySize, elf.programEntrySize, "a program header");
    const uint64_t offset = p.Word(4, 8, elf.is64);
    const uint64_t size = p.Word(16, 32, elf.is64);
    end = std::max(end, RangeEnd(offset, size, fileSize, "segment " + std::to_string(i)));
  }
  return end;
}

uint64_t SectionsEnd(TStream& file, uint64_t fileSize, const ElfLayout& elf) {
  if (elf.sectionCount == 0) return 0;
  if (elf.sectionEntrySize < (elf.is64 ? 64u : 40u)) Damaged("the section header entries are too small");
  // Dividing instead of multiplying keeps the product on the next line from overflowing. With
  // 64-byte entries in a 6400-byte file, at most 100 entries pass.
  if (elf.sectionCount > fileSize / elf.sectionEntrySize) Damaged("the section header table lies beyond the end of the file");
  uint64_t end = RangeEnd(elf.sectionOffset, elf.sectionCount * elf.sectionEntrySize, fileSize, "the section header table");
  for (uint64_t i = 0; i < elf.sectionCount; i++) {
    const Block s(file, fileSize, elf.sectionOffset + i * elf.sectionEntrySize, elf.sectionEntrySize, "a section header");
    if (s.U(4, 4) == kSectionNoBits) continue;
    const uint64_t offset = s.Word(16, 24, elf.is64);
    const uint64_t size = s.Word(20, 32, elf.is64);
    end = std::max(end, RangeEnd(offset, size, fileSize, "section " + std::to_string(i)));
  }
  return end;
}

}  // namespace

std::optional<uint64_t> ElfImageEnd(TStream& file) {
  const int64_t size = file.Size();
  // A negative size is taken as 0, which ReadElfHeader reports as not ELF.
  const uint64_t fileSize = size > 0 ? static_cast<uint64_t>(size) : 0;
  std::optional<ElfLayout> elf = ReadElfHeader(file, fileSize);
  if (!elf) return std::nullopt;
  // Both factors are bounded by the file size before the counts are resolved. The count is checked
  // again afterwards because sh_info may replace it.
  if (elf->programCount > fileSize || elf->programEntrySize > fileSize) Damaged("the program header table is too large");
  ResolveExtendedCounts(file, fileSize, *elf);
  if (elf->programCount > fileSize) Damaged("the program header table is too large");
  // The file header always belongs to the image, so an ELF file with no tables still ends at 52 or
  // 64 bytes.
  uint64_t end = elf->headerSize;
  end = std::max(end, SegmentsEnd(file, fileSize, *elf));
  end = std::max(end, SectionsEnd(file, fileSize, *elf));
  return end;
}

}  // namespace pv
