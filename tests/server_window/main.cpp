// The window tests need one QApplication and their own XDG folders, so
// nothing reaches the user's; their databases live in one folder removed at
// the end.
//
// Started as "--window-child <settings> <instance name>" the program is
// the server's window mode instead (the single-instance tests start it
// twice): it writes "window" once its window exists, "already running:
// <why>" when another copy holds the lock, "error: <message>" for an error
// it would show, and ends with the window mode's status.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "server/ui/configform.h"
#include "server/ui/windowmain.h"
#include "tests/dbbackends/fb_fixture.h"

namespace {

int RunWindowChild(int argc, char** argv) {
  pv::TWindowRunOptions options;
  options.InstanceName = argv[3];
  options.OnAlreadyRunning = [](const std::string& why) {
    std::printf("already running: %s\n", why.c_str());
    std::fflush(stdout);
  };
  options.OnFormCreated = [](pv::TConfigForm& form) {
    std::puts("window");
    std::fflush(stdout);
    // Errors are written down instead of shown in a box nobody closes.
    form.Prompts.Error = [](const std::string& message) {
      std::printf("error: %s\n", message.c_str());
      std::fflush(stdout);
    };
  };
  return pv::RunVostrelWindow(argc, argv, argv[2], options);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--window-child") == 0) return RunWindowChild(argc, argv);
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
