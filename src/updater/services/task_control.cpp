/*
 * Carries a cancel from one thread to a worker, using a flag under a mutex and a condition
 * variable that cuts waits short. The worker's step(), wait() and pause() throw once the flag is
 * set. A thread-local pointer lets deeper code find its task.
 */
#include "updater/services/task_control.hpp"

#include <chrono>
#include <utility>

namespace kivanto::gui {

TaskControl::TaskControl(Step step, Countdown countdown) : step_(std::move(step)), countdown_(std::move(countdown)) {}

void TaskControl::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

bool TaskControl::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void TaskControl::check() const {
  if (cancelled()) throw TaskCancelled();
}

void TaskControl::step(const std::string& text) {
  check();
  if (step_) step_(text);
}

void TaskControl::wait(int seconds) {
  check();
  for (int left = seconds; left > 0; --left) {
    if (countdown_) countdown_(left);
    std::unique_lock lock(mutex_);
    // The predicate ignores spurious wakeups and catches a cancel made before the wait began.
    if (changed_.wait_for(lock, std::chrono::seconds(1), [this] { return cancelled_; })) throw TaskCancelled();
  }
}

void TaskControl::pause(double seconds) {
  check();
  // Written as a negation so that NaN returns here too.
  if (!(seconds > 0)) return;
  std::unique_lock lock(mutex_);
  if (changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return cancelled_; }))
    throw TaskCancelled();
}

namespace {
thread_local TaskControl* running_task = nullptr;
}  // namespace

TaskControl* current_task() { return running_task; }

CurrentTask::CurrentTask(TaskControl& control) : previous_(running_task) { running_task = &control; }

// Restoring the former pointer lets these scopes nest.
CurrentTask::~CurrentTask() { running_task = previous_; }

}  // namespace kivanto::gui
