#pragma once
// Background work of the setup window. The work runs on a new detached thread (closing the window
// ends the process without waiting for it); its result or its failure is posted to the window's
// event loop and handled there, and only if the receiving window still exists.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace kivanto::gui {

// Runs `fn` on the thread of the application's event loop, soon, if `receiver` still exists then.
void post_to_window(const QPointer<QObject>& receiver, std::function<void()> fn);

// The message of the exception in flight, for an error box.
std::string current_failure_message();

// Worker threads started by run_in_background that have not yet returned, cancelled or not. The
// process may end with some of them still running; whoever owns what they use must outlive them.
int background_workers();

namespace detail {
// Counts a worker from its start to its return.
class WorkerCount {
 public:
  WorkerCount();
  ~WorkerCount();
  WorkerCount(const WorkerCount&) = delete;
  WorkerCount& operator=(const WorkerCount&) = delete;
};
}  // namespace detail

template <class Result>
void run_in_background(QObject* receiver, std::function<Result()> work, std::function<void(Result)> done,
                       std::function<void(const std::string&)> failed) {
  QPointer<QObject> guard(receiver);
  auto count = std::make_shared<detail::WorkerCount>();
  std::thread([count, guard, work = std::move(work), done = std::move(done), failed = std::move(failed)]() mutable {
    std::function<void()> outcome;
    try {
      auto result = std::make_shared<Result>(work());
      outcome = [done, result] { done(std::move(*result)); };
    } catch (...) {
      outcome = [failed, message = current_failure_message()] { failed(message); };
    }
    post_to_window(guard, std::move(outcome));
    count.reset();
  }).detach();
}

}  // namespace kivanto::gui
