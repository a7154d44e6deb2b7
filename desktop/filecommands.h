// The File menu of Pelmar's window without the window: creating, opening
// and closing documents, the recent documents, the password, moving all
// documents to another computer as one RAR archive and bringing them back.
// Every command works through TPelmarApp's OpenDocument, CloseDocument and
// SelectDocument and reaches the user only through TFileCommandUi.
//
// Failure convention: the menu commands (New, Open, Reopen, Close,
// SetPassword, ExportAll, Import) never raise: they show what failed through
// the UI and return whether the command was carried out. The operations
// below them (ImportFile, ImportFolder) raise pv::Exception.
#pragma once

#include <string>
#include <vector>

#include "desktop/filecommandui.h"

namespace pv {

class TPelmarApp;

// Which items of the File menu are enabled.
struct TFileMenuState {
  bool New = true;
  bool Open = true;
  bool Reopen = false;  // the recent-documents submenu
  bool Close = false;
  bool SetPassword = false;
  bool Import = true;
  bool Export = true;
  bool Print = true;
  bool Quit = true;
};

// One item of the recent-documents submenu.
struct TReopenItem {
  std::string Caption;  // "1. Name" for the first nine, the plain name after
  std::string Hint;     // the document's path
  int Tag = -1;         // the entry's index in the book
};

class TFileCommands {
 public:
  // The dialogs' filters, default extensions and flags.
  static TFileDialogSpec OpenDialog();
  static TFileDialogSpec SaveDialog();
  static TFileDialogSpec ExportDialog();
  static TFileDialogSpec ImportDialog();
  // The question asked before an import replaces a newer file (CP1250).
  static std::string NewerFileQuestion();

  // Routes the application's automatic-save hooks (OnBusy, OnError) to
  // the UI unless they are set already; the destructor takes them back,
  // so the commands go before the application.
  TFileCommands(TPelmarApp& app, TFileCommandUi& ui);
  ~TFileCommands();
  TFileCommands(const TFileCommands&) = delete;
  TFileCommands& operator=(const TFileCommands&) = delete;

  // The File menu opens.
  TFileMenuState MenuState();

  // Asks for a new file name, creates the document there and shows it. A
  // document that cannot be created leaves no file behind.
  bool New();
  // Opens each chosen file in turn; a file that fails is skipped silently,
  // one that wants a password asks for it through the browser.
  // A development-project file ("Projekt.dpr") opens the document kept
  // beside it ("Projekt.dpr.pelmar"), creating it when missing.
  bool Open();
  // The recent-documents submenu: one item per book entry whose file
  // exists. With recheck, entries marked missing are checked again.
  std::vector<TReopenItem> ReopenItems(bool recheck);
  // Opens the book entry at `tag` (an item's Tag).
  bool Reopen(int tag);
  // Closes (saves) the open document and shows the index page.
  bool Close();
  // Asks for a new password of the open document; a different password
  // marks it changed, so the automatic save writes it protected.
  bool SetPassword();
  // Writes every recent document whose file exists into one RAR archive;
  // two documents of one file name get "Plán.pelmar" and "Plán (2).pelmar",
  // and the user is told what was written. A failure deletes the partial
  // archive; the document and page open
  // before are shown again in any case.
  bool ExportAll();
  // Imports each chosen ".rar" or ".pelmar" file; the first failure stops
  // the import of the rest.
  bool Import();

  // Imports one file: a ".pelmar" document is copied to where a document
  // of its name is known (else into ImportFolder()) and opened; a ".rar"
  // archive has each of its root "*.pelmar" members imported. Replacing a
  // newer file asks first; a document open on the target is written and
  // closed before that. Raises for any other extension and for a
  // failed copy; an archive member whose name would leave the unpacked
  // folder is refused with an error.
  void ImportFile(const std::string& path);
  // "Úkoly" inside the user's documents folder (XDG_DOCUMENTS_DIR from
  // $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Documents). Raises when there
  // is no home folder to find it in.
  static std::string ImportFolder();
  // A file name whose folder does not exist is cut to its name part, so
  // the dialog opens in its usual folder.
  static void FixDialogFolder(TFileDialogSpec& spec);

  // The last file chosen for import or export (setting "Files"/"IOFile").
  std::string IOFile();
  void SetIOFile(const std::string& path);

 private:
  // Runs `command`, showing its error; false when it raised.
  template <typename F>
  bool Guarded(F&& command);
  void ImportDocument(const std::string& path);

  TPelmarApp& app_;
  TFileCommandUi& ui_;
  bool ownsBusy_ = false;
  bool ownsError_ = false;
};

}  // namespace pv
