// The window tests need one QApplication and their own XDG folders, so
// nothing reaches the user's; their databases live in one folder removed at
// the end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <string>

#include "tests/dbbackends/fb_fixture.h"

int main(int argc, char** argv) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "serverwindow.XXXXXX").string();
  const std::string home = mkdtemp(tmpl.data());
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new pv::testing::TFirebirdFolder);
  QApplication application(argc, argv);
  const int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(home);
  return result;
}
