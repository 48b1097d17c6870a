// The window's background tasks: the outcome reaches the window's thread, never a window that is
// gone, and the close waits for the work only as long as it is told.

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <QThread>
#include <gtest/gtest.h>

#include "updater/gui/background.hpp"
#include "updater/gui/gui_test_support.hpp"

namespace kivanto::gui::testing {
namespace {

TEST(Background, OutcomesReachTheWindowThreadAndFailuresCarryTheirMessage) {
  application();
  QObject receiver;
  QThread* worker_thread = nullptr;
  std::optional<int> result;
  QThread* done_thread = nullptr;
  std::string failure;
  run_in_background<int>(
      &receiver,
      [&worker_thread] {
        worker_thread = QThread::currentThread();
        return 7;
      },
      [&](int value) {
        result = value;
        done_thread = QThread::currentThread();
      },
      [](const std::string&) { FAIL() << "no failure expected"; });
  run_in_background<int>(
      &receiver, []() -> int { throw std::runtime_error("取得に失敗しました"); },
      [](int) { FAIL() << "no result expected"; }, [&failure](const std::string& message) { failure = message; });
  ASSERT_TRUE(wait_until([&] { return result.has_value() && !failure.empty() && background_workers() == 0; }));
  EXPECT_EQ(*result, 7);
  EXPECT_EQ(done_thread, receiver.thread());
  EXPECT_NE(worker_thread, receiver.thread());
  EXPECT_EQ(failure, "取得に失敗しました");
}

TEST(Background, AWindowThatIsGoneGetsNothingAndTheCloseWaitIsBounded) {
  application();
  Gate gate;
  gate.close();
  bool delivered = false;
  {
    auto receiver = std::make_unique<QObject>();
    run_in_background<int>(
        receiver.get(),
        [&gate] {
          gate.pass();
          return 1;
        },
        [&delivered](int) { delivered = true; }, [&delivered](const std::string&) { delivered = true; });
    ASSERT_TRUE(wait_until([&gate] { return gate.waiting() == 1; }));
  }
  // The work is held at the gate: the bounded wait gives up instead of hanging.
  EXPECT_FALSE(wait_for_background_work(std::chrono::milliseconds(50)));
  EXPECT_EQ(background_workers(), 1);
  gate.open();
  EXPECT_TRUE(wait_for_background_work(std::chrono::seconds(30)));
  ASSERT_TRUE(wait_until([] { return background_workers() == 0; }));
  // Its window went first: the outcome was dropped with the watcher.
  EXPECT_FALSE(delivered);
}

}  // namespace
}  // namespace kivanto::gui::testing
