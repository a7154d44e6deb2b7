/*
 * Tests logging, whose sink and program name are shared global state, so each test restores the
 * previous sink and the name "pv" before any assertion can fail. Sink lines read "name: text" in
 * UTF-8 from CP1250 input. Standard error lines are captured by pointing descriptor 2 at a
 * temporary file, and they carry a timestamp only when JOURNAL_STREAM is unset.
 */
#include "foundation/log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "foundation/text.h"

namespace pv {
namespace {

TEST(Log, LinesNameTheProgramAndComeOutAsUtf8) {
  std::vector<std::string> lines;
  TLogSink previous = SetLogSink([&](std::string_view line) { lines.emplace_back(line); });
  SetLogProgramName("pelmar");
  LogError(Utf8ToCp1250("Úkolník nelze uložit"));
  // A throwing sink loses this message, so the expected count stays 1, and LogError must not
  // rethrow the exception.
  SetLogSink([](std::string_view) { throw std::runtime_error("sink fails"); });
  LogError("lost, but no exception leaves LogError");
  SetLogSink(previous);
  SetLogProgramName("pv");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "pelmar: Úkolník nelze uložit");
}

// Runs `write` with standard error going to a file; what was written.
std::string CapturedStderr(const std::function<void()>& write) {
  // Flushing before and after `write` keeps buffered text on the correct side of the redirection.
  std::fflush(stderr);
  char name[] = "/tmp/pvlogXXXXXX";
  const int file = ::mkstemp(name);
  const int saved = ::dup(2);
  ::dup2(file, 2);
  write();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::ifstream in(name);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::close(file);
  ::unlink(name);
  return text;
}

TEST(Log, StandardErrorLinesCarryTheTimeUnlessTheJournalStampsThem) {
  SetLogProgramName("vostrel");
  ::unsetenv("JOURNAL_STREAM");
  const std::string stamped = CapturedStderr([] { LogError("Failed log-on from 127.0.0.1"); });
  ::setenv("JOURNAL_STREAM", "8:1234", 1);
  const std::string journal = CapturedStderr([] { LogError("Failed log-on from 127.0.0.1"); });
  ::unsetenv("JOURNAL_STREAM");
  SetLogProgramName("pv");
  EXPECT_TRUE(std::regex_match(stamped, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d vostrel: Failed log-on from 127\.0\.0\.1\n)")))
      << stamped;
  EXPECT_EQ(journal, "vostrel: Failed log-on from 127.0.0.1\n");
}

}  // namespace
}  // namespace pv
