// What the user can do with a result in the pane: Ctrl+click its file's line
// or the matching line under it to open the file, or use the context menu's
// 打开文件, 打开所在文件夹 and 复制路径 above the usual edit entries.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/file_opener.h"

class QMenu;
class QPlainTextEdit;

namespace tarnel::app {

class ResultActions : public QObject {
  Q_OBJECT

 public:
  ResultActions(QPlainTextEdit* pane, FileOpener opener);

  // The paths of the last search's results, by result number. A click is
  // answered by the number of the result whose lines it falls on, and only
  // while that result's file line still reads as the search wrote it: a
  // line the user has edited into another path offers nothing.
  void set_results(std::shared_ptr<const std::vector<std::string>> paths);

  // The result that the pane line holding document position `position`
  // belongs to, if it still names one.
  std::optional<QString> path_of(int position) const;

  // The context menu for a point of the pane's viewport: the edit entries,
  // with the result actions above them when the point is over a result. The
  // caller owns it.
  QMenu* menu_at(const QPoint& viewport_point);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::optional<QString> path_at(const QPoint& viewport_point) const;

  QPlainTextEdit* pane_;
  FileOpener opener_;
  std::shared_ptr<const std::vector<std::string>> paths_;
  QPoint pressed_at_;
};

}  // namespace tarnel::app
