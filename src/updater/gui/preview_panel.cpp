#include "updater/gui/preview_panel.hpp"

#include <QDate>
#include <QDateEdit>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "core/pdb.hpp"

namespace kivanto::gui {
namespace {

QDate qdate_of(std::chrono::year_month_day date) {
  return QDate(static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
               static_cast<int>(static_cast<unsigned>(date.day())));
}

DateValue date_value_of(const QDate& date) {
  return static_cast<DateValue>(date.year()) * 10000 + date.month() * 100 + date.day();
}

}  // namespace

QString handheld_name_text(const updater::HandheldName& name) {
  QString text = QString::fromStdString(name.text);
  if (!name.valid) return text + QStringLiteral("（Palmに書き込めない文字があります）");
  if (name.cut) text += QStringLiteral(" ✂（23バイトで切り詰め）");
  return text;
}

PreviewPanel::PreviewPanel(QWidget* parent) : QGroupBox(QStringLiteral("Palmでの表示"), parent) {
  setObjectName(QStringLiteral("palm_preview"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(8, 8, 8, 8);
  outer->setSpacing(4);

  auto* date_row = new QHBoxLayout;
  auto* date_label = new QLabel(QStringLiteral("日付:"), this);
  date_row->addWidget(date_label);
  date_edit_ = new QDateEdit(this);
  date_edit_->setObjectName(QStringLiteral("preview_date"));
  date_edit_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  date_edit_->setCalendarPopup(true);
  date_edit_->setAccessibleName(QStringLiteral("表示する日付"));
  date_label->setBuddy(date_edit_);
  date_edit_->setDate(qdate_of(tokyo_today()));
  date_row->addWidget(date_edit_);
  date_row->addStretch(1);
  outer->addLayout(date_row);

  names_ = new QLabel(this);
  names_->setObjectName(QStringLiteral("preview_names"));
  names_->setTextFormat(Qt::PlainText);
  names_->setWordWrap(true);
  outer->addWidget(names_);
  day_ = new QLabel(this);
  day_->setObjectName(QStringLiteral("preview_day"));
  day_->setTextFormat(Qt::PlainText);
  outer->addWidget(day_);
  reason_ = new QLabel(this);
  reason_->setObjectName(QStringLiteral("preview_reason"));
  reason_->setTextFormat(Qt::PlainText);
  reason_->setWordWrap(true);
  outer->addWidget(reason_);
  departures_ = new QPlainTextEdit(this);
  departures_->setObjectName(QStringLiteral("preview_departures"));
  departures_->setAccessibleName(QStringLiteral("発車時刻"));
  departures_->setReadOnly(true);
  departures_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // It may shrink to a few lines: the window's rows below must never be pushed out.
  departures_->setMinimumHeight(3 * departures_->fontMetrics().height());
  outer->addWidget(departures_, 1);

  connect(date_edit_, &QDateEdit::dateChanged, this, [this] { refresh(); });
  refresh();
}

void PreviewPanel::set_database(std::optional<DatabaseData> database) {
  database_ = std::move(database);
  refresh();
}

void PreviewPanel::show_route(const Document* route, int route_number) {
  if (route == nullptr) {
    route_.reset();
  } else {
    route_ = *route;
  }
  route_number_ = route_number;
  refresh();
}

void PreviewPanel::set_date(std::chrono::year_month_day date) { date_edit_->setDate(qdate_of(date)); }

void PreviewPanel::refresh() {
  departures_->clear();
  if (!route_) {
    preview_ = {};
    names_->setText(QStringLiteral("路線を選ぶと、Palmに表示される内容をここに示します"));
    // Empty lines are hidden rather than left for a screen reader to name after the frame.
    day_->clear();
    day_->hide();
    reason_->clear();
    reason_->hide();
    return;
  }
  preview_ = updater::palm_preview(database_, *route_, route_number_, date_value_of(date_edit_->date()));
  QStringList lines;
  for (const auto& name : preview_.names) lines << handheld_name_text(name);
  names_->setText(lines.join(QLatin1Char('\n')));
  day_->setText(QString::fromStdString(updater::preview_day_heading(preview_)));
  day_->show();
  reason_->setText(QString::fromStdString(updater::preview_reason_text(preview_)));
  reason_->show();
  // As the handheld lists them, several to a line.
  QStringList rows;
  QStringList row;
  for (const auto& departure : preview_.departures) {
    row << QString::fromStdString(departure);
    if (row.size() == 6) {
      rows << row.join(QLatin1Char(' '));
      row.clear();
    }
  }
  if (!row.isEmpty()) rows << row.join(QLatin1Char(' '));
  departures_->setPlainText(rows.join(QLatin1Char('\n')));
}

}  // namespace kivanto::gui
