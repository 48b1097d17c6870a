#include "updater/gui/picker_window.hpp"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>

#include "updater/gui/child_window.hpp"
#include "updater/gui/widgets.hpp"

namespace kivanto::gui {
namespace {
PickerWindow* acting_picker = nullptr;
}  // namespace

PickerWindow* PickerWindow::acting() { return acting_picker; }

QString filter_status_text(std::size_t total, std::size_t shown) {
  return QStringLiteral("%1件中%2件を表示%3")
      .arg(total)
      .arg(shown)
      .arg(total > shown ? QStringLiteral("（語を追加して絞り込み）") : QString());
}

PickerWindow::PickerWindow(QWidget* parent, const PickerLayout& layout, std::vector<QStringList> rows,
                           std::function<void(PickerWindow&, std::size_t)> on_action, PickerFilter filter)
    : QWidget(parent, CHILD_WINDOW_FLAGS), rows_(std::move(rows)), filter_(std::move(filter)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(layout.title);
  resize(layout.width, layout.height);
  place_over_parent(*this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  if (filter_) {
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 8, 0);
    bar->setSpacing(0);
    auto* filter_label = new QLabel(QStringLiteral("絞り込み:"), this);
    bar->addWidget(filter_label);
    filter_entry_ = new QLineEdit(this);
    filter_entry_->setObjectName(QStringLiteral("filter_entry"));
    filter_label->setBuddy(filter_entry_);
    filter_entry_->setAccessibleName(QStringLiteral("絞り込み"));
    filter_entry_->setMinimumWidth(text_width(filter_entry_, 36));
    bar->addSpacing(5);
    bar->addWidget(filter_entry_);
    bar->addSpacing(5);
    bar->addSpacing(6);
    filter_status_ = new QLabel(this);
    filter_status_->setObjectName(QStringLiteral("filter_status"));
    bar->addWidget(filter_status_);
    bar->addSpacing(6);
    auto* search = new QPushButton(QStringLiteral("検索"), this);
    bar->addWidget(search);
    bar->addStretch(1);
    outer->addLayout(bar);
    connect(search, &QPushButton::clicked, this, [this] { refill(filter_entry_->text()); });
    connect(filter_entry_, &QLineEdit::returnPressed, this, [this] { refill(filter_entry_->text()); });
  } else if (!layout.text_above.isEmpty()) {
    auto* text = new QLabel(layout.text_above, this);
    text->setObjectName(QStringLiteral("text_above"));
    text->setContentsMargins(8, 8, 8, 0);
    outer->addWidget(text);
  }

  table_ = new QTreeWidget(this);
  table_->setObjectName(QStringLiteral("candidates"));
  // A screen reader names the table after its window: several pickers may be open at once.
  table_->setAccessibleName(layout.title + QStringLiteral(" 候補"));
  configure_table(table_, layout.columns.size());
  QStringList headings;
  for (const auto& column : layout.columns) headings << column.heading;
  table_->setHeaderLabels(headings);
  for (std::size_t i = 0; i < layout.columns.size(); ++i) {
    table_->setColumnWidth(static_cast<int>(i), layout.columns[i].width);
  }
  auto* table_box = new QVBoxLayout;
  table_box->setContentsMargins(8, 8, 8, 8);
  table_box->addWidget(table_);
  outer->addLayout(table_box, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(8, 0, 8, 8);
  buttons->setSpacing(6);
  buttons->addStretch(1);
  cancel_button_ = new QPushButton(QStringLiteral("キャンセル"), this);
  action_button_ = new QPushButton(layout.action, this);
  buttons->addWidget(cancel_button_);
  buttons->addWidget(action_button_);
  outer->addLayout(buttons);

  connect(cancel_button_, &QPushButton::clicked, this, &QWidget::close);
  connect(action_button_, &QPushButton::clicked, this, [this, on_action = std::move(on_action)] {
    // Nothing happens without a selected row.
    if (const auto chosen = selected_candidate()) {
      PickerWindow* const before = std::exchange(acting_picker, this);
      on_action(*this, *chosen);
      acting_picker = before;
    }
  });
  // A double-click on a row chooses it, as the action button does.
  connect(table_, &QTreeWidget::itemDoubleClicked, this, [this] { action_button_->click(); });

  if (filter_) {
    refill(QString());
  } else {
    std::vector<std::size_t> all(rows_.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    show_rows(all);
  }
  // Nothing is chosen when the picker opens. Were the table to take the focus now, its first row
  // would look chosen while the action button has nothing to act on; with a filter the typing goes
  // to the filter, otherwise Tab brings the keyboard into the table.
  if (filter_entry_ != nullptr) {
    filter_entry_->setFocus();
  } else {
    setFocus();
  }
}

void PickerWindow::refill(const QString& filter_text) {
  if (!filter_) return;
  const auto [positions, total] = filter_(filter_text);
  show_rows(positions);
  filter_status_->setText(filter_status_text(total, positions.size()));
}

void PickerWindow::show_rows(const std::vector<std::size_t>& positions) {
  table_->clear();
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(positions.size()));
  for (const std::size_t position : positions) {
    if (position >= rows_.size()) continue;
    auto* item = new QTreeWidgetItem(rows_[position]);
    for (int column = 0; column < rows_[position].size(); ++column) item->setToolTip(column, rows_[position][column]);
    item->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(position));
    items.append(item);
  }
  table_->addTopLevelItems(items);
}

void PickerWindow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      close();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // In the filter, Return searches (the line edit has done so already).
      if (filter_entry_ == nullptr || !filter_entry_->hasFocus()) action_button_->click();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

std::optional<std::size_t> PickerWindow::selected_candidate() const {
  const auto selected = table_->selectedItems();
  if (selected.isEmpty()) return std::nullopt;
  return static_cast<std::size_t>(selected.front()->data(0, Qt::UserRole).toULongLong());
}

}  // namespace kivanto::gui
