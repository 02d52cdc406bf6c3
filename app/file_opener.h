// What the result actions do with a file: open it, show it in its folder,
// copy its path. A struct of functions, so tests see the exact path handed
// over instead of a program starting.
#pragma once

#include <QString>

#include <functional>

namespace tarnel::app {

struct FileOpener {
  // Opens the file with the program the system associates with it.
  std::function<void(const QString& path)> open_file;
  // Opens the file's folder in the file manager, the file selected where the
  // file manager can do that.
  std::function<void(const QString& path)> show_in_folder;
  // Puts the path on the clipboard.
  std::function<void(const QString& path)> copy_path;
};

// The real actions. None goes through a shell: the path is handed over as
// one value, so spaces, quotes, &, % or any script reach the system as they are.
// When the system refuses to open a file, `refused` hears why
// (open_with_associated_program).
FileOpener system_file_opener(std::function<void(const QString& reason)> refused);

}  // namespace tarnel::app
