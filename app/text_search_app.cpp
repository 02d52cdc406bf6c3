// The window: widgets and layout, the pane operations, the button actions
// wired to the core, the status bar that follows the passes, and the
// preview and export of results.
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
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "app/dialog_buttons.h"
#include "app/keyword_marks.h"
#include "app/kinds_dialog.h"
#include "app/pane_fill.h"
#include "app/pane_lines.h"
#include "app/preview_window.h"
#include "app/result_actions.h"
#include "app/results_pane.h"
#include "app/status_text.h"
#include "app/window_fit.h"
#include "app/window_output.h"
#include "app/window_style.h"
#include "base/console.h"
#include "index/directory_indexer.h"
#include "search/keyword_search.h"

namespace tarnel::app {
namespace {

// Builds the window and ties it to indexing and searching, which run on detached threads. A worker
// takes copies or shared pointers of what it needs and answers through output_, whose posted steps
// are given the app and touch its widgets. Each search has a number from search_count_, and
// answers with an older number are dropped. Searches wait for one another through last_search_,
// while passes can run side by side under passes_. Result text reaches the pane through
// pane_fill_, with paragraph_lines_ growing beside it.
constexpr int kEntryChars = 50;
constexpr int kPaneChars = 135;
constexpr int kPaneLines = 35;
// Often enough to see the figures move, rarely enough to cost nothing.
constexpr int kPassTickMilliseconds = 250;
// How long a notice stands in the status bar before its figures return.
constexpr int kNoticeMilliseconds = 10000;

// Wraps `widget` in a layout whose margins are the padding outside it, the
// same on both sides, with the widget centred in its cell.
QLayout* padded(QWidget* widget, int pad_x, int pad_y) {
  auto* cell = new QVBoxLayout;
  cell->setContentsMargins(pad_x, pad_y, pad_x, pad_y);
  cell->addWidget(widget, 0, Qt::AlignCenter);
  return cell;
}

// The search's text goes to the window in parts of about this many bytes,
// so that the pane starts filling while the rest is still being converted.
constexpr std::size_t kPartBytes = std::size_t{1} << 20;

}  // namespace

// Qt's dialog answers with "/" on every platform; the paths built from it
// must read as the system writes them (C:\Users\...).
QString platform_directory_chooser(QWidget* parent) {
  // A cancelled dialog gives an empty string, which stays empty here and which choose_directory
  // takes as no choice.
  return QDir::toNativeSeparators(QFileDialog::getExistingDirectory(parent));
}

// The steps depend on their order: fonts are set before the widgets exist, link_scrollbar and
// pane_fill_ need the pane and bar from build_widgets, the naming loop needs the status bar's
// widgets as well, and opener_ must be filled before result_actions is given it.
TextSearchApp::TextSearchApp(QMainWindow* root_window, DirectoryChooser chooser,
                             index::DriveLister drives, std::optional<FileOpener> opener,
                             ExportChooser export_chooser)
    : root(root_window),
      search_label(nullptr),
      search_entry(nullptr),
      perform_search_button(nullptr),
      search_button(nullptr),
      index_disk_button(nullptr),
      results_frame(nullptr),
      results_text(nullptr),
      scrollbar(nullptr),
      files_(std::make_shared<index::FileIndex>()),
      search_status(nullptr),
      export_status(nullptr),
      pass_status(nullptr),
      stop_button(nullptr),
      keyword_marks(nullptr),
      result_actions(nullptr),
      preview_window(nullptr),
      chooser_(std::move(chooser)),
      export_chooser_(std::move(export_chooser)),
      drives_(std::move(drives)),
      output_(std::make_shared<WindowOutput>(this)),
      pane_fill_(nullptr) {
  root->setWindowTitle(QStringLiteral("Tarnel文本搜索"));
  select_theme();
  QApplication::setFont(consolas_font(kControlFontPoints), "QLabel");
  QApplication::setFont(consolas_font(kControlFontPoints), "QPushButton");
  build_widgets();
  link_scrollbar();
  build_status_bar();
  fit_on_first_show(root);
  for (const auto& [widget, name] : std::initializer_list<std::pair<QWidget*, const char*>>{
           {search_label, "search_label"},
           {search_entry, "search_entry"},
           {perform_search_button, "perform_search_button"},
           {search_button, "search_button"},
           {index_disk_button, "index_disk_button"},
           {results_frame, "results_frame"},
           {results_text, "results_text"},
           {scrollbar, "scrollbar"},
           {search_status, "search_status"},
           {export_status, "export_status"},
           {pass_status, "pass_status"},
           {stop_button, "stop_button"}}) {
    widget->setObjectName(QString::fromLatin1(name));
  }
  pane_fill_ = new PaneFill(results_text, scrollbar);
  // A slice of results brings new paragraphs, which learn their lines at once.
  connect(results_text->document(), &QTextDocument::blockCountChanged, this,
          &TextSearchApp::mark_result_paragraphs);
  connect(pane_fill_, &PaneFill::finished, this, [this] {
    // A last slice that opens no new paragraph raises no blockCountChanged, so whatever is still
    // unmarked is caught here.
    mark_result_paragraphs();
    // The clock has run since search_text, so the time shown includes filling the pane and not
    // just the search.
    QString said = search_done_text(files_found_, search_clock_.elapsed());
    if (searched_before_indexing_) said += QStringLiteral(" · 尚未索引：请先选择目录或全盘索引");
    search_status->setText(said);
    emit search_shown();
  });
  keyword_marks = new KeywordMarks(results_text);
  if (!opener) {
    opener = system_file_opener([this](const QString& reason) {
      root->statusBar()->showMessage(QStringLiteral("无法打开文件：") + reason, kNoticeMilliseconds);
    });
  }
  // The preview's buttons open files as the pane's menu does.
  opener_ = std::move(*opener);
  result_actions = new ResultActions(results_text, opener_);
  connect(result_actions, &ResultActions::preview_requested, this, &TextSearchApp::open_preview);
  connect(result_actions, &ResultActions::export_requested, this, &TextSearchApp::export_results);
  auto* export_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), root);
  connect(export_key, &QShortcut::activated, this, &TextSearchApp::export_results);
  // A future that is ready from the start stands in for the search before the first, so the first
  // worker's wait returns at once.
  std::promise<void> none;
  none.set_value();
  last_search_ = none.get_future().share();
}

TextSearchApp::~TextSearchApp() {
  // Workers are never joined and can hold output_ longer than the window lives, so it has to be
  // cut off from the app before the members go.
  output_->detach();
  // Passes still running would only read on for a window that is gone.
  passes_.stop_all();
}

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
    // QLineEdit has no width in characters, so the style is asked how wide the whole widget must
    // be around such a text, frame and inner margins included. At 8 pixels a character the text
    // part is 50 × 8 = 400.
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

  results_text = new ResultsPane(consolas_font(kPaneFontPoints), kPaneChars, kPaneLines, results_frame);
  results_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  results_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // The inner bar is hidden but still live: its range and value follow the text, and
  // link_scrollbar mirrors them on the bar beside the pane.
  results_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  frame_layout->addWidget(results_text);

  scrollbar = new QScrollBar(Qt::Vertical, results_frame);
  frame_layout->addWidget(scrollbar);
  grid->addLayout(padded(results_frame, 5, 5), 1, 0, 1, 5);

  // No row or column of the widgets grows past its size: extra room when the
  // window is enlarged goes to an empty row and column beyond them. Less room
  // is taken from the pane alone (ResultsPane), the top row keeping its size.
  grid->setColumnStretch(5, 1);
  grid->setRowStretch(2, 1);

  root->setCentralWidget(central);
}

void TextSearchApp::build_status_bar() {
  QStatusBar* bar = root->statusBar();
  const QFont font = QApplication::font();
  search_status = new QLabel(bar);
  export_status = new QLabel(bar);
  pass_status = new QLabel(bar);
  stop_button = new QPushButton(QStringLiteral("停止"), bar);
  for (QWidget* widget : {static_cast<QWidget*>(search_status), static_cast<QWidget*>(export_status),
                          static_cast<QWidget*>(pass_status), static_cast<QWidget*>(stop_button)}) {
    // Undoes the fonts set for labels and push buttons by class, so the status bar keeps the
    // application's ordinary font.
    widget->setFont(font);
  }
  export_status->setContentsMargins(16, 0, 0, 0);
  stop_button->setToolTip(QStringLiteral("停止索引 (Esc)"));
  // Room between the search's figures and the passes'.
  pass_status->setContentsMargins(16, 0, 0, 0);
  // A long text (a deep folder being indexed) is cut at the window's edge
  // rather than widening the window past the screen.
  search_status->setMinimumWidth(1);
  pass_status->setMinimumWidth(1);
  stop_button->hide();
  bar->addWidget(search_status);
  bar->addWidget(export_status);
  bar->addWidget(pass_status, 1);
  // A message from showMessage covers the widgets added with addWidget but not a permanent one, so
  // passes can be stopped while a notice stands.
  bar->addPermanentWidget(stop_button);
  connect(stop_button, &QPushButton::clicked, this, &TextSearchApp::stop_passes);
  bar->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(bar, &QWidget::customContextMenuRequested, this, &TextSearchApp::show_status_menu);
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), root);
  connect(escape, &QShortcut::activated, this, &TextSearchApp::stop_passes);

  pass_ticker_.setInterval(kPassTickMilliseconds);
  connect(&pass_ticker_, &QTimer::timeout, this, &TextSearchApp::show_pass_figures);
}

// Keeps the hidden bar and the visible one in step both ways. This does not go round for ever,
// because a scroll bar signals only a value that differs: inner moves to 40, scrollbar is set to
// 40 and sets inner to 40 again, which signals nothing.
void TextSearchApp::link_scrollbar() {
  QScrollBar* inner = results_text->verticalScrollBar();
  connect(inner, &QScrollBar::rangeChanged, scrollbar, &QScrollBar::setRange);
  connect(inner, &QScrollBar::valueChanged, scrollbar, &QScrollBar::setValue);
  connect(scrollbar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
  // The page step has no signal of its own, so it is copied whenever the range changes.
  connect(inner, &QScrollBar::rangeChanged, scrollbar,
          [this, inner] { scrollbar->setPageStep(inner->pageStep()); });
  // The connections carry later changes only, so the present state is copied by hand.
  scrollbar->setRange(inner->minimum(), inner->maximum());
  scrollbar->setPageStep(inner->pageStep());
}

// Resets what belongs to the former search, then leaves the work to a worker. paragraph_lines_ and
// marked_paragraphs_ are emptied before the pane is, since clearing it can raise blockCountChanged
// and so run mark_result_paragraphs, which would otherwise put old entries on the new, empty
// paragraph.
void TextSearchApp::search_text() {
  const QByteArray entry = search_entry->text().toUtf8();
  const auto keyword = search::keyword_from_entry(std::string_view(entry.constData(), entry.size()));
  // An entry that yields no keyword leaves the pane and the former result untouched.
  if (!keyword) return;
  paragraph_lines_.clear();
  marked_paragraphs_ = 0;
  files_found_ = 0;
  clear_output();
  search_clock_.start();
  pane_fill_->begin();
  keyword_marks->set_keyword(*keyword);
  keyword_ = *keyword;
  result_actions->set_results(nullptr);
  // Its snapshot may be the last of a set a pass has since replaced: freed
  // beside the window.
  if (result_) start_worker([gone = std::exchange(result_, nullptr)] {});
  search_status->setText(QStringLiteral("正在搜索…"));
  // From here on, posts of earlier searches carry a number that no longer matches and are dropped
  // on arrival. The worker captures this number and sends it back with each of its own.
  const std::uint64_t search = ++search_count_;
  index::IndexSnapshot snapshot = files_->snapshot();
  // Judged from the same snapshot the worker gets. The hint is for a user who has indexed nothing:
  // a pass that finished without finding a file sets indexed_, and one still running may yet bring
  // files, so both silence it.
  searched_before_indexing_ = snapshot.empty() && !indexed_ && !passes_.running();

  auto done = std::make_shared<std::promise<void>>();
  // Joins the chain: this worker waits for the search before it, and the next will wait for done.
  // With A, B and C started quickly, B cannot write its lines to stdout before A has finished with
  // its own.
  std::shared_future<void> previous = std::exchange(last_search_, done->get_future().share());
  start_worker([snapshot = std::move(snapshot), keyword = *keyword, output = output_, previous, done, search] {
    // An overtaken search is not cancelled; it runs to its end and only its posts go unused.
    previous.wait();
    search::SearchResult result;
    try {
      result = search::search_records(snapshot, keyword,
                                      [](std::string_view lines) { base::write_stdout_block(lines); });
    } catch (const std::bad_alloc&) {
      // Too little memory for the result: the pane stays cleared rather than
      // the program ending.
      done->set_value();
      output->post([search](TextSearchApp& app) { app.add_search_text(search, {}, true); });
      return;
    }
    // Given as soon as the search and its stdout lines are over. The next search need not wait for
    // the conversion below, which serves the pane alone.
    done->set_value();
    try {
      auto shared = std::make_shared<const search::SearchResult>(std::move(result));
      // Posted ahead of the parts, so that result_actions already holds the result when its first
      // lines appear in the pane.
      output->post([search, shared](TextSearchApp& app) { app.begin_search_result(search, shared); });
      ResultParagraphs paragraphs(*shared);
      std::size_t at = 0;
      // The body runs once even for a result without hits, as the fill must be sent a last part in
      // that case too.
      do {
        const std::size_t end = paragraphs.part_end(at, kPartBytes);
        const bool last = end == shared->hits.size();
        ResultPart part = paragraphs.convert(at, end);
        // The lambda owns the part and is mutable so that the text can be moved on rather than
        // copied, which means it can be run only once.
        output->post([search, part = std::move(part), last](TextSearchApp& app) mutable {
          app.add_search_text(search, std::move(part), last);
        });
        // The loop relies on part_end going beyond at while hits remain, even when a single hit is
        // larger than kPartBytes.
        at = end;
      } while (at < shared->hits.size());
    } catch (const std::bad_alloc&) {
      // The pane keeps the parts it has; the fill must still end, or the
      // worker output waiting for it would wait for good.
      output->post([search](TextSearchApp& app) { app.add_search_text(search, {}, true); });
    }
  });
}

void TextSearchApp::begin_search_result(std::uint64_t search, std::shared_ptr<const search::SearchResult> result) {
  // A later search has cleared the pane since: these results would never
  // have been seen.
  if (search != search_count_) return;
  files_found_ = result->hits.size();
  // Copied here and moved on the next line, in that order: the app keeps the result for preview
  // and export, and result_actions for the clicks.
  result_ = result;
  result_actions->set_results(std::move(result));
}

void TextSearchApp::open_preview(std::size_t result) {
  // The number arrives by signal and is checked again against the result held now before it is
  // used as an index.
  if (!result_ || result >= result_->hits.size()) return;
  // Made on first use and kept, so later previews appear in the same window.
  if (preview_window == nullptr) {
    preview_window = new PreviewWindow(root, opener_);
    preview_window->setObjectName(QStringLiteral("preview_window"));
  }
  // The snapshot goes along with the record taken from it. keyword_ fits result_, because
  // search_text drops the old result in the same call that sets a new keyword.
  preview_window->show_result(HeldText(result_->snapshot, result_->hits[result].record), keyword_);
}

void TextSearchApp::export_results() {
  // Ctrl+S is bound for the whole window and can come before any search or during one, when there
  // is nothing to write.
  if (!result_) return;
  const std::optional<ExportTarget> target = export_chooser_(root);
  if (!target) return;
  export_status->setText(QStringLiteral("正在导出…"));
  // The worker shares ownership of the result, so a search started meanwhile may drop result_ and
  // the export still writes the list it was asked for.
  start_worker([result = result_, target = *target, output = output_] {
    QElapsedTimer clock;
    clock.start();
    QString error;
    try {
      const auto written = write_export(*result, target);
      if (!written) error = written.error();
    } catch (const std::bad_alloc&) {
      error = QStringLiteral("内存不足");
    }
    // The time is taken on the worker, after the writing, and so leaves out the time spent in the
    // dialog.
    output->post([target, hits = result->hits.size(), milliseconds = clock.elapsed(), error](TextSearchApp& app) {
      app.end_export(target, hits, milliseconds, error);
    });
  });
}

void TextSearchApp::end_export(const ExportTarget& target, std::size_t hits, std::int64_t milliseconds,
                               const QString& error) {
  // An empty error is the sign of success, so every failure has to come with some text.
  if (error.isEmpty()) {
    export_status->setText(QStringLiteral("已导出 %1 个结果到 %2 · 用时 %3")
                               .arg(grouped(hits), QDir::toNativeSeparators(target.path), duration(milliseconds, true)));
  } else {
    export_status->setText(QStringLiteral("导出失败：") + error);
  }
  emit export_ended(error.isEmpty());
}

void TextSearchApp::add_search_text(std::uint64_t search, ResultPart part, bool last) {
  if (search != search_count_) return;
  // The entries go in before the text, because adding text raises blockCountChanged, and
  // mark_result_paragraphs must then find the entries for the new paragraphs.
  paragraph_lines_.insert(paragraph_lines_.end(), part.paragraph_lines.begin(), part.paragraph_lines.end());
  pane_fill_->add(std::move(part.text), last);
}

// Stores each paragraph's entry in its block's user state, going on where the last call stopped,
// so a long result is not walked afresh with every slice. Entry n belongs to block n, which holds
// because search_text clears the pane first.
void TextSearchApp::mark_result_paragraphs() {
  const QTextDocument& document = *results_text->document();
  const auto written = static_cast<std::size_t>(document.blockCount());
  // Entries can be ahead of the text and text ahead of the entries, so only what both have is
  // marked: with 500 entries and 120 blocks, blocks 0 to 119 are done and the rest wait for a
  // later call.
  const std::size_t known = std::min(paragraph_lines_.size(), written);
  if (marked_paragraphs_ >= known) return;
  QTextBlock block = document.findBlockByNumber(static_cast<int>(marked_paragraphs_));
  for (; marked_paragraphs_ < known && block.isValid(); ++marked_paragraphs_, block = block.next()) {
    block.setUserState(paragraph_lines_[marked_paragraphs_]);
  }
}

bool TextSearchApp::search_running() const { return pane_fill_->busy(); }

void TextSearchApp::choose_directory() {
  const QString chosen = chooser_(root);
  if (chosen.isEmpty()) return;
  // The keyword can be typed at once, while the folder is being read.
  search_entry->setFocus(Qt::OtherFocusReason);
  const std::string directory = chosen.toStdString();
  // Written before the pass starts, so that it stands above the pass's own lines.
  append_output("已选择目录: " + directory + "\n");
  // The body captures shared pointers and copies, never this, because it runs on a thread that may
  // outlast the window.
  start_pass(PassKind::directory, chosen,
             [files = files_, output = output_, directory](const index::PassControl& control) {
               return index::index_files_in_directory(directory, true, *files, *output, base::stdout_lines(),
                                                      control)
                   .has_value();
             });
}

void TextSearchApp::start_indexing() {
  start_pass(PassKind::whole_disk, {},
             [files = files_, output = output_, drives = drives_](const index::PassControl& control) {
               return index::index_entire_disk(*files, *output, drives, base::stdout_lines(), control).has_value();
             });
}

void TextSearchApp::stop_passes() {
  if (!passes_.running()) return;
  // This only asks the passes to stop. They still count as running, and the button stays, until
  // end_pass has come for each of them.
  passes_.stop_all();
  // Shown now rather than at the next tick, which could be a quarter of a second away.
  show_pass_figures();
}

void TextSearchApp::start_pass(PassKind kind, const QString& directory, PassBody body) {
  const PassTracker::Started pass = passes_.start(kind, directory);
  // The store and the kinds are taken at this moment, so a later change affects the next pass and
  // not this one. The lambda keeps pass and store alive for as long as the body uses the plain
  // pointers it is handed.
  start_worker([body = std::move(body), output = output_, pass, store = store_, kinds = kinds()] {
    // Stays failed if the body throws; otherwise true from the body means finished and false means
    // stopped.
    PassOutcome outcome = PassOutcome::failed;
    try {
      outcome = body({pass.stop, pass.progress.get(), store.get(), kinds}) ? PassOutcome::finished
                                                                          : PassOutcome::stopped;
    } catch (...) {
      // Ends only this pass; the window still hears of its end below.
    }
    // Posted after the pass's last line, so it arrives after it.
    output->post([id = pass.id, outcome](TextSearchApp& app) { app.end_pass(id, outcome); });
  });
  stop_button->show();
  show_pass_figures();
  pass_ticker_.start();
}

void TextSearchApp::end_pass(std::uint64_t id, PassOutcome outcome) {
  // A stopped or failed pass does not count, so the hint to index first can still appear after one
  // that left nothing.
  if (outcome == PassOutcome::finished) indexed_ = true;
  const std::optional<QString> last_word = passes_.end(id, outcome);
  // While others run, the ticker and the stop button stay for them, and the closing text is left
  // to the last pass to end.
  if (passes_.running()) {
    show_pass_figures();
    return;
  }
  pass_ticker_.stop();
  stop_button->hide();
  // The ticker is stopped by now, so no tick writes over the closing text.
  if (last_word) pass_status->setText(*last_word);
  if (store_) {
    // Looked at after the closing text is set, because report_store_fault adds its words to what
    // pass_status already says.
    if (const std::optional<std::string> fault = store_->fault()) report_store_fault(QString::fromStdString(*fault));
  }
  emit passes_ended();
}

void TextSearchApp::use_store(std::shared_ptr<store::TextStore> store) { store_ = std::move(store); }

void TextSearchApp::report_store_fault(const QString& reason) {
  // exchange sets the flag and gives its old value, so the first fault is shown and later ones,
  // after every further pass, are not.
  if (std::exchange(store_fault_reported_, true)) return;
  const QString said = QStringLiteral("缓存未启用：") + reason;
  pass_status->setText(pass_status->text().isEmpty() ? said : pass_status->text() + QStringLiteral(" · ") + said);
}

void TextSearchApp::use_kinds(reader::FileKinds saved, std::optional<reader::FileKinds> for_run,
                              std::function<void(const reader::FileKinds&)> keep) {
  kinds_saved_ = std::move(saved);
  kinds_for_run_ = std::move(for_run);
  keep_kinds_ = std::move(keep);
}

void TextSearchApp::choose_kinds() {
  KindsDialog dialog(kinds_saved_, kinds_for_run_.has_value(), root);
  if (dialog.exec() != QDialog::Accepted) return;
  std::optional<reader::FileKinds> chosen = dialog.chosen();
  if (!chosen) return;
  // Changes the saved kinds alone; kinds_for_run_, if given, stays as it is.
  kinds_saved_ = std::move(*chosen);
  // keep_kinds_ may be empty, in which case the choice lasts only as long as the window.
  if (keep_kinds_) keep_kinds_(kinds_saved_);
}

void TextSearchApp::show_status_menu(const QPoint& at) {
  QMenu menu;
  QAction* kinds = menu.addAction(QStringLiteral("文件类型…"));
  QAction* clear = menu.addAction(QStringLiteral("清除缓存"));
  clear->setEnabled(store_ != nullptr);
  QAction* taken = menu.exec(root->statusBar()->mapToGlobal(at));
  if (taken == kinds) {
    choose_kinds();
    return;
  }
  // A menu closed without a choice gives null, which ends here as well.
  if (taken != clear) return;
  if (ask_yes_no(root, QStringLiteral("清除缓存"),
                 QStringLiteral("清除已保存的文件文本？下次索引将重新读取所有文件。"))) {
    clear_store();
  }
}

void TextSearchApp::clear_store() {
  if (!store_) return;
  // Runs on a worker so that clearing a large store does not hold up the window; the shared
  // pointer keeps the store alive meanwhile.
  start_worker([store = store_, output = output_] {
    const auto cleared = store->clear();
    output->post([cleared](TextSearchApp& app) {
      app.pass_status->setText(cleared ? QStringLiteral("缓存已清除")
                                       : QStringLiteral("清除缓存失败：") + QString::fromStdString(cleared.error()));
    });
  });
}

void TextSearchApp::show_pass_figures() {
  // A file being read when the stop came is finished first; a large one may
  // take a moment.
  PassFigures figures = passes_.figures();
  // A store that has met a fault counts as not in use, so the 缓存 figure disappears from the line.
  figures.store_in_use = store_ != nullptr && !store_->fault();
  pass_status->setText(passes_.stopping() ? QStringLiteral("正在停止…") : running_text(figures));
}

// The window's own lines go through the same sink as the workers' lines.
void TextSearchApp::append_output(std::string_view text) { output_->append_output(text); }

void TextSearchApp::scroll_to_end() { output_->scroll_to_end(); }

std::shared_ptr<index::OutputSink> TextSearchApp::output() const { return output_; }

void TextSearchApp::clear_output() { results_text->clear(); }

// The thread is detached and nothing waits for it, so operation must own or share whatever it
// uses. A plain pointer to the app could dangle once the window is closed; answers go through
// output_ instead.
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

// Goes through pane_fill_ rather than straight to the pane, so that other output does not land in
// the middle of a search's text.
void TextSearchApp::append_text(const QString& text) { pane_fill_->append(text); }

void TextSearchApp::scroll_pane_to_end() { pane_fill_->scroll_to_end(); }

}  // namespace tarnel::app
