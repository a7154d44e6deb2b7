/*
 * Ties an application to a store and routes its work through that store. Activation is lazy: the
 * operations call SetActive(true), which gives the application fresh runtime keys linked under its
 * properties and registers it with the store, undoing both when a later step fails. For each
 * Execute, Exists, Expand or RunScriptFile call, TLinkGuard links the application's properties
 * into the store's keywords. TSelvoScriptApp finds its files case-insensitively in the "app.files"
 * folder and runs install and upgrade scripts by version number.
 */
#include "dbframework/selvoapp.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>

#include "dbframework/dbdoc.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace pv {

std::string ProgramFolder() {
  char buffer[PATH_MAX];
  // readlink does not terminate its result, so n gives the length; when it fails the current
  // folder is used.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "./";
  std::string path(buffer, static_cast<size_t>(n));
  // Keeps the path up to its last '/', so "/opt/app/bin/run" gives "/opt/app/bin/", then converts
  // it from UTF-8 to code page 1250.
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
      // The first entry equal to the name without regard to case gives the spelling on disk:
      // asking for "DBDOC.XML" returns the folder plus "dbdoc.xml".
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

// The install script carries the number of the current version: Version 3 runs "instalace3.sql".
void TSelvoScriptApp::Install() { RunScriptFile(AppFilePath(Format("instalace%d.sql", {Version}))); }

int32_t TSelvoScriptApp::Upgrade(int32_t from) {
  // One step per call: from 4 runs "aktualizace5.sql" and returns 5.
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

// ---- TSelvoApp ----

// Links an application's properties into the store's keywords for one
// call; a nested call leaves the link to the outer one.
class TSelvoApp::TLinkGuard {
 public:
  // Links only when the properties are not already in the keyword chain, so a nested call neither
  // links them twice nor removes the outer call's link when it ends.
  explicit TLinkGuard(TSelvoApp& app) : app_(app) {
    const auto& linked = app_.store_->Keywords().Linked();
    linkedHere_ = std::find(linked.begin(), linked.end(), &app_.props_) == linked.end();
    if (linkedHere_) app_.store_->Keywords().Link(app_.props_);
  }
  ~TLinkGuard() {
    if (linkedHere_ && app_.store_) app_.store_->Keywords().Unlink(app_.props_);
  }
  TLinkGuard(const TLinkGuard&) = delete;
  TLinkGuard& operator=(const TLinkGuard&) = delete;

 private:
  TSelvoApp& app_;
  bool linkedHere_ = false;
};

TSelvoApp::TSelvoApp(TSelvoStore* store) : store_(store) {}

TSelvoApp::~TSelvoApp() {
  try {
    SetActive(false);
  } catch (const std::exception& e) {
    LogError(std::string("Closing the application ") + appID_ + " failed: " + e.what());
  }
}

void TSelvoApp::Check(bool condition, std::string_view message) const {
  if (!condition) Error(message);
}

void TSelvoApp::Error(std::string_view message) const {
  throw ESelvoError(ComponentMessage(ComponentName, ClassName(), message));
}

void TSelvoApp::SetStore(TSelvoStore* store) {
  if (store == store_) return;
  SetActive(false);
  store_ = store;
}

void TSelvoApp::SetAppID(std::string_view id) {
  // Ids are compared and kept in upper case, so a change of case alone keeps the application
  // active.
  if (SameText(id, appID_)) return;
  SetActive(false);
  appID_ = UpperCase(id);
}

void TSelvoApp::SetActive(bool value) {
  if (value == active_) return;
  if (value) {
    Activate();
  } else {
    Deactivate();
  }
}

void TSelvoApp::Activate() {
  // active_ is set first so that a SetActive(true) reached from a hook returns at once instead of
  // activating again.
  active_ = true;
  try {
    Check(!appID_.empty(), "An application without an id cannot be activated");
    Check(store_ != nullptr, "The application " + appID_ + " has no store");
    runtimeKeys_ = std::make_unique<TPropSet>();
    props_.Link(*runtimeKeys_);
    store_->RegisterApp(*this);
    try {
      AfterRegister();
      AfterActivate();
    } catch (...) {
      // Registration is undone when a hook fails; a failure of that undo is only logged, so the
      // hook's exception is the one that propagates.
      try {
        store_->UnregisterApp(*this);
      } catch (const std::exception& e) {
        LogError(std::string("Unregistering ") + appID_ + " failed: " + e.what());
      }
      throw;
    }
  } catch (...) {
    // Any failure leaves the application inactive without runtime keys, so the next operation
    // tries the whole activation again.
    runtimeKeys_.reset();
    active_ = false;
    throw;
  }
}

void TSelvoApp::Deactivate() {
  std::exception_ptr failure;
  // Both steps run even when the first fails; the first failure is rethrown only after the state
  // is reset, so the application ends inactive either way.
  try {
    BeforeUnregister();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    if (store_) store_->UnregisterApp(*this);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  runtimeKeys_.reset();
  active_ = false;
  if (failure) std::rethrow_exception(failure);
}

std::unique_ptr<TDataSet> TSelvoApp::Execute(std::string_view script, uint8_t flags, const TSelvoArgs& args) {
  SetActive(true);
  TLinkGuard guard(*this);
  return store_->ExecuteInto(script, flags, props_, args);
}

bool TSelvoApp::Exists(std::string_view script, const TSelvoArgs& args) {
  SetActive(true);
  TLinkGuard guard(*this);
  return store_->Exists(script, args);
}

std::string TSelvoApp::Expand(std::string_view text, const TSelvoArgs& args) {
  SetActive(true);
  TLinkGuard guard(*this);
  return store_->Expand(text, args);
}

void TSelvoApp::RunScriptFile(const std::string& fileName) {
  SetActive(true);
  TLinkGuard guard(*this);
  store_->RunScriptFile(fileName, props_);
}

int32_t TSelvoApp::NextValue(std::string_view name) {
  SetActive(true);
  // A name holding a backslash goes to the store unchanged; any other is prefixed with the id,
  // e.g. "ORDERS" in application "CRM" becomes "CRM.ORDERS".
  if (name.find('\\') != std::string_view::npos) return store_->NextValue(name);
  return store_->NextValue(appID_ + "." + std::string(name));
}

TSelvoUsers& TSelvoApp::Users() {
  SetActive(true);
  return store_->Users();
}

void TSelvoApp::Install() {
  Check(store_ != nullptr, "The application " + appID_ + " has no store");
  store_->RunUpgradeSteps(*this, -1, Version);
}

}  // namespace pv
