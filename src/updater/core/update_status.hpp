#pragma once
// What the setup window shows of the updater's state besides the route list: the last update's
// time and outcome as the log records them, and the about box's notes. No Qt here.

#include <string>
#include <string_view>

namespace kivanto::updater {

// From the end of update.log: "前回の更新: 2027-01-02 17:00 成功（3路線）",
// "前回の更新: 2027-01-02 17:00 失敗", or "前回の更新: なし" when the log records no run.
std::string last_update_text(std::string_view log_text);

// The about box's text below the version: where the data comes from and on which terms.
std::string data_source_notes();

}  // namespace kivanto::updater
