// The desktop's default program through Qt (xdg-open and the like). Qt says
// only whether it could start one; a file gone since it was indexed is told
// apart first, as the opener would fail on it later without a word.
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "app/system_open.h"

namespace tarnel::app {

std::expected<void, QString> open_with_associated_program(const QString& path) {
  if (!QFileInfo::exists(path)) return std::unexpected(QStringLiteral("文件不存在"));
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
    return std::unexpected(QStringLiteral("没有与之关联的程序"));
  }
  return {};
}

}  // namespace tarnel::app
