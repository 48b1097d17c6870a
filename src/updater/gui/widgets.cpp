#include "updater/gui/widgets.hpp"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QStyle>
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

namespace {

// Watches the table's viewport and hands each change of its width to the stretching columns.
class ColumnShare : public QObject {
 public:
  ColumnShare(QTreeWidget* table, std::vector<int> stretching)
      : QObject(table), table_(table), stretching_(std::move(stretching)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) share();
    return QObject::eventFilter(watched, event);
  }

 private:
  void share() {
    if (stretching_.empty()) return;
    QHeaderView* header = table_->header();
    int used = 0;
    for (int column = 0; column < header->count(); ++column) used += header->sectionSize(column);
    const int difference = table_->viewport()->width() - used;
    if (difference == 0) return;
    const int count = static_cast<int>(stretching_.size());
    // Equal shares; the first columns take the pixels that do not divide evenly.
    int rest = difference % count;
    for (const int column : stretching_) {
      int share = difference / count;
      if (rest > 0) {
        ++share;
        --rest;
      }
      if (rest < 0) {
        --share;
        ++rest;
      }
      header->resizeSection(column, std::max(header->minimumSectionSize(), header->sectionSize(column) + share));
    }
  }

  QTreeWidget* table_;
  std::vector<int> stretching_;
};

// A plain widget: a window while it stands on its own, a pane once it sits inside another.
class PlainWidgetAccessible : public QAccessibleWidget {
 public:
  explicit PlainWidgetAccessible(QWidget* widget) : QAccessibleWidget(widget) {}
  QAccessible::Role role() const override { return widget()->isWindow() ? QAccessible::Window : QAccessible::Client; }
};

QAccessibleInterface* window_role(const QString& class_name, QObject* object) {
  // Only plain widgets (the updater's own windows have no class name of their own); Qt's kinds
  // keep the roles Qt gives them.
  if (class_name != QStringLiteral("QWidget") || object == nullptr || !object->isWidgetType()) return nullptr;
  return new PlainWidgetAccessible(static_cast<QWidget*>(object));
}

}  // namespace

void install_window_roles() {
  static const bool installed = [] {
    QAccessible::installFactory(window_role);
    return true;
  }();
  (void)installed;
}

void share_column_widths(QTreeWidget* table, const std::vector<TableColumn>& columns) {
  std::vector<int> stretching;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const int column = static_cast<int>(i);
    table->header()->setSectionResizeMode(column, QHeaderView::Interactive);
    table->setColumnWidth(column, columns[i].width);
    if (columns[i].stretch) stretching.push_back(column);
  }
  table->viewport()->installEventFilter(new ColumnShare(table, std::move(stretching)));
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {}

QSize ElidedLabel::minimumSizeHint() const {
  // Room for a few characters and the "…".
  return {text_width(this, 4), QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(),
                        shown_text(*this), foregroundRole());
}

QString shown_text(const QLabel& label) {
  return label.fontMetrics().elidedText(label.text(), Qt::ElideRight, label.contentsRect().width());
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
