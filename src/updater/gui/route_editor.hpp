#pragma once
// The manual route editor "登録を編集": one row per configuration member, modal over the main
// window. Accepting applies the provider's rules, asks for the Challenge consent when a route
// becomes a Challenge route, and checks the whole document with the route in place before it
// hands the entry back; every refusal keeps the editor open with the user's input.

#include <optional>
#include <vector>

#include <QDialog>
#include <QString>

#include "updater/gui/dialogs.hpp"
#include "updater/services/services.hpp"

class QComboBox;
class QKeyEvent;
class QLineEdit;
class QWidget;

namespace kivanto::gui {

struct RouteField {
  const char* member;
  const char* label;
  std::vector<const char*> choices;  // empty for a text entry
};

// The editor's fields in order.
const std::vector<RouteField>& route_fields();

// The texts typed or chosen, one per field of route_fields(), as the editor reads them.
using FieldValues = std::vector<QString>;

// The values the editor starts with, for a new route (nothing) or an existing one.
FieldValues initial_field_values(const Document* existing);

// Steps 1 to 3 of accepting: the route entry, or the message of the first broken rule.
struct EntryOutcome {
  std::optional<Document> entry;
  QString error;
};
EntryOutcome route_entry_from_fields(const FieldValues& values);

class RouteEditor : public QDialog {
 public:
  // `existing` is the position of the route being edited, nothing for a new route.
  RouteEditor(QWidget* parent, SetupServices& services, Dialogs& dialogs, const Document& document,
              std::optional<int> existing);

  FieldValues values() const;
  void set_value(const char* member, const QString& value);
  // The accepted entry, after the dialog was accepted.
  const Document& result_entry() const { return result_; }
  // What "OK" does; true when the entry was accepted and the editor closed.
  bool try_accept();

 protected:
  // No key bindings of its own: Return must not accept half-typed input, and Escape must not
  // throw twenty typed fields away; only "OK", "キャンセル" and the window frame close it.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  SetupServices& services_;
  Dialogs& dialogs_;
  const Document& document_;
  std::optional<int> existing_;
  std::vector<QWidget*> inputs_;
  Document result_;
};

}  // namespace kivanto::gui
