// The preview window: a row of controls over the text view, wired to the
// hits.
#include "app/preview_window.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <utility>

#include "app/preview_hits.h"
#include "app/status_text.h"
#include "app/text_view.h"
#include "app/window_style.h"
#include "search/keyword_search.h"

namespace tarnel::app {
namespace {

// Makes a button whose tooltip names its key. The key itself is bound by on_key in the
// constructor, so both must be given the same sequence.
QPushButton* button(const QString& text, const QKeySequence& key, QWidget* parent) {
  auto* made = new QPushButton(text, parent);
  made->setToolTip(QStringLiteral("%1 (%2)").arg(text, key.toString(QKeySequence::NativeText)));
  // The keys work from anywhere in the window; a click leaves the focus where
  // it was, in the text or the find field.
  made->setFocusPolicy(Qt::NoFocus);
  return made;
}

}  // namespace

// Builds the controls first, then wires them, and calls show_hits last, since that touches the
// label, the buttons and the view. `hits_` is a child of the window and is deleted with it.
PreviewWindow::PreviewWindow(QWidget* parent, FileOpener opener)
    : QWidget(parent, Qt::Window), hits_(new PreviewHits(this)), opener_(std::move(opener)) {
  const QKeySequence previous_key(Qt::SHIFT | Qt::Key_F3);
  const QKeySequence next_key(Qt::Key_F3);
  const QKeySequence find_key(Qt::CTRL | Qt::Key_F);
  const QKeySequence open_key(Qt::CTRL | Qt::Key_O);
  const QKeySequence folder_key(Qt::CTRL | Qt::SHIFT | Qt::Key_O);

  find_field = new QLineEdit(this);
  find_field->setFont(consolas_font(kControlFontPoints));
  find_field->setPlaceholderText(QStringLiteral("查找 (%1)").arg(find_key.toString(QKeySequence::NativeText)));
  // Measured in the field's own font, so the font has to be set before this.
  find_field->setMinimumWidth(QFontMetrics(find_field->font()).averageCharWidth() * 24);
  previous_button = button(QStringLiteral("上一处"), previous_key, this);
  next_button = button(QStringLiteral("下一处"), next_key, this);
  hit_label = new QLabel(this);
  open_button = button(QStringLiteral("打开文件"), open_key, this);
  folder_button = button(QStringLiteral("打开所在文件夹"), folder_key, this);
  text_view = new TextView(this);
  text_view->setFont(consolas_font(kPaneFontPoints));
  for (const auto& [widget, name] : std::initializer_list<std::pair<QWidget*, const char*>>{
           {find_field, "find_field"},
           {previous_button, "previous_button"},
           {next_button, "next_button"},
           {hit_label, "hit_label"},
           {open_button, "open_button"},
           {folder_button, "folder_button"},
           {text_view, "text_view"}}) {
    widget->setObjectName(QString::fromLatin1(name));
  }

  auto* controls = new QHBoxLayout;
  controls->addWidget(find_field);
  controls->addWidget(previous_button);
  controls->addWidget(next_button);
  controls->addSpacing(8);
  // The label takes the row's spare width, which keeps the two file buttons at the right edge as
  // its text grows and shrinks.
  controls->addWidget(hit_label, 1);
  controls->addWidget(open_button);
  controls->addWidget(folder_button);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(5, 5, 5, 5);
  layout->addLayout(controls);
  layout->addWidget(text_view, 1);
  setTabOrder(text_view, find_field);

  connect(previous_button, &QPushButton::clicked, this, [this] { hits_->step(false); });
  connect(next_button, &QPushButton::clicked, this, [this] { hits_->step(true); });
  connect(open_button, &QPushButton::clicked, this, &PreviewWindow::open_file);
  connect(folder_button, &QPushButton::clicked, this, &PreviewWindow::show_in_folder);
  connect(find_field, &QLineEdit::returnPressed, this, &PreviewWindow::find_typed);
  // Each shortcut is a child of this window and, by Qt's default context, works while the window
  // is active, whichever child has the focus.
  const auto on_key = [this](const QKeySequence& key, auto action) {
    connect(new QShortcut(key, this), &QShortcut::activated, this, action);
  };
  on_key(next_key, [this] { hits_->step(true); });
  on_key(previous_key, [this] { hits_->step(false); });
  on_key(find_key, [this] {
    find_field->setFocus(Qt::ShortcutFocusReason);
    find_field->selectAll();
  });
  on_key(open_key, [this] { open_file(); });
  on_key(folder_key, [this] { show_in_folder(); });
  on_key(QKeySequence(Qt::Key_Escape), [this] { close(); });

  connect(hits_, &PreviewHits::changed, this, &PreviewWindow::show_hits);
  mark_hits();
  // The main window going closes this one too.
  if (parent != nullptr) parent->installEventFilter(this);
  // No keyword is set yet, so this leaves the label blank and both step buttons disabled.
  show_hits();
}

// Puts another text and keyword into the same window. The first hit arrives through a queued call,
// so the view already has the new text when show_hits selects in it.
void PreviewWindow::show_result(HeldText text, const std::string& keyword) {
  const QString path = QString::fromStdString(text.path());
  setWindowTitle(QStringLiteral("预览 - ") + QFileInfo(path).fileName());
  find_field->setText(QString::fromStdString(keyword));
  // Without this, a window that last showed hit 0 would take the new text's hit 0 for the same one
  // and not select it.
  shown_hit_.reset();
  // The hits first: the view asks them for its marks as soon as it lays out.
  hits_->start(std::move(text), keyword);
  // `text` was moved from above, so the view is given the text that `hits_` now holds.
  text_view->set_text(hits_->text().text());
  // Only the first showing sets the size; later results keep whatever size the user has given the
  // window.
  if (!sized_) {
    resize(sizeHint());
    sized_ = true;
  }
  show();
  raise();
  activateWindow();
  text_view->setFocus(Qt::OtherFocusReason);
}

void PreviewWindow::mark_hits() {
  // Asked again for each piece of text as it comes into view, with the hits'
  // keyword at that time.
  text_view->set_marks([this](std::size_t begin, std::size_t end) {
    return hits_->occurrences().within(hits_->text().text(), begin, end);
  });
}

// Runs when Enter is pressed in the find field. An entry that yields no keyword becomes an empty
// one, for which PreviewHits counts nothing and show_hits blanks the label.
void PreviewWindow::find_typed() {
  const QByteArray typed = find_field->text().toUtf8();
  const std::string keyword =
      search::keyword_from_entry(std::string_view(typed.constData(), static_cast<std::size_t>(typed.size())))
          .value_or(std::string());
  // The same words again: the next hit, as F3 does.
  if (keyword == hits_->keyword()) {
    hits_->step(true);
    return;
  }
  // Forgetting the shown hit lets hit 0 of the new keyword be selected even if hit 0 of the old
  // one was; the old selection is dropped meanwhile.
  shown_hit_.reset();
  text_view->select({});
  // start takes its text by value, so the copy is made before it replaces the one it holds.
  hits_->start(hits_->text(), keyword);
  mark_hits();
}

// Runs on every change of the count or the current hit, and brings the label, the buttons and the
// selection in line with them.
void PreviewWindow::show_hits() {
  const PreviewHits& hits = *hits_;
  QString said;
  if (hits.keyword().empty()) {
    said.clear();
  } else if (hits.found() == 0) {
    said = hits.counted() ? QStringLiteral("未找到匹配的内容。") : QStringLiteral("正在查找…");
  } else {
    // Hits are numbered from 0 but shown from 1: current 0 with 12 found reads 第 1 / 12 处.
    said = QStringLiteral("第 %1 / %2 处").arg(grouped(hits.current().value_or(0) + 1), grouped(hits.found()));
    if (!hits.counted()) said += QStringLiteral("（正在计数…）");
  }
  hit_label->setText(said);
  // A single hit leaves nowhere to step once the count is complete, but while it goes on a second
  // may still turn up, so the buttons stay enabled.
  previous_button->setEnabled(hits.found() > 1 || (hits.found() == 1 && !hits.counted()));
  next_button->setEnabled(previous_button->isEnabled());
  // Progress reports come through here too. With hit 3 current and already shown, they update the
  // numbers and leave the view where the user scrolled it.
  if (hits.current() && hits.current() != shown_hit_) {
    shown_hit_ = hits.current();
    text_view->select(hits.current_range());
  }
}

void PreviewWindow::open_file() {
  if (!hits_->text().empty()) opener_.open_file(QString::fromStdString(hits_->text().path()));
}

void PreviewWindow::show_in_folder() {
  if (!hits_->text().empty()) opener_.show_in_folder(QString::fromStdString(hits_->text().path()));
}

// Closing empties the window but keeps the object, so a later show_result can fill it again. The
// view gives up its text first, because that text came from `hits_`, which lets it go next.
void PreviewWindow::closeEvent(QCloseEvent* event) {
  // The text and the snapshot it came from are no longer needed.
  text_view->set_text({});
  // Ends a count under way as well. It emits changed at once, and show_hits then blanks the label
  // and disables the step buttons.
  hits_->clear();
  shown_hit_.reset();
  QWidget::closeEvent(event);
}

bool PreviewWindow::eventFilter(QObject* watched, QEvent* event) {
  // Returning false below lets the parent go on to handle its own close event; this only closes
  // the preview beside it, if it is showing.
  if (watched == parent() && event->type() == QEvent::Close && isVisible()) close();
  return false;
}

}  // namespace tarnel::app
