// The ".pelmar" type made known to the desktop: the files written into a
// temporary XDG data folder, what the desktop's own tools then answer,
// and that a second start writes nothing.
#include "desktop/filetype.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../test_support.h"
#include "document/pelmar.h"
#include "document/taskenums.h"
#include "foundation/text.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The line of a desktop entry or list that starts with `key`, "" if none.
std::string Line(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return line;
  return "";
}

// What a command prints, without the final line break.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = ::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Every file below a folder with its modification time and content.
std::map<std::string, std::pair<fs::file_time_type, std::string>> Snapshot(const fs::path& root) {
  std::map<std::string, std::pair<fs::file_time_type, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[entry.path().string()] = {entry.last_write_time(), Slurp(entry.path())};
  return files;
}

// Points HOME and the XDG folders into a scratch folder (with an empty
// system data folder, so that nothing installed on the machine answers
// for us) and puts them back afterwards.
class FileTypeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP"}) {
      const char* value = std::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    fs::create_directories(Home());
    fs::create_directories(scratch_ / "system");
    ::setenv("HOME", Home().c_str(), 1);
    ::setenv("XDG_DATA_HOME", Data().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", Config().c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (scratch_ / "system").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_)
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
  }

  fs::path Home() const { return fs::path(scratch_.Path()) / "home"; }
  fs::path Data() const { return Home() / ".local/share"; }
  fs::path Config() const { return Home() / ".config"; }
  std::string Entry() const { return Slurp(Data() / "applications/pelmar.desktop"); }
  std::string Package() const { return Slurp(Data() / "mime/packages/pelmar.xml"); }

  void SetTemplatesFolder(const std::string& value) {
    fs::create_directories(Config());
    std::ofstream(Config() / "user-dirs.dirs") << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Plocha\"\n"
                                               << "XDG_TEMPLATES_DIR=\"" << value << "\"\n";
  }

  testing::ScratchDir scratch_;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(FileTypeTest, AfterRegistrationTheDesktopOpensPelmarFilesWithPelmar) {
  ASSERT_TRUE(RegisterFileType("/opt/pelmar/bin/pelmar"));

  const std::string package = Package();
  EXPECT_NE(package.find("<mime-type type=\"application/x-pelmar\">"), std::string::npos) << package;
  EXPECT_NE(package.find("<glob pattern=\"*.pelmar\"/>"), std::string::npos) << package;
  EXPECT_NE(package.find("<comment>Úkolník</comment>"), std::string::npos) << package;
  EXPECT_NE(package.find("<icon name=\"application-x-pelmar\"/>"), std::string::npos) << package;

  const std::string entry = Entry();
  EXPECT_EQ(Line(entry, "[Desktop Entry]"), "[Desktop Entry]");
  EXPECT_EQ(Line(entry, "Exec="), "Exec=\"/opt/pelmar/bin/pelmar\" %f");
  EXPECT_EQ(Line(entry, "MimeType="), "MimeType=application/x-pelmar;");
  EXPECT_EQ(Line(entry, "Icon="), "Icon=pelmar");
  EXPECT_EQ(Line(entry, "Type="), "Type=Application");
  const fs::path entryFile = Data() / "applications/pelmar.desktop";
  EXPECT_EQ(Output("desktop-file-validate '" + entryFile.string() + "' 2>&1; echo $?"), "0");

  for (const char* icon : {"icons/hicolor/scalable/apps/pelmar.svg",
                           "icons/hicolor/scalable/mimetypes/application-x-pelmar.svg"}) {
    const std::string svg = Slurp(Data() / icon);
    EXPECT_NE(svg.find("<svg"), std::string::npos) << icon;
    EXPECT_NE(svg.find("</svg>"), std::string::npos) << icon;
  }

  // The desktop's tools see it: the MIME database knows the type, the
  // desktop database the application, and xdg-mime names Pelmar.
  EXPECT_NE(Slurp(Data() / "mime/globs2").find("application/x-pelmar:*.pelmar"), std::string::npos);
  EXPECT_NE(Slurp(Data() / "applications/mimeinfo.cache").find("application/x-pelmar=pelmar.desktop;"),
            std::string::npos);
  EXPECT_EQ(Output("xdg-mime query default application/x-pelmar"), "pelmar.desktop");
  EXPECT_EQ(Line(Slurp(Config() / "mimeapps.list"), "application/x-pelmar="),
            "application/x-pelmar=pelmar.desktop");
}

TEST_F(FileTypeTest, ASecondStartWritesNothing) {
  ASSERT_TRUE(RegisterFileType("/opt/pelmar/bin/pelmar"));
  const auto data = Snapshot(Data());
  const auto config = Snapshot(Config());
  ASSERT_GE(data.size(), 5u);
  EXPECT_FALSE(RegisterFileType("/opt/pelmar/bin/pelmar"));
  EXPECT_EQ(Snapshot(Data()), data);
  EXPECT_EQ(Snapshot(Config()), config);
}

TEST_F(FileTypeTest, AMovedProgramRewritesOnlyWhatNamesIt) {
  ASSERT_TRUE(RegisterFileType("/opt/pelmar/bin/pelmar"));
  const fs::path package = Data() / "mime/packages/pelmar.xml";
  const auto packageTime = fs::last_write_time(package);
  ASSERT_TRUE(RegisterFileType("/home/jan/pelmar"));
  EXPECT_EQ(Line(Entry(), "Exec="), "Exec=\"/home/jan/pelmar\" %f");
  EXPECT_EQ(fs::last_write_time(package), packageTime);
}

TEST_F(FileTypeTest, TheExecLineQuotesTheProgramAsDesktopEntriesWantIt) {
  struct TCase {
    std::string command;  // as the registry value has it (code page 1250)
    std::string exec;     // the line in the file (UTF-8)
  } cases[] = {
      {"\"/opt/Pel mar/pelmar\" \"%1\"", "Exec=\"/opt/Pel mar/pelmar\" %f"},
      {"/opt/pelmar %1", "Exec=\"/opt/pelmar\" %f"},
      {"\"/opt/pelmar\"", "Exec=\"/opt/pelmar\""},
      {"\"/opt/100%/pelmar\" \"%1\"", "Exec=\"/opt/100%%/pelmar\" %f"},
      // Inside the quotes $, ` and \ take a backslash, and the file format
      // then doubles every backslash.
      {"\"/opt/$HOME/`x`/pelmar\" \"%1\"", "Exec=\"/opt/\\\\$HOME/\\\\`x\\\\`/pelmar\" %f"},
      {"\"/opt/back\\slash/pelmar\" \"%1\"", "Exec=\"/opt/back\\\\\\\\slash/pelmar\" %f"},
      {Utf8ToCp1250("\"/opt/úkoly/pelmar\" \"%1\""), "Exec=\"/opt/úkoly/pelmar\" %f"},
  };
  for (const TCase& c : cases) {
    WriteRegistryValue("HKCR\\pelmarFile\\shell\\open\\command\\", c.command);
    EXPECT_EQ(Line(Entry(), "Exec="), c.exec) << c.command;
  }
}

TEST_F(FileTypeTest, RegistryPathsAreReadAsTheRegistryReadsThem) {
  struct TCase {
    const char* path;
    bool written;
  } cases[] = {
      {"XYZ\\pelmarFile\\", false},             // unknown root
      {"HKCU\\pelmarFile\\", false},            // not a class of the user's
      {"pelmarFile\\", false},                  // no root at all
      {"HKCR\\pelmarFile", false},              // the value "pelmarFile" of the root key
      {"HKCR\\pelmarFile\\Other", false},       // another value of the class
      {"HKCR\\pelmarFile\\DefaultIcon\\\\", true},  // "\\": key before, empty name after
      {"hkcr\\PELMARFILE\\", true},             // letter case does not matter
  };
  for (const TCase& c : cases) {
    std::error_code ec;
    fs::remove_all(Data(), ec);
    EXPECT_EQ(WriteRegistryValue(c.path, Utf8ToCp1250("Úkolník")), c.written) << c.path;
    EXPECT_EQ(fs::exists(Data()), c.written) << c.path;
  }
}

TEST_F(FileTypeTest, TheNewDocumentTemplateIsAnEmptyDocument) {
  const fs::path templates = Home() / "Šablony";
  const fs::path file = templates / "Úkolník.pelmar";
  // No templates folder configured, or the home folder: nothing.
  EXPECT_FALSE(WriteRegistryValue("HKCR\\.pelmar\\ShellNew\\NullFile", ""));
  SetTemplatesFolder("$HOME/");
  EXPECT_FALSE(WriteRegistryValue("HKCR\\.pelmar\\ShellNew\\NullFile", ""));
  // A configured folder that does not exist is not created.
  SetTemplatesFolder("$HOME/Šablony");
  EXPECT_FALSE(WriteRegistryValue("HKCR\\.pelmar\\ShellNew\\NullFile", ""));
  EXPECT_FALSE(fs::exists(templates));

  fs::create_directories(templates);
  EXPECT_TRUE(WriteRegistryValue("HKCR\\.pelmar\\ShellNew\\NullFile", ""));
  ASSERT_TRUE(fs::exists(file));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(templates)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"Úkolník.pelmar"}) << "nothing else is left behind";
  EXPECT_FALSE(WriteRegistryValue("HKCR\\.pelmar\\ShellNew\\NullFile", ""));

  // A document made from it opens, empty.
  const fs::path made = Home() / "Nový.pelmar";
  fs::copy_file(file, made);
  // The user's own template is left as it is.
  std::ofstream(file) << "mine";
  RegisterFileType("/opt/pelmar");
  EXPECT_EQ(Slurp(file), "mine");

  TPelmar document;
  AssignTaskEnums(document, DesktopTaskEnums());
  ASSERT_TRUE(document.Open(Utf8ToCp1250(made.string()), false, false));
  document.LoadData();
  EXPECT_EQ(document.Main()->RecordCount(), 0);
}

// Another program the user chose keeps the type: a start writes nothing,
// now or later; only the Help menu's "Nastavit jako výchozí program" makes
// Pelmar the default.
TEST_F(FileTypeTest, ADefaultChosenByTheUserStaysUntilTheUserPicksPelmar) {
  ASSERT_EQ(std::system("xdg-mime default other.desktop application/x-pelmar"), 0);
  const std::string chosen = Slurp(Config() / "mimeapps.list");
  for (int start = 0; start < 2; ++start) {
    EXPECT_FALSE(RegisterFileType("/opt/pelmar"));
    EXPECT_EQ(Slurp(Config() / "mimeapps.list"), chosen);
    EXPECT_FALSE(fs::exists(Data())) << "nothing of the type is written into the home";
  }
  EXPECT_FALSE(WriteRegistryValue("HKCR\\.pelmar\\", "pelmarFile")) << "the value never takes the default back";
  EXPECT_EQ(Line(chosen, "application/x-pelmar="), "application/x-pelmar=other.desktop");

  EXPECT_TRUE(SetAsDefaultProgram("/opt/pelmar"));
  EXPECT_EQ(Output("xdg-mime query default application/x-pelmar"), "pelmar.desktop");
  EXPECT_TRUE(fs::exists(Data() / "applications/pelmar.desktop"));
  // Chosen now: the next start keeps its own files current.
  EXPECT_TRUE(RegisterFileType("/opt/pelmar2"));
  EXPECT_NE(Line(Slurp(Data() / "applications/pelmar.desktop"), "Exec=").find("/opt/pelmar2"), std::string::npos);
}

// A package installed the type: the user's folders are left alone, unless
// the user makes Pelmar the default, which needs only mimeapps.list.
TEST_F(FileTypeTest, ATypeInstalledSystemWideIsNotRegisteredAgain) {
  fs::create_directories(fs::path(scratch_.Path()) / "system/applications");
  std::ofstream(fs::path(scratch_.Path()) / "system/applications/pelmar.desktop") << "[Desktop Entry]\nType=Application\nName=Pelmar\n"
                                                                       "Exec=/usr/bin/pelmar %f\n"
                                                                       "MimeType=application/x-pelmar;\n";
  EXPECT_TRUE(FileTypeInstalledSystemWide());
  EXPECT_FALSE(RegisterFileType("/opt/pelmar"));
  EXPECT_FALSE(fs::exists(Data()));
  EXPECT_FALSE(fs::exists(Config() / "mimeapps.list"));
  EXPECT_TRUE(SetAsDefaultProgram("/opt/pelmar"));
  EXPECT_FALSE(fs::exists(Data() / "applications/pelmar.desktop"));
  EXPECT_EQ(Line(Slurp(Config() / "mimeapps.list"), "application/x-pelmar="), "application/x-pelmar=pelmar.desktop");
}

TEST_F(FileTypeTest, AnUnwritableDataFolderGivesFalseWithoutThrowing) {
  // Folders the unprivileged user may enter but not write into.
  fs::create_directories(Data());
  fs::create_directories(Config());
  for (const fs::path& p : {fs::path(scratch_.Path()), Home(), Home() / ".local", Data(), Config()})
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  const int status = testing::AsUnprivilegedUser([] {
    bool result = true;
    try {
      result = RegisterFileType("/opt/pelmar/bin/pelmar");
    } catch (...) {
      return 2;
    }
    return result ? 1 : 0;
  });
  EXPECT_EQ(status, 0) << "1: claimed to have written, 2: threw, 97: could not drop root";
  EXPECT_TRUE(fs::is_empty(Data()));
  EXPECT_FALSE(fs::exists(Config() / "mimeapps.list"));
}

}  // namespace
}  // namespace pv
