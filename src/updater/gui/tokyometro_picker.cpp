// The Tokyo Metro PDF task and the direction picker.

#include "core/timeouts.hpp"
#include "updater/gui/picker_layouts.hpp"
#include "updater/gui/picker_window.hpp"
#include "updater/gui/setup_window.hpp"

namespace kivanto::gui {

// Fetches one station's timetable PDF in the background and lets the user pick a direction from
// it. start_tokyometro_preview runs the fetch as a task, whose result, a parsed timetable with its
// period, goes to choose_tokyometro_direction, which opens a picker with one row per direction.
// Accepting a row turns that direction into a route entry and passes it to accept_entry.
void SetupWindow::start_tokyometro_preview(const std::string& numbering) {
  int timeout = DEFAULT_TIMEOUT;
  const auto found = document_.find("timeout");
  // A missing or non-integer setting keeps DEFAULT_TIMEOUT: the number 30 is used, the text "30"
  // is not.
  if (found != document_.end() && found->is_number_integer()) timeout = found->get<int>();
  SetupServices* services = &services_;
  using Preview = std::pair<tokyometro::TimetablePdf, TokyoMetroPdfPeriod>;
  run_task<Preview>(
      QString::fromStdString(numbering) + QStringLiteral(" の公式PDFを取得中..."),
      QStringLiteral("東京メトロ公式PDF解析完了"), QStringLiteral("東京メトロ公式PDF取得失敗"),
      QStringLiteral("東京メトロ"),
      [services, numbering, timeout](TaskControl&) {
        // The date is taken when the work starts, on the worker.
        return services->preview_tokyometro_timetable(numbering, tokyo_today(), timeout);
      },
      [this](Preview preview) { choose_tokyometro_direction(std::move(preview.first), preview.second); });
}

PickerWindow* SetupWindow::choose_tokyometro_direction(tokyometro::TimetablePdf timetable,
                                                       const TokyoMetroPdfPeriod& period) {
  std::vector<QStringList> rows;
  for (const auto& direction : timetable.directions) {
    rows.push_back({QString::fromStdString(direction.direction), QString::fromStdString(direction.label),
                    QStringLiteral("%1本").arg(direction.weekday.size()),
                    QStringLiteral("%1本").arg(direction.holiday.size())});
  }
  const PickerLayout layout =
      tokyometro_direction_layout(QString::fromStdString(timetable.station), QString::fromStdString(timetable.line),
                                  QString::fromStdString(period.revision));
  // Moved only after the rows and the layout have read the timetable. The accept function shares
  // ownership because it runs after this function has returned.
  auto shared = std::make_shared<const tokyometro::TimetablePdf>(std::move(timetable));
  auto accept = [this, shared](PickerWindow& picker, std::size_t position) {
    if (route_limit_reached(&picker)) return;
    Document entry;
    try {
      // at() sits inside the try, so a position outside the directions also ends in the error
      // dialog, with the picker left open.
      entry = services_.route_from_tokyometro(*shared, shared->directions.at(position));
    } catch (...) {
      dialogs_.error(&picker, QStringLiteral("東京メトロ"), QString::fromStdString(current_failure_message()));
      return;
    }
    // Read when the row is accepted, so a profile changed while the picker was open counts.
    const std::string profile = profile_value().toStdString();
    accept_entry(
        picker, std::move(entry), QStringLiteral("東京メトロ"),
        [profile](Document& candidate) { candidate["profile"] = profile; }, false);
  };
  auto* picker = new PickerWindow(this, layout, std::move(rows), accept);
  picker->show();
  return picker;
}

}  // namespace kivanto::gui
