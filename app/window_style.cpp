// Theme and font choice.
#include "app/window_style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>

#include <initializer_list>

namespace tarnel::app {

void select_theme() {
  const QString vista = QStringLiteral("windowsvista");
  if (QStyleFactory::keys().contains(vista, Qt::CaseInsensitive)) {
    QApplication::setStyle(QStyleFactory::create(vista));
  }
}

QString consolas_stand_in(const QStringList& installed) {
  // Asked for by its generic name, fontconfig answers a Chinese locale with
  // a CJK monospace font; these are Latin ones that Debian, Fedora and most
  // desktops install.
  for (const char* family : {"Consolas", "DejaVu Sans Mono", "Noto Sans Mono", "Liberation Mono"}) {
    const QString name = QString::fromLatin1(family);
    if (installed.contains(name, Qt::CaseInsensitive)) return name;
  }
  return {};
}

QFont consolas_font(int points) {
  const QString family = consolas_stand_in(QFontDatabase::families());
  QFont font = family.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont(family);
  font.setPointSize(points);
  return font;
}

}  // namespace tarnel::app
