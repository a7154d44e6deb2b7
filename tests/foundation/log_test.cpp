#include "foundation/log.h"

#include <gtest/gtest.h>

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
  SetLogSink([](std::string_view) { throw std::runtime_error("sink fails"); });
  LogError("lost, but no exception leaves LogError");
  SetLogSink(previous);
  SetLogProgramName("pv");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "pelmar: Úkolník nelze uložit");
}

}  // namespace
}  // namespace pv
