#include "foundation/log.h"

#include <cstdio>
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
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  } catch (...) {
    // Out of memory or a failing sink: the line is lost, the caller goes on.
  }
}

}  // namespace pv
