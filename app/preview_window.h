// The preview of one result: the file's text as the program read it, every
// occurrence of the keyword marked as the pane marks it, the current one
// selected, stepped through with 上一处 / 下一处 (Shift+F3 / F3); a find field
// of its own (Ctrl+F) that searches the same text by the same rule; 打开文件
// (Ctrl+O) and 打开所在文件夹 (Ctrl+Shift+O). One window serves every result
// in turn; Esc closes it, which lets its text go.
#pragma once

#include <QWidget>

#include <cstddef>
#include <optional>
#include <string>

#include "app/file_opener.h"
#include "app/held_text.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnel::app {

class PreviewHits;
class TextView;

class PreviewWindow : public QWidget {
  Q_OBJECT

 public:
  // A window of its own, in front of `parent`, closed with it.
  PreviewWindow(QWidget* parent, FileOpener opener);

  // Shows `text` with the hits of `keyword` (as the search took it) and
  // brings the window to the front.
  void show_result(HeldText text, const std::string& keyword);

  PreviewHits& hits() { return *hits_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void mark_hits();
  void find_typed();
  void show_hits();
  void open_file();
  void show_in_folder();

  QLineEdit* find_field;
  QPushButton* previous_button;
  QPushButton* next_button;
  QLabel* hit_label;
  QPushButton* open_button;
  QPushButton* folder_button;
  TextView* text_view;
  PreviewHits* hits_;
  FileOpener opener_;
  // The hit last selected in the view: a count that goes on moves nothing.
  std::optional<std::size_t> shown_hit_;
  bool sized_ = false;
};

}  // namespace tarnel::app
