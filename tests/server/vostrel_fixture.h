// What the tests of the Vostrel server share: servers on databases of the
// test program's folder, settings files, pages requested as a user would.
#pragma once

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/servergen.h"
#include "server/vostrel.h"
#include "tests/server/todo_fixture.h"
#include "tests/test_support.h"

namespace pv::servertest {

using pv::testing::MadeDatabase;

// The web server listens on the event loop of the test's thread.
inline void EnsureQtApplication() {
  static int argc = 1;
  static char name[] = "test_server";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// A folder of its own for the files of one test.
inline std::string NewFolder(const std::string& stem) {
  static int counter = 0;
  const std::string folder = pv::testing::TFirebirdFolder::Path() + "/" + stem + std::to_string(++counter);
  std::filesystem::create_directories(folder);
  return folder;
}

// Sets (or, without a value, removes) an environment variable for the life
// of the object.
using TEnvironment = pv::testing::TEnvVar;

// A settings file in a folder of its own; `lines` go into [Options].
inline std::string SettingsFile(const std::string& lines) {
  const std::string file = NewFolder("settings") + "/vostrel.ini";
  WriteFile(file, "[Options]\r\n" + lines);
  return file;
}

// A server on a database of its own (or on `database`), listening on a port
// the system chooses.
struct TServer {
  explicit TServer(const std::string& database = NewDatabasePath("vostrel"))
      : path(database), server(SettingsFile("DBName=" + MadeDatabase(database) + "\r\nPort=0\r\n")) {
    EnsureQtApplication();
  }
  TServerGenerator& Generator() { return static_cast<TServerGenerator&>(server.Generator()); }
  // A page as a request of the user sees it (the path lower-cased, as the
  // web server hands it over).
  std::string Page(const std::vector<std::string>& segments, const std::string& user = "anna",
                   const std::string& password = "heslo", const TQueryParams& params = {}) {
    std::vector<std::string> lowered;
    std::string pathText;
    for (const std::string& s : segments) {
      lowered.push_back(LowerCase(s));
      pathText += (pathText.empty() ? "" : ",") + lowered.back();
    }
    server.Authenticate(TRequestPhase::BeforePage, "127.0.0.1", user, password);
    std::string page;
    try {
      page = server.Generator().Generate({lowered, pathText, params, user, password});
    } catch (...) {
      server.Authenticate(TRequestPhase::AfterPage, "", "", "");
      throw;
    }
    server.Authenticate(TRequestPhase::AfterPage, "", "", "");
    return page;
  }
  std::vector<std::string> GroupNames() const {
    std::vector<std::string> names;
    for (const auto& row : server.Groups()) names.push_back(row.Name);
    return names;
  }

  std::string path;
  TVostrelServer server;
};

// Adds a task to a group document; its number in the group.
inline int AddTask(TDBPelmar& doc, const std::string& text, const std::function<void(TDataSet&)>& fill = {}) {
  TDataSet& tasks = *doc.Main();
  tasks.Append();
  tasks.FieldByName("Notes").SetAsString(text);
  if (fill) fill(tasks);
  doc.PostRecord(tasks);
  return tasks.FieldByName("Num").AsInteger();
}

}  // namespace pv::servertest
