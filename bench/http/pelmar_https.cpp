// pelmar_https [--port N] [CERTIFICATE KEY]
//
// The desktop program's pages served headless, as `pelmar --serve` serves
// them, over HTTPS with the certificate and key given (PEM files), or
// over plain HTTP without them. bench/http/https_rps.sh measures the two
// side by side. Prints "Pelmar: <url>" once it listens; SIGTERM ends it.
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "desktop/pelmarapp.h"
#include "desktop/startup.h"
#include "foundation/text.h"
#include "webserver/webserver.h"

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  int port = 0;
  std::string certificate, key;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (certificate.empty()) {
      certificate = pv::Utf8ToCp1250(arg);
    } else if (key.empty()) {
      key = pv::Utf8ToCp1250(arg);
    } else {
      std::fprintf(stderr, "usage: pelmar_https [--port N] [CERTIFICATE KEY]\n");
      return 2;
    }
  }
  try {
    const std::string executable =
        pv::Utf8ToCp1250(QCoreApplication::applicationFilePath().toStdString());
    pv::TPelmarApp app(pv::SettingsFileName(executable), {});
    app.Start(port);
    pv::TWebServer& server = app.Server();
    if (!certificate.empty()) {
      // Started again, now with the certificate.
      const int actual = server.ActualPort();
      server.SetActive(false);
      server.Port = actual;
      server.CertificateFile = certificate;
      server.KeyFile = key;
      server.SetActive(true);
    }
    std::printf("Pelmar: %s://127.0.0.1:%d/pelmar/\n", server.UsesTls() ? "https" : "http",
                server.ActualPort());
    std::fflush(stdout);
    pv::StopOnTerminationSignals([] { QCoreApplication::quit(); });
    const int result = application.exec();
    app.Shutdown();
    return result;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pelmar_https: %s\n", e.what());
    return 1;
  }
}
