#pragma once
// For programs that draw the window without a display (the tests, render-setup-window): the
// offscreen platform with one screen of a chosen size, instead of its default 800x800, so the
// window opens as it would on a real desktop. Call before the application object is made.

#include <fstream>
#include <filesystem>
#include <string>

#include <QByteArray>
#include <QtGlobal>

namespace kivanto::gui {

inline void use_offscreen_screen(int width, int height, const std::filesystem::path& config_file) {
  std::ofstream(config_file) << R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": )" << width
                             << R"(, "height": )" << height
                             << R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(config_file.string()));
}

}  // namespace kivanto::gui
