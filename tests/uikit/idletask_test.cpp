/*
 * Tests the idle task queue. PostIdleCall and PostIdleNotify queue a callback that runs later,
 * once the event loop is idle, one task per idle cycle in the order posted. Each returns a
 * TTaskKiller: deleting it before the task starts cancels the task, and the killer is null when a
 * unique task equal to a waiting one is refused. RunQueue drains the queue by putting a quit task
 * at its end. The recorders write into the fixture's log_, and TearDown requires every test to
 * leave the queue empty.
 */
#include "uikit/idletask.h"
#include "uikit/windowhelpers.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "test_support.h"

namespace pv {
namespace {

// Runs the event loop until every queued task has run (a last task ends the
// loop), failing after five seconds.
void RunQueue() {
  QEventLoop loop;
  bool timedOut = false;
  QTimer::singleShot(5000, &loop, [&] {
    timedOut = true;
    loop.quit();
  });
  // The quit task is posted non-unique behind all waiting tasks, so the loop ends right after they
  // ran; the timer only guards against a queue that never drains.
  PostIdleCall(false, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_FALSE(timedOut) << "the idle queue did not drain";
}

// Writes down what ran, and in which order.
class TRecorder : public QObject {
 public:
  explicit TRecorder(std::vector<std::string>& log, std::string name = "r") : log_(log), name_(std::move(name)) {}

  // With sender "sender" and name "b" this records "b:sender"; with a null sender it records
  // "b:-".
  void Notify(QObject* sender) { log_.push_back(name_ + ":" + (sender ? sender->objectName().toStdString() : "-")); }
  void Other(QObject*) { log_.push_back(name_ + ":other"); }
  void Call() { log_.push_back(name_); }
  // Posts an ordinary event, which must be handled before the next idle task.
  void PostEvent(QObject*) {
    log_.push_back(name_);
    // The lambda goes to qApp as an ordinary queued event, so "event" shows when the loop handles
    // posted events and not when an idle task runs.
    QMetaObject::invokeMethod(qApp, [this] { log_.push_back("event"); }, Qt::QueuedConnection);
  }
  void Throw() { throw Exception("broken " + name_); }
  void ThrowOther() { throw 42; }
  // Spins a nested loop (as a modal dialog does) for a while.
  void Nested() {
    log_.push_back(name_ + " begins");
    QEventLoop nested;
    // The nested loop quits after 30 ms; while it runs, the queue must not start the next task.
    QTimer::singleShot(30, &nested, &QEventLoop::quit);
    nested.exec();
    log_.push_back(name_ + " ends");
  }

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

class IdleTaskTest : public ::testing::Test {
 protected:
  // Any task a test leaves queued fails that test here, so every test must drain what it posts.
  void TearDown() override { EXPECT_EQ(IdleTasksWaiting(), 0); }
  std::vector<std::string> log_;
};

TEST_F(IdleTaskTest, TasksRunLaterInOrderEachInItsOwnIdleCycle) {
  TRecorder a(log_, "a"), b(log_, "b");
  QObject sender;
  sender.setObjectName("sender");
  PostIdleNotify(&sender, false, &a, &TRecorder::PostEvent);
  PostIdleNotify(&sender, false, &b, &TRecorder::Notify);
  PostIdleCall(false, &a, &TRecorder::Call);
  EXPECT_TRUE(log_.empty()) << "nothing runs before the loop is idle";
  // All three tasks still wait, because posting only queues them.
  EXPECT_EQ(IdleTasksWaiting(), 3);
  RunQueue();
  // The event that the first task posted comes before the second task.
  EXPECT_EQ(log_, (std::vector<std::string>{"a", "event", "b:sender", "a"}));
}

TEST_F(IdleTaskTest, ATaskDoesNotStartWhileAnotherRunsANestedLoop) {
  TRecorder a(log_, "a"), b(log_, "b");
  PostIdleCall(false, &a, &TRecorder::Nested);
  PostIdleCall(false, &b, &TRecorder::Call);
  RunQueue();
  EXPECT_EQ(log_, (std::vector<std::string>{"a begins", "a ends", "b"}));
}

TEST_F(IdleTaskTest, DeletingTheKillerBeforeTheStartCancelsTheTask) {
  TRecorder a(log_, "a"), b(log_, "b"), c(log_, "c");
  PostIdleCall(false, &a, &TRecorder::Call);
  QPointer<TTaskKiller> killer = PostIdleCall(false, &b, &TRecorder::Call);
  PostIdleCall(false, &c, &TRecorder::Call);
  ASSERT_TRUE(killer);
  // QPointer::data gives the raw killer to delete; the cancelled task leaves the count, so 3
  // becomes 2.
  delete killer.data();
  EXPECT_EQ(IdleTasksWaiting(), 2);
  RunQueue();
  EXPECT_EQ(log_, (std::vector<std::string>{"a", "c"}));
}

// Cancels a task from inside another one, and deletes its own killer while
// it runs (which must not stop it).
class TCanceller : public QObject {
 public:
  explicit TCanceller(std::vector<std::string>& log) : log_(log) {}
  void Run() {
    // Deleting victim cancels the task still waiting; deleting own, the killer of the running
    // task, must not cut this method short, so the log line below is still written.
    delete victim.data();
    delete own.data();
    log_.push_back("canceller ran to its end");
  }
  QPointer<TTaskKiller> victim, own;

 private:
  std::vector<std::string>& log_;
};

TEST_F(IdleTaskTest, AKillerDeletedWhileItsTaskRunsChangesNothing) {
  TCanceller canceller(log_);
  TRecorder victim(log_, "victim"), after(log_, "after");
  canceller.own = PostIdleCall(false, &canceller, &TCanceller::Run);
  canceller.victim = PostIdleCall(false, &victim, &TRecorder::Call);
  PostIdleCall(false, &after, &TRecorder::Call);
  RunQueue();
  EXPECT_EQ(log_, (std::vector<std::string>{"canceller ran to its end", "after"}));
}

TEST_F(IdleTaskTest, TheKillerGoesWithItsFinishedTask) {
  TRecorder a(log_, "a");
  QPointer<TTaskKiller> killer = PostIdleCall(false, &a, &TRecorder::Call);
  ASSERT_TRUE(killer);
  RunQueue();
  // The QPointer turns null because the queue deletes the killer once its task has finished.
  EXPECT_FALSE(killer) << "the finished task frees its killer";
  EXPECT_EQ(log_, (std::vector<std::string>{"a"}));
}

TEST_F(IdleTaskTest, AUniqueTaskIsRefusedOnlyWhileAnEqualOneWaits) {
  TRecorder a(log_, "a"), b(log_, "b");
  QObject s1, s2;
  s1.setObjectName("s1");
  s2.setObjectName("s2");
  ASSERT_TRUE(PostIdleNotify(&s1, true, &a, &TRecorder::Notify));
  // These two unique tasks are the waiting ones each case below is compared with.
  ASSERT_TRUE(PostIdleCall(true, &a, &TRecorder::Call));
  struct Case {
    const char* what;
    std::function<TTaskKiller*()> post;
    bool queued;
  } cases[] = {
      {"same sender, object and callback", [&] { return PostIdleNotify(&s1, true, &a, &TRecorder::Notify); }, false},
      {"same, not unique", [&] { return PostIdleNotify(&s1, false, &a, &TRecorder::Notify); }, true},
      {"other sender", [&] { return PostIdleNotify(&s2, true, &a, &TRecorder::Notify); }, true},
      {"other object", [&] { return PostIdleNotify(&s1, true, &b, &TRecorder::Notify); }, true},
      {"other callback", [&] { return PostIdleNotify(&s1, true, &a, &TRecorder::Other); }, true},
      {"same call without sender", [&] { return PostIdleCall(true, &a, &TRecorder::Call); }, false},
      {"call on another object", [&] { return PostIdleCall(true, &b, &TRecorder::Call); }, true},
  };
  // A refused post gives a null killer. Only a unique post that matches a waiting task in sender,
  // object and callback is refused; a non-unique one is queued whatever waits.
  for (const Case& c : cases) EXPECT_EQ(c.post() != nullptr, c.queued) << c.what;
  RunQueue();
  // The two first tasks run, then the five accepted cases in the order they were posted.
  EXPECT_EQ(log_, (std::vector<std::string>{"a:s1", "a", "a:s1", "a:s2", "b:s1", "a:other", "b"}));
}

// Queues an equal unique task while it runs: the running one does not count.
class TRequeuer : public QObject {
 public:
  void Run() {
    ++runs;
    // The equal unique task is accepted because the running one no longer counts as waiting.
    if (runs == 1) requeued = PostIdleCall(true, this, &TRequeuer::Run) != nullptr;
  }
  int runs = 0;
  bool requeued = false;
};

TEST_F(IdleTaskTest, ARunningTaskDoesNotBlockAnEqualUniqueOne) {
  TRequeuer r;
  PostIdleCall(true, &r, &TRequeuer::Run);
  RunQueue();
  // In the first run the requeued task lands behind RunQueue's quit task, so it only runs in this
  // second drain, which makes runs equal 2.
  RunQueue();
  EXPECT_TRUE(r.requeued);
  EXPECT_EQ(r.runs, 2);
}

TEST_F(IdleTaskTest, AnExceptionGoesToTheErrorDisplayAndLaterTasksStillRun) {
  std::vector<std::string> shown;
  // SetIdleErrorHandler returns the handler it replaces, and the test puts that one back
  // afterwards.
  TIdleErrorHandler previous = SetIdleErrorHandler([&](const std::string& m) { shown.push_back(m); });
  TRecorder a(log_, "a"), b(log_, "b");
  PostIdleCall(false, &a, &TRecorder::Throw);
  PostIdleCall(false, &b, &TRecorder::ThrowOther);
  PostIdleCall(false, &b, &TRecorder::Call);
  RunQueue();
  SetIdleErrorHandler(previous);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], "broken a");
  // The thrown int has no message of its own, yet the handler still gets some non-empty text.
  EXPECT_FALSE(shown[1].empty());
  // Only "b" is logged because the throwing methods write nothing, while the task after them still
  // runs.
  EXPECT_EQ(log_, (std::vector<std::string>{"b"}));
}

TEST_F(IdleTaskTest, WithoutAnErrorDisplayTheMessageIsLogged) {
  testing::LogCapture captured;
  // With no handler, the message goes to the log sink that LogCapture holds, as exactly one line.
  TIdleErrorHandler previous = SetIdleErrorHandler(nullptr);
  TRecorder a(log_, "a");
  PostIdleCall(false, &a, &TRecorder::Throw);
  RunQueue();
  SetIdleErrorHandler(previous);
  ASSERT_EQ(captured.Lines().size(), 1u);
  EXPECT_NE(captured.Lines()[0].find("broken a"), std::string::npos) << captured.Lines()[0];
}

TEST_F(IdleTaskTest, ADestroyedSenderOrOwnerMakesTheTaskCallNothing) {
  for (const char* dying : {"sender", "object"}) {
    SCOPED_TRACE(dying);
    log_.clear();
    auto sender = std::make_unique<QObject>();
    auto object = std::make_unique<TRecorder>(log_, "gone");
    TRecorder after(log_, "after");
    QPointer<TTaskKiller> killer = PostIdleNotify(sender.get(), false, object.get(), &TRecorder::Notify);
    PostIdleCall(false, &after, &TRecorder::Call);
    // Either way the task stays counted until its turn; then it calls nothing and removes itself.
    if (std::string(dying) == "sender") sender.reset(); else object.reset();
    EXPECT_EQ(IdleTasksWaiting(), 2);
    RunQueue();
    EXPECT_EQ(log_, (std::vector<std::string>{"after"}));
    EXPECT_FALSE(killer) << "the task removed itself";
  }
}

TEST_F(IdleTaskTest, KeysAreTheHexadecimalBytesOfSenderCodeAndObject) {
  QObject sender;
  TRecorder a(log_, "a");
  TIdleNotify notify(&sender, &a, std::string("\x01\xAB", 2), nullptr);
  TSimpleNotify simple(&a, std::string("\x01\xAB", 2), [] {});
  QObject* s = &sender;
  QObject* o = &a;
  // A notify key is the hex of the sender pointer's bytes, then of the code bytes ("01AB" here),
  // then of the object pointer's bytes; a simple notify has no sender part.
  EXPECT_EQ(notify.Key(), BytesToHex(&s, sizeof s) + "01AB" + BytesToHex(&o, sizeof o));
  EXPECT_EQ(simple.Key(), "01AB" + BytesToHex(&o, sizeof o));
}

}  // namespace
}  // namespace pv
