#pragma once
// Background work of the setup window. Each task runs on the window's thread pool (QtConcurrent);
// a QFutureWatcher owned by the receiving window hands its result or its failure to the window's
// thread, and only while that window exists (the watcher goes with it). The work itself never
// touches a window. At close the process waits a bounded time for the tasks still running
// (wait_for_background_work).

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace kivanto::gui {

// Runs `fn` on the thread of the application's event loop, soon, if `receiver` still exists then.
void post_to_window(const QPointer<QObject>& receiver, std::function<void()> fn);

// The message of the exception in flight, for an error box.
std::string current_failure_message();

// Tasks started by run_in_background whose work has not returned or whose outcome has not yet
// been handed to a window that still exists.
int background_workers();

// The pool the tasks run on. Its own, not Qt's global one: tasks wait on the network and on the
// catalogue's crawl delay, so its limit is well above the processor count, and one waiting task
// never holds back an update.
QThreadPool& background_pool();

// Waits up to `bound` for every task's work to return; false when some still runs then. On the
// thread that closed the window, after it is gone.
bool wait_for_background_work(std::chrono::milliseconds bound);

namespace detail {
// Counts a task from its start until its work has returned and its outcome has been handled (or
// its window is gone).
class WorkerCount {
 public:
  WorkerCount();
  ~WorkerCount();
  WorkerCount(const WorkerCount&) = delete;
  WorkerCount& operator=(const WorkerCount&) = delete;
};

// What the work hands back: its result, or the message of its failure.
template <class Result>
struct Outcome {
  std::shared_ptr<Result> result;
  std::string failure;
};
}  // namespace detail

template <class Result>
void run_in_background(QObject* receiver, std::function<Result()> work, std::function<void(Result)> done,
                       std::function<void(const std::string&)> failed) {
  using Outcome = detail::Outcome<Result>;
  auto count = std::make_shared<detail::WorkerCount>();
  // Child of the receiver: when the window goes first, the watcher and its handler go with it and
  // the outcome is dropped unseen.
  auto* watcher = new QFutureWatcher<Outcome>(receiver);
  QObject::connect(watcher, &QFutureWatcherBase::finished, receiver,
                   [watcher, count, done = std::move(done), failed = std::move(failed)]() mutable {
                     Outcome outcome = watcher->result();
                     watcher->deleteLater();
                     // Released before the handler runs: it may open a picker and wait for it.
                     count.reset();
                     if (outcome.result) {
                       done(std::move(*outcome.result));
                     } else {
                       failed(outcome.failure);
                     }
                   });
  watcher->setFuture(QtConcurrent::run(&background_pool(), [count, work = std::move(work)]() mutable {
    Outcome outcome;
    try {
      outcome.result = std::make_shared<Result>(work());
    } catch (...) {
      outcome.failure = current_failure_message();
    }
    count.reset();
    return outcome;
  }));
}

}  // namespace kivanto::gui
