// Result actions on the pane: a filter on its viewport for Ctrl+click and
// double-click, F4 on the pane, and a custom context menu built on the
// pane's standard one.
#include "app/result_actions.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextCursor>
#include <QTextDocument>

#include <utility>

#include "app/pane_lines.h"

namespace tarnel::app {
// Turns a place in the pane, either a mouse point or the caret, into the number of a result, and
// that number into a signal or a call on the opener. Clicks, F4 and the menu all go through
// result_of, which checks the line against both the pane's present text and result_. While result_
// is null every lookup comes back empty. Previews and exports leave as signals, while opening
// files, showing folders and copying paths go straight to the opener.
ResultActions::ResultActions(QPlainTextEdit* pane, FileOpener opener)
    : QObject(pane), pane_(pane), opener_(std::move(opener)) {
  // A QPlainTextEdit receives its mouse events through its viewport, so a filter on the pane
  // itself would miss clicks on the text.
  pane_->viewport()->installEventFilter(this);
  pane_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(pane_, &QPlainTextEdit::customContextMenuRequested, this, [this](const QPoint& point) {
    // The pane's signal gives a point of the pane; the text lies in its viewport.
    const QPoint in_viewport = pane_->viewport()->mapFrom(pane_, point);
    QMenu* menu = menu_at(in_viewport);
    // popup returns while the menu is still open, so the menu cannot be deleted here and has to
    // delete itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(pane_->viewport()->mapToGlobal(in_viewport));
  });
  // Only while the pane has the focus: the keys of the rest of the window
  // stay as they are.
  auto* preview_key = new QShortcut(QKeySequence(Qt::Key_F4), pane_, nullptr, nullptr, Qt::WidgetShortcut);
  connect(preview_key, &QShortcut::activated, this, [this] {
    if (const std::optional<std::size_t> result = result_of(pane_->textCursor().position())) {
      emit preview_requested(*result);
    }
  });
}

void ResultActions::set_results(std::shared_ptr<const search::SearchResult> result) { result_ = std::move(result); }

std::optional<std::size_t> ResultActions::result_of(int position) const {
  if (!result_) return std::nullopt;
  const QTextDocument& document = *pane_->document();
  const std::optional<ResultLine> shows = result_line_at(document, position);
  // The number is checked before it serves as an index below: with 3 hits, 0 to 2 pass and 3 gives
  // nothing.
  if (!shows || shows->kind == ResultLineKind::blank || shows->result >= result_->hits.size()) return std::nullopt;
  PaneLine line = line_at(document, position);
  if (shows->kind == ResultLineKind::match) {
    // A matching line is proved through the file line above it, so both lines of the result must
    // still read right.
    if (!line.text.startsWith(match_line_start())) return std::nullopt;
    line = line_before(document, line);
  }
  if (line.text != file_line(result_->hits[shows->result].record->path)) return std::nullopt;
  return shows->result;
}

std::optional<QString> ResultActions::path_of(int position) const {
  const std::optional<std::size_t> result = result_of(position);
  if (!result) return std::nullopt;
  // result_of has already refused a null result_ and a number past the hits, so the index needs no
  // check here.
  return QString::fromStdString(result_->hits[*result].record->path);
}

std::optional<std::size_t> ResultActions::result_at(const QPoint& viewport_point) const {
  return result_of(pane_->cursorForPosition(viewport_point).position());
}

QMenu* ResultActions::menu_at(const QPoint& viewport_point) {
  QMenu* menu = pane_->createStandardContextMenu();
  // Everything below is inserted before this entry and so stands in the order it is added. If the
  // menu were empty this would be null, and inserting before null appends.
  QAction* first_edit_entry = menu->actions().value(0);
  const auto add = [&](const QString& text, const QKeySequence& key, const std::function<void()>& action) {
    auto* entry = new QAction(text, menu);
    // Shown beside the entry; the key itself is bound elsewhere.
    entry->setShortcut(key);
    entry->setShortcutContext(Qt::WidgetShortcut);
    connect(entry, &QAction::triggered, this, action);
    menu->insertAction(first_edit_entry, entry);
    return entry;
  };
  if (const std::optional<std::size_t> result = result_at(viewport_point)) {
    const QString path = QString::fromStdString(result_->hits[*result].record->path);
    add(QStringLiteral("预览"), QKeySequence(Qt::Key_F4), [this, result = *result] { emit preview_requested(result); });
    // The path is held by value, so these entries act on the file the menu was opened over even if
    // result_ has been replaced since.
    add(QStringLiteral("打开文件"), {}, [this, path] { opener_.open_file(path); });
    add(QStringLiteral("打开所在文件夹"), {}, [this, path] { opener_.show_in_folder(path); });
    add(QStringLiteral("复制路径"), {}, [this, path] { opener_.copy_path(path); });
    menu->insertSeparator(first_edit_entry);
  }
  // Offered wherever the menu is opened; a result with no hits still counts as one to export.
  add(QStringLiteral("导出结果…"), QKeySequence(Qt::CTRL | Qt::Key_S), [this] { emit export_requested(); })
      ->setEnabled(result_ != nullptr);
  menu->insertSeparator(first_edit_entry);
  return menu;
}

bool ResultActions::eventFilter(QObject* watched, QEvent* event) {
  if (watched != pane_->viewport()) return false;
  if (event->type() == QEvent::MouseButtonDblClick) {
    const auto* click = static_cast<QMouseEvent*>(event);
    if (click->button() != Qt::LeftButton) return false;
    const std::optional<std::size_t> result = result_at(click->position().toPoint());
    if (!result) return false;
    // Taken here, so the pane selects no word under it.
    emit preview_requested(*result);
    return true;
  }
  if (event->type() == QEvent::MouseButtonPress) {
    // Kept for the release to measure from; the press itself still reaches the pane.
    pressed_at_ = static_cast<QMouseEvent*>(event)->position().toPoint();
  } else if (event->type() == QEvent::MouseButtonRelease) {
    const auto* release = static_cast<QMouseEvent*>(event);
    const QPoint at = release->position().toPoint();
    // A Ctrl+drag selects text; only a click opens.
    const bool click = (at - pressed_at_).manhattanLength() < QApplication::startDragDistance();
    // With a drag distance of 10, a release 4 pixels right and 5 down measures 9 and is a click; 5
    // and 5 measures 10 and is a drag.
    if (release->button() == Qt::LeftButton && (release->modifiers() & Qt::ControlModifier) && click) {
      if (const std::optional<std::size_t> result = result_at(at)) {
        opener_.open_file(QString::fromStdString(result_->hits[*result].record->path));
      }
    }
  }
  // The release is passed on even after a file was opened, so that the pane can finish the mouse
  // handling its press began.
  return false;
}

}  // namespace tarnel::app
