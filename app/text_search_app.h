// The one window: its widgets, the searchable set, and the operations behind
// the three buttons.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "index/disk_indexer.h"
#include "index/file_index.h"

class QFrame;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class QWidget;

namespace tarnel::app {

class WindowOutput;

// Shows the directory chooser modal over `parent`; an empty string when the
// user cancels.
using DirectoryChooser = std::function<QString(QWidget* parent)>;
QString platform_directory_chooser(QWidget* parent);

class TextSearchApp : public QObject {
  Q_OBJECT

 public:
  // Builds the window's contents on `root`. Window thread only.
  explicit TextSearchApp(QMainWindow* root, DirectoryChooser chooser = platform_directory_chooser,
                         index::DriveLister drives = index::present_drives);
  ~TextSearchApp() override;

  TextSearchApp(const TextSearchApp&) = delete;
  TextSearchApp& operator=(const TextSearchApp&) = delete;

  // The button actions, on the window thread.
  void search_text();
  void choose_directory();
  void start_indexing();

  // The passes, on workers. They take the set and the pane's thread-safe side
  // rather than the window object, which they may outlive.
  static void index_entire_disk(index::FileIndex& files, index::OutputSink& output,
                                const index::DriveLister& drives);
  static index::SharedRecords index_files_in_directory(const std::string& directory, bool replace_set,
                                                       index::FileIndex& files, index::OutputSink& output);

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

  // Widgets and the set, created in this order.
  QMainWindow* root;
  QLabel* search_label;
  QLineEdit* search_entry;
  QPushButton* perform_search_button;
  QPushButton* search_button;
  QPushButton* index_disk_button;
  QFrame* results_frame;
  QPlainTextEdit* results_text;
  QScrollBar* scrollbar;
  // Shared with the workers, which may outlive the window.
  const std::shared_ptr<index::FileIndex> files;

 private:
  void build_widgets();
  void link_scrollbar();

  DirectoryChooser chooser_;
  index::DriveLister drives_;
  std::shared_ptr<WindowOutput> output_;
};

}  // namespace tarnel::app
