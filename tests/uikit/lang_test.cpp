/*
 * Tests localization. InitLocalization points the unit at a Lang folder beside an executable path,
 * and SetLanguage loads the file of the given code, case-insensitively, falling back to en.lng.
 * Translate looks keys up without regard to letter case. MapComponent registers a root object
 * under a prefix and sets each listed property from the key made of the prefix, the names of named
 * objects on the way down and the property name. Mapper translates every live root again when the
 * language changes. Files are written in code page 1250, so expectations on raw text also go
 * through Utf8ToCp1250.
 */
#include "uikit/lang.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/text.h"
#include "test_support.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// Language files beside a made-up executable in a scratch folder; text is
// given in UTF-8 and written in code page 1250, as the files are.
class LangTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(LangDir()); }
  void TearDown() override { SetLanguage("xx"); }  // drops the table of this test's folder

  fs::path LangDir() const { return fs::path(scratch_.Path()) / "bin" / "Lang"; }
  // Only the folder of this path matters; no file with this name is ever written.
  std::string Executable() const { return Utf8ToCp1250(scratch_.Path() + "/bin/pelmar"); }
  void Write(const std::string& name, const std::string& utf8) {
    // Binary mode keeps each line ending as given, so the tests can mix LF and CR LF.
    std::ofstream(LangDir() / name, std::ios::binary) << Utf8ToCp1250(utf8);
  }
  // The unit pointed at this test's folder, with the language given.
  void Start(const std::string& code) {
    InitLocalization(Executable());
    SetLanguage("--");  // whatever the machine's locale chose is forgotten
    SetLanguage(code);
  }
  static std::string Text(const QString& text) { return text.toStdString(); }

  testing::ScratchDir scratch_;
};

TEST_F(LangTest, TheFileOfTheCodeIsUsedElseEnglishElseNothingChanges) {
  struct TCase {
    const char* what;
    std::vector<std::string> files;
    const char* code;
    std::string file, title;
  } cases[] = {
      {"the file of the code", {"cs.lng", "en.lng"}, "cs", "cs.lng", "Úkoly cs.lng"},
      {"in other letter case", {"CS.lng", "en.lng"}, "cs", "CS.lng", "Úkoly CS.lng"},
      {"English when it is missing", {"en.lng", "de.lng"}, "cs", "en.lng", "Úkoly en.lng"},
      {"nothing at all", {}, "cs", "en.lng", "Původní"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one scratch folder, so the previous case's files are removed first.
    for (const auto& entry : fs::directory_iterator(LangDir())) fs::remove(entry.path());
    for (const std::string& file : c.files) Write(file, "Main.windowTitle=Úkoly " + file + "\n");
    Start(c.code);
    // With no files at all, en.lng is still reported, but no table is loaded and the title keeps
    // its original text.
    EXPECT_EQ(LanguageFile(), c.file);
    QWidget form;
    form.setWindowTitle("Původní");
    MapComponent(&form, "Main", kTextProperties);
    EXPECT_EQ(Text(form.windowTitle()), c.title);
  }
}

TEST_F(LangTest, AMissingFolderLeavesEveryTextAsItIs) {
  fs::remove_all(LangDir());
  Start("cs");
  EXPECT_EQ(Translate("Main.text", Utf8ToCp1250("výchozí")), Utf8ToCp1250("výchozí"));
  EXPECT_TRUE(LastKeyMissing());
  // Without a default, a missing key gives an empty string.
  EXPECT_EQ(Translate("Main.text"), "");
}

TEST_F(LangTest, ValuesResolveTheirEscapes) {
  struct TCase {
    std::string line, value;
  } cases[] = {
      {"a=x\\ry", "x=y"},
      {"a=one\\ntwo", "one\r\ntwo"},
      {"a=col\\tcol", "col\tcol"},
      {"a=back\\\\slash", "back\\slash"},
      {"a=\\q\\\"", "q\""},
      {"a=end\\", "end\\"},
      {"a=x=y", "x=y"},
      {"a=", ""},
      {"a=Žluťoučký", "Žluťoučký"},
  };
  // Traced from the cases: backslash r gives '=', backslash n gives CR LF, backslash t gives a
  // tab, a doubled backslash gives one, an unknown escape drops its backslash, a lone backslash at
  // the end stays, and only the first '=' divides key from value.
  for (const TCase& c : cases) {
    TNameStrings table;
    table.LoadFromText(Utf8ToCp1250(c.line + "\r\n"));
    std::string raw;
    ASSERT_TRUE(table.Find("a", raw)) << c.line;
    EXPECT_EQ(ResolveEscapes(raw), Utf8ToCp1250(c.value)) << c.line;
  }
}

TEST_F(LangTest, TheFirstOfTwoEqualKeysCounts) {
  // The second and fifth lines repeat Main.Caption in other case and lose to the first, and the
  // line without '=' is skipped, leaving 2 entries.
  Write("cs.lng", "Main.Caption=první\nmain.CAPTION=druhá\nbez rovnítka\nMain.Hint=nápověda\r\nMain.Caption=třetí\n");
  Start("cs");
  EXPECT_EQ(Translate("MAIN.caption"), Utf8ToCp1250("první"));
  EXPECT_FALSE(LastKeyMissing());
  EXPECT_EQ(Translate("main.hint"), Utf8ToCp1250("nápověda"));
  EXPECT_EQ(Translate("Main.Other", Utf8ToCp1250("jiná")), Utf8ToCp1250("jiná"));
  EXPECT_TRUE(LastKeyMissing());
  TNameStrings table;
  table.LoadFromFile(Utf8ToCp1250((LangDir() / "cs.lng").string()));
  EXPECT_EQ(table.Count(), 2);
}

TEST_F(LangTest, AComponentTreeIsTranslatedByThePathsOfItsNamedObjects) {
  Write("cs.lng",
        "Main.windowTitle=Úkolník\n"
        "Main.btnOk.text=Budiž\n"
        "Main.btnOk.toolTip=Potvrdí\\nvolbu\n"
        "Main.actOpen.text=&Otevřít ...\n"
        "Main.mnuFile.title=&Soubor\n"
        "Main.mnuFile.actQuit.text=&Konec\n"
        "Main.inner.text=nesmí se použít\n"
        "Main.toolTip=jen pro okno\n"
        "Other.windowTitle=registrované zvlášť\n");
  // A small picture for the button, and a damaged one for the action.
  QImage picture(4, 4, QImage::Format_RGB32);
  picture.fill(Qt::red);
  // A picture for a key is a .bmp file named after that key in the Lang folder, loaded for
  // properties of kind Picture.
  ASSERT_TRUE(picture.save(QString::fromStdString((LangDir() / "Main.btnOk.icon.bmp").string()), "BMP"));
  std::ofstream(LangDir() / "Main.actOpen.icon.bmp") << "not a picture";
  Start("cs");

  QWidget form;
  form.setWindowTitle("Pelmar");
  auto* panel = new QWidget(&form);  // no name: adds nothing to the keys
  auto* ok = new QPushButton("OK", panel);
  ok->setObjectName("btnOk");
  auto* unnamed = new QPushButton("beze jména", panel);
  auto* open = new QAction("Open", &form);
  open->setObjectName("actOpen");
  auto* menu = new QMenu("File", &form);
  menu->setObjectName("mnuFile");
  auto* quit = new QAction("Quit", menu);
  quit->setObjectName("actQuit");
  auto* other = new QWidget(&form);
  other->setObjectName("inner");
  other->setWindowTitle("Jiné");
  // Registered under its own prefix first, this object keeps the Other translation when its form
  // is mapped under Main.
  MapComponent(other, "Other", kTextProperties);

  // The unnamed panel adds nothing to a key, so the button's text key is Main.btnOk.text and the
  // action inside the menu gets Main.mnuFile.actQuit.text.
  MapComponent(&form, "Main", {{"windowTitle"}, {"text"}, {"title"}, {"toolTip"}, {"icon", TPropKind::Picture}});
  EXPECT_EQ(Text(form.windowTitle()), "Úkolník");
  EXPECT_EQ(Text(ok->text()), "Budiž");
  // The backslash n in the file became CR LF.
  EXPECT_EQ(Text(ok->toolTip()), "Potvrdí\r\nvolbu");
  EXPECT_FALSE(ok->icon().isNull()) << "the picture was loaded";
  EXPECT_TRUE(open->icon().isNull()) << "an unreadable picture changes nothing";
  EXPECT_EQ(Text(unnamed->text()), "beze jména");
  // Main.toolTip belongs to the form alone; an unnamed child does not take its parent's key.
  EXPECT_EQ(Text(unnamed->toolTip()), "") << "an unnamed object has no key of its own";
  EXPECT_EQ(Text(panel->toolTip()), "");
  EXPECT_EQ(Text(form.toolTip()), "jen pro okno");
  EXPECT_EQ(Text(open->text()), "&Otevřít ...");
  EXPECT_EQ(Text(menu->title()), "&Soubor");
  EXPECT_EQ(Text(quit->text()), "&Konec");
  EXPECT_EQ(Text(other->windowTitle()), "registrované zvlášť") << "mapped under its own prefix, skipped here";
}

TEST_F(LangTest, TheMapperTranslatesItsRootsAgainAndForgetsDestroyedOnes) {
  Write("cs.lng", "Dlg.windowTitle=Otevřít\nDlg.filter=Úkolníky (*.pelmar)\n");
  Write("de.lng", "Dlg.windowTitle=Öffnen\n");
  Start("cs");
  const int before = Mapper().Count();
  auto dialog = std::make_unique<QWidget>();
  dialog->setProperty("filter", QString("Documents (*.pelmar)"));
  MapComponent(dialog.get(), "Dlg", kTextProperties);
  // Mapping the same root twice registers it only once.
  MapComponent(dialog.get(), "Dlg", kTextProperties);
  EXPECT_EQ(Mapper().Count(), before + 1) << "registered once";
  EXPECT_EQ(Text(dialog->windowTitle()), "Otevřít");
  // The dynamic property filter is translated too, as one of kTextProperties.
  EXPECT_EQ(Text(dialog->property("filter").toString()), "Úkolníky (*.pelmar)");

  // The upper-case code still finds de.lng, and the registered root is translated again at once.
  SetLanguage("DE");
  EXPECT_EQ(LanguageFile(), "de.lng");
  EXPECT_EQ(Text(dialog->windowTitle()), "Öffnen");
  dialog->setWindowTitle("changed");
  SetLanguage("de");  // the same language: nothing happens
  EXPECT_EQ(Text(dialog->windowTitle()), "changed");

  dialog.reset();
  // Destroying the root removes it from the mapper.
  EXPECT_EQ(Mapper().Count(), before);
  SetLanguage("cs");  // no destroyed root is touched
}

TEST_F(LangTest, TheLanguageCodeIsTheFirstTwoLettersOfTheLocale) {
  struct TCase {
    QLocale locale;
    const char* code;
  } cases[] = {
      {QLocale(QLocale::Czech, QLocale::Czechia), "cs"},
      {QLocale(QLocale::English, QLocale::UnitedKingdom), "en"},
      {QLocale(QLocale::German, QLocale::Austria), "de"},
      {QLocale(QLocale::Slovak), "sk"},
  };
  // German for Austria gives "de"; only the language part of the locale is used.
  for (const TCase& c : cases) EXPECT_EQ(LanguageCode(c.locale), c.code) << c.code;
}

}  // namespace
}  // namespace pv
