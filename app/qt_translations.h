// Qt's own texts in Chinese (the text areas' Undo, Copy, Select All, the
// scroll bar's menu, Qt's file dialog) where the system speaks Chinese. The
// translations are compiled into the program, so the Windows package carries
// them and no installed Qt is looked for.
#pragma once

#include <QStringList>

namespace tarnel::app {

// Whether the first of the user's interface languages (QLocale's
// uiLanguages, "zh-CN", "zh-Hans-CN", "zh-TW", ...) is Chinese.
bool speaks_chinese(const QStringList& ui_languages);

// Installs Qt's Simplified Chinese translations into the application when
// the system's first interface language is Chinese; the program's own texts
// are Simplified Chinese as well. Returns whether they were installed.
// Once, after the application object exists.
bool load_qt_translations();

}  // namespace tarnel::app
