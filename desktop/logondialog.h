// The log-on window of a protected document: the browser asks for a user
// name and password when a page of the document answers 401, and the
// window answers with this dialog. The title names the document; the user
// name may stay empty for a document without a user list (which cannot be
// known before the password has opened it). Shown again after a refused
// password, it says so.
//
// Object names (for the language files): "LogonForm" with "UserLabel",
// "UserEdit", "PasswordLabel", "PasswordEdit", "RefusedLabel", "OkButton"
// and "CancelButton".
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace pv {

class TLogonDialog : public QDialog {
 public:
  // document: the name in the title; refused: the last password given for
  // it was wrong; user: the name to start with.
  TLogonDialog(QWidget* parent, const QString& document, bool refused, const QString& user);

  QString User() const;
  QString Password() const;

 private:
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
};

}  // namespace pv
