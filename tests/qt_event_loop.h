// Waiting in window tests: a real event loop, so that deferred idle calls
// run (they run when the loop is about to wait). QTest::qWaitFor only polls
// and never lets the loop wait, so idle calls would never run under it.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace pv::testing {

// Runs the event loop until `done` answers true or the time is up; answers
// `done()` at the end.
template <class F>
bool WaitFor(F done, int timeoutMs = 10000) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  QElapsedTimer clock;
  clock.start();
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done() || clock.elapsed() > timeoutMs) loop.quit();
  });
  poll.start(10);
  loop.exec();
  return done();
}

}  // namespace pv::testing
