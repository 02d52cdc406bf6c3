// The one window: its widgets, the searchable set, the operations behind
// the three buttons, the status bar that follows passes and searches, and
// what can be done with the last search's result: preview one, export all.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/file_opener.h"
#include "app/pane_lines.h"
#include "app/pass_tracker.h"
#include "app/result_export.h"
#include "index/disk_indexer.h"
#include "index/file_index.h"
#include "index/pass_control.h"
#include "reader/file_kind.h"
#include "search/search_result.h"
#include "store/text_store.h"

class QFrame;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class QWidget;

namespace tarnel::app {

class KeywordMarks;
class PaneFill;
class PreviewWindow;
class ResultActions;
class WindowOutput;

// Shows the directory chooser modal over `parent`; an empty string when the
// user cancels.
using DirectoryChooser = std::function<QString(QWidget* parent)>;
QString platform_directory_chooser(QWidget* parent);

class TextSearchApp : public QObject {
  Q_OBJECT

 public:
  // Builds the window's contents on `root`. Window thread only. Without an
  // `opener`, the system's, whose refusals the status bar shows.
  explicit TextSearchApp(QMainWindow* root, DirectoryChooser chooser = platform_directory_chooser,
                         index::DriveLister drives = index::present_drives,
                         std::optional<FileOpener> opener = std::nullopt,
                         ExportChooser export_chooser = platform_export_chooser);
  ~TextSearchApp() override;

  TextSearchApp(const TextSearchApp&) = delete;
  TextSearchApp& operator=(const TextSearchApp&) = delete;

  // The button actions, on the window thread. The search runs on a worker
  // and its text reaches the pane in slices; `search_shown` follows.
  void search_text();
  void choose_directory();
  void start_indexing();
  // 停止 and Esc: every running pass ends after its current file.
  void stop_passes();

  // The store of texts read that passes started from now on use, and that
  // the status bar's 清除缓存 empties.
  void use_store(std::shared_ptr<store::TextStore> store);
  // The kinds of file passes started from now on read: `saved`, the user's
  // choice, which the 文件类型… dialog changes and hands to `keep`; or for
  // the whole run `for_run` (TARNEL_KINDS) when there is one.
  void use_kinds(reader::FileKinds saved, std::optional<reader::FileKinds> for_run,
                 std::function<void(const reader::FileKinds&)> keep);
  // The kinds passes read now.
  const reader::FileKinds& kinds() const { return kinds_for_run_ ? *kinds_for_run_ : kinds_saved_; }
  // 文件类型…: the dialog, modal over the window; its choice is kept.
  void choose_kinds();

  // Says in the status bar, once, that the store is not in use and why.
  void report_store_fault(const QString& reason);
  // 清除缓存, after the user confirmed it: empties the store on a worker.
  void clear_store();

  // 预览 of result number `result` of the last search, in the one preview
  // window, which holds what it shows.
  void open_preview(std::size_t result);
  // 导出结果… (Ctrl+S): asks where, then writes the last search's result on
  // a worker; the status bar says how it went.
  void export_results();

  // Results pane. The first two may be called from any thread.
  void append_output(std::string_view text);
  void scroll_to_end();
  void clear_output();

  // The pane as the core sees it; workers hold on to it, and it drops their
  // calls once the window is gone.
  std::shared_ptr<index::OutputSink> output() const;

  // Runs `operation` on a new detached thread; it never keeps the program
  // alive and a failure inside it ends only that worker.
  static void start_worker(std::function<void()> operation);

  // The window-thread side of the pane calls.
  void append_text(const QString& text);
  void scroll_pane_to_end();

  // Whether a search's text is still on its way into the pane.
  bool search_running() const;

  // The searchable set, shared with the workers, which may outlive the window.
  index::FileIndex& files() const { return *files_; }

 signals:
  // The last search's text, and the output that waited for it, is in the pane.
  void search_shown();
  // No pass runs any more.
  void passes_ended();
  // An export has ended, written or not.
  void export_ended(bool written);

 private:
  using PassBody = std::function<bool(const index::PassControl&)>;

  void build_widgets();
  void link_scrollbar();
  void build_status_bar();
  void start_pass(PassKind kind, const QString& directory, PassBody body);
  void end_pass(std::uint64_t id, PassOutcome outcome);
  void show_pass_figures();
  void show_status_menu(const QPoint& at);
  // The parts of search `search`'s result, from its worker; dropped when a
  // later search has begun.
  void begin_search_result(std::uint64_t search, std::shared_ptr<const search::SearchResult> result);
  void end_export(const ExportTarget& target, std::size_t hits, std::int64_t milliseconds, const QString& error);
  void add_search_text(std::uint64_t search, ResultPart part, bool last);
  // Gives the result paragraphs written so far the line numbers they begin with.
  void mark_result_paragraphs();

  // Widgets, created in this order. Each one's object name is its member's
  // name, by which the tests find it.
  QMainWindow* root;
  QLabel* search_label;
  QLineEdit* search_entry;
  QPushButton* perform_search_button;
  QPushButton* search_button;
  QPushButton* index_disk_button;
  QFrame* results_frame;
  QPlainTextEdit* results_text;
  QScrollBar* scrollbar;
  const std::shared_ptr<index::FileIndex> files_;
  // The status bar below the grid: the last search, the passes, 停止.
  QLabel* search_status;
  QLabel* export_status;
  QLabel* pass_status;
  QPushButton* stop_button;
  KeywordMarks* keyword_marks;
  ResultActions* result_actions;
  PreviewWindow* preview_window;

  DirectoryChooser chooser_;
  FileOpener opener_;
  ExportChooser export_chooser_;
  index::DriveLister drives_;
  std::shared_ptr<WindowOutput> output_;
  PaneFill* pane_fill_;
  PassTracker passes_;
  QTimer pass_ticker_;
  // Searches run one after another, so their progress lines on standard
  // output never mix: each waits for the one before it.
  std::shared_future<void> last_search_;
  std::uint64_t search_count_ = 0;
  std::uint64_t files_found_ = 0;
  // The last search's keyword, and its result once it has arrived: what a
  // preview or an export starts from.
  std::string keyword_;
  std::shared_ptr<const search::SearchResult> result_;
  QElapsedTimer search_clock_;
  // The line numbers the last search's paragraphs begin with, in document
  // order, and how many of the pane's paragraphs have been given theirs.
  std::vector<int> paragraph_lines_;
  std::size_t marked_paragraphs_ = 0;
  std::shared_ptr<store::TextStore> store_;
  bool store_fault_reported_ = false;
  reader::FileKinds kinds_saved_;
  std::optional<reader::FileKinds> kinds_for_run_;
  std::function<void(const reader::FileKinds&)> keep_kinds_;
  // Whether a pass has run to its end, and whether the last search found the
  // set empty before any had: its status then says how to fill the set.
  bool indexed_ = false;
  bool searched_before_indexing_ = false;
};

}  // namespace tarnel::app
