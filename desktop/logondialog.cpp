#include "desktop/logondialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "uikit/lang.h"

namespace pv {

TLogonDialog::TLogonDialog(QWidget* parent, const QString& document, bool refused, const QString& user)
    : QDialog(parent) {
  setObjectName("LogonForm");
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* refusedLabel = new QLabel(QString::fromUtf8("Nesprávné heslo"), this);
  refusedLabel->setObjectName("RefusedLabel");
  refusedLabel->setVisible(refused);
  layout->addWidget(refusedLabel);

  auto* fields = new QFormLayout;
  user_ = new QLineEdit(user, this);
  user_->setObjectName("UserEdit");
  password_ = new QLineEdit(this);
  password_->setObjectName("PasswordEdit");
  password_->setEchoMode(QLineEdit::Password);
  auto* userLabel = new QLabel(QString::fromUtf8("&Uživatel"), this);
  userLabel->setObjectName("UserLabel");
  userLabel->setBuddy(user_);
  auto* passwordLabel = new QLabel(QString::fromUtf8("&Heslo"), this);
  passwordLabel->setObjectName("PasswordLabel");
  passwordLabel->setBuddy(password_);
  fields->addRow(userLabel, user_);
  fields->addRow(passwordLabel, password_);
  layout->addLayout(fields);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QString::fromUtf8("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName("OkButton");
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton(QString::fromUtf8("Storno"), QDialogButtonBox::RejectRole);
  cancel->setObjectName("CancelButton");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  // A known user name leaves only the password to type.
  (user.isEmpty() ? user_ : password_)->setFocus();
  MapComponent(this, "LogonForm", kTextProperties);
  // The title is the document's name, whatever the language.
  setWindowTitle(document);
}

QString TLogonDialog::User() const { return user_->text(); }
QString TLogonDialog::Password() const { return password_->text(); }

}  // namespace pv
