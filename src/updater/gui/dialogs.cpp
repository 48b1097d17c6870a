#include "updater/gui/dialogs.hpp"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace kivanto::gui {
namespace {

QMessageBox::StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
  QMessageBox box(icon, title, text, buttons, parent);
  // Qt's own button words come from its translation files, which a plain install lacks; the
  // questions' texts name the answers "はい", "いいえ" and "キャンセル", so the buttons must too.
  if (auto* yes = box.button(QMessageBox::Yes)) yes->setText(QStringLiteral("はい"));
  if (auto* no = box.button(QMessageBox::No)) no->setText(QStringLiteral("いいえ"));
  if (auto* cancel = box.button(QMessageBox::Cancel)) cancel->setText(QStringLiteral("キャンセル"));
  box.setDefaultButton(default_button);
  box.setWindowModality(Qt::ApplicationModal);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
  show_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtDialogs::error(QWidget* parent, const QString& title, const QString& text) {
  show_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  return show_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
         QMessageBox::Yes;
}

Answer QtDialogs::ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text) {
  switch (show_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                   QMessageBox::Yes)) {
    case QMessageBox::Yes:
      return Answer::yes;
    case QMessageBox::No:
      return Answer::no;
    default:
      return Answer::cancel;
  }
}

std::optional<QString> QtDialogs::ask_text(QWidget* parent, const QString& title, const QString& label,
                                           const QString& initial, bool masked) {
  QInputDialog dialog(parent);
  dialog.setWindowTitle(title);
  dialog.setLabelText(label);
  dialog.setTextValue(initial);
  dialog.setTextEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
  // Every hidden character shows as "*", whatever the style would draw.
  if (masked) dialog.setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
  dialog.setOkButtonText(QStringLiteral("OK"));
  dialog.setCancelButtonText(QStringLiteral("キャンセル"));
  dialog.setWindowModality(Qt::ApplicationModal);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue();
}

std::optional<QString> QtDialogs::open_file(QWidget* parent, const QString& title, const QStringList& filters) {
  const QString chosen = QFileDialog::getOpenFileName(parent, title, QString(), filters.join(QStringLiteral(";;")));
  if (chosen.isEmpty()) return std::nullopt;
  return chosen;
}

}  // namespace kivanto::gui
