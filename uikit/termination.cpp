/*
 * Handles SIGINT and SIGTERM through a pipe. The signal handler only writes one byte to its write
 * end, and a QSocketNotifier on the read end calls `stop` from the event loop.
 */
#include "uikit/termination.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>

#include "foundation/errors.h"

namespace pv {
namespace {

int signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  // The write can change errno, which the interrupted code may still be reading.
  const int saved = errno;
  const char byte = 1;
  (void)!::write(signalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void CatchTerminationSignals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void StopOnTerminationSignals(std::function<void()> stop) {
  if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw Exception("Cannot watch for termination signals");
  CatchTerminationSignals(OnTerminationSignal);
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, [stop = std::move(stop)] {
    char buffer[16];
    // Drains every pending byte, so several signals that arrive together lead to a single `stop`
    // call.
    while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    stop();
  });
}

}  // namespace pv
