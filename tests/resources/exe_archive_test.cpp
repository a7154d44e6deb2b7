/*
 * Tests how the end of an ELF image is found in a byte buffer, how resource files are gathered and
 * serialized into the archive format, and how that archive is appended to an executable. ImageEnd
 * wraps raw bytes in a memory stream for ElfImageEnd. Elf32 assembles a small little-endian 32-bit
 * image through Put and Le16, so single header fields can be moved or damaged. The packer tests
 * run in a scratch directory from ScratchTest: they write files under root() before
 * CollectResourceFiles or AttachResources read them back.
 */
#include "resources/exe_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/filesystem.h"
#include "resource_fixture.h"
#include "resources/archive_builder.h"
#include "resources/lzhuf.h"

namespace pv {
namespace {

using testing::Le32;
using testing::ReadFileBytes;
using testing::WriteFileBytes;
namespace fs = std::filesystem;

// Returns the end offset ElfImageEnd reports for the bytes, or nullopt when they are not taken as
// an ELF image. The tests below expect damaged headers to throw EReadError instead.
std::optional<uint64_t> ImageEnd(const std::string& bytes) {
  TCustomMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
  return ElfImageEnd(stream);
}

// Two bytes, low byte first.
std::string Le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// Grows the image with zero bytes when the write reaches past its end, then overwrites. Fields can
// therefore be placed in any order, and every gap between them reads as zero.
void Put(std::string& image, size_t at, const std::string& bytes) {
  if (image.size() < at + bytes.size()) image.resize(at + bytes.size(), '\0');
  image.replace(at, bytes.size(), bytes);
}

// A hand-made 32-bit ELF file of 500 bytes: one segment over bytes
// 0-199, the section table at 300-419, a data section at 100-499 and a
// .bss-like section at 500 that occupies no file space.
struct Elf32 {
  uint32_t sectionTable = 300;
  uint32_t dataEnd = 500;
  uint32_t bssSize = 10000;

  std::string Build() const {
    std::string image;
    // The ELF magic followed by class 1 (32-bit), data 1 (little-endian) and version 1. The test
    // that sets byte 5 to 2 relies on this layout.
    Put(image, 0, std::string("\x7F" "ELF\x01\x01\x01", 7));
    Put(image, 28, Le32(52) + Le32(sectionTable));                     // e_phoff, e_shoff
    // At offset 40: header size 52, program header entries of 32 bytes and one of them, section
    // header entries of 40 bytes and three of them. The 40-byte entry size sits at offset 46,
    // which the tiny-entries case overwrites.
    Put(image, 40, Le16(52) + Le16(32) + Le16(1) + Le16(40) + Le16(3));  // sizes, counts
    Put(image, 52, Le32(1) + Le32(0) + Le32(0) + Le32(0) + Le32(200));   // PT_LOAD, offset 0, size 200
    const uint32_t sections = sectionTable;
    // Section entry 0 stays all zero. Entry 1 starts 40 bytes into the table, with its type at +4
    // and its file offset and size at +16 and +20; with the defaults it covers 100 + 400 = 500.
    Put(image, sections + 40 + 4, Le32(1));                                // PROGBITS
    Put(image, sections + 40 + 16, Le32(100) + Le32(dataEnd - 100));
    // Entry 2 starts at +80 and has the NOBITS type, so its 10000 bytes at offset 500 must not
    // extend the image; the expected end stays 500.
    Put(image, sections + 80 + 4, Le32(8));                                // NOBITS
    Put(image, sections + 80 + 16, Le32(dataEnd) + Le32(bssSize));
    // Pads to whichever is later, the table end or the data end: 300 + 3 * 40 = 420 against 500
    // gives 500, while a table at 600 gives 720.
    image.resize(std::max<size_t>(sectionTable + 3 * 40, dataEnd), '\0');
    return image;
  }
};

TEST(ElfImage, EndsAfterTheFurthestSectionSegmentOrTable) {
  const std::string image = Elf32().Build();
  ASSERT_EQ(image.size(), 500u);
  EXPECT_EQ(ImageEnd(image), 500u);
  // Anything appended after the image leaves the reported end unchanged.
  EXPECT_EQ(ImageEnd(image + "appended"), 500u);

  Elf32 tableLast;  // the section table is the last thing in the file
  tableLast.sectionTable = 600;
  // Here the table end, 720, is the furthest point, past the data end of 500, and the two appended
  // bytes are ignored.
  EXPECT_EQ(ImageEnd(tableLast.Build() + "xy"), 720u);
}

TEST(ElfImage, OfARealExecutableIsTheWholeFile) {
  const std::string self = ReadFileBytes("/proc/self/exe");
  // The running test binary has nothing appended, so its image end is its size, and padding it
  // with zeros does not move that end.
  EXPECT_EQ(ImageEnd(self), self.size());
  EXPECT_EQ(ImageEnd(self + std::string(100, '\0')), self.size());
}

TEST(ElfImage, OtherFilesHaveNone) {
  EXPECT_EQ(ImageEnd(""), std::nullopt);
  EXPECT_EQ(ImageEnd("MZ\x90\x00 a Windows program"), std::nullopt);
  EXPECT_EQ(ImageEnd(std::string(100, 'x')), std::nullopt);
  std::string bigEndian = Elf32().Build();
  // Byte 5 set to 2 marks the image big-endian, which is reported as no image rather than as an
  // error.
  bigEndian[5] = 2;
  EXPECT_EQ(ImageEnd(bigEndian), std::nullopt);
}

TEST(ElfImage, DamagedOrTruncatedHeadersRaise) {
  Elf32 past;
  past.sectionTable = 10000;  // the table lies past the end of the file
  std::string tablePast = past.Build();
  // Built as 10120 bytes, then cut to 500, so the header points at a table beyond the data.
  tablePast.resize(500);
  const std::string self = ReadFileBytes("/proc/self/exe");
  std::string tinyEntries = Elf32().Build();
  // Offset 46 holds the section entry size; 8 is smaller than the 40-byte entries.
  Put(tinyEntries, 46, Le16(8));  // e_shentsize smaller than a section header

  const std::pair<const char*, std::string> cases[] = {
      {"section table past the end", tablePast},
      {"truncated executable", self.substr(0, self.size() / 2)},
      {"header cut short", self.substr(0, 60)},
      {"tiny section entries", tinyEntries},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(ImageEnd(bytes), EReadError);
  }
}

TEST(ResourceArchiveFormat, WritesTheRecordsAndTheEndMarker) {
  // Each record is a length byte, the name, a 32-bit word holding the payload size with 0x80000000
  // ORed in, the 32-bit stamp and the compressed payload. The first name has 12 characters, hence
  // 0x0C, and the second has 9. The empty file keeps the flag but has size 0 and no payload. A
  // single zero byte ends the archive, and it is all that an empty list produces.
  const std::string archive = BuildResourceArchive({{"images\\a.gif", "GIF89a", 0x12345678}, {"empty.txt", "", 7}});
  const std::string payload = CompressPayload("GIF89a");
  const std::string expected = std::string("\x0C") + "images\\a.gif" + Le32(0x80000000u | payload.size()) +
                               Le32(0x12345678) + payload + "\x09" + "empty.txt" + Le32(0x80000000u) + Le32(7) +
                               std::string(1, '\0');
  EXPECT_EQ(archive, expected);
  EXPECT_EQ(BuildResourceArchive({}), std::string(1, '\0'));
  // A 256-character name cannot be counted in the single length byte, so building throws
  // EWriteError.
  EXPECT_THROW(BuildResourceArchive({{std::string(256, 'n'), "x", 0}}), EWriteError);
}

class PackerTest : public testing::ScratchTest {};

// Names are relative to the root they were found under, joined with backslashes and sorted across
// both roots, and the dot file is left out. Each stamp equals what FileAge reports for the source
// file.
TEST_F(PackerTest, CollectsFilesByRelativeNameSorted) {
  WriteFileBytes(root() / "assets" / "images" / "b.gif", "B");
  WriteFileBytes(root() / "assets" / "about.txt", "about");
  WriteFileBytes(root() / "assets" / "images" / "a.gif", "A");
  WriteFileBytes(root() / "assets" / ".hidden", "editor leftovers");
  WriteFileBytes(root() / "server" / "dotazy" / "todo" / "x.sql", "sql");
  const auto files = CollectResourceFiles({root() / "assets", root() / "server"});
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"about.txt", "dotazy\\todo\\x.sql", "images\\a.gif", "images\\b.gif"}));
  EXPECT_EQ(files[2].data, "A");
  EXPECT_EQ(files[0].dosTime, OSFileSystem().FileAge((root() / "assets" / "about.txt").string()));

  WriteFileBytes(root() / "server" / "about.txt", "twice");
  // The same relative name under two roots is an error, rather than one file shadowing the other.
  EXPECT_THROW(CollectResourceFiles({root() / "assets", root() / "server"}), Exception);
}

// Names are converted from UTF-8 to CP1250, and a letter the code page lacks throws EConvertError.
TEST_F(PackerTest, NamesAreStoredInCp1250) {
  WriteFileBytes(root() / "cz" / "p\u0159\u00edli\u0161.txt", "x");  // "příliš.txt" on disk, UTF-8
  const auto files = CollectResourceFiles({root() / "cz"});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "p\xF8\xEDli\x9A.txt");

  WriteFileBytes(root() / "cn" / "\u4e2d.txt", "x");  // no such letter in CP1250
  EXPECT_THROW(CollectResourceFiles({root() / "cn"}), EConvertError);
}

TEST_F(PackerTest, AppendsOnceAndKeepsTheExecutableRunnable) {
  const fs::path exe = CopyOfTestProgram("prog");
  fs::permissions(exe, fs::perms::owner_all);
  const std::string before = ReadFileBytes(exe);
  const std::vector<TResourceFile> files = {{"about.txt", "text", 0}};

  AttachResources(exe, files);
  const std::string after = ReadFileBytes(exe);
  // The file grows by exactly the archive bytes and keeps its owner-only permissions.
  EXPECT_EQ(after, before + BuildResourceArchive(files));
  EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms::owner_all);

  // A second attach finds the archive already there, throws, and leaves the file as it was.
  EXPECT_THROW(AttachResources(exe, files), EWriteError);  // already carries an archive
  EXPECT_EQ(ReadFileBytes(exe), after);
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 2);  // no temp files left
}

TEST_F(PackerTest, RefusesWhatIsNotAnExecutable) {
  const fs::path text = root() / "notes.txt";
  WriteFileBytes(text, "not a program");
  // A file that is not an ELF executable throws EReadError and is not modified; a missing path
  // throws EFOpenError.
  EXPECT_THROW(AttachResources(text, {{"a", "b", 0}}), EReadError);
  EXPECT_EQ(ReadFileBytes(text), "not a program");
  EXPECT_THROW(AttachResources(root() / "missing", {}), EFOpenError);
}

}  // namespace
}  // namespace pv
