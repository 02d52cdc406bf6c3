// Theme and font choice.
#include "app/window_style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>

namespace tarnel::app {

void select_theme() {
  const QString vista = QStringLiteral("windowsvista");
  if (QStyleFactory::keys().contains(vista, Qt::CaseInsensitive)) {
    QApplication::setStyle(QStyleFactory::create(vista));
  }
}

QFont consolas_font(int points) {
  const QString consolas = QStringLiteral("Consolas");
  QFont font = QFontDatabase::families().contains(consolas)
                   ? QFont(consolas)
                   : QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(points);
  return font;
}

}  // namespace tarnel::app
