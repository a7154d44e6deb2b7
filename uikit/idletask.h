// Work deferred to the next idle moment of the Qt event loop.
//
// How a task gets its idle moment: the main thread's event dispatcher emits
// aboutToBlock when it has handled every pending event and is about to wait
// for more. At that signal the queue posts one queued call to itself; the
// call runs the task at the head of the queue. So a task runs only after
// everything already pending has been handled, and the next task waits for
// the next aboutToBlock: each in its own idle cycle. The callback never runs
// inside the dispatcher's own signal, so it may open a modal dialog (a nested
// event loop) without harm; while a task runs, no other task starts, not
// even in such a nested loop. A zero-interval timer was not used because its
// place among other events differs between the glib and the plain UNIX
// dispatcher; aboutToBlock means "nothing left to do" on both.
//
// Everything here belongs to the main (GUI) thread and needs a
// QCoreApplication.
#pragma once

#include <QObject>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace pv {

class TTaskKiller;

// One unit of deferred work. Queued tasks are owned by the application
// object (freed with it if they never ran); a task frees itself, and its
// killer with it, once it has run.
class TIdleTask : public QObject {
 public:
  enum TState { Queued = 0, Running = 1, Finished = 2 };

  ~TIdleTask() override;
  TState State() const { return state_; }
  // The identity text that keeps unique tasks apart.
  virtual std::string Key() const = 0;

 protected:
  TIdleTask() = default;
  // The work; the base class does nothing.
  virtual void Execute() {}

 private:
  friend class TIdleQueue;
  friend class TTaskKiller;
  TState state_ = Queued;
  TTaskKiller* killer_ = nullptr;
};

// Cancels its task when deleted before the task has started; deleting it
// while the task runs does nothing to the task. The task deletes its killer
// when it finishes, so a caller that may cancel later keeps the killer in a
// QPointer and deletes it only while that is not null.
class TTaskKiller : public QObject {
 public:
  ~TTaskKiller() override;

 private:
  friend class TIdleQueue;
  friend class TIdleTask;
  explicit TTaskKiller(TIdleTask& task);
  TIdleTask* task_;
};

// Calls callback(sender) once. The callback's object and the sender are
// watched: when either is destroyed first, the task runs and calls nothing.
class TIdleNotify : public TIdleTask {
 public:
  // code: the bytes of the member function pointer (part of the key).
  TIdleNotify(QObject* sender, QObject* object, std::string code,
              std::function<void(QObject* sender)> callback);
  // Hexadecimal bytes of the sender, the callback code and the object.
  std::string Key() const override;
  // False once the sender or the callback's object has been destroyed.
  bool HasCallback() const { return static_cast<bool>(callback_); }

 protected:
  void Execute() override;
  // Sender and object as the key sees them (the sender is null for calls
  // without one).
  QObject* sender_;
  QObject* object_;
  std::string code_;

 private:
  std::function<void(QObject*)> callback_;
};

// Calls callback() once; keyed by the callback code and object only.
class TSimpleNotify : public TIdleNotify {
 public:
  TSimpleNotify(QObject* object, std::string code, std::function<void()> callback);
  std::string Key() const override;
};

// Queues a task. With unique set nothing is queued, and null is returned,
// when a task with the same key still waits (one that already runs does
// not count); otherwise answers the task's killer.
TTaskKiller* QueueIdleTask(std::unique_ptr<TIdleTask> task, bool unique);

// The bytes of a member function pointer, for keys.
template <class M>
std::string MethodBytes(M method) {
  static_assert(std::is_member_function_pointer_v<M>);
  std::string bytes(sizeof(M), '\0');
  std::memcpy(bytes.data(), &method, sizeof(M));
  return bytes;
}

// Queues a call of (object->*callback)(sender) for the next idle moment.
template <class T>
TTaskKiller* PostIdleNotify(QObject* sender, bool unique, T* object,
                            void (T::*callback)(QObject* sender)) {
  static_assert(std::is_base_of_v<QObject, T>, "the callback's object must be a QObject");
  return QueueIdleTask(
      std::make_unique<TIdleNotify>(sender, object, MethodBytes(callback),
                                    [object, callback](QObject* s) { (object->*callback)(s); }),
      unique);
}

// Queues a call of (object->*callback)() for the next idle moment.
template <class T>
TTaskKiller* PostIdleCall(bool unique, T* object, void (T::*callback)()) {
  static_assert(std::is_base_of_v<QObject, T>, "the callback's object must be a QObject");
  return QueueIdleTask(std::make_unique<TSimpleNotify>(object, MethodBytes(callback),
                                                       [object, callback]() { (object->*callback)(); }),
                       unique);
}

// Where the message of an exception thrown by a task goes (the program's
// error display). The default writes it to the operator log. An empty
// function restores the default; answers the previous handler.
using TIdleErrorHandler = std::function<void(const std::string& message)>;
TIdleErrorHandler SetIdleErrorHandler(TIdleErrorHandler handler);

// How many tasks wait (not counting one that runs).
int IdleTasksWaiting();

}  // namespace pv
