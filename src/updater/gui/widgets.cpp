#include "updater/gui/widgets.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTreeWidget>

namespace kivanto::gui {

int text_width(const QWidget* widget, int characters) {
  // Tk measures entry widths in "0" characters of the widget's font.
  return QFontMetrics(widget->font()).horizontalAdvance(QLatin1Char('0')) * characters;
}

void configure_table(QTreeWidget* table, std::size_t columns) {
  table->setColumnCount(static_cast<int>(columns));
  table->setRootIsDecorated(false);
  table->setItemsExpandable(false);
  table->setUniformRowHeights(true);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table->setAllColumnsShowFocus(true);
  table->header()->setStretchLastSection(false);
  // The style's minimum would widen the narrow number column beyond its 35 pixels.
  table->header()->setMinimumSectionSize(16);
  table->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  table->header()->setSectionsMovable(false);
}

QString japanese_font_family() {
#ifdef _WIN32
  return QStringLiteral("Yu Gothic UI");
#else
  const QStringList families = QFontDatabase::families();
  for (const QString& candidate : {QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans JP"),
                                   QStringLiteral("IPAexGothic"), QStringLiteral("IPAGothic")}) {
    if (families.contains(candidate)) return candidate;
  }
  return QApplication::font().family();
#endif
}

void apply_japanese_font() {
  QFont font = QApplication::font();
  font.setFamily(japanese_font_family());
  QApplication::setFont(font);
}

}  // namespace kivanto::gui
