#include "foundation/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include "foundation/text.h"

namespace pv {
namespace {

std::string& ProgramName() {
  static std::string name = "pv";
  return name;
}

TLogSink& Sink() {
  static TLogSink sink;
  return sink;
}

}  // namespace

void SetLogProgramName(std::string_view name) { ProgramName() = std::string(name); }

TLogSink SetLogSink(TLogSink sink) { return std::exchange(Sink(), std::move(sink)); }

void LogError(std::string_view message) noexcept {
  try {
    const std::string line = ProgramName() + ": " + Cp1250ToUtf8(message);
    if (Sink()) {
      Sink()(line);
      return;
    }
    // The local time in front, so a failure (a failed log-on) can be placed
    // in time on a terminal or in a redirected file; systemd's journal
    // (which says so in JOURNAL_STREAM) stamps its lines itself.
    if (!std::getenv("JOURNAL_STREAM")) {
      char stamp[32] = "";
      const std::time_t now = std::time(nullptr);
      std::tm local{};
      if (localtime_r(&now, &local) && std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local) > 0)
        std::fputs(stamp, stderr);
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  } catch (...) {
    // Out of memory or a failing sink: the line is lost, the caller goes on.
  }
}

}  // namespace pv
