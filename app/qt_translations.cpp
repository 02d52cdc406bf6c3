// The translations are Debian's qtbase_zh_CN.qm (qt6-translations-l10n), of
// the same Qt version as the one the program is built with, in a resource.
#include "app/qt_translations.h"

#include <QLocale>

// The resource is compiled into a static library: without this call the
// linker leaves it out of the program. Qt's macro must be used at global scope.
static void init_translations_resource() { Q_INIT_RESOURCE(qt_translations); }

namespace tarnel::app {

bool speaks_chinese(const QStringList& ui_languages) {
  return !ui_languages.isEmpty() && QLocale(ui_languages.first()).language() == QLocale::Chinese;
}

std::unique_ptr<QTranslator> qt_translations() {
  if (!speaks_chinese(QLocale::system().uiLanguages())) return nullptr;
  init_translations_resource();
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral(":/translations/qtbase_zh_CN.qm"))) return nullptr;
  return translator;
}

}  // namespace tarnel::app
