// The cancel and the progress a background task shares with the window, without the window.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "updater/services/task_control.hpp"

namespace kivanto::gui {
namespace {

TEST(TaskControl, ReportsStepsAndCountdownUntilCancelledThenRefusesEveryStep) {
  std::vector<std::string> reported;
  TaskControl control([&](const std::string& text) { reported.push_back(text); },
                      [&](int left) { reported.push_back(std::to_string(left)); });
  control.step("one");
  control.wait(0);
  control.wait(1);
  control.step("two");
  EXPECT_EQ(reported, (std::vector<std::string>{"one", "1", "two"}));
  control.cancel();
  EXPECT_TRUE(control.cancelled());
  EXPECT_THROW(control.check(), TaskCancelled);
  EXPECT_THROW(control.step("three"), TaskCancelled);
  EXPECT_THROW(control.wait(0), TaskCancelled);
  EXPECT_EQ(reported.size(), 3u);
}

TEST(TaskControl, CancelFromAnotherThreadEndsALongWait) {
  std::thread canceller;
  bool cancelled_inside = false;
  TaskControl watched({}, [&](int left) {
    // The first tick: the waiter is about to sleep an hour.
    if (left == 3600) canceller = std::thread([&] { watched.cancel(); });
  });
  try {
    watched.wait(3600);
  } catch (const TaskCancelled&) {
    cancelled_inside = true;
  }
  ASSERT_TRUE(canceller.joinable());
  canceller.join();
  EXPECT_TRUE(cancelled_inside);
}

}  // namespace
}  // namespace kivanto::gui
