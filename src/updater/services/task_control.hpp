#pragma once
// What a background task of the setup window shares with the window while it runs: the user's
// cancel and the steps it reports. Cancelling is cooperative: the worker looks at the flag between
// its steps and during its waits, while a network request already under way runs to its end and
// its result is thrown away. Standard library only, so the services behind the window can take it.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

namespace kivanto::gui {

// Thrown on the worker at the first check after the user cancelled its task.
class TaskCancelled : public std::runtime_error {
 public:
  TaskCancelled() : std::runtime_error("キャンセルしました") {}
};

class TaskControl {
 public:
  // `step` receives each step's text, `countdown` the whole seconds left of a wait; both run on
  // the worker and must not touch a window.
  using Step = std::function<void(const std::string& text)>;
  using Countdown = std::function<void(int seconds_left)>;

  TaskControl() = default;
  TaskControl(Step step, Countdown countdown);
  TaskControl(const TaskControl&) = delete;
  TaskControl& operator=(const TaskControl&) = delete;

  // Any thread; a waiting worker wakes at once.
  void cancel();
  bool cancelled() const;
  // Throws TaskCancelled once cancelled.
  void check() const;
  // check(), then reports the step.
  void step(const std::string& text);
  // Waits `seconds`, reporting the seconds left at the start of each one; throws TaskCancelled as
  // soon as the task is cancelled.
  void wait(int seconds);
  // A quiet wait (a transport's backoff before its next attempt): no countdown, the same early
  // end by TaskCancelled.
  void pause(double seconds);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool cancelled_ = false;
  Step step_;
  Countdown countdown_;
};

// The task the calling worker thread runs, set for the span of its work: the services reach it
// to hand the task's cancel to the fetches beneath them without every call carrying it.
TaskControl* current_task();

class CurrentTask {
 public:
  explicit CurrentTask(TaskControl& control);
  ~CurrentTask();
  CurrentTask(const CurrentTask&) = delete;
  CurrentTask& operator=(const CurrentTask&) = delete;

 private:
  TaskControl* previous_;
};

}  // namespace kivanto::gui
