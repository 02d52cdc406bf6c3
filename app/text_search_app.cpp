// The window: widgets and layout, the pane operations, and the button
// actions wired to the core.
#include "app/text_search_app.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextCursor>
#include <QVBoxLayout>

#include <new>
#include <thread>
#include <utility>

#include "app/window_output.h"
#include "app/window_style.h"
#include "index/console.h"
#include "index/directory_indexer.h"
#include "search/keyword_search.h"

namespace tarnel::app {
namespace {

constexpr int kEntryChars = 50;
constexpr int kPaneChars = 135;
constexpr int kPaneLines = 35;

// Wraps `widget` in a layout whose margins are the padding outside it, the
// same on both sides, with the widget centred in its cell.
QLayout* padded(QWidget* widget, int pad_x, int pad_y) {
  auto* cell = new QVBoxLayout;
  cell->setContentsMargins(pad_x, pad_y, pad_x, pad_y);
  cell->addWidget(widget, 0, Qt::AlignCenter);
  return cell;
}

QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Qt's dialog answers with "/" on every platform; the paths built from it
// must read as the system writes them (C:\Users\...).
QString platform_directory_chooser(QWidget* parent) {
  return QDir::toNativeSeparators(QFileDialog::getExistingDirectory(parent));
}

TextSearchApp::TextSearchApp(QMainWindow* root_window, DirectoryChooser chooser,
                             index::DriveLister drives)
    : root(root_window),
      search_label(nullptr),
      search_entry(nullptr),
      perform_search_button(nullptr),
      search_button(nullptr),
      index_disk_button(nullptr),
      results_frame(nullptr),
      results_text(nullptr),
      scrollbar(nullptr),
      files(std::make_shared<index::FileIndex>()),
      chooser_(std::move(chooser)),
      drives_(std::move(drives)),
      output_(std::make_shared<WindowOutput>(this)) {
  root->setWindowTitle(QStringLiteral("Tarnel文本搜索"));
  select_theme();
  QApplication::setFont(consolas_font(kControlFontPoints), "QLabel");
  QApplication::setFont(consolas_font(kControlFontPoints), "QPushButton");
  build_widgets();
  link_scrollbar();
}

TextSearchApp::~TextSearchApp() { output_->detach(); }

void TextSearchApp::build_widgets() {
  auto* central = new QWidget(root);
  auto* grid = new QGridLayout(central);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);

  search_label = new QLabel(QStringLiteral("输入搜索关键词："), central);
  grid->addLayout(padded(search_label, 5, 5), 0, 0);

  search_entry = new QLineEdit(central);
  search_entry->setFont(consolas_font(kControlFontPoints));
  {
    QStyleOptionFrame option;
    option.initFrom(search_entry);
    const QFontMetrics metrics(search_entry->font());
    const QSize text_size(metrics.averageCharWidth() * kEntryChars, metrics.height());
    search_entry->setFixedWidth(
        search_entry->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text_size, search_entry).width());
  }
  grid->addLayout(padded(search_entry, 5, 15), 0, 1);

  perform_search_button = new QPushButton(QStringLiteral("搜索"), central);
  connect(perform_search_button, &QPushButton::clicked, this, &TextSearchApp::search_text);
  grid->addLayout(padded(perform_search_button, 5, 5), 0, 2);

  search_button = new QPushButton(QStringLiteral("选择目录"), central);
  connect(search_button, &QPushButton::clicked, this, &TextSearchApp::choose_directory);
  grid->addLayout(padded(search_button, 5, 5), 0, 3);

  index_disk_button = new QPushButton(QStringLiteral("全盘索引"), central);
  connect(index_disk_button, &QPushButton::clicked, this, &TextSearchApp::start_indexing);
  grid->addLayout(padded(index_disk_button, 5, 5), 0, 4);

  results_frame = new QFrame(central);
  auto* frame_layout = new QHBoxLayout(results_frame);
  frame_layout->setContentsMargins(0, 0, 0, 0);
  frame_layout->setSpacing(0);

  results_text = new QPlainTextEdit(results_frame);
  results_text->setFont(consolas_font(kPaneFontPoints));
  results_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  results_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  results_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  {
    const QFontMetrics metrics(results_text->font());
    const int chrome = 2 * (results_text->frameWidth() +
                            static_cast<int>(results_text->document()->documentMargin()));
    results_text->setFixedSize(metrics.averageCharWidth() * kPaneChars + chrome,
                               metrics.lineSpacing() * kPaneLines + chrome);
  }
  frame_layout->addWidget(results_text);

  scrollbar = new QScrollBar(Qt::Vertical, results_frame);
  frame_layout->addWidget(scrollbar);
  grid->addLayout(padded(results_frame, 5, 5), 1, 0, 1, 5);

  // No row or column of the widgets grows: extra room when the window is
  // enlarged goes to an empty row and column beyond them.
  grid->setColumnStretch(5, 1);
  grid->setRowStretch(2, 1);

  root->setCentralWidget(central);
}

void TextSearchApp::link_scrollbar() {
  QScrollBar* inner = results_text->verticalScrollBar();
  connect(inner, &QScrollBar::rangeChanged, scrollbar, &QScrollBar::setRange);
  connect(inner, &QScrollBar::valueChanged, scrollbar, &QScrollBar::setValue);
  connect(scrollbar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
  connect(inner, &QScrollBar::rangeChanged, scrollbar,
          [this, inner] { scrollbar->setPageStep(inner->pageStep()); });
  scrollbar->setRange(inner->minimum(), inner->maximum());
  scrollbar->setPageStep(inner->pageStep());
}

void TextSearchApp::search_text() {
  const QByteArray entry = search_entry->text().toUtf8();
  const auto keyword = search::keyword_from_entry(std::string_view(entry.constData(), entry.size()));
  if (!keyword) return;
  clear_output();
  try {
    const index::IndexSnapshot snapshot = files->snapshot();
    const search::SearchResult result = search::search_records(
        snapshot, *keyword, [](std::string_view lines) { index::write_stdout_block(lines); });
    append_text(to_qstring(result.pane_text));
  } catch (const std::bad_alloc&) {
    // Too little memory for the result: the pane stays cleared rather than
    // the program ending.
  }
}

void TextSearchApp::choose_directory() {
  const QString chosen = chooser_(root);
  if (chosen.isEmpty()) return;
  const std::string directory = chosen.toStdString();
  append_output("已选择目录: " + directory + "\n");
  start_worker([files = files, output = output_, directory] {
    index_files_in_directory(directory, true, *files, *output);
  });
}

void TextSearchApp::start_indexing() {
  start_worker([files = files, output = output_, drives = drives_] { index_entire_disk(*files, *output, drives); });
}

void TextSearchApp::index_entire_disk(index::FileIndex& files, index::OutputSink& output,
                                      const index::DriveLister& drives) {
  index::index_entire_disk(files, output, drives);
}

index::SharedRecords TextSearchApp::index_files_in_directory(const std::string& directory, bool replace_set,
                                                            index::FileIndex& files, index::OutputSink& output) {
  return index::index_files_in_directory(directory, replace_set, files, output);
}

void TextSearchApp::append_output(std::string_view text) { output_->append_output(text); }

void TextSearchApp::scroll_to_end() { output_->scroll_to_end(); }

std::shared_ptr<index::OutputSink> TextSearchApp::output() const { return output_; }

void TextSearchApp::clear_output() { results_text->clear(); }

void TextSearchApp::start_worker(std::function<void()> operation) {
  std::thread([operation = std::move(operation)] {
    // A pass that fails ends without further lines; it must never take the
    // program down with it.
    try {
      operation();
    } catch (...) {
    }
  }).detach();
}

void TextSearchApp::append_text(const QString& text) {
  QTextCursor cursor(results_text->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
}

void TextSearchApp::scroll_pane_to_end() {
  QScrollBar* inner = results_text->verticalScrollBar();
  inner->setValue(inner->maximum());
}

}  // namespace tarnel::app
