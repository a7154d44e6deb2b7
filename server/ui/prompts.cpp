/*
 * Builds a TPrompts whose members open Qt dialogs, and converts text between the code page 1250
 * strings the server uses and Qt's strings by way of UTF-8. Each lambda converts its arguments on
 * the way in and the answer on the way out, so callers stay in code page 1250 throughout.
 * RunGuarded is the one place where a command's std::exception becomes an error box.
 */
#include "server/ui/prompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>

#include <exception>

#include "foundation/text.h"

namespace pv {

QString QtText(const std::string& cp1250) { return QString::fromStdString(Cp1250ToUtf8(cp1250)); }
std::string Cp1250Text(const QString& text) { return Utf8ToCp1250(text.toStdString()); }

namespace {

// "Úkolník|*.pelmar|Vše|*" -> "Úkolník (*.pelmar);;Vše (*)".
QString QtFilter(const std::string& filter) {
  QStringList parts = QtText(filter).split('|');
  QStringList out;
  // Parts come in caption and pattern pairs: a trailing caption without a pattern is dropped, and
  // semicolons between patterns become spaces, so "*.a;*.b" turns into "*.a *.b", the form Qt
  // expects.
  for (int i = 0; i + 1 < parts.size(); i += 2) out << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
  return out.join(";;");
}

}  // namespace

TPrompts TPrompts::Dialogs(QWidget* parent) {
  // The parent is watched: once it is destroyed, data() yields null and the dialogs open without a
  // parent.
  QPointer<QWidget> owner(parent);
  TPrompts p;
  p.Input = [owner](const std::string& title, const std::string& prompt, std::string& text, bool masked) {
    bool ok = false;
    const QString answer = QInputDialog::getText(owner.data(), QtText(title), QtText(prompt),
                                                 masked ? QLineEdit::Password : QLineEdit::Normal, QtText(text), &ok);
    // On cancel, text keeps the proposal untouched.
    if (ok) text = Cp1250Text(answer);
    return ok;
  };
  p.Ask = [owner](TQuestion kind, const std::string& title, const std::string& text) {
    const bool okCancel = kind == TQuestion::OkCancel;
    QMessageBox box(okCancel ? QMessageBox::Warning : QMessageBox::Question, QtText(title), QtText(text),
                    okCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Yes | QMessageBox::No,
                    owner.data());
    box.setDefaultButton(okCancel ? QMessageBox::Cancel : QMessageBox::No);
    const int answer = box.exec();
    // Cancel, No or closing the box all give false.
    return answer == QMessageBox::Ok || answer == QMessageBox::Yes;
  };
  p.ChooseFile = [owner](const TFileChoice& choice) {
    QFileDialog dialog(owner.data(), QtText(choice.Title), QString(), QtFilter(choice.Filter));
    dialog.setAcceptMode(choice.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(choice.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QtText(choice.DefaultExt));
    dialog.selectFile(QtText(choice.ProposedName));
    // Cancel and an empty selection both give "".
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::string();
    return Cp1250Text(dialog.selectedFiles().front());
  };
  p.Error = [owner](const std::string& message) {
    QMessageBox::critical(owner.data(), QApplication::applicationDisplayName(), QtText(message));
  };
  p.OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  return p;
}

void RunGuarded(const TPrompts& prompts, const std::function<void()>& command) {
  try {
    command();
  } catch (const std::exception& e) {
    // Only std::exception is caught here, and with no Error set the message is dropped.
    if (prompts.Error) prompts.Error(e.what());
  }
}

}  // namespace pv
