#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include <QApplication>

#include "updater/gui/background.hpp"
#include "updater/services/core_services.hpp"
#include "updater/gui/setup_window.hpp"
#include "updater/gui/widgets.hpp"

namespace kivanto::gui {
namespace {

// How long a closed window's tasks are waited for before the process ends without them.
constexpr std::chrono::seconds CLOSE_WAIT{5};

// While the application object connects to the display, Qt's messages are held back: a display
// that names no server (or a platform plugin that cannot start) ends in qFatal and an abort.
// Instead the user gets one error line and status 1.
void startup_messages(QtMsgType type, const QMessageLogContext&, const QString&) {
  if (type != QtFatalMsg) return;
  const QByteArray display = qgetenv("DISPLAY");
  const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
  std::string named;
  if (!display.isEmpty())
    named = " (DISPLAY=" + display.toStdString() + ")";
  else if (!wayland.isEmpty())
    named = " (WAYLAND_DISPLAY=" + wayland.toStdString() + ")";
  std::cerr << "error: the setup window cannot connect to the display" << named << '\n';
  std::cerr.flush();
  std::_Exit(1);
}

}  // namespace

int show_setup_window(int argc, char** argv) {
#if defined(__linux__) || defined(__FreeBSD__)
  // Qt ends the process with an abort when it finds no display; say why and fail instead.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    std::cerr << "error: the setup window needs a display (DISPLAY or WAYLAND_DISPLAY)\n";
    return 1;
  }
#endif
  const QtMessageHandler previous = qInstallMessageHandler(startup_messages);
  QApplication application(argc, argv);
  qInstallMessageHandler(previous);
  apply_japanese_font();
  install_window_roles();
  CoreServices services;
  QtDialogs dialogs;
  int status = 1;
  try {
    status = show_setup_window(services, dialogs);
  } catch (const std::exception& failure) {
    // The state directory cannot be created: no window, status 1.
    std::cerr << "error: " << failure.what() << '\n';
    return 1;
  }
  // The window is gone and its tasks were cancelled as it closed: most return at their next
  // check, a request already under way at its own time limit. They use the services, which end
  // with this function, so they are waited for, but only so long: an update run cannot be
  // stopped half-way, and the user who closed the window does not wait minutes for a process
  // they no longer see.
  if (!wait_for_background_work(CLOSE_WAIT)) {
    // Still running past the bound (an update run, a slow request): the process ends without
    // unwinding, which would pull the services and the application object from under them.
    // Every file they write is replaced whole, so each one is left old or new, never half-written.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace kivanto::gui
