// pelmar [--serve] [--port N] [DOCUMENT]
//
// Serves the pages of the recent documents (or of the one DOCUMENT, in
// single-document mode) on http://127.0.0.1:8081/pelmar/ (another port when
// 8081 is taken; --port 0 lets the system choose). On the very first run a
// demo document is created so there is something to see. SIGINT and
// SIGTERM stop the program cleanly: the settings are written and a changed
// document is saved.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "desktop/pelmarapp.h"
#include "desktop/startup.h"
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "webserver/webserver.h"

namespace {

struct CommandLine {
  int port = 8081;
  std::vector<std::string> documents;
};

CommandLine ParseCommandLine(const QStringList& args) {
  CommandLine line;
  for (int i = 1; i < args.size(); ++i) {
    const std::string arg = args[i].toStdString();
    if (arg == "--serve") continue;
    if (arg == "--port" && i + 1 < args.size()) {
      line.port = args[++i].toInt();
    } else if (arg.starts_with("--")) {
      throw std::runtime_error("unknown option " + arg + "\nusage: pelmar [--serve] [--port N] [DOCUMENT]");
    } else {
      line.documents.push_back(pv::Utf8ToCp1250(arg));
    }
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  pv::SetLogProgramName("pelmar");
  try {
    const CommandLine line = ParseCommandLine(application.arguments());
    const std::string executable = pv::Utf8ToCp1250(application.applicationFilePath().toStdString());
    pv::TPelmarApp app(pv::SettingsFileName(executable), line.documents);
    if (line.documents.empty() && app.Book().Count() == 0) {
      // A first run: a demo document, so the pages have something to show.
      const std::string demo = pv::DataFolder() + "/" + pv::Utf8ToCp1250("Ukázka");
      pv::CreateDemoDocument(demo);
      app.Book().Add(demo);
    }
    app.OnNavigate = [](const std::string& url) {
      std::printf("Pelmar: %s\n", pv::Cp1250ToUtf8(url).c_str());
      std::fflush(stdout);
    };
    pv::StopOnTerminationSignals([] { QCoreApplication::quit(); });
    app.Start(line.port);
    const int result = application.exec();
    app.Shutdown();
    return result;
  } catch (const std::exception& e) {
    pv::LogError(e.what());
    return 1;
  }
}
