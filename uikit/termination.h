// A clean stop on SIGINT and SIGTERM for both programs: the signal handler
// only writes to a pipe, and the program's own code runs from the event
// loop.
#pragma once

#include <functional>

namespace pv {

// Calls `stop` from the event loop when SIGINT or SIGTERM arrives. Needs a
// Qt application object; a later call replaces nothing, it adds a handler.
void StopOnTerminationSignals(std::function<void()> stop);

// Installs `handler` for SIGINT and SIGTERM (restarting interrupted calls),
// over whatever handled them before (the database engine installs its
// own). For a program without an event loop; the handler must be
// async-signal-safe.
void CatchTerminationSignals(void (*handler)(int));

}  // namespace pv
