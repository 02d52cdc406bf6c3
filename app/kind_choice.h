// The kinds of file passes read: the choice kept in the user's settings, and
// TARNEL_KINDS, which overrides it for one run.
#pragma once

#include <QSettings>

#include <memory>
#include <optional>

#include "reader/file_kind.h"

namespace tarnel::app {

// The key the choice is kept under, as a list: "txt,docx,md".
inline constexpr const char* kKindsKey = "kinds";

// The user's own settings: on Windows the registry key
// HKEY_CURRENT_USER\Software\tarnel-text-search\tarnel-text-search,
// elsewhere the file tarnel-text-search/tarnel-text-search.conf in
// $XDG_CONFIG_HOME (~/.config when unset).
std::unique_ptr<QSettings> open_user_settings();

// The kinds `settings` keep; the defaults when they keep none, or a list
// naming none.
reader::FileKinds saved_kinds(const QSettings& settings);

// Keeps `kinds` in `settings` and writes them out at once: the program ends
// without running destructors.
void save_kinds(QSettings& settings, const reader::FileKinds& kinds);

// The kinds TARNEL_KINDS names, for this run; nothing when it is unset or
// names none.
std::optional<reader::FileKinds> kinds_from_environment();

}  // namespace tarnel::app
