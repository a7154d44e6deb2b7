#include "server/ui/windowmain.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "foundation/display.h"
#include "foundation/process.h"
#include "foundation/text.h"
#include "server/ui/configform.h"
#include "server/vostrel.h"
#include "uikit/lang.h"
#include "uikit/termination.h"

namespace pv {

int RunVostrelWindow(int argc, char** argv, const std::string& settingsFile, const TWindowRunOptions& options) {
  // Held until the process ends; the kernel frees it however it ends.
  if (InstanceExists(options.InstanceName, false)) {
    const std::string why = Utf8ToCp1250(
        "Vostrel už na tomto počítači běží (jeho ikona je v oznamovací oblasti); tato kopie končí.");
    if (options.OnAlreadyRunning) {
      options.OnAlreadyRunning(why);
    } else if (HaveDisplay()) {
      std::unique_ptr<QApplication> box;
      if (!QCoreApplication::instance()) box = std::make_unique<QApplication>(argc, argv);
      QMessageBox::information(nullptr, "Vostrel", QString::fromStdString(Cp1250ToUtf8(why)));
    } else {
      std::fprintf(stderr, "Vostrel: %s\n", Cp1250ToUtf8(why).c_str());
    }
    return 0;
  }

  std::unique_ptr<QApplication> own;
  if (!QCoreApplication::instance()) {
    own = std::make_unique<QApplication>(argc, argv);
  } else if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    std::fputs("Vostrel: the window needs a QApplication\n", stderr);
    return 1;
  }
  QApplication::setApplicationDisplayName("Vostrel");
  // The window hides when closed; the program ends through the tray menu.
  QApplication::setQuitOnLastWindowClosed(false);

  // Texts of the windows from a language file beside the program, if any.
  InitLocalization(Utf8ToCp1250(QCoreApplication::applicationFilePath().toStdString()));

  int status = 0;
  {
    TConfigForm form(settingsFile);
    MapComponent(&form, "ConfigForm", kTextProperties);
    form.Localized = true;
    form.OnQuit = [&status](int code) {
      status = code;
      QCoreApplication::exit(code);
    };
    // SIGINT and SIGTERM (a desktop's log-out) end the program as "Konec"
    // does: the session and the database are closed before the engine
    // goes. Watched once the database is open, after the engine has put
    // its own handlers in place, which would otherwise shut its
    // connections down first.
    bool watching = false;
    form.Server().OnDatabaseOpened = [&form, &watching] {
      if (watching) return;
      watching = true;
      StopOnTerminationSignals([&form] { form.MenuQuitClick(); });
    };
    if (options.OnFormCreated) options.OnFormCreated(form);
    const int loop = QApplication::exec();
    if (status == 0) status = loop;
  }
  return status;
}

}  // namespace pv
