#include "updater/gui/background.hpp"

#include <atomic>
#include <stdexcept>

#include "updater/core/hotsync.hpp"

namespace kivanto::gui {
namespace {
std::atomic<int> running_workers{0};
// Far above what the window starts at once (a few flows, a save, an update, the log readers).
constexpr int BACKGROUND_THREADS = 32;
}  // namespace

int background_workers() { return running_workers.load(); }

detail::WorkerCount::WorkerCount() { ++running_workers; }
detail::WorkerCount::~WorkerCount() { --running_workers; }

QThreadPool& background_pool() {
  static QThreadPool* const pool = [] {
    // Never destroyed: a task still running when the process ends is not waited for at exit.
    auto* created = new QThreadPool;
    created->setMaxThreadCount(BACKGROUND_THREADS);
    return created;
  }();
  return *pool;
}

bool wait_for_background_work(std::chrono::milliseconds bound) {
  return background_pool().waitForDone(static_cast<int>(bound.count()));
}

void post_to_window(const QPointer<QObject>& receiver, std::function<void()> fn) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return;
  QMetaObject::invokeMethod(
      application,
      [receiver, fn = std::move(fn)] {
        if (receiver) fn();
      },
      Qt::QueuedConnection);
}

std::string current_failure_message() {
  try {
    throw;
  } catch (const updater::ProcessStartError& failure) {
    // Listing Palm users and managing the task start PowerShell; off Windows there is none.
    return updater::powershell_start_failure(failure);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "予期しないエラーが発生しました";
  }
}

}  // namespace kivanto::gui
