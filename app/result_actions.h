// What the user can do with a result in the pane: Ctrl+click its file's line
// or the matching line under it to open the file; double-click either, or
// press F4 with the caret on it, to preview it; or use the context menu's
// 预览, 打开文件, 打开所在文件夹 and 复制路径, with 导出结果… for the whole
// list, above the usual edit entries. A double-click anywhere else selects a
// word as ever.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>

#include "app/file_opener.h"
#include "search/search_result.h"

class QMenu;
class QPlainTextEdit;

namespace tarnel::app {

class ResultActions : public QObject {
  Q_OBJECT

 public:
  ResultActions(QPlainTextEdit* pane, FileOpener opener);

  // The last search's result, null before one has arrived. A click is
  // answered by the number of the result whose lines it falls on, and only
  // while that result's file line still reads as the search wrote it: a
  // line the user has edited into another path offers nothing.
  void set_results(std::shared_ptr<const search::SearchResult> result);

  // The number of the result that the pane line holding document position
  // `position` belongs to, if it still names one; and its path.
  std::optional<std::size_t> result_of(int position) const;
  std::optional<QString> path_of(int position) const;

  // The context menu for a point of the pane's viewport: the edit entries,
  // with the result actions above them when the point is over a result. The
  // caller owns it.
  QMenu* menu_at(const QPoint& viewport_point);

 signals:
  // 预览 of result number `result`.
  void preview_requested(std::size_t result);
  // 导出结果….
  void export_requested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::optional<std::size_t> result_at(const QPoint& viewport_point) const;

  QPlainTextEdit* pane_;
  FileOpener opener_;
  std::shared_ptr<const search::SearchResult> result_;
  QPoint pressed_at_;
};

}  // namespace tarnel::app
