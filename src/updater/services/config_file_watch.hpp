#pragma once
// The configuration file's content as the setup window last read or wrote it, so that a save can
// tell the file was changed underneath (a hand edit) and read it again instead of overwriting it.
// Compared on the save's worker, right before the write.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace kivanto::gui {

class ConfigFileWatch {
 public:
  explicit ConfigFileWatch(std::filesystem::path file) : file_(std::move(file)) {}
  // Takes the file as it is now as the window's own copy.
  void remember();
  // True when the file is no longer what remember() saw (changed, created or removed).
  bool changed() const;

 private:
  std::optional<std::string> current() const;

  std::filesystem::path file_;
  std::optional<std::string> remembered_;
};

}  // namespace kivanto::gui
