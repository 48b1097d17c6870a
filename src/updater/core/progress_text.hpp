#pragma once
// The status line of a running update, from the builder's reported steps. No Qt here.

#include <string>

#include "builder/progress.hpp"

namespace kivanto::updater {

// "祝日を取得中...", "更新中 (3/15) 東京メトロ 銀座線 銀座...", "データベースを書き込み中...";
// empty for a retry wait, which extends the step it happens in (retry_text), and for the end of
// a route's fetch, which changes nothing in the status line.
std::string progress_text(const GenerationStep& step);

// "再試行 2/3, あと4秒"; without the seconds once none are left ("再試行 2/3").
std::string retry_text(int attempt, int max_attempts, int seconds_left);

}  // namespace kivanto::updater
