// The failure box: the lead sentence, and the detail behind "詳細" in a read-only text that opens
// below it, so a long builder message never makes the box wider than the screen.

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "updater/gui/dialogs.hpp"

namespace kivanto::gui {

// Goes through the virtual error(), so an implementation that only overrides error() still
// receives failures, with the detail two line breaks below the lead.
void Dialogs::failure(QWidget* parent, const QString& title, const QString& lead, const QString& detail) {
  error(parent, title, detail.isEmpty() ? lead : lead + QStringLiteral("\n\n詳細: ") + detail);
}

void QtDialogs::failure(QWidget* parent, const QString& title, const QString& lead, const QString& detail) {
  // The box lives on the stack and owns the widgets made below, so they go when this function
  // returns.
  QDialog box(parent);
  box.setWindowTitle(title);
  box.setWindowModality(Qt::ApplicationModal);
  auto* outer = new QVBoxLayout(&box);
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(&box);
  const int size = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
  icon->setPixmap(box.style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, &box).pixmap(size, size));
  icon->setAlignment(Qt::AlignTop);
  top->addWidget(icon);
  auto* text = new QLabel(lead, &box);
  text->setObjectName(QStringLiteral("failure_lead"));
  // Plain text keeps any angle brackets in the message from being read as markup.
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->setMinimumWidth(360);
  top->addWidget(text, 1);
  outer->addLayout(top);

  auto* details = new QPlainTextEdit(detail, &box);
  details->setObjectName(QStringLiteral("failure_detail"));
  details->setAccessibleName(QStringLiteral("詳細"));
  details->setReadOnly(true);
  details->setMinimumHeight(6 * details->fontMetrics().height());
  // Stays hidden until the toggle opens it; with an empty detail there is no toggle, so it is
  // never shown.
  details->hide();
  outer->addWidget(details, 1);

  auto* buttons = new QDialogButtonBox(&box);
  if (!detail.isEmpty()) {
    auto* toggle = buttons->addButton(QStringLiteral("詳細"), QDialogButtonBox::ActionRole);
    toggle->setCheckable(true);
    // Otherwise the toggle would become the default button on gaining focus, and Return would no
    // longer mean OK.
    toggle->setAutoDefault(false);
    QObject::connect(toggle, &QPushButton::toggled, &box, [&box, details](bool on) {
      details->setVisible(on);
      // Fits the box to its content again, both when the detail opens and when it closes.
      box.adjustSize();
    });
  }
  auto* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  outer->addWidget(buttons);
  // Blocks until the box is answered, which keeps the captured reference to it valid.
  box.exec();
}

}  // namespace kivanto::gui
