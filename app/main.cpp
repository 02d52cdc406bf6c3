// Start-up: one window, its event loop, and an immediate end when it closes.
#include <QApplication>
#include <QMainWindow>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

#include "app/app_icon.h"
#include "app/kind_choice.h"
#include "app/qt_translations.h"
#include "app/store_place.h"
#include "app/text_search_app.h"
#include "reader/time_zone.h"

int main(int argc, char* argv[]) {
  tarnel::reader::settle_time_zone();
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
#endif
  QApplication application(argc, argv);
  const std::unique_ptr<QTranslator> translations = tarnel::app::qt_translations();
  if (translations) QApplication::installTranslator(translations.get());
  QApplication::setWindowIcon(tarnel::app::application_icon());
  // Where the desktop looks up the icon and name (Wayland has no other way).
  QApplication::setDesktopFileName(QStringLiteral("tarnel-text-search"));
  QMainWindow root;
  tarnel::app::TextSearchApp app(&root);
  const std::unique_ptr<QSettings> settings = tarnel::app::open_user_settings();
  app.use_kinds(tarnel::app::saved_kinds(*settings), tarnel::app::kinds_from_environment(),
                [&settings](const tarnel::reader::FileKinds& kinds) { tarnel::app::save_kinds(*settings, kinds); });
  if (!tarnel::app::store_switched_off()) {
    auto store = tarnel::app::open_store();
    if (store) {
      app.use_store(std::move(*store));
    } else {
      app.report_store_fault(store.error());
    }
  }
  root.show();
  const int status = QApplication::exec();
  // Indexing workers may still be reading files: end at once instead of
  // running destructors under their feet. Texts the store has not written
  // yet are lost, the store itself never: each write is a transaction.
  std::fflush(stdout);
  std::_Exit(status);
}
