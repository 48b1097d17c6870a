#include "updater/gui/palm_user_picker.hpp"

#include <algorithm>

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "updater/services/services.hpp"

namespace kivanto::gui {

namespace {

// The list asks for its height by the number of users; the dialog may still be made smaller
// (down to its minimum size), and the list then scrolls.
class UserListArea : public QScrollArea {
 public:
  UserListArea(QWidget* parent, int height) : QScrollArea(parent), height_(height) {}
  QSize sizeHint() const override { return {QScrollArea::sizeHint().width(), height_}; }

 private:
  int height_;
};

}  // namespace

int palm_user_area_height(std::size_t count) {
  const std::size_t wanted = std::max<std::size_t>(80, 27 * std::min<std::size_t>(count, 1000));
  return static_cast<int>(std::min<std::size_t>(320, wanted));
}

PalmUserDialog::PalmUserDialog(QWidget* parent, const std::vector<std::string>& choices,
                               const std::vector<std::string>& ticked)
    : QDialog(parent), choices_(choices) {
  setWindowTitle(QStringLiteral("Palmユーザー"));
  setMinimumSize(360, 180);
  setWindowModality(Qt::ApplicationModal);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 12, 12, 12);
  outer->setSpacing(0);
  outer->addWidget(new QLabel(QStringLiteral("HotSyncキューへ送るPalmユーザーを選択してください。"), this), 0,
                   Qt::AlignLeft);
  outer->addSpacing(8);

  area_ = new UserListArea(this, palm_user_area_height(choices_.size()));
  area_->setFrameShape(QFrame::NoFrame);
  area_->setFocusPolicy(Qt::NoFocus);
  area_->setWidgetResizable(true);  // the list follows the area's width
  area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = new QWidget(area_);
  auto* list_layout = new QVBoxLayout(list);
  // 2 pixels above and below each box.
  list_layout->setContentsMargins(0, 2, 0, 2);
  list_layout->setSpacing(4);
  for (const auto& name : choices_) {
    auto* box = new QCheckBox(QString::fromStdString(name), list);
    box->setChecked(std::find(ticked.begin(), ticked.end(), name) != ticked.end());
    list_layout->addWidget(box);
    boxes_.push_back(box);
  }
  list_layout->addStretch(1);
  area_->setWidget(list);
  outer->addWidget(area_, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 10, 0, 0);
  buttons->setSpacing(8);
  buttons->addStretch(1);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  outer->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  ok_->setDefault(true);
  ok_->setFocus();
  // The wheel scrolls the list wherever the pointer is over the dialog, scroll bar included, and
  // Return and Escape answer the dialog whichever widget has the focus.
  installEventFilter(this);
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

std::vector<std::string> PalmUserDialog::ticked() const {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    if (boxes_[i]->isChecked()) names.push_back(choices_[i]);
  }
  return names;
}

void PalmUserDialog::place() {
  adjustSize();
  const QSize requested = sizeHint();
  const int width = std::min(680, std::max(400, requested.width()));
  const int height = std::min(520, std::max(220, requested.height()));
  resize(width, height);
  if (QWidget* owner = parentWidget()) {
    // Centred over the parent's inside; the dialog's own frame, if any, starts there.
    const QPoint origin = owner->mapToGlobal(QPoint(0, 0));
    move(origin.x() + std::max(0, (owner->width() - width) / 2),
         origin.y() + std::max(0, (owner->height() - height) / 2));
  }
}

bool PalmUserDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel) {
    // One unit per wheel event, whatever the platform's scroll speed.
    const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
    QScrollBar* bar = area_->verticalScrollBar();
    if (delta > 0) bar->setValue(bar->value() - bar->singleStep());
    if (delta < 0) bar->setValue(bar->value() + bar->singleStep());
    return true;
  }
  // Taken before the focused widget sees them: Return on "Cancel" still means OK.
  if (event->type() == QEvent::KeyPress) {
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        accept();
        return true;
      case Qt::Key_Escape:
        reject();
        return true;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

std::optional<std::vector<std::string>> choose_palm_users(QWidget* parent, SetupServices& services,
                                                          const std::vector<std::string>& available_users,
                                                          const std::vector<std::string>& selected_users) {
  const auto [choices, ticked] = services.normalize_palm_user_selection(available_users, selected_users);
  if (choices.empty()) return std::vector<std::string>{};
  PalmUserDialog dialog(parent, choices, ticked);
  dialog.place();
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.ticked();
}

}  // namespace kivanto::gui
