#pragma once
// "Palmでの表示": beside the route table, what the handheld will show for the selected route on a
// chosen date (today's Tokyo date at first), read from the last written database. The database is
// read on a worker; choosing another route or date only reads what is already in memory.

#include <optional>

#include <QGroupBox>
#include <QString>

#include "core/payload.hpp"
#include "updater/core/palm_preview.hpp"
#include "updater/services/services.hpp"

class QDateEdit;
class QLabel;
class QPlainTextEdit;

namespace kivanto::gui {

class PreviewPanel : public QGroupBox {
 public:
  explicit PreviewPanel(QWidget* parent);

  // The database to read from; nothing when there is none (yet).
  void set_database(std::optional<DatabaseData> database);
  // The route to show (an entry of the configuration, at 1-based `route_number`), or none.
  void show_route(const Document* route, int route_number);
  void set_date(std::chrono::year_month_day date);

  // For the tests and the render tool.
  const updater::PalmPreview& preview() const { return preview_; }
  bool has_route() const { return route_.has_value(); }
  QLabel* names_label() const { return names_; }
  QLabel* day_label() const { return day_; }
  QLabel* reason_label() const { return reason_; }
  QPlainTextEdit* departures_view() const { return departures_; }
  QDateEdit* date_edit() const { return date_edit_; }

 private:
  void refresh();

  std::optional<DatabaseData> database_;
  std::optional<Document> route_;
  int route_number_ = 0;
  updater::PalmPreview preview_;
  QDateEdit* date_edit_ = nullptr;
  QLabel* names_ = nullptr;
  QLabel* day_ = nullptr;
  QLabel* reason_ = nullptr;
  QPlainTextEdit* departures_ = nullptr;
};

// One name line of the panel: the handheld's text, and "✂" after it when it was cut.
QString handheld_name_text(const updater::HandheldName& name);

}  // namespace kivanto::gui
