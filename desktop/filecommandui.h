// What the File-menu commands need from the window: file dialogs, the
// password box, a yes/no question, the error display, the busy cursor and
// the browser. The window implements it with its dialogs; tests answer it
// from a script, so no command ever waits on a modal window there.
//
// All text is CP1250 like everywhere in the system; the window converts at
// its edge.
#pragma once

#include <string>
#include <vector>

namespace pv {

// One file dialog.
struct TFileDialogSpec {
  enum TKind { dkOpen, dkSave };

  TKind Kind = dkOpen;
  std::string Title;
  // Pairs of description and pattern, all separated by "|":
  // "Archív (*.rar)|*.rar|Úkolník|*.pelmar". A pattern may list several
  // masks separated by ";".
  std::string Filter;
  // Appended (after a ".") to a chosen name without extension; "" for none.
  std::string DefaultExt;
  // The name the dialog starts with; a folder part makes it open there.
  std::string FileName;
  // Several files may be chosen (open dialogs only).
  bool MultiSelect = false;
  // Only existing files may be chosen (open dialogs).
  bool FileMustExist = false;
  // Choosing an existing file asks before it is replaced (save dialogs).
  bool OverwritePrompt = false;
};

class TFileCommandUi {
 public:
  virtual ~TFileCommandUi() = default;

  // Runs the dialog; the chosen paths in the dialog's order, empty when
  // the user cancelled. A save dialog returns at most one path.
  virtual std::vector<std::string> FileDialog(const TFileDialogSpec& spec) = 0;
  // A one-line input box whose typed characters are masked, pre-filled
  // with `text`; on OK `text` holds the entry and the result is true.
  virtual bool AskPassword(const std::string& title, const std::string& prompt, std::string& text) = 0;
  // A question with the buttons Yes and No (No preselected) and the
  // question icon; true for Yes.
  virtual bool AskYesNo(const std::string& title, const std::string& text) = 0;
  // Shows an error message to the user.
  virtual void ShowError(const std::string& message) = 0;
  // Tells the user what a command did.
  virtual void ShowInfo(const std::string& message) = 0;
  // The busy cursor on (nested) or off again.
  virtual void Busy(bool on) = 0;
  // The address of the page the browser really shows.
  virtual std::string CurrentUrl() = 0;
  // Loads the shown page again.
  virtual void Reload() = 0;
};

}  // namespace pv
