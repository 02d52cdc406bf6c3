// Qt's own texts in Chinese (the text areas' Undo, Copy, Select All, the
// scroll bar's menu, Qt's file dialog) where the system speaks Chinese. The
// translations are compiled into the program, so the Windows package carries
// them and no installed Qt is looked for.
#pragma once

#include <QStringList>
#include <QTranslator>

#include <memory>

namespace tarnel::app {

// Whether the first of the user's interface languages (QLocale's
// uiLanguages: "zh-CN", "zh-Hans-CN", "zh-TW", ...) is Chinese.
bool speaks_chinese(const QStringList& ui_languages);

// Qt's Simplified Chinese translations, the language of the program's own
// texts, when the system's first interface language is Chinese; null
// otherwise. The caller installs it and keeps it while the window lives.
std::unique_ptr<QTranslator> qt_translations();

}  // namespace tarnel::app
