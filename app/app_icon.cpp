// One pixmap per drawn size rather than the SVG: Qt scales a pixmap down
// sharply, and the Windows build has no SVG image plugin.
#include "app/app_icon.h"

#include <QString>

// The resource is compiled into a static library: without this call the
// linker leaves it out of the program. Qt's macro must be used at global scope.
static void init_icon_resource() { Q_INIT_RESOURCE(app_icon); }

namespace tarnel::app {

QIcon application_icon() {
  init_icon_resource();
  QIcon icon;
  for (const int size : kIconSizes) {
    icon.addFile(QStringLiteral(":/icons/%1/tarnel-text-search.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace tarnel::app
