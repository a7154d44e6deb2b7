/*
 * Table tests for two functions. XdgUserDirFrom takes the text of a user-dirs file, a key and a
 * home folder, and answers the folder of the last valid entry for that key, or an empty text.
 * HaveDisplay depends on the DISPLAY and WAYLAND_DISPLAY environment variables, which each case
 * sets through TEnvVar.
 */
#include "foundation/xdgfolders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "foundation/display.h"
#include "../test_support.h"

namespace pv {
namespace {

TEST(XdgUserDir, EntriesOfAUserDirsFile) {
  struct Case {
    const char* name;
    const char* content;
    const char* expected;
  };
  // The home folder is given with a trailing slash, yet no result ends in one, so "$HOME/" yields
  // the home folder itself. Only "$HOME/…" and absolute values count: relative values and
  // "$HOMEdocs" give nothing, and a later invalid entry does not erase an earlier valid one.
  const Case cases[] = {
      {"home relative", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Plocha\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumenty\"\n",
       "/home/eva/Dokumenty"},
      {"absolute, trailing slash", "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n", "/srv/docs"},
      {"unquoted", "XDG_DOCUMENTS_DIR=$HOME/Docs\n", "/home/eva/Docs"},
      {"the home folder itself", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "/home/eva"},
      {"relative is ignored", "XDG_DOCUMENTS_DIR=\"docs\"\n", ""},
      {"$HOME glued to a name is no $HOME", "XDG_DOCUMENTS_DIR=\"$HOMEdocs\"\n", ""},
      {"the last entry counts", "XDG_DOCUMENTS_DIR=\"/a\"\nXDG_DOCUMENTS_DIR=\"/b\"\n", "/b"},
      {"a bad later entry keeps the earlier", "XDG_DOCUMENTS_DIR=\"/a\"\nXDG_DOCUMENTS_DIR=\"b\"\n", "/a"},
      {"another key with the name as prefix", "XDG_DOCUMENTS_DIR_OLD=\"/old\"\n", ""},
      {"indented, CRLF", "  XDG_DOCUMENTS_DIR=\"/crlf\"\r\n", "/crlf"},
      {"no entry", "XDG_DESKTOP_DIR=\"$HOME/Plocha\"\n", ""},
      {"empty file", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(XdgUserDirFrom(c.content, "XDG_DOCUMENTS_DIR", "/home/eva/"), c.expected);
  }
  // With an empty home folder a $HOME entry cannot be resolved, so the answer is empty.
  EXPECT_EQ(XdgUserDirFrom("XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", "XDG_DOCUMENTS_DIR", ""), "")
      << "no home folder: no $HOME entry";
}

using testing::TEnvVar;

TEST(HaveDisplay, X11OrWayland) {
  struct Case {
    std::optional<std::string> x11, wayland;
    bool expected;
  };
  // A variable set to an empty text counts as no display; either variable with a value is enough.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false}, {"", "", false},          {":99", std::nullopt, true},
      {std::nullopt, "wayland-0", true},   {"", "wayland-0", true},  {":0", "wayland-0", true},
  };
  for (const Case& c : cases) {
    // Both TEnvVar objects are built anew in each iteration, so each case sees only its own two
    // values. std::nullopt, shown as "(none)" in the message, gives that variable no value.
    TEnvVar x11("DISPLAY", c.x11);
    TEnvVar wayland("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(HaveDisplay(), c.expected) << c.x11.value_or("(none)") << " " << c.wayland.value_or("(none)");
  }
}

}  // namespace
}  // namespace pv
