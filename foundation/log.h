// The programs' operator log: one line per event on standard error, where a
// terminal, systemd's journal or the desktop session's log picks it up.
// Used for failures that no user sees at the moment they happen (a page that
// failed with an unexpected error, an archive that could not be packed while
// a document was being closed), so that an operator can find out what went
// wrong. Never throws: it is called from destructors and error paths.
#pragma once

#include <functional>
#include <string_view>

namespace pv {

// Writes "pelmar: <message>" (the program name as set below) followed by a
// line break; the message is code page 1250 text and is written as UTF-8.
// On standard error the line starts with the local time ("2026-12-15
// 16:40:01 pelmar: ..."), except under systemd's journal, which stamps its
// lines itself; a sink gets the line without it.
void LogError(std::string_view message) noexcept;

// The name in front of every line; "pv" until a program sets its own.
void SetLogProgramName(std::string_view name);

// Replaces the output of LogError (tests capture lines with it); an empty
// function restores standard error. Returns the previous sink.
using TLogSink = std::function<void(std::string_view utf8Line)>;
TLogSink SetLogSink(TLogSink sink);

}  // namespace pv
