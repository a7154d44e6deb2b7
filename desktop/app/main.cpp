// pelmar [--serve] [--port N] [--screenshot FILE] [--report-painted] [DOCUMENT]
// pelmar --version
//
// With a display (DISPLAY or WAYLAND_DISPLAY set) Pelmar opens its window,
// which shows the pages of the recent documents (or of the one DOCUMENT, in
// single-document mode). Without one, or with --serve, it runs headless:
// the web server serves the same pages on http://127.0.0.1:8081/pelmar/
// (another port when 8081 is taken; --port 0 lets the system choose) to any
// browser. On the very first run a demo document is created so there is
// something to see. SIGINT and SIGTERM stop the program cleanly: the
// settings are written and a changed document is saved; when it cannot be,
// the program logs the error and the working folder that keeps the changes
// and ends with exit code 1.
//
// --screenshot FILE: the window saves a picture of itself into FILE once the
// first page is painted, and ends. --report-painted: the window prints
// "Pelmar: first page painted" when the first page is painted.
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "desktop/filetype.h"
#include "desktop/mainform.h"
#include "desktop/pelmarapp.h"
#include "desktop/splash.h"
#include "desktop/startup.h"
#include "foundation/datetime.h"
#include "foundation/display.h"
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "uikit/lang.h"
#include "webserver/webserver.h"

namespace {

const char kUsage[] = "usage: pelmar [--serve] [--port N] [--screenshot FILE] [--report-painted] [DOCUMENT] | --version";

struct CommandLine {
  int port = 8081;
  bool serve = false;
  bool reportPainted = false;
  bool version = false;
  std::string screenshot;
  std::vector<std::string> documents;
};

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--serve") {
      line.serve = true;
    } else if (arg == "--report-painted") {
      line.reportPainted = true;
    } else if (arg == "--version") {
      line.version = true;
    } else if ((arg == "--port" || arg == "--screenshot") && i + 1 < argc) {
      if (arg == "--port")
        line.port = std::atoi(argv[++i]);
      else
        line.screenshot = argv[++i];
    } else if (arg.starts_with("--")) {
      throw std::runtime_error("unknown option " + arg + "\n" + kUsage);
    } else {
      line.documents.push_back(pv::Utf8ToCp1250(arg));
    }
  }
  return line;
}

// The ".pelmar" type made known to the desktop (only what changed is
// written); a failure never stops the program.
void RegisterDocumentType(const char* argv0) {
  try {
    const std::string self = pv::Utf8ToCp1250(QCoreApplication::applicationFilePath().toStdString());
    pv::RegisterFileType(self.empty() ? argv0 : self);
  } catch (const std::exception& e) {
    pv::LogError(e.what());
  }
}

// A first run: a demo document, so the pages have something to show.
void AddDemoOnFirstRun(pv::TPelmarApp& app, const CommandLine& line) {
  if (!line.documents.empty() || app.Book().Count() != 0) return;
  const std::string demo = pv::DataFolder() + "/" + pv::Utf8ToCp1250("Ukázka");
  pv::CreateDemoDocument(demo);
  app.Book().Add(demo);
}

std::string Executable(const QCoreApplication& application) {
  return pv::Utf8ToCp1250(application.applicationFilePath().toStdString());
}

int RunHeadless(int argc, char** argv, const CommandLine& line) {
  // Headless there is no desktop to tell about the document type.
  QCoreApplication application(argc, argv);
  pv::TPelmarApp app(pv::SettingsFileName(Executable(application)), line.documents);
  AddDemoOnFirstRun(app, line);
  app.OnNavigate = [](const std::string& url) {
    std::printf("Pelmar: %s\n", pv::Cp1250ToUtf8(url).c_str());
    std::fflush(stdout);
  };
  pv::StopOnTerminationSignals([] { QCoreApplication::quit(); });
  app.Start(line.port);
  int result = application.exec();
  try {
    app.SaveDocument();
  } catch (const std::exception& e) {
    pv::LogError(pv::Format("The document %s could not be written: %s", {app.DocumentPath(), e.what()}));
    app.DiscardDocument();
    result = 1;
  }
  app.Shutdown();
  return result;
}

void SaveScreenshot(pv::TMainForm& form, const std::string& file) {
  QPixmap picture;
  // The screen's pixels hold what the browser engine painted with OpenGL;
  // grabbing the widgets is the fallback.
  if (QScreen* screen = form.screen()) picture = screen->grabWindow(form.winId());
  if (picture.isNull()) picture = form.grab();
  if (!picture.save(QString::fromStdString(file)))
    pv::LogError("cannot write the screenshot " + pv::Utf8ToCp1250(file));
}

int RunWindow(int argc, char** argv, const CommandLine& line) {
  pv::PrepareBrowserEngine();
  QApplication application(argc, argv);
  QApplication::setApplicationDisplayName("Pelmar");
  RegisterDocumentType(argv[0]);
  // Texts of the windows from a language file beside the program, if any.
  pv::InitLocalization(Executable(application));
  auto* splash = new pv::TSplashForm;
  pv::MapComponent(splash, "SplashForm", pv::kTextProperties);
  splash->ShowNow();
  std::unique_ptr<pv::TMainForm> form;
  try {
    form = std::make_unique<pv::TMainForm>(pv::SettingsFileName(Executable(application)), line.documents, line.port);
  } catch (const std::exception& e) {
    delete splash;
    QMessageBox::critical(nullptr, "Pelmar", QString::fromStdString(pv::Cp1250ToUtf8(e.what())));
    throw;
  }
  AddDemoOnFirstRun(form->App(), line);
  pv::MapComponent(form.get(), "MainForm", pv::kTextProperties);
  form->SetSplash(splash);
  form->OnFirstPagePainted = [&form, &line](bool ok) {
    if (line.reportPainted) {
      std::printf("Pelmar: first page painted%s\n", ok ? "" : " (failed to load)");
      std::fflush(stdout);
    }
    if (!line.screenshot.empty()) {
      // A moment for the last frame to reach the screen.
      QTimer::singleShot(700, form.get(), [&form, &line] {
        SaveScreenshot(*form, line.screenshot);
        form->close();
      });
    }
  };
  // A document that cannot be written at a signal makes the exit code 1;
  // its working folder keeps the changes.
  bool unsaved = false;
  pv::StopOnTerminationSignals([&form, &unsaved] { unsaved = !form->EndBySignal() || unsaved; });
  form->ShowAsSaved();
  const int result = application.exec();
  form.reset();
  return result != 0 ? result : unsaved ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  pv::SetLogProgramName("pelmar");
  try {
    const CommandLine line = ParseCommandLine(argc, argv);
    if (line.version) {
      std::printf("pelmar %s\n", pv::kVersion);
      return 0;
    }
    pv::ReadTimeZoneOnce();
    if (line.serve || !pv::HaveDisplay()) return RunHeadless(argc, argv, line);
    return RunWindow(argc, argv, line);
  } catch (const std::exception& e) {
    pv::LogError(e.what());
    return 1;
  }
}
