#include "desktop/filecommands.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "desktop/pelmarapp.h"
#include "foundation/errors.h"
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/xdgfolders.h"
#include "resources/rarfs.h"

namespace pv {
namespace {

const char kExtension[] = ".pelmar";
// The best of the archiver's methods (and a solid archive): the archive is
// made once and carried, so its size matters more than the time.
constexpr uint8_t kExportCompression = 3;

// The busy cursor for as long as the object lives.
class TBusyScope {
 public:
  explicit TBusyScope(TFileCommandUi& ui) : ui_(ui) { ui_.Busy(true); }
  ~TBusyScope() {
    try {
      ui_.Busy(false);
    } catch (const std::exception& e) {
      LogError(e.what());
    }
  }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

 private:
  TFileCommandUi& ui_;
};

std::string WithoutExtension(const std::string& path) {
  return path.substr(0, path.size() - ExtractFileExt(path).size());
}

// The document file of a book entry: the entry's path with ".pelmar"
// appended (a project file's document lies beside it under its full name).
std::string DocumentFileOf(const std::string& path) {
  return SameText(ExtractFileExt(path), kExtension) ? path : path + kExtension;
}

// The program's dialogs: an open dialog chooses several existing files, a
// save dialog asks before it replaces a file. The filter is UTF-8 here.
TFileDialogSpec DialogSpec(TFileDialogSpec::TKind kind, const char* filter, const char* defaultExt) {
  TFileDialogSpec spec;
  spec.Kind = kind;
  spec.Filter = Utf8ToCp1250(filter);
  spec.DefaultExt = defaultExt;
  const bool open = kind == TFileDialogSpec::dkOpen;
  spec.MultiSelect = open;
  spec.FileMustExist = open;
  spec.OverwritePrompt = !open;
  return spec;
}

// The name a document file gets in the export archive: its own file name,
// or with " (2)", " (3)" ... before the extension when a document of
// another folder took that name already (names compare as the file
// systems of the other computer may: without regard to case).
std::string ArchiveMemberName(const std::string& source, const std::vector<std::string>& taken) {
  const std::string file = ExtractFileName(source);
  const std::string stem = file.substr(0, file.size() - ExtractFileExt(file).size());
  auto isTaken = [&](const std::string& name) {
    return std::any_of(taken.begin(), taken.end(), [&](const std::string& t) { return SameText(t, name); });
  };
  std::string name = file;
  for (int n = 2; isTaken(name); ++n) name = Format("%s (%d)%s", {stem, n, kExtension});
  return name;
}

// DOS date-times compare as unsigned numbers (the year lies in the top bits).
bool Newer(int32_t a, int32_t b) { return static_cast<uint32_t>(a) > static_cast<uint32_t>(b); }

std::string SystemError() { return errno ? Utf8ToCp1250(std::strerror(errno)) : std::string("unknown error"); }

void CopyOrRaise(TFileSystem& sourceFs, const std::string& source, TFileSystem& targetFs,
                 const std::string& target) {
  errno = 0;
  if (!CopyFileTo(sourceFs, source, targetFs, target))
    throw Exception(Format("Cannot copy %s to %s: %s", {source, target, SystemError()}));
}

}  // namespace

// ---- Dialogs ------------------------------------------------------------------------

TFileDialogSpec TFileCommands::OpenDialog() {
  return DialogSpec(TFileDialogSpec::dkOpen,
                    "Všechny podporované formáty|*.dpr;*.dpk;*.pelmar|Delphi project|*.dpr;*.dpk|Úkolník|*.pelmar", "");
}

TFileDialogSpec TFileCommands::SaveDialog() { return DialogSpec(TFileDialogSpec::dkSave, "Úkolník|*.pelmar", "pelmar"); }

TFileDialogSpec TFileCommands::ExportDialog() { return DialogSpec(TFileDialogSpec::dkSave, "Archív (*.rar)|*.rar", "rar"); }

TFileDialogSpec TFileCommands::ImportDialog() {
  return DialogSpec(TFileDialogSpec::dkOpen,
                    "Všechny podporované formáty|*.rar;*.pelmar|Archív (*.rar)|*.rar|Úkolník|*.pelmar", "");
}

std::string TFileCommands::NewerFileQuestion() {
  return Utf8ToCp1250("Soubor je novější než importovaný.\r\nPřepsat ?");
}

void TFileCommands::FixDialogFolder(TFileDialogSpec& spec) {
  std::string folder = ExtractFilePath(spec.FileName);
  if (folder.empty()) return;
  if (folder.size() > 1) RemoveBackslash(folder);
  if (!OSFileSystem().DirectoryExists(folder)) spec.FileName = ExtractFileName(spec.FileName);
}

// ---- Commands -------------------------------------------------------------------------

TFileCommands::TFileCommands(TPelmarApp& app, TFileCommandUi& ui) : app_(app), ui_(ui) {
  if (!app_.OnBusy) {
    app_.OnBusy = [this](bool on) { ui_.Busy(on); };
    ownsBusy_ = true;
  }
  if (!app_.OnError) {
    app_.OnError = [this](const std::string& message) { ui_.ShowError(message); };
    ownsError_ = true;
  }
}

TFileCommands::~TFileCommands() {
  if (ownsBusy_) app_.OnBusy = nullptr;
  if (ownsError_) app_.OnError = nullptr;
}

template <typename F>
bool TFileCommands::Guarded(F&& command) {
  try {
    command();
    return true;
  } catch (const std::exception& e) {
    ui_.ShowError(e.what());
    return false;
  }
}

TFileMenuState TFileCommands::MenuState() {
  TFileMenuState state;
  if (app_.SingleDocumentMode()) {
    state.New = state.Open = state.Reopen = state.Close = state.SetPassword = false;
    state.Import = state.Export = false;
    return state;
  }
  state.Close = state.SetPassword = app_.Document() != nullptr;
  state.Reopen = !ReopenItems(false).empty();
  return state;
}

bool TFileCommands::New() {
  const std::vector<std::string> chosen = ui_.FileDialog(SaveDialog());
  if (chosen.empty()) return false;
  const std::string file = chosen.front();
  return Guarded([&] {
    // The document is made in the file the user chose, replacing what was
    // there; when that fails, the file goes. The open document is closed
    // first: it may be the file that is replaced.
    app_.CloseDocument(false);
    OSFileSystem().OpenStream(file, fmCreate).reset();
    try {
      if (app_.OpenDocument(file, TPelmarApp::ooNavigate | TPelmarApp::ooCreate | TPelmarApp::ooRaise, "") !=
          TPelmarApp::orOpened)
        throw Exception(Format("The document %s cannot be created.", {file}));
    } catch (...) {
      OSFileSystem().DeleteFile(file);
      throw;
    }
  });
}

bool TFileCommands::Open() {
  const std::vector<std::string> chosen = ui_.FileDialog(OpenDialog());
  if (chosen.empty()) return false;
  for (const std::string& file : chosen) {
    try {
      // A protected document asks for its password through the browser.
      app_.ShowDocument(file, TPelmarApp::ooRaise);
    } catch (const std::exception& e) {
      // A file that fails is skipped without a word to the user.
      LogError(e.what());
    }
  }
  return true;
}

std::vector<TReopenItem> TFileCommands::ReopenItems(bool recheck) {
  std::vector<TReopenItem> items;
  TTodoBook& book = app_.Book();
  for (int i = 0; i < book.Count(); ++i) {
    TTodoBookEntry& entry = book.Items(i);
    if (recheck) entry.CheckExists(true);
    if (!entry.Exists()) continue;
    const int shown = static_cast<int>(items.size()) + 1;
    std::string caption = shown <= 9 ? Format("%d. %s", {shown, entry.Name()}) : entry.Name();
    items.push_back({std::move(caption), entry.Path(), i});
  }
  return items;
}

bool TFileCommands::Reopen(int tag) {
  return Guarded([&] {
    if (tag < 0 || tag >= app_.Book().Count()) throw Exception("There is no such recent document.");
    const std::string path = app_.Book().Items(tag).Path();
    if (app_.ShowDocument(path, TPelmarApp::ooRaise) == TPelmarApp::orFailed)
      throw Exception(Format("The document %s cannot be opened.", {path}));
  });
}

bool TFileCommands::Close() {
  return Guarded([&] { app_.CloseDocument(true); });
}

bool TFileCommands::SetPassword() {
  if (!app_.Document()) return false;
  std::string password = app_.Document()->Password();
  if (!ui_.AskPassword(app_.DocumentName(), Utf8ToCp1250("Nové heslo"), password)) return false;
  return Guarded([&] {
    // A page request may have switched the document while the box was open.
    if (TPelmar* document = app_.Document()) document->SetPassword(password);
    ui_.Reload();
  });
}

// ---- Export ---------------------------------------------------------------------------

bool TFileCommands::ExportAll() {
  TFileDialogSpec spec = ExportDialog();
  spec.FileName = ChangeFileExt(IOFile(), ".rar");
  FixDialogFolder(spec);
  const std::vector<std::string> chosen = ui_.FileDialog(spec);
  if (chosen.empty()) return false;
  const std::string archive = chosen.front();

  const std::string url = ui_.CurrentUrl();
  const std::string path = app_.DocumentPath();
  const std::string password = app_.Document() ? app_.Document()->Password() : std::string();
  TBusyScope busy(ui_);
  std::vector<std::string> written;
  std::string report = Format(Utf8ToCp1250("Do archivu %s byly zapsány úkolníky:"), {archive});
  bool done = Guarded([&] {
    SetIOFile(archive);
    app_.CloseDocument(false);
    try {
      FileSystemRef ref(new TRARFileSystem(archive, "", fmCreate));
      auto& rar = static_cast<TRARFileSystem&>(*ref.get());
      rar.SetCompression(kExportCompression);
      TTodoBook& book = app_.Book();
      for (int i = 0; i < book.Count(); ++i) {
        const TTodoBookEntry& entry = book.Items(i);
        if (!entry.Exists()) continue;
        const std::string source = DocumentFileOf(entry.Path());
        const std::string member = ArchiveMemberName(source, written);
        CopyOrRaise(OSFileSystem(), source, rar, "/" + member);
        written.push_back(member);
        report += Format("\r\n%s (%s)", {member, source});
      }
      rar.Commit();
    } catch (...) {
      // The file system is gone here (its last-resort pack included), so
      // nothing writes the archive after it is deleted.
      OSFileSystem().DeleteFile(archive);
      throw;
    }
  });
  // The document and the page shown before, in any case. The document is
  // opened again with the password it was open with, so a protected one
  // comes back without asking.
  done = Guarded([&] {
    if (!path.empty() && app_.DocumentPath() != path)
      app_.OpenDocument(path, TPelmarApp::ooWithPassword | TPelmarApp::ooRaise, password);
  }) && done;
  app_.Navigate(url);
  if (done) ui_.ShowInfo(report);
  return done;
}

// ---- Import ---------------------------------------------------------------------------

bool TFileCommands::Import() {
  TFileDialogSpec spec = ImportDialog();
  spec.FileName = IOFile();
  FixDialogFolder(spec);
  const std::vector<std::string> chosen = ui_.FileDialog(spec);
  if (chosen.empty()) return false;
  TBusyScope busy(ui_);
  return Guarded([&] {
    for (const std::string& file : chosen) {
      SetIOFile(file);
      app_.CloseDocument(true);
      ImportFile(file);
    }
  });
}

void TFileCommands::ImportFile(const std::string& path) {
  const std::string ext = ExtractFileExt(path);
  if (SameText(ext, kExtension)) {
    ImportDocument(path);
  } else if (SameText(ext, ".rar")) {
    // Unpacking refuses members whose names would leave the unpacked
    // folder (absolute names, ".." steps): such an archive raises here and
    // nothing of it is imported.
    FileSystemRef ref(new TRARFileSystem(path, "", fmOpenRead));
    auto& rar = static_cast<TRARFileSystem&>(*ref.get());
    std::vector<std::string> members;
    TSearchRec rec;
    for (int found = rar.FindFirst("/*" + std::string(kExtension), faAnyFile & ~faDirectory, rec); found == 0;
         found = rar.FindNext(rec))
      if (!(rec.Attr & faDirectory)) members.push_back(rec.Name);
    rar.FindClose(rec);
    for (const std::string& member : members) ImportDocument(rar.MapName("/" + member));
  } else {
    throw Exception(Format("%s cannot be imported: only .rar archives and .pelmar documents can.", {path}));
  }
}

void TFileCommands::ImportDocument(const std::string& path) {
  const std::string name = WithoutExtension(ExtractFileName(path));
  std::string target = app_.DocumentPathForName(name);
  if (target.empty()) target = ImportFolder() + "/" + name;
  const std::string targetFile = DocumentFileOf(target);

  // An open document there is written and closed first: its file is what
  // the imported one is compared with, and what it may replace.
  if (!app_.DocumentPath().empty() && SameText(DocumentFileOf(app_.DocumentPath()), targetFile))
    app_.CloseDocument(false);
  TFileSystem& os = OSFileSystem();
  if (os.FileExists(targetFile)) {
    const int32_t imported = os.FileAge(path);
    if ((imported == -1 || Newer(os.FileAge(targetFile), imported)) &&
        !ui_.AskYesNo(targetFile, NewerFileQuestion()))
      return;
  }
  std::string folder = ExtractFilePath(targetFile);
  if (folder.size() > 1) RemoveBackslash(folder);
  if (!ForceDirs(os, folder)) throw Exception(Format("Cannot create the folder %s: %s", {folder, SystemError()}));
  CopyOrRaise(os, path, os, targetFile);
  app_.ShowDocument(targetFile, 0);
}

std::string TFileCommands::ImportFolder() {
  const char* homeVar = std::getenv("HOME");
  if (!homeVar || *homeVar != '/')
    throw Exception("The documents folder cannot be found: the home folder (HOME) is not set.");
  std::string home = homeVar;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  std::string documents = XdgUserDir("XDG_DOCUMENTS_DIR");
  if (documents.empty()) documents = home + "/Documents";
  return Utf8ToCp1250(documents + "/Úkoly");
}

// ---- Settings -------------------------------------------------------------------------

std::string TFileCommands::IOFile() {
  return app_.Settings().ReadString("Files", "IOFile", Utf8ToCp1250("Úkoly.rar"));
}

void TFileCommands::SetIOFile(const std::string& path) { app_.Settings().WriteString("Files", "IOFile", path); }

}  // namespace pv
