#include <exception>
#include <iostream>

#include <QApplication>

#include "updater/gui/core_services.hpp"
#include "updater/gui/setup_window.hpp"
#include "updater/gui/widgets.hpp"

namespace kivanto::gui {

int show_setup_window(int argc, char** argv) {
  QApplication application(argc, argv);
  apply_japanese_font();
  CoreServices services;
  QtDialogs dialogs;
  try {
    return show_setup_window(services, dialogs);
  } catch (const std::exception& failure) {
    // The state directory cannot be created: no window, status 1.
    std::cerr << "error: " << failure.what() << '\n';
    return 1;
  }
}

}  // namespace kivanto::gui
