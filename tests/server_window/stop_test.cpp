// The window mode stopped by a signal, as a desktop's log-out stops it:
// SIGTERM and SIGINT end it as the tray's "Konec" does, with its session
// closed and the database detached by the program, not shut down under it
// by the engine's own signal handling.
#include <gtest/gtest.h>
#include <signal.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/dbbackends/fb_fixture.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// The session rows of the database, read by the engine's own SQL tool
// (a store's connect would clear the left-overs it is asked about).
int SessionRows(const std::string& path) {
  testing::TChild isql("/usr/bin/isql-fb", {"-q", "-user", "SYSDBA", "-password", "lanterned", path}, {},
                       "SET LIST ON; SELECT COUNT(*) AS SESSION_ROWS FROM SLV$SESSIONS;\n");
  int rows = -1;
  // Its answer follows empty lines; an empty line also ends the output.
  for (int i = 0; i < 20 && rows < 0; ++i)
    if (const std::string line = isql.Line(30000); line.rfind("SESSION_ROWS", 0) == 0) rows = std::stoi(line.substr(12));
  isql.Wait(30000);
  return rows;
}

bool Listening(int port) {
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
  return socket.waitForConnected(200);
}

TEST(WindowStop, ASignalClosesTheSessionAndTheDatabaseWithoutAnError) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    const std::string database = testing::MadeDatabase(testing::NewDatabasePath("stop"));
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    const std::string ini = database + ".ini";
    std::ofstream(ini, std::ios::binary) << "[Options]\r\nDBName=" << database << "\r\nPort=" << port << "\r\n";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // Standard error too: the engine's shutdown shows there.
    testing::TChild window("/bin/sh",
                           {"-c", "exec \"$0\" \"$@\" 2>&1", self, "--window-child", ini,
                            "Vostrel.Server.stoptest." + std::to_string(::getpid())},
                           {});
    ASSERT_EQ(window.Line(60000), "window");
    // The web server listens once the database is open and the signals
    // are watched.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Listening(port) && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_TRUE(Listening(port)) << "the server did not start";
    ASSERT_EQ(::kill(window.Pid(), signal), 0);
    std::string output;
    for (std::string line; !(line = window.Line(30000)).empty();) output += line + "\n";
    EXPECT_EQ(window.Wait(30000), 0) << output;
    EXPECT_EQ(output, "") << "nothing is reported on a clean stop";
    EXPECT_EQ(SessionRows(database), 0) << "a session row was left behind";
  }
}

}  // namespace
}  // namespace pv
