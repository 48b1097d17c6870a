#include <exception>
#include <iostream>

#include <QApplication>

#include "updater/gui/core_services.hpp"
#include "updater/gui/setup_window.hpp"
#include "updater/gui/widgets.hpp"

namespace kivanto::gui {

int show_setup_window(int argc, char** argv) {
#if defined(__linux__) || defined(__FreeBSD__)
  // Qt ends the process with an abort when it finds no display; say why and fail instead.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    std::cerr << "error: the setup window needs a display (DISPLAY or WAYLAND_DISPLAY)\n";
    return 1;
  }
#endif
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
