// TSelvoScriptApp: an application that keeps its schema in script files.
// One installation script creates the schema of the current version in an
// empty database ("instalace<Version>.sql"), one upgrade script per step
// turns version n-1 into n ("aktualizace<n>.sql"); "dbdoc.xml" is the
// application's database description. The files lie in the folder named by
// the property "app.files" (always ending in "/"), and their names are
// matched without regard to case. A damaged or foreign "dbdoc.xml" fails
// the activation with an error that names the file.
//
// A concrete application implements DefineApp (setting its AppID and
// Version) and calls AttachStore once it is constructed.
#pragma once

#include <string>
#include <string_view>

#include "dbframework/selvostore.h"

namespace pv {

class TSelvoScriptApp : public TSelvoApp {
 public:
  using TSelvoApp::TSelvoApp;
  const char* ClassName() const override { return "TSelvoApp"; }

  // Sets the store, lets the application define itself and sets
  // "app.files" to the folder, or without one to the program's folder
  // followed by "dotazy/<AppID>/".
  void AttachStore(TSelvoStore& store, std::string_view folder = {});
  // The text of a file of the application's folder, "" when there is none.
  std::string ReadAppFile(std::string_view name);
  // The path of a file of the folder whose name matches without regard to
  // case; the name as given in the folder when none matches.
  std::string AppFilePath(std::string_view name);

  void Install() override;
  int32_t Upgrade(int32_t from) override;
  std::string GetDocument(std::string_view name) override;
  // Loads the application's database description into the store's
  // descriptor (dbdoc.h) once per store.
  void AfterActivate() override;

 protected:
  virtual void DefineApp() = 0;

 private:
  std::string FilesFolder();
};

// The folder of the running program, with a trailing "/".
std::string ProgramFolder();

}  // namespace pv
