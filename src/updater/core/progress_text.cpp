/*
 * Turns a builder step or a retry countdown into the words of the status line, keeping no state
 * between calls.
 */
#include "updater/core/progress_text.hpp"

namespace kivanto::updater {

std::string progress_text(const GenerationStep& step) {
  switch (step.kind) {
    case GenerationStep::Kind::holidays:
      return "祝日を取得中...";
    case GenerationStep::Kind::feeds:
      return "フィードを確認中...";
    case GenerationStep::Kind::route:
      // The index is printed as it comes, so the step must already count routes from 1.
      return "更新中 (" + std::to_string(step.route_index) + "/" + std::to_string(step.route_count) + ") " +
             step.operator_name + " " + step.line + " " + step.station + "...";
    case GenerationStep::Kind::writing:
      return "データベースを書き込み中...";
    case GenerationStep::Kind::retry_wait:
    case GenerationStep::Kind::route_done:
      break;
  }
  // Empty means that this step has no words of its own.
  return {};
}

std::string retry_text(int attempt, int max_attempts, int seconds_left) {
  std::string text = "再試行 " + std::to_string(attempt) + "/" + std::to_string(max_attempts);
  // Zero and negative seconds both drop the countdown, so a late tick never shows "あと-1秒".
  if (seconds_left > 0) text += ", あと" + std::to_string(seconds_left) + "秒";
  return text;
}

}  // namespace kivanto::updater
