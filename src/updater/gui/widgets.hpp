#pragma once
// Small helpers shared by the window, the editor and the pickers.

#include <cstddef>

#include <QFont>
#include <QString>

class QTreeWidget;
class QWidget;

namespace kivanto::gui {

// Width in pixels of `characters` average characters of the widget's font (Tk's "width").
int text_width(const QWidget* widget, int characters);

// Headings only, no tree decoration, single selection, rows of equal height.
void configure_table(QTreeWidget* table, std::size_t columns);

// The family for Japanese text: "Yu Gothic UI" on Windows, the installed Noto Sans CJK JP
// elsewhere, so no text shows as boxes.
QString japanese_font_family();

// The application font in that family, at the toolkit's default size.
void apply_japanese_font();

}  // namespace kivanto::gui
