/*
 * Tests the INI classes. TMemIniFile parses and writes INI text held in memory. TFileSysIniFile
 * loads through a TFileSystem and writes back on UpdateFile, or at destruction when it was
 * modified. TIniFile writes each change to disk at once, so two instances on one file see each
 * other's writes. Helpers make a temporary directory and read or write whole files, and
 * CountingFileSystem wraps the OS file system to count creates and reference changes. Later
 * sections check that every kept fuzz input reads back to itself, and that decimals use a dot even
 * under a decimal-comma LC_NUMERIC.
 */
#include "foundation/inifiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "foundation/enums.h"
#include "foundation/errors.h"
#include "foundation/filesystem.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "initest.XXXXXX").string();
    // mkdtemp fills in tmpl's buffer in place; path_ copies the result.
    path_ = mkdtemp(tmpl.data());
  }
  // This overload of remove_all throws if cleanup fails.
  ~TempDir() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream is closed at the end of the statement, so the text is on disk afterwards.
void Spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The OS file system, counting the files it creates and the references held.
class CountingFileSystem : public TOSFileSystem {
 public:
  std::unique_ptr<TStream> OpenStream(const std::string& name, int mode) override {
    // Only fmCreate opens are counted, so reading the file does not show up in creates.
    if (mode == fmCreate) ++creates;
    return TOSFileSystem::OpenStream(name, mode);
  }
  // AddRef and Release only count and never delete, because the object lives on the stack.
  void AddRef() override { ++refs; }
  void Release() override { --refs; }
  int creates = 0;
  int refs = 0;
};

TEST(MemIniFile, ParsesAndWritesTheIniText) {
  TMemIniFile ini("");
  // The text mixes CRLF, LF and a lone CR, and includes a key before any section, a comment, a
  // blank line and a repeated header in different case.
  ini.SetText(
      "orphan=dropped\r\n"
      "[Options]\r\n"
      "; a comment\r\n"
      "\r\n"
      "Port=8081\n"
      " Spaced = value \r"
      "Empty=\r\n"
      "[options]\r\n"
      "Late=1\r\n");
  // Section and key lookups ignore case.
  EXPECT_EQ(ini.ReadString("OPTIONS", "port", "x"), "8081");
  // The spaces around key and value are part of them, so " Spaced " matches and "Spaced" does not.
  EXPECT_EQ(ini.ReadString("Options", " Spaced ", "x"), " value ");
  EXPECT_EQ(ini.ReadString("Options", "Spaced", "x"), "x");
  EXPECT_EQ(ini.ReadString("Options", "Empty", "default"), "");
  // A key that comes before any section header is dropped.
  EXPECT_EQ(ini.ReadString("Options", "orphan", "gone"), "gone");
  EXPECT_EQ(ini.ReadString("Options", "Late", ""), "1");  // a repeated header continues the section
  // GetText writes CRLF line ends, a blank line after each section and the first spelling of each
  // header; the comment and the blank line are gone.
  EXPECT_EQ(ini.GetText(), "[Options]\r\nPort=8081\r\n Spaced = value \r\nEmpty=\r\nLate=1\r\n\r\n");
}

TEST(MemIniFile, WriteReplacesOrAppendsAndSectionsKeepTheirOrder) {
  TMemIniFile ini("");
  ini.WriteString("ID", "Main", "1");
  ini.WriteString("Enums", "Category", "bug=1");
  // A write to an existing key, in any case, replaces its value in place and takes the new key
  // spelling (MAIN); the section keeps its first spelling.
  ini.WriteString("id", "MAIN", "2");
  ini.WriteString("ID", "MainNotes", "3");
  EXPECT_EQ(ini.GetText(), "[ID]\r\nMAIN=2\r\nMainNotes=3\r\n\r\n[Enums]\r\nCategory=bug=1\r\n\r\n");
  EXPECT_EQ(ini.ReadString("Enums", "Category", ""), "bug=1");  // the value is everything after the first "="
  EXPECT_EQ(ini.ReadSection("ID"), (std::vector<std::string>{"MAIN", "MainNotes"}));
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"ID", "Enums"}));
  EXPECT_EQ(ini.ReadSectionValues("Enums"), (std::vector<std::string>{"Category=bug=1"}));
  EXPECT_TRUE(ini.ValueExists("enums", "category"));
  EXPECT_FALSE(ini.SectionExists("Params"));
}

TEST(MemIniFile, ModifiedTracksEveryRealChange) {
  struct Case {
    const char* what;
    std::function<void(TMemIniFile&)> change;
    bool modifies;
  };
  // Writing an unchanged value still counts as a change. Deleting a missing key or section does
  // not, and neither does reading.
  const Case cases[] = {
      {"write the same value", [](TMemIniFile& i) { i.WriteString("S", "K", "V"); }, true},
      {"delete a key", [](TMemIniFile& i) { i.DeleteKey("s", "k"); }, true},
      {"delete a missing key", [](TMemIniFile& i) { i.DeleteKey("S", "X"); }, false},
      {"erase a section", [](TMemIniFile& i) { i.EraseSection("S"); }, true},
      {"erase a missing section", [](TMemIniFile& i) { i.EraseSection("T"); }, false},
      {"clear", [](TMemIniFile& i) { i.Clear(); }, true},
      {"only read", [](TMemIniFile& i) { (void)i.ReadString("S", "K", ""); }, false},
  };
  for (const Case& c : cases) {
    TMemIniFile ini("");
    ini.SetText("[S]\r\nK=V\r\n");
    // The flag is cleared after loading, so only the change under test is measured.
    ini.SetModified(false);
    c.change(ini);
    EXPECT_EQ(ini.Modified(), c.modifies) << c.what;
  }
}

TEST(IniValues, IntegersBooleansFloatsAndDates) {
  TMemIniFile ini("");
  ini.SetText("[V]\r\nHex=0x1F\r\nBad=12a\r\nNeg=-4\r\nT=5\r\nF=0\r\nComma=3,25\r\nDot=2.5\r\nD=5.3.2026\r\n");
  // A 0x prefix is read as hexadecimal: 0x1F is 31.
  EXPECT_EQ(ini.ReadInteger("V", "Hex", 0), 31);
  // Trailing non-digits make the whole value invalid, so the default comes back.
  EXPECT_EQ(ini.ReadInteger("V", "Bad", 7), 7);
  EXPECT_EQ(ini.ReadInteger("V", "Neg", 0), -4);
  EXPECT_EQ(ini.ReadInteger("V", "Missing", 9), 9);
  // Any nonzero integer, here 5, reads as true.
  EXPECT_TRUE(ini.ReadBool("V", "T", false));
  EXPECT_FALSE(ini.ReadBool("V", "F", true));
  // Either a comma or a dot is accepted as the decimal separator.
  EXPECT_DOUBLE_EQ(ini.ReadFloat("V", "Comma", 0), 3.25);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("V", "Dot", 0), 2.5);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("V", "Bad", -1), -1);
  // Dates are read as day.month.year: 5.3.2026 is 5 March 2026.
  EXPECT_EQ(ini.ReadDate("V", "D", 0), EncodeDate(2026, 3, 5));
  EXPECT_EQ(ini.ReadDate("V", "Bad", 1), 1);

  ini.WriteBool("W", "B", true);
  ini.WriteFloat("W", "F", 0.1);
  ini.WriteDateTime("W", "DT", EncodeDateTime({2026, 12, 15, 8, 5, 3, 0}));
  // true is written as 1.
  EXPECT_EQ(ini.ReadString("W", "B", ""), "1");
  EXPECT_EQ(ini.ReadString("W", "F", ""), "0.1");
  // Date-times are written as dd.mm.yyyy hh:mm:ss with zero padding and read back to the same
  // value.
  EXPECT_EQ(ini.ReadString("W", "DT", ""), "15.12.2026 08:05:03");
  EXPECT_EQ(ini.ReadDateTime("W", "DT", 0), EncodeDateTime({2026, 12, 15, 8, 5, 3, 0}));
}

TEST(IniValues, EnumeratedValuesByCodeName) {
  const TEnum states("Normal=0,Minimized=1,Maximized=2");
  TMemIniFile ini("");
  // WriteEnum stores the name that belongs to code 2, not the number.
  WriteEnum(ini, "Options", "WindowState", states, 2);
  EXPECT_EQ(ini.ReadString("Options", "WindowState", ""), "Maximized");
  EXPECT_EQ(ReadEnum(ini, "Options", "WindowState", states, 0), 2);
  EXPECT_EQ(ReadEnum(ini, "Options", "Missing", states, 1), 1);
  ini.WriteString("Options", "Odd", "Fullscreen");
  // A name not in the list gives the default, just as a missing key does.
  EXPECT_EQ(ReadEnum(ini, "Options", "Odd", states, 1), 1);
}

TEST(FileSysIniFile, SavedAtDestructionOnlyWhenChanged) {
  TempDir dir;
  const std::string name = dir.File("Main.ini");
  struct Case {
    const char* what;
    std::function<void(TMemIniFile&)> use;
    int creates;
  };
  // Only a real change leads to one create at destruction; a plain read writes nothing.
  const Case cases[] = {
      {"only read", [](TMemIniFile& i) { (void)i.ReadString("ID", "Main", ""); }, 0},
      {"write", [](TMemIniFile& i) { i.WriteString("ID", "Main", "7"); }, 1},
      {"delete key", [](TMemIniFile& i) { i.DeleteKey("ID", "Main"); }, 1},
      {"erase section", [](TMemIniFile& i) { i.EraseSection("ID"); }, 1},
  };
  for (const Case& c : cases) {
    Spit(name, "[ID]\r\nMain=5\r\n\r\n");
    // Each case gets a fresh counter. refs must fall back to 0 once the ini file is destroyed.
    CountingFileSystem cfs;
    {
      TFileSysIniFile ini(cfs, name);
      EXPECT_EQ(cfs.refs, 1);
      EXPECT_FALSE(ini.Modified());
      c.use(ini);
    }
    EXPECT_EQ(cfs.creates, c.creates) << c.what;
    EXPECT_EQ(cfs.refs, 0) << c.what;
  }
  EXPECT_EQ(Slurp(name), "");  // the last case erased the only section
}

TEST(FileSysIniFile, MissingFileStartsEmptyAndIsCreatedOnWrite) {
  TempDir dir;
  CountingFileSystem cfs;
  {
    TFileSysIniFile ini(cfs, dir.File("new.ini"));
    EXPECT_TRUE(ini.ReadSections().empty());
    ini.WriteInteger("ID", "Main", 1);
    // UpdateFile saves and clears Modified, so destruction has nothing left to write.
    ini.UpdateFile();
    EXPECT_FALSE(ini.Modified());
  }
  EXPECT_EQ(cfs.creates, 1);  // UpdateFile saved; destruction found nothing to save
  EXPECT_EQ(Slurp(dir.File("new.ini")), "[ID]\r\nMain=1\r\n\r\n");
}

TEST(FileSysIniFile, UnwritableFileRaisesFromUpdateFile) {
  TempDir dir;
  CountingFileSystem cfs;
  TFileSysIniFile ini(cfs, dir.File("no/such/dir/x.ini"));
  ini.WriteString("A", "B", "C");
  // UpdateFile passes the open failure on to the caller.
  EXPECT_THROW(ini.UpdateFile(), EFOpenError);
  // Modified stays set after the failure, so the change is not treated as saved.
  EXPECT_TRUE(ini.Modified());
}

TEST(IniFile, EveryWriteReachesTheFileAtOnce) {
  TempDir dir;
  const std::string name = dir.File("pelmar.ini");
  TIniFile a(name);
  TIniFile b(name);
  a.WriteString("Options", "HomeLink", "http://x");
  // b sees a's write without being reopened.
  EXPECT_EQ(b.ReadString("Options", "HomeLink", ""), "http://x");
  b.WriteInteger("Options", "Port", 8082);
  EXPECT_EQ(a.ReadInteger("Options", "Port", 0), 8082);
  EXPECT_EQ(a.ReadString("Options", "HomeLink", ""), "http://x");
  a.DeleteKey("Options", "HomeLink");
  // DeleteKey also reaches the disk at once.
  EXPECT_EQ(Slurp(name), "[Options]\r\nPort=8082\r\n\r\n");
  // Only the settings file is left in the folder: no temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.File("")), fs::directory_iterator()), 1);
}

TEST(IniFile, LongValuesAreCutAndFailedWritesRaise) {
  TempDir dir;
  TIniFile ini(dir.File("a.ini"));
  ini.WriteString("S", "K", std::string(3000, 'x'));
  // Values are cut to 2047 characters.
  EXPECT_EQ(ini.ReadString("S", "K", "").size(), 2047u);

  TIniFile bad(dir.File("missing/a.ini"));
  try {
    // A write into a missing folder raises an error that names the file.
    bad.WriteString("S", "K", "V");
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + dir.File("missing/a.ini"));
  }
  EXPECT_EQ(bad.ReadString("S", "K", "none"), "none");  // nothing pretends to be saved
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

// Inputs kept from fuzzing the reader: each parses, and what is written
// from it reads back to itself.
TEST(IniCorpus, EveryKeptInputReadsBackToItself) {
  int files = 0;
  // Reads every file in the fuzz/ini folder under PV_TESTDATA_DIR.
  for (const auto& entry : std::filesystem::directory_iterator(std::string(PV_TESTDATA_DIR) + "/fuzz/ini")) {
    TMemIniFile ini("");
    ini.SetText(Slurp(entry.path().string()));
    TMemIniFile again("");
    // The second text is compared with the first rather than with the input, since the first read
    // already drops comments and keys outside sections.
    again.SetText(ini.GetText());
    EXPECT_EQ(again.GetText(), ini.GetText()) << entry.path();
    ++files;
  }
  // Without this check, an empty folder would pass silently.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace pv

// ---- Decimal numbers under a comma-decimal locale --------------------------

namespace pv {
namespace {

// Switches LC_NUMERIC to Czech (decimal comma) while it lives, as Qt does
// once it runs. When the system has no Czech locale compiled, one is built
// from the locale sources into a private folder (LOCPATH).
class CommaDecimalLocale {
 public:
  CommaDecimalLocale() {
    // A null argument returns the current name without changing it. previous_ keeps a copy because
    // later setlocale calls may overwrite that buffer.
    previous_ = std::setlocale(LC_NUMERIC, nullptr);
    // If the system already has the locale, no private build is needed.
    if (std::setlocale(LC_NUMERIC, "cs_CZ.UTF-8")) return;
    std::string tmpl = (std::filesystem::temp_directory_path() / "pvlocale.XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return;
    dir_ = tmpl;
    const std::string command =
        "localedef -i cs_CZ -f UTF-8 '" + dir_ + "/cs_CZ.UTF-8' >/dev/null 2>&1";
    // On any failure the locale is left unchanged, and the test then stops at the Active check.
    if (std::system(command.c_str()) != 0) return;
    ::setenv("LOCPATH", dir_.c_str(), 1);
    // With LOCPATH set, setlocale also searches the private folder where localedef wrote the
    // locale.
    std::setlocale(LC_NUMERIC, "cs_CZ.UTF-8");
  }
  ~CommaDecimalLocale() {
    // Restores the numeric locale saved at construction.
    std::setlocale(LC_NUMERIC, previous_.c_str());
    // LOCPATH and the folder exist only when the locale had to be built here.
    if (!dir_.empty()) {
      ::unsetenv("LOCPATH");
      std::filesystem::remove_all(dir_);
    }
  }
  // localeconv reflects the current LC_NUMERIC, so a comma here means the switch worked.
  static bool Active() { return std::string(std::localeconv()->decimal_point) == ","; }

 private:
  std::string previous_;
  std::string dir_;
};

TEST(IniValues, DecimalNumbersIgnoreTheLocale) {
  CommaDecimalLocale czech;
  ASSERT_TRUE(CommaDecimalLocale::Active()) << "no Czech locale (package locales) to test with";
  char check[16];
  // Confirms that the C library itself now prints a comma, so the INI code cannot lean on it.
  std::snprintf(check, sizeof check, "%.1f", 2.5);
  ASSERT_STREQ(check, "2,5") << "the C library follows the locale";

  struct Case {
    double value;
    const char* text;
  } cases[] = {{0.1, "0.1"}, {2.5, "2.5"}, {-1234.5678, "-1234.5678"}, {1e20, "1e+20"}, {3, "3"}};
  TMemIniFile ini("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ini.WriteFloat("W", "F", c.value);
    EXPECT_EQ(ini.ReadString("W", "F", ""), c.text);
    // Reading returns exactly the same double.
    EXPECT_EQ(ini.ReadFloat("W", "F", 0), c.value);
  }
  ini.SetText("[V]\r\nDot=2.5\r\nComma=3,25\r\nPlus=+1.5\r\nBad=1.5x\r\nSpace= 1.5\r\nBoth=1,2.5\r\n");
  EXPECT_EQ(ini.ReadFloat("V", "Dot", 0), 2.5);
  EXPECT_EQ(ini.ReadFloat("V", "Comma", 0), 3.25) << "a lone comma is read as the decimal point";
  EXPECT_EQ(ini.ReadFloat("V", "Plus", 0), 1.5);
  // Trailing junk, a leading space, both separators at once and a missing key all give the
  // default.
  for (const char* bad : {"Bad", "Space", "Both", "Missing"}) EXPECT_EQ(ini.ReadFloat("V", bad, -7), -7) << bad;
}

}  // namespace
}  // namespace pv
