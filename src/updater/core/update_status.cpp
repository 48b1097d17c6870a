/*
 * Turns the log's text into one line about the latest run, and supplies the fixed notes on data
 * sources. The log is read backwards from its end, and the first entry that marks a finished or
 * failed run decides the answer, so older runs are not reached. The entry prefixes and keys must
 * match those perform_update writes.
 */
#include "updater/core/update_status.hpp"

#include <cctype>

namespace kivanto::updater {
namespace {

// "2027-01-02T17:00:05+09:00" as "2027-01-02 17:00"; anything else as it is.
std::string shown_time(std::string_view stamp) {
  // Sixteen characters reach just past the minutes: date at 0 to 9, "T" at 10, time at 11 to 15.
  if (stamp.size() < 16 || stamp[10] != 'T') return std::string(stamp);
  return std::string(stamp.substr(0, 10)) + " " + std::string(stamp.substr(11, 5));
}

std::string number_after(std::string_view line, std::string_view key) {
  const auto at = line.find(key);
  // A missing key and a key without digits both give an empty string, which the caller treats as
  // no failures.
  if (at == std::string_view::npos) return {};
  std::string digits;
  for (std::size_t i = at + key.size(); i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) != 0;
       ++i) {
    digits += line[i];
  }
  return digits;
}

}  // namespace

std::string last_update_text(std::string_view log_text) {
  std::size_t end = log_text.size();
  while (end > 0) {
    const std::size_t start = log_text.rfind('\n', end - 1);
    const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = log_text.substr(from, end - from);
    // Moves to the line feed itself, which the next pass excludes. For "a\nb\n" the passes see "",
    // "b", then "a".
    end = start == std::string_view::npos ? 0 : start;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t space = line.find(' ');
    // The stamp holds no space, so the first one separates it from the message; a line without any
    // is skipped.
    if (space == std::string_view::npos) continue;
    const std::string when = shown_time(line.substr(0, space));
    const std::string_view entry = line.substr(space + 1);
    // Warning and queue failure lines follow this entry in the log, match no prefix and are passed
    // over on the way up. With routes=3 and failed=1 the result ends in "成功（3路線、キュー失敗1件）".
    if (entry.starts_with("updated ")) {
      std::string text = "前回の更新: " + when + " 成功（" + number_after(entry, "routes=") + "路線";
      const std::string failed = number_after(entry, "failed=");
      if (!failed.empty() && failed != "0") text += "、キュー失敗" + failed + "件";
      return text + "）";
    }
    if (entry.starts_with("update failed: ") || entry.starts_with("scheduled failure: ")) {
      return "前回の更新: " + when + " 失敗";
    }
  }
  return "前回の更新: なし";
}

std::string data_source_notes() {
  return "時刻表と祝日のデータは次の提供元のものです。\n"
         "・公共交通オープンデータセンター (ODPT): 公共交通オープンデータ基本ライセンス。"
         "ODPT Challenge 2026 のデータは参加者のみ、2027-03-14まで利用できます。\n"
         "・GTFSデータリポジトリ、ODPTデータカタログのGTFS: 各フィードのライセンス (CC BY 4.0 / CC0 1.0 など) に従い、"
         "提供元を表示します。\n"
         "・JR東日本の時刻表ページ、東京メトロの時刻表PDF: 公開ページから個人利用 (personal) に限り読み取ります。\n"
         "・国民の祝日: 内閣府「国民の祝日」CSV。";
}

}  // namespace kivanto::updater
