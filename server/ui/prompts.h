// Where the server's windows turn to the person at the screen: input boxes,
// questions, file dialogs, error messages and the system's browser. Every
// window of the server asks through one TPrompts; the defaults are Qt's
// dialogs, and tests put their own answers in the members.
//
// All text is code page 1250.
#pragma once

#include <QUrl>

#include <functional>
#include <string>

class QWidget;

namespace pv {

enum class TQuestion { OkCancel, YesNo };

struct TFileChoice {
  bool Save = false;          // a save dialog (asks before overwriting), else an open dialog
  std::string Title;          // the dialog's caption
  std::string ProposedName;   // the name proposed (without folder)
  std::string Filter;         // "Úkolník|*.pelmar"
  std::string DefaultExt;     // "pelmar", added when the chosen name has none
};

struct TPrompts {
  // A one-line input box; masked hides the typed characters. False when
  // cancelled; text holds the proposal and receives the answer.
  std::function<bool(const std::string& title, const std::string& prompt, std::string& text, bool masked)> Input;
  // A question with a warning (OkCancel, Cancel preselected) or a question
  // icon (YesNo, No preselected); true for OK or Yes.
  std::function<bool(TQuestion kind, const std::string& title, const std::string& text)> Ask;
  // A file dialog; the chosen path, "" when cancelled.
  std::function<std::string(const TFileChoice& choice)> ChooseFile;
  // Shows an error message.
  std::function<void(const std::string& message)> Error;
  // Opens an address in the system's browser.
  std::function<void(const QUrl& url)> OpenUrl;

  // Qt's dialogs over the parent window.
  static TPrompts Dialogs(QWidget* parent);
};

// Runs a command of a window; its error goes to prompts.Error.
void RunGuarded(const TPrompts& prompts, const std::function<void()>& command);

// Code page 1250 to Qt text and back.
QString QtText(const std::string& cp1250);
std::string Cp1250Text(const QString& text);

}  // namespace pv
