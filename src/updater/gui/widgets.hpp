#pragma once
// Small helpers shared by the window, the editor and the pickers.

#include <cstddef>
#include <vector>

#include <QFont>
#include <QLabel>
#include <QString>

class QTreeWidget;
class QWidget;

namespace kivanto::gui {

// Width in pixels of `characters` average characters of the widget's font (Tk's "width").
int text_width(const QWidget* widget, int characters);

// Headings only, no tree decoration, single selection, rows of equal height.
void configure_table(QTreeWidget* table, std::size_t columns);

// A column of a table whose named columns share the width the window gives.
struct TableColumn {
  int width;     // the width it starts with
  bool stretch;  // whether it takes a share when the table grows or shrinks
};

// Sets the starting widths; from then on, whenever the table's visible width changes, the
// difference is shared evenly by the stretching columns, so each keeps what tells it apart from
// the others (its own starting width, or the width the user dragged it to) and the columns that
// do not stretch keep theirs. All columns stay draggable.
void share_column_widths(QTreeWidget* table, const std::vector<TableColumn>& columns);

// A one-line label that may be given less width than its text needs: it then shows the start of
// the text ending in "…". Its text, and what a screen reader reads, stays whole; whoever sets
// the text should put it in the tooltip too.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent);
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// What a label shows of its text in its present width: all of it, or the start ending in "…".
QString shown_text(const QLabel& label);

// The family for Japanese text: "Yu Gothic UI" on Windows, the installed Noto Sans CJK JP
// elsewhere, so no text shows as boxes.
QString japanese_font_family();

// Makes screen readers see each plain top-level window of the updater (the setup window, the
// pickers, the log) as a window, as they see the dialogs, instead of as an anonymous pane.
void install_window_roles();

// The application font in that family, at the toolkit's default size.
void apply_japanese_font();

}  // namespace kivanto::gui
