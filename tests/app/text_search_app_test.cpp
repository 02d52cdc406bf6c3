// The window under offscreen Qt: its contents and layout, the search button,
// the keyword field, and worker output reaching the pane.
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/text_search_app.h"
#include "app/window_style.h"

using tarnel::app::TextSearchApp;
using tarnel::index::FileRecord;

namespace {

QString cancelling_chooser(QWidget*) { return {}; }

QString pane(const TextSearchApp& app) { return app.results_text->toPlainText(); }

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
  void two_whole_disk_passes_run_side_by_side();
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
  app.search_entry->setText(QStringLiteral("明月"));
  QTest::mouseClick(app.perform_search_button, Qt::LeftButton);
  QCOMPARE(pane(app), QStringLiteral("未找到匹配的内容。\n"));
}

void TextSearchAppTest::search_lists_hits_exactly() {
  QMainWindow root;
  TextSearchApp app(&root);
  app.files->replace({{"/d/a.txt", "nothing\nHello World\nhello again"},
                      {"/d/b.txt", "no"},
                      {"/d/c.docx", "床前明月光\nsay HELLO"}});
  app.search_entry->setText(QStringLiteral("\u3000 hello\t"));
  app.search_text();
  QCOMPARE(pane(app), QStringLiteral("文件: /d/a.txt\n匹配行: Hello World\n\n"
                                     "文件: /d/c.docx\n匹配行: say HELLO\n\n"));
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

  app.search_entry->setText(QStringLiteral("Third"));
  QTest::mouseClick(app.perform_search_button, Qt::LeftButton);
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

QTEST_MAIN(TextSearchAppTest)
#include "text_search_app_test.moc"
