// Where the window keeps its store of texts read: the platform's per-user
// cache folder, in a folder named after the program.
#pragma once

#include <QString>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "store/text_store.h"

namespace tarnel::app {

// Linux and the like: $XDG_CACHE_HOME, else ~/.cache; Windows:
// %LOCALAPPDATA%; then "tarnel-text-search". Nothing when the environment
// names no such folder.
std::optional<std::filesystem::path> store_folder();

// Whether TARNEL_NO_CACHE=1 turns the store off: nothing is read or written.
bool store_switched_off();

// The store opened at store_folder() for the reading this program does; the
// reason, for the status bar, when it cannot be used.
std::expected<std::shared_ptr<store::TextStore>, QString> open_store();

}  // namespace tarnel::app
