#include "idletask.h"

#include "foundation/errors.h"
#include "foundation/log.h"
#include "windowhelpers.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <deque>
#include <exception>

namespace pv {

// The process-wide queue: the waiting tasks in order, the one that runs,
// and whether a call of RunHead is already on its way.
class TIdleQueue {
 public:
  static std::deque<TIdleTask*>& Waiting() {
    static std::deque<TIdleTask*> waiting;
    return waiting;
  }

  static TIdleTask* Find(const std::string& key) {
    for (TIdleTask* task : Waiting())
      if (task->Key() == key) return task;
    return nullptr;
  }

  static void Remove(TIdleTask* task) {
    auto& waiting = Waiting();
    waiting.erase(std::remove(waiting.begin(), waiting.end(), task), waiting.end());
    if (running_ == task) running_ = nullptr;
  }

  static TTaskKiller* Queue(std::unique_ptr<TIdleTask> task, bool unique) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) throw Exception("Idle tasks need an application object");
    if (unique && Find(task->Key())) return nullptr;
    task->setParent(app);
    auto* killer = new TTaskKiller(*task);
    task->killer_ = killer;
    Waiting().push_back(task.release());
    Arm(*app);
    return killer;
  }

  static TIdleErrorHandler& ErrorHandler() {
    static TIdleErrorHandler handler;
    return handler;
  }

 private:
  // Listens to the main thread's dispatcher (once per dispatcher) and wakes
  // it, so that a loop waiting for events comes round to aboutToBlock.
  static void Arm(QCoreApplication& app) {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(app.thread());
    if (!dispatcher) throw Exception("Idle tasks need an application object");
    if (armedOn_ != dispatcher) {
      QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &app, &OnAboutToBlock);
      armedOn_ = dispatcher;
      posted_ = false;
    }
    dispatcher->wakeUp();
  }

  static void OnAboutToBlock() {
    if (posted_ || running_ || Waiting().empty()) return;
    posted_ = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), &RunHead, Qt::QueuedConnection);
  }

  static void RunHead() {
    posted_ = false;
    if (running_ || Waiting().empty()) return;
    QPointer<TIdleTask> task = Waiting().front();
    Waiting().pop_front();
    running_ = task;
    task->state_ = TIdleTask::Running;
    try {
      task->Execute();
    } catch (const std::exception& e) {
      ShowError(e.what());
    } catch (...) {
      ShowError("Unknown error in a deferred task");
    }
    if (!task) return;  // destroyed by its own callback (with the application)
    running_ = nullptr;
    task->state_ = TIdleTask::Finished;
    delete task.data();
    if (!Waiting().empty())
      if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance()) d->wakeUp();
  }

  static void ShowError(const std::string& message) noexcept {
    try {
      if (ErrorHandler()) {
        ErrorHandler()(message);
        return;
      }
    } catch (...) {
      LogError("The error display of deferred tasks failed");
    }
    LogError(message);
  }

  static inline TIdleTask* running_ = nullptr;
  static inline bool posted_ = false;
  static inline QPointer<QAbstractEventDispatcher> armedOn_;
};

TIdleTask::~TIdleTask() {
  TIdleQueue::Remove(this);
  if (killer_) killer_->task_ = nullptr;  // freed with the task as its child
}

TTaskKiller::TTaskKiller(TIdleTask& task) : QObject(&task), task_(&task) {}

TTaskKiller::~TTaskKiller() {
  if (!task_) return;
  task_->killer_ = nullptr;
  if (task_->state_ != TIdleTask::Queued) return;
  // Cancelled before it started: the task goes, without deleting this
  // killer a second time as its child.
  setParent(nullptr);
  delete task_;
}

TIdleNotify::TIdleNotify(QObject* sender, QObject* object, std::string code,
                         std::function<void(QObject*)> callback)
    : sender_(sender), object_(object), code_(std::move(code)), callback_(std::move(callback)) {
  for (QObject* watched : {sender, object})
    if (watched) connect(watched, &QObject::destroyed, this, [this] { callback_ = nullptr; });
}

std::string TIdleNotify::Key() const {
  return BytesToHex(&sender_, sizeof sender_) + BytesToHex(code_.data(), code_.size()) +
         BytesToHex(&object_, sizeof object_);
}

void TIdleNotify::Execute() {
  if (!callback_) return;
  // The callback may destroy the sender or its own object; a copy keeps
  // the function alive while it runs.
  auto callback = callback_;
  callback(sender_);
}

TSimpleNotify::TSimpleNotify(QObject* object, std::string code, std::function<void()> callback)
    : TIdleNotify(nullptr, object, std::move(code),
                  [callback = std::move(callback)](QObject*) { callback(); }) {}

std::string TSimpleNotify::Key() const {
  return BytesToHex(code_.data(), code_.size()) + BytesToHex(&object_, sizeof object_);
}

TTaskKiller* QueueIdleTask(std::unique_ptr<TIdleTask> task, bool unique) {
  return TIdleQueue::Queue(std::move(task), unique);
}

TIdleErrorHandler SetIdleErrorHandler(TIdleErrorHandler handler) {
  TIdleErrorHandler previous = std::move(TIdleQueue::ErrorHandler());
  TIdleQueue::ErrorHandler() = std::move(handler);
  return previous;
}

int IdleTasksWaiting() { return static_cast<int>(TIdleQueue::Waiting().size()); }

}  // namespace pv
