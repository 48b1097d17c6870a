#pragma once
// The Palm user picker "Palmユーザー": one check box per Palm Desktop user, modal over the window.

#include <optional>
#include <string>
#include <vector>

#include <QDialog>

class QCheckBox;
class QPushButton;
class QScrollArea;

namespace kivanto::gui {

class SetupServices;

class PalmUserDialog : public QDialog {
 public:
  PalmUserDialog(QWidget* parent, const std::vector<std::string>& choices, const std::vector<std::string>& ticked);

  // The ticked names in list order.
  std::vector<std::string> ticked() const;
  const std::vector<QCheckBox*>& boxes() const { return boxes_; }
  QScrollArea* area() const { return area_; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* cancel_button() const { return cancel_; }
  // Sizes and centres the dialog over its parent, as it is placed before it is shown.
  void place();

 protected:
  // On the dialog and every widget in it: the wheel scrolls the list by one unit, Return is OK
  // and Escape is Cancel, whichever widget has the focus or the pointer.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::vector<std::string> choices_;
  std::vector<QCheckBox*> boxes_;
  QScrollArea* area_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// Height of the list area for a number of users: min(320, max(80, 27 × count)).
int palm_user_area_height(std::size_t count);

// Shows the picker and returns the ticked users (possibly none), or nothing when cancelled. With
// no user to choose from it returns an empty list at once, without a dialog.
std::optional<std::vector<std::string>> choose_palm_users(QWidget* parent, SetupServices& services,
                                                          const std::vector<std::string>& available_users,
                                                          const std::vector<std::string>& selected_users);

}  // namespace kivanto::gui
