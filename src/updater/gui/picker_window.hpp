#pragma once
// The source pickers' common window: transient for the main window, not modal, a table of
// candidates with single selection, an optional word filter or text above the table, and at the
// bottom right the action button with "キャンセル" to its left.

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace kivanto::gui {

struct PickerColumn {
  QString heading;
  int width;
};

struct PickerLayout {
  QString title;
  int width = 0;
  int height = 0;
  QString text_above;  // shown when there is no filter bar; may be empty
  std::vector<PickerColumn> columns;
  QString action;
};

// (positions of the rows to show, number of all matches) for a filter text.
using PickerFilter = std::function<std::pair<std::vector<std::size_t>, std::size_t>(const QString&)>;

class PickerWindow : public QWidget {
 public:
  // `rows` holds the cells of every candidate, in candidate order. With a filter the window has
  // the filter bar and shows what the filter yields; without, every row. `on_action` receives the
  // window and the chosen candidate's position; it closes the window itself when it is done.
  PickerWindow(QWidget* parent, const PickerLayout& layout, std::vector<QStringList> rows,
               std::function<void(PickerWindow&, std::size_t)> on_action, PickerFilter filter = {});

  // The position in the full candidate list of the selected row, or nothing.
  std::optional<std::size_t> selected_candidate() const;
  void refill(const QString& filter_text);

  QTreeWidget* table() const { return table_; }
  QLineEdit* filter_entry() const { return filter_entry_; }
  QLabel* filter_status() const { return filter_status_; }
  QPushButton* action_button() const { return action_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }

  // The picker whose action is running now (on the window's thread), or null: what the action
  // starts belongs to the same source as the picker.
  static PickerWindow* acting();

 protected:
  // Return does what the action button does (Return in the filter searches), Esc closes.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void show_rows(const std::vector<std::size_t>& positions);

  std::vector<QStringList> rows_;
  PickerFilter filter_;
  QTreeWidget* table_ = nullptr;
  QLineEdit* filter_entry_ = nullptr;
  QLabel* filter_status_ = nullptr;
  QPushButton* action_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
};

// "%d件中%d件を表示%s"
QString filter_status_text(std::size_t total, std::size_t shown);

}  // namespace kivanto::gui
