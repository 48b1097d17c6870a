#pragma once
// Message boxes, questions, prompts and the file dialog of the setup window. One interface so the
// tests can answer the questions and read the boxes; QtDialogs shows the real ones, with Japanese
// button texts whatever translations Qt has installed.

#include <optional>

#include <QString>
#include <QStringList>

class QWidget;

namespace kivanto::gui {

enum class Answer { yes, no, cancel };

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual Answer ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text) = 0;
  // A one-line prompt; nothing when cancelled. `masked` shows every typed character as "*".
  virtual std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label,
                                          const QString& initial = {}, bool masked = false) = 0;
  // `filters` as "name (*.ext)" entries; nothing when no file was chosen.
  virtual std::optional<QString> open_file(QWidget* parent, const QString& title, const QStringList& filters) = 0;
  // A failure told in a Japanese lead sentence, with the program's own message as the detail
  // behind "詳細" (none when empty). By default one error box holding both.
  virtual void failure(QWidget* parent, const QString& title, const QString& lead, const QString& detail);
};

class QtDialogs : public Dialogs {
 public:
  void information(QWidget* parent, const QString& title, const QString& text) override;
  void error(QWidget* parent, const QString& title, const QString& text) override;
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
  Answer ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text) override;
  std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label, const QString& initial,
                                  bool masked) override;
  std::optional<QString> open_file(QWidget* parent, const QString& title, const QStringList& filters) override;
  // failure_box.cpp
  void failure(QWidget* parent, const QString& title, const QString& lead, const QString& detail) override;
};

}  // namespace kivanto::gui
