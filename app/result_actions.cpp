// Result actions on the pane: a filter on its viewport for Ctrl+click and a
// custom context menu built on the pane's standard one.
#include "app/result_actions.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

#include <utility>

#include "app/pane_lines.h"

namespace tarnel::app {
ResultActions::ResultActions(QPlainTextEdit* pane, FileOpener opener)
    : QObject(pane),
      pane_(pane),
      opener_(std::move(opener)),
      paths_(std::make_shared<const std::vector<std::string>>()) {
  pane_->viewport()->installEventFilter(this);
  pane_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(pane_, &QPlainTextEdit::customContextMenuRequested, this, [this](const QPoint& point) {
    // The pane's signal gives a point of the pane; the text lies in its viewport.
    const QPoint in_viewport = pane_->viewport()->mapFrom(pane_, point);
    QMenu* menu = menu_at(in_viewport);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(pane_->viewport()->mapToGlobal(in_viewport));
  });
}

void ResultActions::set_results(std::shared_ptr<const std::vector<std::string>> paths) { paths_ = std::move(paths); }

std::optional<QString> ResultActions::path_of(int position) const {
  const QTextDocument& document = *pane_->document();
  const std::optional<ResultLine> shows = result_line_at(document, position);
  if (!shows || shows->kind == ResultLineKind::blank || shows->result >= paths_->size()) return std::nullopt;
  PaneLine line = line_at(document, position);
  if (shows->kind == ResultLineKind::match) {
    if (!line.text.startsWith(match_line_start())) return std::nullopt;
    line = line_before(document, line);
  }
  const std::string& path = (*paths_)[shows->result];
  if (line.text != file_line(path)) return std::nullopt;
  return QString::fromStdString(path);
}

std::optional<QString> ResultActions::path_at(const QPoint& viewport_point) const {
  return path_of(pane_->cursorForPosition(viewport_point).position());
}

QMenu* ResultActions::menu_at(const QPoint& viewport_point) {
  QMenu* menu = pane_->createStandardContextMenu();
  const std::optional<QString> path = path_at(viewport_point);
  if (!path) return menu;
  QAction* first_edit_entry = menu->actions().value(0);
  const auto add = [&](const QString& text, const std::function<void(const QString&)>& action) {
    auto* entry = new QAction(text, menu);
    connect(entry, &QAction::triggered, this, [action, path = *path] { action(path); });
    menu->insertAction(first_edit_entry, entry);
  };
  add(QStringLiteral("打开文件"), opener_.open_file);
  add(QStringLiteral("打开所在文件夹"), opener_.show_in_folder);
  add(QStringLiteral("复制路径"), opener_.copy_path);
  menu->insertSeparator(first_edit_entry);
  return menu;
}

bool ResultActions::eventFilter(QObject* watched, QEvent* event) {
  if (watched != pane_->viewport()) return false;
  if (event->type() == QEvent::MouseButtonPress) {
    pressed_at_ = static_cast<QMouseEvent*>(event)->position().toPoint();
  } else if (event->type() == QEvent::MouseButtonRelease) {
    const auto* release = static_cast<QMouseEvent*>(event);
    const QPoint at = release->position().toPoint();
    // A Ctrl+drag selects text; only a click opens.
    const bool click = (at - pressed_at_).manhattanLength() < QApplication::startDragDistance();
    if (release->button() == Qt::LeftButton && (release->modifiers() & Qt::ControlModifier) && click) {
      if (const std::optional<QString> path = path_at(at)) opener_.open_file(*path);
    }
  }
  return false;
}

}  // namespace tarnel::app
