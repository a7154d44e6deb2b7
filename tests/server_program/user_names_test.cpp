// The user names on the pages of running vostrel processes follow the
// administration of another process: the list pages keep their rows
// between requests, and a user renamed from the command line shows on the
// next page of every server.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "program_fixture.h"

namespace pv::programtest {
namespace {

// The user's number as `vostrel user list` prints it; 0 when not listed.
int UserNumber(const THome& home, const std::string& name) {
  const TRun list = Vostrel(home, {"user", "list"});
  const std::regex line("(\\d+)  enabled   " + name + "\n");
  std::smatch m;
  return list.code == 0 && std::regex_search(list.output, m, line) ? std::stoi(m[1]) : 0;
}

TEST(UserNamesOnPages, AUserRenamedFromTheCommandLineShowsOnTheNextPageOfEveryServer) {
  THome home;
  ASSERT_EQ(Vostrel(home, {"user", "add", "jana"}, "a\n").code, 0);
  ASSERT_EQ(Vostrel(home, {"user", "add", "petr"}, "b\n").code, 0);
  ASSERT_EQ(Vostrel(home, {"group", "add", "Spolecny"}).code, 0);
  const int petr = UserNumber(home, "petr");
  ASSERT_GT(petr, 0);

  TServing first(home), second(home);
  ASSERT_TRUE(first.Started()) << first.Output;
  ASSERT_TRUE(second.Started()) << second.Output;
  const THttpReply added =
      Get(first.Port, "/pelmar/Spolecny/todo/update.exe?Category=1&Note=ukol-petra&SolverID=" + std::to_string(petr),
          "jana", "a");
  ASSERT_EQ(added.status, 302);

  const std::string overview = "/pelmar/Spolecny/todo/index.htm";
  auto solvers = [&](int port) {
    const THttpReply page = Get(port, overview, "jana", "a");
    EXPECT_EQ(page.status, 200) << port;
    std::string shown;
    // The solver's cell, its name linked to the list filtered by it.
    static const std::regex row(
        "<td valign=top>(?:<a [^>]*>)?([^<]*)(?:</a>)?</td><td valign=top></td>"
        "<td valign=top>ukol-petra</td>");
    for (auto it = std::sregex_iterator(page.body.begin(), page.body.end(), row); it != std::sregex_iterator(); ++it)
      shown += (shown.empty() ? "" : ",") + (*it)[1].str();
    return shown;
  };
  // Each server's second page comes from its kept rows.
  for (int port : {first.Port, second.Port})
    for (int request = 0; request < 2; ++request) EXPECT_EQ(solvers(port), "petr") << port << " request " << request;

  const TRun renamed = Vostrel(home, {"user", "rename", "petr", "Petronela"});
  ASSERT_EQ(renamed.code, 0) << renamed.output;
  for (int port : {first.Port, second.Port})
    for (int request = 0; request < 2; ++request)
      EXPECT_EQ(solvers(port), "Petronela") << port << " request " << request;

  // And back again.
  ASSERT_EQ(Vostrel(home, {"user", "rename", "Petronela", "petr"}).code, 0);
  for (int port : {first.Port, second.Port}) EXPECT_EQ(solvers(port), "petr") << port;
  EXPECT_EQ(first.Stop(), 0) << first.Output;
  EXPECT_EQ(second.Stop(), 0) << second.Output;
}

}  // namespace
}  // namespace pv::programtest
