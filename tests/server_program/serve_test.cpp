// The headless server: what it says when it starts, a clean stop on
// SIGTERM and SIGINT, and start-up errors reported once with a failing
// status.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "program_fixture.h"

namespace pv::programtest {
namespace {

// Counts overlapping matches, because each search restarts one character after the last hit: "aaa"
// with "aa" gives 2 (hits at 0 and 1). Used below to require exactly one error line.
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first server starts with no users, so it prints the "user add" hint and the plain-HTTP
// warning. It is stopped at the end of the block, so the second start, after a user exists, must
// drop the hint and accept that user's credentials.
TEST(HeadlessServer, FirstStartTellsHowToAddAUserAndWarnsOfPlainHttp) {
  THome home;
  {
    TServing server(home);
    ASSERT_TRUE(server.Started()) << server.Output;
    EXPECT_TRUE(Contains(server.Output, "user add NAME")) << server.Output;
    EXPECT_TRUE(Contains(server.Output, "--settings " + home.Settings)) << server.Output;
    EXPECT_TRUE(Contains(server.Output, "warning: plain HTTP")) << server.Output;
    // Nobody gets in: the challenge, with the realm.
    const THttpReply reply = Get(server.Port, "/pelmar/index.htm");
    EXPECT_EQ(reply.status, 401);
    EXPECT_TRUE(Contains(reply.headers, "WWW-Authenticate: Basic")) << reply.headers;
    // Stop sends SIGTERM and returns the exit status. 0 means a clean stop, and -1 means the
    // process had to be killed.
    EXPECT_EQ(server.Stop(), 0) << server.Output;
    EXPECT_TRUE(Contains(server.Output, "Vostrel: stopped")) << server.Output;
  }
  // The "x\n" on standard input is the new user's password, which the later requests send as "x".
  ASSERT_EQ(Vostrel(home, {"user", "add", "jana"}, "x\n").code, 0);
  TServing server(home);
  ASSERT_TRUE(server.Started()) << server.Output;
  EXPECT_FALSE(Contains(server.Output, "user add NAME")) << server.Output;
  EXPECT_EQ(Get(server.Port, "/pelmar/index.htm", "jana", "x").status, 200);
}

// With a certificate and its key the server speaks HTTPS only and does not
// warn; a plain request to its port gets no HTTP answer.
TEST(HeadlessServer, HttpsWithAThrowAwayCertificate) {
  THome home;
  const std::string cert = home.Dir + "/cert.pem", key = home.Dir + "/key.pem";
  testing::TChild openssl("/usr/bin/openssl",
                          {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                           "-keyout", key, "-out", cert},
                          {});
  ASSERT_EQ(openssl.Wait(60000), 0);
  ASSERT_EQ(Vostrel(home, {"user", "add", "jana"}, "x\n").code, 0);
  // WriteSettings keeps the home's own DBName here (withDatabase defaults to true), so only the
  // TLS files change.
  home.WriteSettings("CertificateFile=" + cert + "\nKeyFile=" + key + "\n");
  TServing server(home);
  ASSERT_TRUE(server.Started()) << server.Output;
  EXPECT_TRUE(Contains(server.Output, "Vostrel: https://127.0.0.1:")) << server.Output;
  EXPECT_FALSE(Contains(server.Output, "plain HTTP")) << server.Output;
  // Get returns status 0 whenever the reply does not start with "HTTP/1.1 " or has no blank line
  // ending the headers. That is what a TLS-only port gives a plain request.
  EXPECT_EQ(Get(server.Port, "/pelmar/index.htm", "jana", "x").status, 0) << "no HTTP answer without TLS";
  const std::string url = "https://127.0.0.1:" + std::to_string(server.Port) + "/pelmar/index.htm";
  // With -o /dev/null the body is discarded, and -w prints only the status code on one line, which
  // Line reads back below.
  testing::TChild curl("/usr/bin/curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}\n", "--cacert", cert, "-u",
                                         "jana:x", url},
                       {});
  EXPECT_EQ(curl.Line(30000), "200");
  curl.Wait(30000);
  EXPECT_EQ(server.Stop(), 0) << server.Output;
}

TEST(HeadlessServer, StopsCleanlyOnSigintToo) {
  THome home;
  TProgram program(home, {"--serve", "--port", "0"});
  // The address must be the very first output line; Line waits up to 90 seconds for it.
  ASSERT_TRUE(Contains(program.Line(90000), "Vostrel: http://127.0.0.1:"));
  ::kill(program.Pid(), SIGINT);
  int status = -1;
  const std::string rest = program.Rest(status, 30000);
  EXPECT_EQ(status, 0) << rest;
  EXPECT_TRUE(Contains(rest, "Vostrel: stopped")) << rest;
}

// A listener on a loopback port, so the server cannot have it.
class TTakenPort {
 public:
  // Binding port 0 lets the kernel choose a free port, and getsockname reads the chosen one back.
  // Listening on it on all addresses, loopback included, keeps the server from binding the same
  // port.
  TTakenPort() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = 0;
    ::bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(socket_, 1);
    socklen_t size = sizeof addr;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &size);
    Port = ntohs(addr.sin_port);
  }
  ~TTakenPort() { ::close(socket_); }
  int Port = 0;

 private:
  int socket_ = -1;
};

TEST(HeadlessServer, StartErrorsAreReportedOnceAndFail) {
  TTakenPort taken;
  struct TCase {
    const char* what;
    std::string settings;  // lines of [Options]; "@" is the home folder
    bool ownDatabase;
    std::string message;  // a part of the one error line
  };
  // When ownDatabase is false, WriteSettings leaves out the home's DBName, so the case's own
  // DBName line is the only one. The other cases keep a working database, so only their setting
  // can fail.
  const std::vector<TCase> cases{
      {"a bad boolean", "WindowsAuthentication=maybe\n", true, "WindowsAuthentication"},
      {"a port that is no number", "Port=eighty\n", true, "Port"},
      {"the port is taken", "Port=" + std::to_string(taken.Port) + "\n", true, std::to_string(taken.Port)},
      {"a database that cannot be made", "DBName=/proc/no-such-folder/todo.fdb\n", false, "/proc/no-such-folder"},
      {"a file that is no database", "DBName=@/junk.fdb\n", false, "junk.fdb"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    THome home;
    // The junk file is written in every home, but only the case that names "@/junk.fdb" uses it.
    std::ofstream(home.Dir + "/junk.fdb") << "no database at all, only text\n";
    std::string settings = c.settings;
    // Only the first "@" is replaced with the home folder; each case has at most one.
    if (const size_t at = settings.find('@'); at != std::string::npos) settings.replace(at, 1, home.Dir);
    home.WriteSettings(settings, c.ownDatabase);
    // --port would replace the setting: the port comes from the file here.
    const TRun run = Vostrel(home, {"--serve"});
    EXPECT_EQ(run.code, 1) << run.output;
    // The start error must appear exactly once. The missing "Vostrel: http" line below shows the
    // server never announced an address.
    EXPECT_EQ(Occurrences(run.output, "vostrel: cannot start"), 1u) << run.output;
    EXPECT_TRUE(Contains(run.output, c.message)) << run.output;
    EXPECT_FALSE(Contains(run.output, "Vostrel: http")) << run.output;
  }
}

TEST(HeadlessServer, UsageErrors) {
  THome home;
  struct TCase {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<TCase> cases{
      {{"--port"}, "--port needs a value"},
      {{"--port", "70000"}, "from 0 to 65535"},
      {{"--bogus"}, "unknown option --bogus"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const TRun run = Vostrel(home, c.args);
    // Usage errors exit with 2, which sets them apart from the start errors above that exit with
    // 1. 70000 is above the 65535 limit.
    EXPECT_EQ(run.code, 2) << run.output;
    EXPECT_TRUE(Contains(run.output, c.message)) << run.output;
    EXPECT_TRUE(Contains(run.output, "usage: vostrel")) << run.output;
  }
}

}  // namespace
}  // namespace pv::programtest
