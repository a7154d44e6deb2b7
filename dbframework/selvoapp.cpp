#include "dbframework/selvoapp.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <memory>
#include <sstream>

#include "dbframework/dbdoc.h"
#include "foundation/text.h"

namespace pv {

std::string ProgramFolder() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "./";
  std::string path(buffer, static_cast<size_t>(n));
  return Utf8ToCp1250(path.substr(0, path.rfind('/') + 1));
}

void TSelvoScriptApp::AttachStore(TSelvoStore& store, std::string_view folder) {
  SetStore(&store);
  DefineApp();
  std::string files = folder.empty() ? ProgramFolder() + "dotazy/" + AppID() + "/" : std::string(folder);
  if (files.back() != '/') files += '/';
  Props().SetByName("app.files", files);
}

std::string TSelvoScriptApp::FilesFolder() {
  // Read without activating: installation runs inside activation.
  std::string folder = VarToStr(Props().GetByName("app.files"));
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string TSelvoScriptApp::AppFilePath(std::string_view name) {
  const std::string folder = FilesFolder();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(Cp1250ToUtf8(folder).c_str()), ::closedir);
  if (dir) {
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string found = Utf8ToCp1250(entry->d_name);
      if (SameText(found, name)) return folder + found;
    }
  }
  return folder + std::string(name);
}

std::string TSelvoScriptApp::ReadAppFile(std::string_view name) {
  std::ifstream in(Cp1250ToUtf8(AppFilePath(name)), std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void TSelvoScriptApp::Install() { RunScriptFile(AppFilePath(Format("instalace%d.sql", {Version}))); }

int32_t TSelvoScriptApp::Upgrade(int32_t from) {
  RunScriptFile(AppFilePath(Format("aktualizace%d.sql", {from + 1})));
  return from + 1;
}

std::string TSelvoScriptApp::GetDocument(std::string_view name) {
  if (name == "dbdoc") return ReadAppFile("dbdoc.xml");
  return TSelvoApp::GetDocument(name);
}

void TSelvoScriptApp::AfterActivate() {
  TSelvoApp::AfterActivate();
  DescribeApp(*this);
}

}  // namespace pv
