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

template <class Result>
void run_in_background(QObject* receiver, std::function<Result()> work, std::function<void(Result)> done,
                       std::function<void(const std::string&)> failed) {
  QPointer<QObject> guard(receiver);
  std::thread([guard, work = std::move(work), done = std::move(done), failed = std::move(failed)]() mutable {
    std::function<void()> outcome;
    try {
      auto result = std::make_shared<Result>(work());
      outcome = [done, result] { done(std::move(*result)); };
    } catch (...) {
      outcome = [failed, message = current_failure_message()] { failed(message); };
    }
    post_to_window(guard, std::move(outcome));
  }).detach();
}

}  // namespace kivanto::gui
