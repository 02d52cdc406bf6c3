// The window under offscreen Qt: its contents and layout, the search button,
// the keyword field, and worker output reaching the pane.
#include <QDir>
#include <QEventLoop>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/keyword_marks.h"
#include "app/pane_lines.h"
#include "app/pass_tracker.h"
#include "app/result_actions.h"
#include "app/status_text.h"
#include "app/text_search_app.h"
#include "app/window_style.h"
#include "search/keyword_search.h"

using tarnel::app::TextSearchApp;
using tarnel::app::FileOpener;
using tarnel::app::PassKind;
using tarnel::app::PassOutcome;
using tarnel::app::PassTracker;
using tarnel::index::FileRecord;
using tarnel::index::RecordBatch;

namespace {

QString cancelling_chooser(QWidget*) { return {}; }

QString pane(const TextSearchApp& app) { return app.results_text->toPlainText(); }

// Presses 搜索 with `keyword` typed and waits until the pane holds the
// whole result.
bool search_and_wait(TextSearchApp& app, const QString& keyword) {
  QSignalSpy shown(&app, &TextSearchApp::search_shown);
  app.search_entry->setText(keyword);
  QTest::mouseClick(app.perform_search_button, Qt::LeftButton);
  return shown.wait(20000);
}

// Finds the grid cell holding `widget` (each widget sits in its own padded
// cell layout).
struct Cell {
  int row = -1, column = -1, row_span = 0, column_span = 0;
  QMargins padding;
};

Cell cell_of(const QMainWindow& root, QWidget* widget) {
  auto* grid = qobject_cast<QGridLayout*>(root.centralWidget()->layout());
  Cell cell;
  if (grid == nullptr) return cell;
  for (int i = 0; i < grid->count(); ++i) {
    QLayout* inner = grid->itemAt(i)->layout();
    if (inner == nullptr || inner->indexOf(widget) < 0) continue;
    grid->getItemPosition(i, &cell.row, &cell.column, &cell.row_span, &cell.column_span);
    cell.padding = inner->contentsMargins();
  }
  return cell;
}

// Records what the result actions were asked to do, instead of doing it.
struct OpenerLog {
  QStringList calls;

  FileOpener opener() {
    return {[this](const QString& path) { calls.append("open " + path); },
            [this](const QString& path) { calls.append("folder " + path); },
            [this](const QString& path) { calls.append("copy " + path); }};
  }
};

// Where line `line` of `text` begins; the text a pane reads back has one
// character per document position.
int line_position_in(const QString& text, int line) {
  qsizetype at = 0;
  for (int n = 0; n < line; ++n) at = text.indexOf(u'\n', at) + 1;
  return static_cast<int>(at);
}

int line_position(const TextSearchApp& app, int line) { return line_position_in(pane(app), line); }

// A point inside the text of the pane's line `line`, in viewport coordinates.
QPoint point_on_line(const TextSearchApp& app, int line) {
  const int at = line_position(app, line);
  QTextCursor cursor(app.results_text->document());
  const bool empty = at >= pane(app).size() || pane(app)[at] == u'\n';
  cursor.setPosition(empty ? at : at + 1);
  return app.results_text->cursorRect(cursor).center();
}

void write_files(const QString& directory, const QString& prefix, int count) {
  for (int i = 0; i < count; ++i) {
    std::ofstream(QStringLiteral("%1/%2%3.txt").arg(directory, prefix).arg(i).toStdString()) << "text " << i;
  }
}

// Many hits: a pane of `count` results, each file's text with the keyword
// in its second line.
RecordBatch many_hits(int count, const std::string& keyword) {
  RecordBatch records;
  for (int i = 0; i < count; ++i) {
    records.push_back({"/corpus/" + std::to_string(i) + ".txt",
                       "line one\nthe " + keyword + " number " + std::to_string(i) + "\n"});
  }
  return records;
}

}  // namespace

class TextSearchAppTest : public QObject {
  Q_OBJECT

 private slots:
  void title_texts_and_creation_order();
  void grid_places_and_paddings();
  void fonts_and_sizes();
  void enlarging_keeps_widget_sizes();
  void search_on_empty_set_shows_no_match_line();
  void search_lists_hits_exactly();
  void blank_keyword_leaves_pane_as_it_was();
  void enter_in_keyword_field_does_nothing();
  void worker_lines_arrive_in_each_workers_order();
  void scroll_to_end_and_scrollbar_are_linked();
  void output_after_window_is_gone_is_dropped();
  void cancelled_chooser_does_nothing();
  void chosen_directory_is_indexed_and_searched();
  void unicode_text_files_are_found_by_their_words();
  void two_whole_disk_passes_run_side_by_side();
  void status_texts_read_as_expected_data();
  void status_texts_read_as_expected();
  void pass_tracker_sums_running_passes();
  void status_bar_follows_a_pass();
  void stopped_directory_pass_leaves_set_and_pane();
  void stopped_whole_disk_pass_keeps_complete_drives();
  void result_lines_open_the_exact_file();
  void edited_or_other_lines_offer_no_actions();
  void keyword_is_marked_in_match_lines();
  void result_paragraphs_read_back_unchanged();
  void large_result_fills_pane_in_slices();
  void worker_output_during_fill_lands_after_it();
  void second_search_replaces_a_fill();
};

void TextSearchAppTest::title_texts_and_creation_order() {
  QMainWindow root;
  TextSearchApp app(&root);
  QCOMPARE(root.windowTitle(), QStringLiteral("Tarnel文本搜索"));
  QCOMPARE(app.search_label->text(), QStringLiteral("输入搜索关键词："));
  QCOMPARE(app.perform_search_button->text(), QStringLiteral("搜索"));
  QCOMPARE(app.search_button->text(), QStringLiteral("选择目录"));
  QCOMPARE(app.index_disk_button->text(), QStringLiteral("全盘索引"));
  QVERIFY(app.search_entry->text().isEmpty());
  QVERIFY(pane(app).isEmpty());
  QVERIFY(!app.results_text->isReadOnly());
  QVERIFY(app.files->snapshot().empty());

  // Widgets are created in the order of the window's member list: children of
  // the central widget appear in creation order.
  const QList<QWidget*> expected{app.search_label, app.search_entry, app.perform_search_button,
                                 app.search_button, app.index_disk_button, app.results_frame};
  QList<QWidget*> actual;
  for (QObject* child : root.centralWidget()->children()) {
    if (auto* widget = qobject_cast<QWidget*>(child)) actual.append(widget);
  }
  QCOMPARE(actual, expected);
  QCOMPARE(app.results_text->parentWidget(), app.results_frame);
  QCOMPARE(app.scrollbar->parentWidget(), app.results_frame);
  QCOMPARE(app.scrollbar->orientation(), Qt::Vertical);
}

void TextSearchAppTest::grid_places_and_paddings() {
  QMainWindow root;
  TextSearchApp app(&root);
  struct Expected {
    QWidget* widget;
    int column, column_span, pad_x, pad_y;
  };
  const std::vector<Expected> table{
      {app.search_label, 0, 1, 5, 5},          {app.search_entry, 1, 1, 5, 15},
      {app.perform_search_button, 2, 1, 5, 5}, {app.search_button, 3, 1, 5, 5},
      {app.index_disk_button, 4, 1, 5, 5},
  };
  for (const Expected& e : table) {
    const Cell cell = cell_of(root, e.widget);
    QCOMPARE(cell.row, 0);
    QCOMPARE(cell.column, e.column);
    QCOMPARE(cell.column_span, e.column_span);
    QCOMPARE(cell.padding, QMargins(e.pad_x, e.pad_y, e.pad_x, e.pad_y));
  }
  const Cell frame = cell_of(root, app.results_frame);
  QCOMPARE(frame.row, 1);
  QCOMPARE(frame.column, 0);
  QCOMPARE(frame.column_span, 5);
  QCOMPARE(frame.padding, QMargins(5, 5, 5, 5));

  // Inside the frame: the pane on the left, the scroll bar on its right.
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  QVERIFY(app.results_text->geometry().right() < app.scrollbar->geometry().left());
  QCOMPARE(app.scrollbar->height(), app.results_text->height());
}

void TextSearchAppTest::fonts_and_sizes() {
  QMainWindow root;
  TextSearchApp app(&root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  QCOMPARE(app.search_label->font().pointSize(), 15);
  QCOMPARE(app.perform_search_button->font().pointSize(), 15);
  QCOMPARE(app.index_disk_button->font().pointSize(), 15);
  QCOMPARE(app.search_entry->font().pointSize(), 15);
  QCOMPARE(app.results_text->font().pointSize(), 12);
  const QString family = tarnel::app::consolas_font(12).family();
  QCOMPARE(app.results_text->font().family(), family);
  QCOMPARE(app.search_label->font().family(), family);
  QCOMPARE(app.results_text->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);

  // Widths in average characters and heights in lines of each widget's font.
  const QFontMetrics entry_metrics(app.search_entry->font());
  QVERIFY(app.search_entry->width() >= 50 * entry_metrics.averageCharWidth());
  QVERIFY(app.search_entry->width() < 52 * entry_metrics.averageCharWidth());
  const QFontMetrics pane_metrics(app.results_text->font());
  QVERIFY(app.results_text->width() >= 135 * pane_metrics.averageCharWidth());
  QVERIFY(app.results_text->width() < 137 * pane_metrics.averageCharWidth());
  QVERIFY(app.results_text->height() >= 35 * pane_metrics.lineSpacing());
  QVERIFY(app.results_text->height() < 36 * pane_metrics.lineSpacing());
}

void TextSearchAppTest::enlarging_keeps_widget_sizes() {
  QMainWindow root;
  TextSearchApp app(&root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  const QSize entry = app.search_entry->size();
  const QSize pane_size = app.results_text->size();
  const QSize button = app.perform_search_button->size();
  const QPoint entry_at = app.search_entry->pos();
  root.resize(root.size() + QSize(400, 300));
  QTRY_COMPARE(root.size().width() >= 400, true);
  QCoreApplication::processEvents();
  QCOMPARE(app.search_entry->size(), entry);
  QCOMPARE(app.results_text->size(), pane_size);
  QCOMPARE(app.perform_search_button->size(), button);
  QCOMPARE(app.search_entry->pos(), entry_at);
}

void TextSearchAppTest::search_on_empty_set_shows_no_match_line() {
  QMainWindow root;
  TextSearchApp app(&root);
  app.results_text->setPlainText(QStringLiteral("typed by the user"));
  QVERIFY(search_and_wait(app, QStringLiteral("明月")));
  QCOMPARE(pane(app), QStringLiteral("未找到匹配的内容。\n"));
  QCOMPARE(app.search_status->text().left(8), QStringLiteral("找到 0 个文件"));
}

void TextSearchAppTest::search_lists_hits_exactly() {
  QMainWindow root;
  TextSearchApp app(&root);
  app.files->replace({{"/d/a.txt", "nothing\nHello World\nhello again"},
                      {"/d/b.txt", "no"},
                      {"/d/c.docx", "床前明月光\nsay HELLO"}});
  QVERIFY(search_and_wait(app, QStringLiteral("\u3000 hello\t")));
  QCOMPARE(pane(app), QStringLiteral("文件: /d/a.txt\n匹配行: Hello World\n\n"
                                     "文件: /d/c.docx\n匹配行: say HELLO\n\n"));
  QVERIFY(app.search_status->text().startsWith(QStringLiteral("找到 2 个文件 · 用时 ")));
}

void TextSearchAppTest::blank_keyword_leaves_pane_as_it_was() {
  QMainWindow root;
  TextSearchApp app(&root);
  app.files->replace({{"/d/a.txt", "   "}});
  const QString typed = QStringLiteral("the user's own notes\n笔记");
  app.results_text->setPlainText(typed);
  for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\u3000\t \u3000")}) {
    app.search_entry->setText(blank);
    QTest::mouseClick(app.perform_search_button, Qt::LeftButton);
    QVERIFY(!app.search_running());
    QCOMPARE(pane(app), typed);
  }
}

void TextSearchAppTest::enter_in_keyword_field_does_nothing() {
  QMainWindow root;
  TextSearchApp app(&root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  const QString typed = QStringLiteral("left alone");
  app.results_text->setPlainText(typed);
  app.search_entry->setFocus();
  app.search_entry->setText(QStringLiteral("keyword"));
  QSignalSpy clicked(app.perform_search_button, &QPushButton::clicked);
  QTest::keyClick(app.search_entry, Qt::Key_Return);
  QTest::keyClick(app.search_entry, Qt::Key_Enter);
  QCoreApplication::processEvents();
  QCOMPARE(pane(app), typed);
  QCOMPARE(clicked.count(), 0);
}

void TextSearchAppTest::worker_lines_arrive_in_each_workers_order() {
  QMainWindow root;
  TextSearchApp app(&root);
  constexpr int kWorkers = 3;
  constexpr int kLines = 300;
  std::atomic<int> done{0};
  for (int w = 0; w < kWorkers; ++w) {
    TextSearchApp::start_worker([output = app.output(), w, &done] {
      for (int i = 0; i < kLines; ++i) {
        output->append_output("w" + std::to_string(w) + " " + std::to_string(i) + "\n");
      }
      ++done;
    });
  }
  QTRY_COMPARE_WITH_TIMEOUT(done.load(), kWorkers, 10000);
  QTRY_COMPARE_WITH_TIMEOUT(pane(app).count('\n'), kWorkers * kLines, 10000);
  std::vector<int> next(kWorkers, 0);
  const QStringList lines = pane(app).split('\n', Qt::SkipEmptyParts);
  for (const QString& line : lines) {
    const QStringList parts = line.split(' ');
    QCOMPARE(parts.size(), 2);
    const int w = parts[0].mid(1).toInt();
    QCOMPARE(parts[1].toInt(), next[w]);
    ++next[w];
  }
  QCOMPARE(next, std::vector<int>(kWorkers, kLines));
}

void TextSearchAppTest::scroll_to_end_and_scrollbar_are_linked() {
  QMainWindow root;
  TextSearchApp app(&root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  std::atomic<bool> done{false};
  TextSearchApp::start_worker([output = app.output(), &done] {
    for (int i = 0; i < 200; ++i) output->append_output("line " + std::to_string(i) + "\n");
    output->scroll_to_end();
    done = true;
  });
  QTRY_VERIFY(done.load());
  QTRY_VERIFY(app.scrollbar->maximum() > 0);
  QTRY_COMPARE(app.scrollbar->value(), app.scrollbar->maximum());
  QCOMPARE(app.results_text->verticalScrollBar()->value(), app.scrollbar->value());
  // Moving the bar scrolls the pane.
  app.scrollbar->setValue(0);
  QCOMPARE(app.results_text->verticalScrollBar()->value(), 0);
  // Scrolling the pane moves the bar.
  app.results_text->verticalScrollBar()->setValue(5);
  QCOMPARE(app.scrollbar->value(), 5);
}

void TextSearchAppTest::output_after_window_is_gone_is_dropped() {
  std::shared_ptr<tarnel::index::OutputSink> output;
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::thread worker;
  {
    QMainWindow root;
    TextSearchApp app(&root);
    output = app.output();
    worker = std::thread([&] {
      while (!stop) {
        output->append_output("tick\n");
        output->scroll_to_end();
        ++calls;
      }
    });
    QTRY_VERIFY(calls.load() > 100);
  }
  const int before = calls.load();
  QTRY_VERIFY(calls.load() > before + 100);
  // Events queued for the destroyed window must not be delivered anywhere.
  QCoreApplication::processEvents();
  stop = true;
  worker.join();
  output->append_output("after\n");
}

void TextSearchAppTest::cancelled_chooser_does_nothing() {
  QMainWindow root;
  int asked = 0;
  TextSearchApp app(&root, [&asked](QWidget* parent) {
    ++asked;
    return parent != nullptr ? QString() : QStringLiteral("/wrong-parent");
  });
  app.results_text->setPlainText(QStringLiteral("kept"));
  QTest::mouseClick(app.search_button, Qt::LeftButton);
  QCoreApplication::processEvents();
  QCOMPARE(asked, 1);
  QCOMPARE(pane(app), QStringLiteral("kept"));
}

void TextSearchAppTest::chosen_directory_is_indexed_and_searched() {
  QTemporaryDir tmp;
  QVERIFY(tmp.isValid());
  const std::filesystem::path root = tmp.path().toStdString();
  const auto write = [&root](const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories((root / name).parent_path());
    std::ofstream(root / name, std::ios::binary) << bytes;
  };
  std::filesystem::copy_file(std::filesystem::path(TARNEL_TEST_DATA_DIR) / "docx-three-paragraphs.docx",
                             root / "aa.docx");
  write("sub/deep.txt", "nothing here\r\nThird paragraph? no: THIRD line\r\n");
  write("top.txt", "\xB5\xDA\xC8\xFD third in GBK");  // "第三" in GBK
  write("none.txt", "unrelated");
  write(".hidden/x.txt", "third");

  QMainWindow root_window;
  TextSearchApp app(&root_window, [&tmp](QWidget*) { return tmp.path(); });
  QTest::mouseClick(app.search_button, Qt::LeftButton);
  const QString dir = tmp.path();
  QCOMPARE(pane(app), QStringLiteral("已选择目录: %1\n").arg(dir));
  const QString count_line = QStringLiteral("目录 '%1' 中已索引 4 个文件。\n").arg(dir);
  QTRY_VERIFY_WITH_TIMEOUT(pane(app).endsWith(count_line), 10000);
  QCOMPARE(pane(app), QStringLiteral("已选择目录: %1\n").arg(dir) + count_line);

  QVERIFY(search_and_wait(app, QStringLiteral("Third")));
  // Text files in walk order (the top-level ones first, in listing order),
  // then Word documents; the order of the two top-level text files depends on
  // the file system's listing, so it is taken from the set itself.
  QStringList expected_paths;
  for (const FileRecord* record : app.files->snapshot().records()) {
    const QString path = QString::fromStdString(record->path);
    if (!path.endsWith("none.txt")) expected_paths.append(path);
  }
  QCOMPARE(expected_paths.size(), 3);
  QVERIFY(expected_paths.last().endsWith("aa.docx"));
  QString expected;
  for (const QString& path : expected_paths) {
    const QString line = path.endsWith("deep.txt")  ? QStringLiteral("Third paragraph? no: THIRD line")
                         : path.endsWith("top.txt") ? QStringLiteral("第三 third in GBK")
                                                    : QStringLiteral("third");
    expected += QStringLiteral("文件: %1\n匹配行: %2\n\n").arg(path, line);
  }
  QCOMPARE(pane(app), expected);
}

// Notepad's "Unicode" (UTF-16LE with a byte-order mark, CRLF) and a UTF-32
// file: a word the user sees in them is found, shown as written.
void TextSearchAppTest::unicode_text_files_are_found_by_their_words() {
  QTemporaryDir tmp;
  QVERIFY(tmp.isValid());
  const auto encode = [](const QString& text, bool utf32) {
    std::string bytes = utf32 ? std::string("\xFF\xFE\0\0", 4) : std::string("\xFF\xFE");
    for (const char32_t c : text.toUcs4()) {
      if (utf32) {
        for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((c >> shift) & 0xFF);
      } else {
        const QString unit = QString::fromUcs4(&c, 1);
        for (const QChar half : unit) {
          bytes += static_cast<char>(half.unicode() & 0xFF);
          bytes += static_cast<char>(half.unicode() >> 8);
        }
      }
    }
    return bytes;
  };
  const QString text = QStringLiteral("第一行 first line\r\n床前明月光 Bright MOONLIGHT\r\n");
  std::ofstream(tmp.filePath(QStringLiteral("notepad.txt")).toStdString(), std::ios::binary) << encode(text, false);
  std::ofstream(tmp.filePath(QStringLiteral("wide.txt")).toStdString(), std::ios::binary) << encode(text, true);

  QMainWindow root_window;
  TextSearchApp app(&root_window, [&tmp](QWidget*) { return tmp.path(); });
  QTest::mouseClick(app.search_button, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(pane(app).contains(QStringLiteral("中已索引 2 个文件。")), 10000);

  for (const QString& keyword : {QStringLiteral("明月"), QStringLiteral("moonlight")}) {
    QVERIFY(search_and_wait(app, keyword));
    QString expected;
    for (const FileRecord* record : app.files->snapshot().records()) {
      expected += QStringLiteral("文件: %1\n匹配行: 床前明月光 Bright MOONLIGHT\n\n").arg(QString::fromStdString(record->path));
    }
    QCOMPARE(app.files->snapshot().size(), std::size_t{2});
    QCOMPARE(pane(app), expected);
  }
}

void TextSearchAppTest::two_whole_disk_passes_run_side_by_side() {
  QTemporaryDir first_drive;
  QTemporaryDir second_drive;
  QVERIFY(first_drive.isValid() && second_drive.isValid());
  for (int i = 0; i < 200; ++i) {
    std::ofstream(first_drive.filePath(QStringLiteral("a%1.txt").arg(i)).toStdString()) << "first drive " << i;
  }
  std::ofstream(second_drive.filePath(QStringLiteral("b.txt")).toStdString()) << "second drive";
  const std::vector<std::string> drives{first_drive.path().toStdString(), second_drive.path().toStdString()};

  QMainWindow root;
  TextSearchApp app(&root, cancelling_chooser, [drives] { return drives; });
  QTest::mouseClick(app.index_disk_button, Qt::LeftButton);
  QTest::mouseClick(app.index_disk_button, Qt::LeftButton);
  const QString total = QStringLiteral("已全盘索引 201 个文件进行搜索。\n");
  QTRY_COMPARE_WITH_TIMEOUT(pane(app).count(total), 2, 20000);

  // Each pass writes the same seven lines in the same order; the pane holds
  // both passes' lines, each pass's in its own order.
  const QStringList one_pass{
      QStringLiteral("正在索引驱动器: %1").arg(first_drive.path()),
      QStringLiteral("目录 '%1' 中已索引 200 个文件。").arg(first_drive.path()),
      QStringLiteral("已索引 200 个文件。"),
      QStringLiteral("正在索引驱动器: %1").arg(second_drive.path()),
      QStringLiteral("目录 '%1' 中已索引 1 个文件。").arg(second_drive.path()),
      QStringLiteral("已索引 1 个文件。"),
      QStringLiteral("已全盘索引 201 个文件进行搜索。"),
  };
  QStringList lines = pane(app).split('\n');
  QCOMPARE(lines.takeLast(), QString());
  QCOMPARE(lines.size(), 2 * one_pass.size());
  std::vector<int> next_of_pass;
  for (const QString& line : lines) {
    // A line continues the pass that expects it next, or starts the second.
    auto pass = std::find_if(next_of_pass.begin(), next_of_pass.end(),
                             [&](int next) { return next < one_pass.size() && one_pass[next] == line; });
    if (pass == next_of_pass.end()) {
      QCOMPARE(line, one_pass.first());
      next_of_pass.push_back(1);
    } else {
      ++*pass;
    }
  }
  QCOMPARE(next_of_pass, std::vector<int>(2, one_pass.size()));

  // Whichever pass finished last, the set ends with the records of both
  // drives at most once per pass, the second drive's file last.
  const auto records = app.files->snapshot().records();
  QVERIFY(!records.empty());
  // The walk joins with the platform's separator, whatever the drive's path ends with.
  QCOMPARE(QString::fromStdString(records.back()->path), second_drive.path() + QDir::separator() + QStringLiteral("b.txt"));
}

void TextSearchAppTest::status_texts_read_as_expected_data() {
  using namespace tarnel::app;
  QTest::addColumn<QString>("actual");
  QTest::addColumn<QString>("expected");
  QTest::newRow("count") << grouped(7) << QStringLiteral("7");
  QTest::newRow("thousand") << grouped(1000) << QStringLiteral("1,000");
  QTest::newRow("thousands") << grouped(4396) << QStringLiteral("4,396");
  QTest::newRow("millions") << grouped(1234567) << QStringLiteral("1,234,567");
  QTest::newRow("bytes") << byte_size(512) << QStringLiteral("512 字节");
  QTest::newRow("kilobytes") << byte_size(9728) << QStringLiteral("9.5 KB");
  QTest::newRow("ten kilobytes") << byte_size(10 * 1024) << QStringLiteral("10 KB");
  QTest::newRow("megabytes") << byte_size(std::uint64_t{235} << 20) << QStringLiteral("235 MB");
  QTest::newRow("gigabytes") << byte_size(std::uint64_t{1288490189}) << QStringLiteral("1.2 GB");
  QTest::newRow("many gigabytes") << byte_size(std::uint64_t{2048} << 30) << QStringLiteral("2,048 GB");
  QTest::newRow("hundredths") << duration(20, true) << QStringLiteral("0.02 秒");
  QTest::newRow("tenths") << duration(400) << QStringLiteral("0.4 秒");
  QTest::newRow("seconds") << duration(12'300) << QStringLiteral("12 秒");
  QTest::newRow("minutes") << duration(185'000) << QStringLiteral("3 分 5 秒");
  QTest::newRow("hours") << duration(3'720'000) << QStringLiteral("1 小时 2 分");
  QTest::newRow("after a pass") << finished_text(4396, std::uint64_t{235} << 20, 400)
                                << QStringLiteral("已索引 4,396 个文件 · 235 MB · 0.4 秒");
  QTest::newRow("after a search") << search_done_text(1266, 20) << QStringLiteral("找到 1,266 个文件 · 用时 0.02 秒");
  QTest::newRow("while passes run")
      << running_text({QStringLiteral("驱动器 C:\\"), 12345, 12000, std::uint64_t{5} << 20, 65'000})
      << QStringLiteral("正在索引 驱动器 C:\\ · 已找到 12,345 个文件 · 已读取 12,000 个 · 5.0 MB · 1 分 5 秒");
}

void TextSearchAppTest::status_texts_read_as_expected() {
  QFETCH(QString, actual);
  QFETCH(QString, expected);
  QCOMPARE(actual, expected);
}

void TextSearchAppTest::pass_tracker_sums_running_passes() {
  PassTracker tracker;
  QVERIFY(!tracker.running());
  const PassTracker::Started directory = tracker.start(PassKind::directory, QStringLiteral("/data/书"));
  const PassTracker::Started disk = tracker.start(PassKind::whole_disk);
  QVERIFY(tracker.running());
  directory.progress->add_found(10);
  directory.progress->add_read(4, 1000);
  disk.progress->add_found(5);
  disk.progress->add_read(2, 24);
  tarnel::app::PassFigures figures = tracker.figures();
  QCOMPARE(figures.files_found, std::uint64_t{15});
  QCOMPARE(figures.files_read, std::uint64_t{6});
  QCOMPARE(figures.text_bytes, std::uint64_t{1024});
  QCOMPARE(figures.doing, QStringLiteral("目录 /data/书、全盘"));
  disk.progress->set_root("C:\\");
  QCOMPARE(tracker.figures().doing, QStringLiteral("目录 /data/书、驱动器 C:\\"));

  QVERIFY(!tracker.stopping());
  tracker.stop_all();
  QVERIFY(tracker.stopping());
  QVERIFY(directory.stop.stop_requested());
  QVERIFY(disk.stop.stop_requested());
  // One pass still runs: nothing final to say yet, and only its figures count.
  QVERIFY(!tracker.end(directory.id, PassOutcome::stopped).has_value());
  QCOMPARE(tracker.figures().files_found, std::uint64_t{5});
  // The other finished before it saw the stop; the user still stopped the passes.
  const std::optional<QString> stopped = tracker.end(disk.id, PassOutcome::finished);
  QVERIFY(stopped.has_value());
  QCOMPARE(*stopped, QStringLiteral("已停止"));
  QVERIFY(!tracker.running());

  // A new pass starts afresh: its own token, its own figures.
  const PassTracker::Started next = tracker.start(PassKind::directory, QStringLiteral("/x"));
  QVERIFY(!next.stop.stop_requested());
  next.progress->add_read(3, std::uint64_t{3} << 20);
  const std::optional<QString> finished = tracker.end(next.id, PassOutcome::finished);
  QVERIFY(finished.has_value());
  QVERIFY2(finished->startsWith(QStringLiteral("已索引 3 个文件 · 3.0 MB · ")), qPrintable(*finished));
  QVERIFY(!tracker.end(next.id, PassOutcome::finished).has_value());

  const PassTracker::Started failing = tracker.start(PassKind::whole_disk);
  QCOMPARE(*tracker.end(failing.id, PassOutcome::failed), QStringLiteral("索引未完成"));
}

void TextSearchAppTest::status_bar_follows_a_pass() {
  QTemporaryDir drive;
  QTemporaryDir folder;
  QVERIFY(drive.isValid() && folder.isValid());
  write_files(drive.path(), QStringLiteral("f"), 3);
  write_files(folder.path(), QStringLiteral("g"), 2);
  // The whole-disk pass waits in its drive list until the test lets it go.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  const std::vector<std::string> drives{drive.path().toStdString()};

  QMainWindow root;
  TextSearchApp app(&root, [&folder](QWidget*) { return folder.path(); }, [released, drives] {
    released.wait();
    return drives;
  });
  QVERIFY(root.statusBar()->isAncestorOf(app.pass_status));
  QVERIFY(root.statusBar()->isAncestorOf(app.stop_button));
  QVERIFY(app.stop_button->isHidden());
  QCOMPARE(app.stop_button->text(), QStringLiteral("停止"));

  QTest::mouseClick(app.index_disk_button, Qt::LeftButton);
  QVERIFY(!app.stop_button->isHidden());
  QVERIFY2(app.pass_status->text().startsWith(QStringLiteral("正在索引 全盘 · 已找到 0 个文件 · 已读取 0 个 · 0 字节 · ")),
           qPrintable(app.pass_status->text()));

  // A directory pass beside it: both named, then the directory's count line,
  // and the whole-disk pass alone again.
  QTest::mouseClick(app.search_button, Qt::LeftButton);
  QVERIFY2(app.pass_status->text().startsWith(QStringLiteral("正在索引 全盘、目录 %1 · ").arg(folder.path())),
           qPrintable(app.pass_status->text()));
  QTRY_VERIFY_WITH_TIMEOUT(pane(app).contains(QStringLiteral("目录 '%1' 中已索引 2 个文件。").arg(folder.path())), 10000);
  QTRY_VERIFY(app.pass_status->text().startsWith(QStringLiteral("正在索引 全盘 · ")));
  QVERIFY(!app.stop_button->isHidden());

  QSignalSpy ended(&app, &TextSearchApp::passes_ended);
  release->set_value();
  QVERIFY(ended.wait(10000));
  QVERIFY(app.stop_button->isHidden());
  // Nothing runs: 停止 and Esc change nothing.
  const QString after_pass = app.pass_status->text();
  app.stop_passes();
  QCOMPARE(app.pass_status->text(), after_pass);
  // "text 0" to "text 2": 18 bytes in 3 files.
  QVERIFY2(app.pass_status->text().startsWith(QStringLiteral("已索引 3 个文件 · 18 字节 · ")),
           qPrintable(app.pass_status->text()));
  QVERIFY(pane(app).endsWith(QStringLiteral("已全盘索引 3 个文件进行搜索。\n")));
}

void TextSearchAppTest::stopped_directory_pass_leaves_set_and_pane() {
  QTemporaryDir directory;
  QVERIFY(directory.isValid());
  write_files(directory.path(), QStringLiteral("n"), 3000);
  const RecordBatch before{{"/kept/a.txt", "before"}, {"/kept/b.txt", "the set as it was"}};

  for (const bool by_escape : {false, true}) {
    QMainWindow root;
    TextSearchApp app(&root, [&directory](QWidget*) { return directory.path(); });
    root.show();
    QVERIFY(QTest::qWaitForWindowActive(&root));
    app.files->replace(before);
    QSignalSpy ended(&app, &TextSearchApp::passes_ended);
    QTest::mouseClick(app.search_button, Qt::LeftButton);
    if (by_escape) {
      QTest::keyClick(app.search_entry, Qt::Key_Escape);
    } else {
      QTest::mouseClick(app.stop_button, Qt::LeftButton);
    }
    // Until the pass has reported back, the window says it is stopping.
    QCOMPARE(app.pass_status->text(), QStringLiteral("正在停止…"));
    QVERIFY(ended.wait(10000));
    QCOMPARE(app.pass_status->text(), QStringLiteral("已停止"));
    QVERIFY(app.stop_button->isHidden());
    std::vector<FileRecord> after;
    for (const FileRecord* record : app.files->snapshot().records()) after.push_back(*record);
    QCOMPARE(after, before);
    // Whatever the stopped pass could still write would have arrived by now.
    QTest::qWait(300);
    QCOMPARE(pane(app), QStringLiteral("已选择目录: %1\n").arg(directory.path()));
  }
}

void TextSearchAppTest::stopped_whole_disk_pass_keeps_complete_drives() {
  QTemporaryDir small;
  QTemporaryDir big;
  QVERIFY(small.isValid() && big.isValid());
  write_files(small.path(), QStringLiteral("s"), 2);
  write_files(big.path(), QStringLiteral("b"), 6000);
  const std::vector<std::string> drives{small.path().toStdString(), big.path().toStdString()};

  QMainWindow root;
  TextSearchApp app(&root, cancelling_chooser, [drives] { return drives; });
  app.files->replace({{"/old.txt", "replaced by the pass"}});
  // Stops the moment the second drive begins.
  const QString big_line = QStringLiteral("正在索引驱动器: %1").arg(big.path());
  connect(app.results_text, &QPlainTextEdit::textChanged, &app, [&app, &big_line] {
    if (pane(app).contains(big_line)) app.stop_passes();
  });
  QSignalSpy ended(&app, &TextSearchApp::passes_ended);
  QTest::mouseClick(app.index_disk_button, Qt::LeftButton);
  QVERIFY(ended.wait(20000));
  QCOMPARE(app.pass_status->text(), QStringLiteral("已停止"));

  const auto records = app.files->snapshot().records();
  QCOMPARE(records.size(), std::size_t{2});
  for (const FileRecord* record : records) {
    QVERIFY(QString::fromStdString(record->path).startsWith(small.path()));
    QVERIFY(record->content.starts_with("text "));
  }
  QTest::qWait(300);
  QCOMPARE(pane(app), QStringLiteral("正在索引驱动器: %1\n目录 '%1' 中已索引 2 个文件。\n已索引 2 个文件。\n%2\n")
                          .arg(small.path(), big_line));
}

void TextSearchAppTest::result_lines_open_the_exact_file() {
  OpenerLog log;
  QMainWindow root;
  TextSearchApp app(&root, cancelling_chooser, tarnel::index::present_drives, log.opener());
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  const std::vector<std::string> awkward{
      "/data/with space/a  b.txt",        "/data/\"quoted\" 'name'.txt", "/data/R&D 100% %20 done.txt",
      "/data/中文 目录/报告 #1?.docx",    "/data/$(touch x) `y`; z|w.txt", "C:\\Users\\李\\My Notes\\a.txt",
  };
  RecordBatch records;
  for (const std::string& path : awkward) records.push_back({path, "first\nthe KEYWORD here\n"});
  app.files->replace(records);
  QVERIFY(search_and_wait(app, QStringLiteral("keyword")));
  std::unique_ptr<QMenu> plain(app.results_text->createStandardContextMenu());

  for (std::size_t i = 0; i < awkward.size(); ++i) {
    const QString path = QString::fromStdString(awkward[i]);
    const int file_line = static_cast<int>(3 * i);
    log.calls.clear();
    // A plain click only places the cursor.
    QTest::mouseClick(app.results_text->viewport(), Qt::LeftButton, Qt::NoModifier, point_on_line(app, file_line));
    QVERIFY(log.calls.isEmpty());
    QTest::mouseClick(app.results_text->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      point_on_line(app, file_line));
    QTest::mouseClick(app.results_text->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      point_on_line(app, file_line + 1));
    QCOMPARE(log.calls, QStringList({"open " + path, "open " + path}));

    for (const int line : {file_line, file_line + 1}) {
      std::unique_ptr<QMenu> menu(app.result_actions->menu_at(point_on_line(app, line)));
      const QList<QAction*> actions = menu->actions();
      QCOMPARE(actions.size(), plain->actions().size() + 4);
      QCOMPARE(actions[0]->text(), QStringLiteral("打开文件"));
      QCOMPARE(actions[1]->text(), QStringLiteral("打开所在文件夹"));
      QCOMPARE(actions[2]->text(), QStringLiteral("复制路径"));
      QVERIFY(actions[3]->isSeparator());
      QCOMPARE(actions[4]->text(), plain->actions()[0]->text());
      log.calls.clear();
      for (int a = 0; a < 3; ++a) actions[a]->trigger();
      QCOMPARE(log.calls, QStringList({"open " + path, "folder " + path, "copy " + path}));
    }
  }
}

void TextSearchAppTest::edited_or_other_lines_offer_no_actions() {
  OpenerLog log;
  QMainWindow root;
  TextSearchApp app(&root, cancelling_chooser, tarnel::index::present_drives, log.opener());
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  app.files->replace({{"/d/a.txt", "keyword"}, {"/d/b.txt", "keyword"}, {"/d/c.txt", "nothing"}});
  QVERIFY(search_and_wait(app, QStringLiteral("keyword")));
  std::unique_ptr<QMenu> plain(app.results_text->createStandardContextMenu());
  const auto offers_nothing = [&](int line) {
    log.calls.clear();
    QTest::mouseClick(app.results_text->viewport(), Qt::LeftButton, Qt::ControlModifier, point_on_line(app, line));
    std::unique_ptr<QMenu> menu(app.result_actions->menu_at(point_on_line(app, line)));
    return log.calls.isEmpty() && menu->actions().size() == plain->actions().size();
  };
  QVERIFY(offers_nothing(2));  // the blank line between results

  // The second result's path edited into a file of the set that the search
  // did not list, and into one never indexed: neither line offers anything.
  for (const QString& edited : {QStringLiteral("/d/c.txt"), QStringLiteral("/elsewhere/x.txt")}) {
    QTextCursor cursor(app.results_text->document());
    cursor.setPosition(line_position(app, 3));
    cursor.setPosition(line_position(app, 4) - 1, QTextCursor::KeepAnchor);
    cursor.insertText(QStringLiteral("文件: ") + edited);
    QCOMPARE(pane(app).split(u'\n')[3], QStringLiteral("文件: ") + edited);
    QVERIFY(offers_nothing(3));
    QVERIFY(offers_nothing(4));
  }
  log.calls.clear();
  QTest::mouseClick(app.results_text->viewport(), Qt::LeftButton, Qt::ControlModifier, point_on_line(app, 1));
  QCOMPARE(log.calls, QStringList({QStringLiteral("open /d/a.txt")}));

  // Only the last search's results count: a typed line naming an earlier
  // result offers nothing.
  QVERIFY(search_and_wait(app, QStringLiteral("nothing")));
  app.results_text->appendPlainText(QStringLiteral("文件: /d/a.txt\n匹配行: keyword"));
  const auto typed = static_cast<int>(pane(app).count(u'\n')) - 1;
  QVERIFY(offers_nothing(typed));
  QVERIFY(offers_nothing(typed + 1));
  QVERIFY(!offers_nothing(0));
}

void TextSearchAppTest::keyword_is_marked_in_match_lines() {
  QMainWindow root;
  TextSearchApp app(&root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  app.files->replace({{"/d/İSTANBUL.txt", "İSTANBUL and istanbul\n"}, {"/d/s.txt", "STRAẞE, straße\n"}});
  const auto marked = [&app] {
    app.keyword_marks->refresh();
    QStringList texts;
    const QString text = pane(app);
    for (const QTextEdit::ExtraSelection& mark : app.results_text->extraSelections()) {
      const int start = mark.cursor.selectionStart();
      const auto line_start = static_cast<int>(text.lastIndexOf(u'\n', start - 1) + 1);
      texts.append(QStringLiteral("%1:%2-%3 %4")
                       .arg(text.left(start).count(u'\n'))
                       .arg(start - line_start)
                       .arg(mark.cursor.selectionEnd() - line_start)
                       .arg(mark.cursor.selectedText()));
    }
    return texts;
  };
  struct Case {
    QString keyword;
    QStringList marks;
  };
  const std::vector<Case> cases{
      // İ lowers to i and a combining dot, one character longer: "istanbul"
      // is not in its lower case, and the match after it is still found at
      // its own place in the line.
      {QStringLiteral("istanbul"), {QStringLiteral("1:18-26 istanbul")}},
      {QStringLiteral("İstanbul"), {QStringLiteral("1:5-13 İSTANBUL")}},
      {QStringLiteral("İ"), {QStringLiteral("1:5-6 İ")}},
      {QStringLiteral("ẞ"), {QStringLiteral("1:9-10 ẞ"), QStringLiteral("1:17-18 ß")}},
      {QStringLiteral("STRASSE"), {}},
  };
  for (const Case& c : cases) {
    QVERIFY(search_and_wait(app, c.keyword));
    QCOMPARE(marked().join(u'|'), c.marks.join(u'|'));
  }
  // The marks are drawn over the text, which stays the search's own.
  QVERIFY(search_and_wait(app, QStringLiteral("istanbul")));
  const QString text = QStringLiteral("文件: /d/İSTANBUL.txt\n匹配行: İSTANBUL and istanbul\n\n");
  QCOMPARE(pane(app), text);
  app.results_text->selectAll();
  QCOMPARE(app.results_text->textCursor().selection().toPlainText(), text);
}

void TextSearchAppTest::result_paragraphs_read_back_unchanged() {
  QString many;
  for (int i = 0; i < 20; ++i) many += QStringLiteral("文件: /d/%1.txt\n匹配行: line %1\n\n").arg(i);
  const QStringList texts{
      QStringLiteral("未找到匹配的内容。\n"),
      QStringLiteral("文件: /d/a.txt\n匹配行: one\n\n"),
      many,
      // A line ending in "\r" before the break, a lone "\r", separators and
      // a path holding a line break that looks like another result.
      QStringLiteral("文件: /d/a.txt\n匹配行: cr\r\n\n文件: /d/b\r.txt\n匹配行: x\u2029y\u2028z\n\n"),
      QStringLiteral("文件: /d/a\n文件: b.txt\n匹配行: w\n\n"),
  };
  for (const QString& text : texts) {
    // Whatever a plain insertion reads back (a lone "\r" reads back as "\n"),
    // the paragraphs read back the same, and copy the same.
    QPlainTextEdit plain;
    QTextCursor(plain.document()).insertText(text);
    QPlainTextEdit paragraphs;
    QTextCursor(paragraphs.document()).insertText(tarnel::app::ResultParagraphs().convert(text, true));
    QCOMPARE(paragraphs.toPlainText(), plain.toPlainText());
    paragraphs.selectAll();
    QCOMPARE(paragraphs.textCursor().selection().toPlainText(), plain.toPlainText());
  }
  // Converted whole, or in parts cut before a "文件: " line, as the search's
  // worker sends them: the same paragraphs.
  const QString whole = tarnel::app::ResultParagraphs().convert(many, true);
  for (const int cut : {1, 7, 8, 9, 19}) {
    const auto at = static_cast<qsizetype>(line_position_in(many, 3 * cut));
    tarnel::app::ResultParagraphs parts;
    const QString first = parts.convert(many.left(at), false);
    QCOMPARE(first + parts.convert(many.mid(at), true), whole);
  }
  QPlainTextEdit pane;
  QTextCursor(pane.document()).insertText(whole);
  // Twenty results: paragraphs of 8, 8 and 4, and the empty line at the end.
  QCOMPARE(pane.document()->blockCount(), 4);
  QCOMPARE(pane.toPlainText(), many);

  // Lines are found across both kinds of break.
  const QTextDocument& document = *pane.document();
  const int second_file = line_position_in(pane.toPlainText(), 3);
  const tarnel::app::PaneLine line = tarnel::app::line_at(document, second_file + 2);
  QCOMPARE(line.position, second_file);
  QCOMPARE(line.text, QStringLiteral("文件: /d/1.txt"));
  QCOMPARE(tarnel::app::line_before(document, line).text, QString());
  const tarnel::app::PaneLine match = tarnel::app::line_at(document, second_file + line.text.size() + 1);
  QCOMPARE(match.text, QStringLiteral("匹配行: line 1"));
  QCOMPARE(tarnel::app::line_before(document, match).text, line.text);
  // The first line of a paragraph: the line before it ends the paragraph before.
  const int ninth_file = line_position_in(pane.toPlainText(), 3 * tarnel::app::kResultsPerParagraph);
  const tarnel::app::PaneLine first = tarnel::app::line_at(document, ninth_file);
  QCOMPARE(first.text, QStringLiteral("文件: /d/%1.txt").arg(tarnel::app::kResultsPerParagraph));
  QCOMPARE(tarnel::app::line_before(document, first).text, QString());
  QCOMPARE(tarnel::app::line_before(document, tarnel::app::line_before(document, first)).text,
           QStringLiteral("匹配行: line %1").arg(tarnel::app::kResultsPerParagraph - 1));
  QCOMPARE(tarnel::app::line_before(document, tarnel::app::line_at(document, 0)).position, -1);
}

void TextSearchAppTest::large_result_fills_pane_in_slices() {
  QMainWindow root;
  TextSearchApp app(&root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  app.files->replace(many_hits(20000, "Needle"));
  const QString expected = QString::fromStdString(
      tarnel::search::search_records(app.files->snapshot(), "needle", [](std::string_view) {}).pane_text);
  int changes = 0;
  connect(app.results_text->document(), &QTextDocument::contentsChange, &app, [&changes] { ++changes; });

  QSignalSpy shown(&app, &TextSearchApp::search_shown);
  app.search_entry->setText(QStringLiteral("needle"));
  QTest::mouseClick(app.perform_search_button, Qt::LeftButton);
  // The click returns at once; the text follows.
  QVERIFY(app.search_running());
  QVERIFY(shown.wait(30000));
  QCOMPARE(pane(app), expected);
  QVERIFY2(changes > 2, qPrintable(QString::number(changes)));
  QVERIFY(!app.search_running());
  QVERIFY(app.results_text->isUndoRedoEnabled());
  QVERIFY(app.search_status->text().startsWith(QStringLiteral("找到 20,000 个文件 · 用时 ")));

  // Marks follow the view to the end of a long pane.
  app.scrollbar->setValue(app.scrollbar->maximum());
  app.keyword_marks->refresh();
  const QList<QTextEdit::ExtraSelection> marks = app.results_text->extraSelections();
  QVERIFY(!marks.isEmpty());
  const QString text = pane(app);
  const qsizetype lines = text.count(u'\n');
  for (const QTextEdit::ExtraSelection& mark : marks) {
    QCOMPARE(mark.cursor.selectedText(), QStringLiteral("Needle"));
    QVERIFY(text.left(mark.cursor.selectionStart()).count(u'\n') > lines - 150);
  }
}

void TextSearchAppTest::worker_output_during_fill_lands_after_it() {
  QMainWindow root;
  TextSearchApp app(&root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  app.files->replace(many_hits(20000, "needle"));
  const QString expected = QString::fromStdString(
      tarnel::search::search_records(app.files->snapshot(), "needle", [](std::string_view) {}).pane_text);

  QSignalSpy shown(&app, &TextSearchApp::search_shown);
  app.search_entry->setText(QStringLiteral("needle"));
  QTest::mouseClick(app.perform_search_button, Qt::LeftButton);
  // While the result is on its way: a line from the window thread, then a
  // worker's lines, all queued before the window turns its event loop again.
  app.append_output("window line\n");
  QString worker_lines;
  for (int i = 0; i < 50; ++i) worker_lines += QStringLiteral("worker %1\n").arg(i);
  std::thread worker([output = app.output()] {
    for (int i = 0; i < 50; ++i) output->append_output("worker " + std::to_string(i) + "\n");
    output->scroll_to_end();
  });
  worker.join();
  QVERIFY(shown.wait(30000));
  QCOMPARE(pane(app), expected + QStringLiteral("window line\n") + worker_lines);
  // The end stays in view once the lines brought into view are laid out.
  QTest::qWait(200);
  QCOMPARE(app.scrollbar->value(), app.scrollbar->maximum());
  QVERIFY(app.scrollbar->maximum() > 0);
  const QRect view = app.results_text->viewport()->rect();
  QCOMPARE(app.results_text->cursorForPosition(view.bottomLeft()).blockNumber(),
           app.results_text->blockCount() - 1);
  // Once the user moves the bar, the pane no longer pulls the view back to
  // the end as paragraphs come into view and are laid out.
  app.scrollbar->triggerAction(QAbstractSlider::SliderToMinimum);
  QTest::qWait(200);
  QCOMPARE(app.scrollbar->value(), 0);
}

void TextSearchAppTest::second_search_replaces_a_fill() {
  QMainWindow root;
  TextSearchApp app(&root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  RecordBatch records = many_hits(40000, "needle");
  records.push_back({"/other/x.txt", "an Other line\n"});
  app.files->replace(std::move(records));
  const QString second = QStringLiteral("文件: /other/x.txt\n匹配行: an Other line\n\n");
  QSignalSpy shown(&app, &TextSearchApp::search_shown);

  // The second search pressed while the first's text is half in the pane:
  // the wait ends with the first slice, before the fill can go on, however
  // fast the machine fills the pane.
  QEventLoop first_slice;
  connect(app.results_text, &QPlainTextEdit::textChanged, &first_slice, [&app, &first_slice] {
    if (!pane(app).isEmpty()) first_slice.quit();
  });
  QTimer::singleShot(30000, &first_slice, &QEventLoop::quit);
  app.search_entry->setText(QStringLiteral("needle"));
  QTest::mouseClick(app.perform_search_button, Qt::LeftButton);
  first_slice.exec();
  QVERIFY(!pane(app).isEmpty());
  QVERIFY(app.search_running());
  app.append_output("dropped with the first search\n");
  QVERIFY(search_and_wait(app, QStringLiteral("other")));
  QCOMPARE(pane(app), second);
  QTest::qWait(300);
  QCOMPARE(pane(app), second);
  QCOMPARE(shown.count(), 1);

  // Pressed twice before the first result even arrives: only the second shows.
  shown.clear();
  app.search_entry->setText(QStringLiteral("needle"));
  QTest::mouseClick(app.perform_search_button, Qt::LeftButton);
  app.search_entry->setText(QStringLiteral("other"));
  QTest::mouseClick(app.perform_search_button, Qt::LeftButton);
  QVERIFY(shown.wait(30000));
  QTest::qWait(300);
  QCOMPARE(pane(app), second);
  QCOMPARE(shown.count(), 1);
}

QTEST_MAIN(TextSearchAppTest)
#include "text_search_app_test.moc"
