// The window under offscreen Qt: its contents and layout, the search button,
// the keyword field, and worker output reaching the pane.
#include <QDir>
#include <QEventLoop>
#include <QFontInfo>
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
#include <QStyle>
#include <QStyleOptionFrame>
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
#include "app/result_actions.h"
#include "app/text_search_app.h"
#include "app/window_style.h"
#include "search/keyword_search.h"

using tarnel::app::TextSearchApp;
using tarnel::app::FileOpener;
using tarnel::index::FileRecord;
using tarnel::index::RecordBatch;

namespace {

// Fills the chooser argument where a test needs the later constructor arguments but never presses
// 选择目录. The null string it returns means that the user cancelled.
QString cancelling_chooser(QWidget*) { return {}; }

// The window's widgets and helpers, found by their object names.
template <class T>
T* named(const QMainWindow& root, const char* name = nullptr) {
  T* found = name != nullptr ? root.findChild<T*>(QString::fromLatin1(name)) : root.findChild<T*>();
  if (found == nullptr) qFatal("no %s in the window", name != nullptr ? name : T::staticMetaObject.className());
  return found;
}

// Must be built after the TextSearchApp, whose constructor puts the widgets into the window. The
// pointers own nothing and are valid as long as the window lives, so tests declare the window
// first, then the app, then this.
struct Widgets {
  explicit Widgets(const QMainWindow& root)
      : search_label(named<QLabel>(root, "search_label")),
        search_entry(named<QLineEdit>(root, "search_entry")),
        perform_search_button(named<QPushButton>(root, "perform_search_button")),
        search_button(named<QPushButton>(root, "search_button")),
        index_disk_button(named<QPushButton>(root, "index_disk_button")),
        results_frame(named<QFrame>(root, "results_frame")),
        results_text(named<QPlainTextEdit>(root, "results_text")),
        scrollbar(named<QScrollBar>(root, "scrollbar")),
        search_status(named<QLabel>(root, "search_status")),
        pass_status(named<QLabel>(root, "pass_status")),
        stop_button(named<QPushButton>(root, "stop_button")),
        keyword_marks(named<tarnel::app::KeywordMarks>(root)),
        result_actions(named<tarnel::app::ResultActions>(root)) {}

  QLabel* search_label;
  QLineEdit* search_entry;
  QPushButton* perform_search_button;
  QPushButton* search_button;
  QPushButton* index_disk_button;
  QFrame* results_frame;
  QPlainTextEdit* results_text;
  QScrollBar* scrollbar;
  QLabel* search_status;
  QLabel* pass_status;
  QPushButton* stop_button;
  tarnel::app::KeywordMarks* keyword_marks;
  tarnel::app::ResultActions* result_actions;
};

// Builds a fresh copy of the whole text at each call, with paragraph ends read back as newlines.
// On panes of thousands of results, keep the copy in a variable instead of calling this in a loop.
QString pane(const Widgets& w) { return w.results_text->toPlainText(); }

// Presses 搜索 with `keyword` typed and waits until the pane holds the
// whole result.
bool search_and_wait(TextSearchApp& app, const Widgets& w, const QString& keyword) {
  // Connected before the click, so that no signal of this search can slip past between the press
  // and the wait.
  QSignalSpy shown(&app, &TextSearchApp::search_shown);
  w.search_entry->setText(keyword);
  QTest::mouseClick(w.perform_search_button, Qt::LeftButton);
  return shown.wait(20000);
}

// Finds the grid cell holding `widget` (each widget sits in its own padded
// cell layout).
struct Cell {
  // Row and column -1 mean that the widget was not found. No expected place uses them, so a
  // missing widget fails the comparison instead of passing by accident.
  int row = -1, column = -1, row_span = 0, column_span = 0;
  QMargins padding;
};

Cell cell_of(const QMainWindow& root, QWidget* widget) {
  auto* grid = qobject_cast<QGridLayout*>(root.centralWidget()->layout());
  Cell cell;
  if (grid == nullptr) return cell;
  for (int i = 0; i < grid->count(); ++i) {
    // Null when the grid item is a bare widget or a spacer. indexOf() looks at the direct items of
    // the inner layout, so a widget nested deeper is not found by its own pointer: the pane is
    // located through results_frame.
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

  // The three functions are matched to FileOpener's members by position: open, folder, copy. Each
  // holds a pointer to this log, so the log must outlive the app; the tests declare it before the
  // window and the app for that reason.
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

int line_position(const Widgets& w, int line) { return line_position_in(pane(w), line); }

// A point inside the text of the pane's line `line`, in viewport coordinates.
QPoint point_on_line(const Widgets& w, int line) {
  const int at = line_position(w, line);
  QTextCursor cursor(w.results_text->document());
  // The size test comes first so that the last, empty line is not indexed past the end of the
  // text. An empty line has no character to step over, and at + 1 would already lie on the next
  // line.
  const bool empty = at >= pane(w).size() || pane(w)[at] == u'\n';
  // One character in, the point lies between the first and second characters instead of on the
  // left edge of the text.
  cursor.setPosition(empty ? at : at + 1);
  return w.results_text->cursorRect(cursor).center();
}

// The directory must exist already. File i is named prefix, number, ".txt" and holds "text " and
// its number, so each of the first ten files has 6 bytes, which the byte count in the status bar
// test relies on.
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

// Qt Test runs each private slot as a test of its own, in the order declared. Each slot builds its
// own window and records, so no test depends on what another left behind. A failed check returns
// from the slot at once, and the later checks in it do not run.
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
  void status_bar_follows_a_pass();
  void stopped_directory_pass_leaves_set_and_pane();
  void stopped_whole_disk_pass_keeps_complete_drives();
  void result_lines_open_the_exact_file();
  void edited_or_other_lines_offer_no_actions();
  void keyword_is_marked_in_match_lines();
  void large_result_fills_pane_in_slices();
  void worker_output_during_fill_lands_after_it();
  void second_search_replaces_a_fill();
};

void TextSearchAppTest::title_texts_and_creation_order() {
  QMainWindow root;
  TextSearchApp app(&root);
  const Widgets w(root);
  QCOMPARE(root.windowTitle(), QStringLiteral("Tarnel文本搜索"));
  QCOMPARE(w.search_label->text(), QStringLiteral("输入搜索关键词："));
  QCOMPARE(w.perform_search_button->text(), QStringLiteral("搜索"));
  QCOMPARE(w.search_button->text(), QStringLiteral("选择目录"));
  QCOMPARE(w.index_disk_button->text(), QStringLiteral("全盘索引"));
  QVERIFY(w.search_entry->text().isEmpty());
  QVERIFY(pane(w).isEmpty());
  // The pane is an editor as well as an output area: users may type in it, so later tests check
  // both that their text survives and that edited lines lose their actions.
  QVERIFY(!w.results_text->isReadOnly());
  QVERIFY(app.files().snapshot().empty());

  // Widgets are created in the order of the window's member list: children of
  // the central widget appear in creation order.
  const QList<QWidget*> expected{w.search_label, w.search_entry, w.perform_search_button,
                                 w.search_button, w.index_disk_button, w.results_frame};
  QList<QWidget*> actual;
  for (QObject* child : root.centralWidget()->children()) {
    // The central widget's children also include its layout object, which is no widget and is
    // passed over here. children() keeps the order of creation unless a widget is raised or
    // lowered, so such a call in the window's setup would change this list.
    if (auto* widget = qobject_cast<QWidget*>(child)) actual.append(widget);
  }
  QCOMPARE(actual, expected);
  QCOMPARE(w.results_text->parentWidget(), w.results_frame);
  QCOMPARE(w.scrollbar->parentWidget(), w.results_frame);
  QCOMPARE(w.scrollbar->orientation(), Qt::Vertical);
}

void TextSearchAppTest::grid_places_and_paddings() {
  QMainWindow root;
  TextSearchApp app(&root);
  const Widgets w(root);
  struct Expected {
    QWidget* widget;
    int column, column_span, pad_x, pad_y;
  };
  // Columns 0 to 4 of the top row, one widget each. The keyword field alone has 15 pixels above
  // and below instead of 5.
  const std::vector<Expected> table{
      {w.search_label, 0, 1, 5, 5},          {w.search_entry, 1, 1, 5, 15},
      {w.perform_search_button, 2, 1, 5, 5}, {w.search_button, 3, 1, 5, 5},
      {w.index_disk_button, 4, 1, 5, 5},
  };
  for (const Expected& e : table) {
    const Cell cell = cell_of(root, e.widget);
    QCOMPARE(cell.row, 0);
    QCOMPARE(cell.column, e.column);
    QCOMPARE(cell.column_span, e.column_span);
    QCOMPARE(cell.padding, QMargins(e.pad_x, e.pad_y, e.pad_x, e.pad_y));
  }
  const Cell frame = cell_of(root, w.results_frame);
  QCOMPARE(frame.row, 1);
  QCOMPARE(frame.column, 0);
  // The frame spans all five columns used by the row above it, so adding a column there means
  // changing this number too.
  QCOMPARE(frame.column_span, 5);
  QCOMPARE(frame.padding, QMargins(5, 5, 5, 5));

  // Inside the frame: the pane on the left, the scroll bar on its right.
  root.show();
  // Geometry is settled once the window has been shown and its layouts have run; before that, the
  // positions compared below would mean nothing.
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  // QRect::right() is the last pixel inside the rectangle, so a pane ending at 99 and a bar
  // starting at 100 touch without overlapping and pass.
  QVERIFY(w.results_text->geometry().right() < w.scrollbar->geometry().left());
  QCOMPARE(w.scrollbar->height(), w.results_text->height());
}

void TextSearchAppTest::fonts_and_sizes() {
  QMainWindow root;
  TextSearchApp app(&root);
  const Widgets w(root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  QCOMPARE(w.search_label->font().pointSize(), 15);
  QCOMPARE(w.perform_search_button->font().pointSize(), 15);
  QCOMPARE(w.index_disk_button->font().pointSize(), 15);
  QCOMPARE(w.search_entry->font().pointSize(), 15);
  QCOMPARE(w.results_text->font().pointSize(), 12);
  // The expected family comes from the same function the application offers, since the font
  // actually available differs between machines. The check is that the pane and the label agree
  // with it, not that a certain family is installed.
  const QString family = tarnel::app::consolas_font(12).family();
  QCOMPARE(w.results_text->font().family(), family);
  QCOMPARE(w.search_label->font().family(), family);
  QCOMPARE(w.results_text->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);

  // Widths in average characters and heights in lines of each widget's font.
  const QFontMetrics entry_metrics(w.search_entry->font());
  const QByteArray entry_size = QStringLiteral("%1 px wide, %2 px a character of %3")
                                    .arg(w.search_entry->width())
                                    .arg(entry_metrics.averageCharWidth())
                                    .arg(QFontInfo(w.search_entry->font()).family())
                                    .toUtf8();
  // What the entry has for text: its width less the frame its style draws
  // around an empty line (wider than two characters of a narrow font).
  QStyleOptionFrame frame_option;
  frame_option.initFrom(w.search_entry);
  // Asked for contents of zero width, the style answers with just what it adds around the text.
  // Subtracting this leaves the part of the entry where characters can stand.
  const int frame = w.search_entry->style()
                        ->sizeFromContents(QStyle::CT_LineEdit, &frame_option, QSize(0, entry_metrics.height()),
                                           w.search_entry)
                        .width();
  const int text_width = w.search_entry->width() - frame;
  // Exactly 50 average characters must fit, with less than one to spare. At 10 pixels a character,
  // the text width must lie between 500 and 509 pixels.
  QVERIFY2(text_width >= 50 * entry_metrics.averageCharWidth(), entry_size.constData());
  QVERIFY2(text_width < 51 * entry_metrics.averageCharWidth(), entry_size.constData());
  const QFontMetrics pane_metrics(w.results_text->font());
  // These bounds apply to the whole pane, frame included, and so leave two characters of room: at
  // 9 pixels a character, 1215 to 1232 pixels. The height has one line of room: at 19 pixels a
  // line, 665 to 683.
  QVERIFY(w.results_text->width() >= 135 * pane_metrics.averageCharWidth());
  QVERIFY(w.results_text->width() < 137 * pane_metrics.averageCharWidth());
  QVERIFY(w.results_text->height() >= 35 * pane_metrics.lineSpacing());
  QVERIFY(w.results_text->height() < 36 * pane_metrics.lineSpacing());
}

void TextSearchAppTest::enlarging_keeps_widget_sizes() {
  QMainWindow root;
  TextSearchApp app(&root);
  const Widgets w(root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  // Sizes are read once the window is exposed, because the first layout pass would otherwise count
  // as a change.
  const QSize entry = w.search_entry->size();
  const QSize pane_size = w.results_text->size();
  const QSize button = w.perform_search_button->size();
  const QPoint entry_at = w.search_entry->pos();
  root.resize(root.size() + QSize(400, 300));
  QTRY_COMPARE(root.size().width() >= 400, true);
  // Lets pending layout requests run, so the comparisons see the sizes after the layout has
  // reacted to the larger window.
  QCoreApplication::processEvents();
  QCOMPARE(w.search_entry->size(), entry);
  QCOMPARE(w.results_text->size(), pane_size);
  QCOMPARE(w.perform_search_button->size(), button);
  // Equal sizes alone would also hold if the widgets had moved apart or to the middle. The
  // unchanged position shows that the added space lies to the right of and below the entry.
  QCOMPARE(w.search_entry->pos(), entry_at);
}

void TextSearchAppTest::search_on_empty_set_shows_no_match_line() {
  QMainWindow root;
  TextSearchApp app(&root);
  const Widgets w(root);
  // The text gives the search something to replace: the exact comparison below fails if the
  // no-match line is merely added to what the user typed.
  w.results_text->setPlainText(QStringLiteral("typed by the user"));
  QVERIFY(search_and_wait(app, w, QStringLiteral("明月")));
  QCOMPARE(pane(w), QStringLiteral("未找到匹配的内容。\n"));
  // The first eight characters are the count; the rest of the label varies from run to run and is
  // left out.
  QCOMPARE(w.search_status->text().left(8), QStringLiteral("找到 0 个文件"));
}

void TextSearchAppTest::search_lists_hits_exactly() {
  QMainWindow root;
  TextSearchApp app(&root);
  const Widgets w(root);
  // The first record matches in two lines but is listed once, with the first of them. The second
  // does not match and is left out. The third matches in other letter case, in a line after
  // Chinese text.
  app.files().replace({{"/d/a.txt", "nothing\nHello World\nhello again"},
                      {"/d/b.txt", "no"},
                      {"/d/c.docx", "床前明月光\nsay HELLO"}});
  // An ideographic space, a plain space and a tab surround the word. The search must trim all
  // three, or none of the records would match.
  QVERIFY(search_and_wait(app, w, QStringLiteral("\u3000 hello\t")));
  QCOMPARE(pane(w), QStringLiteral("文件: /d/a.txt\n匹配行: Hello World\n\n"
                                     "文件: /d/c.docx\n匹配行: say HELLO\n\n"));
  QVERIFY(w.search_status->text().startsWith(QStringLiteral("找到 2 个文件 · 用时 ")));
}

void TextSearchAppTest::blank_keyword_leaves_pane_as_it_was() {
  QMainWindow root;
  TextSearchApp app(&root);
  const Widgets w(root);
  // The record consists of spaces, so a keyword of spaces searched untrimmed would find it and
  // overwrite the pane. With no records, the test could not tell this apart from other mistakes.
  app.files().replace({{"/d/a.txt", "   "}});
  const QString typed = QStringLiteral("the user's own notes\n笔记");
  w.results_text->setPlainText(typed);
  for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\u3000\t \u3000")}) {
    w.search_entry->setText(blank);
    QTest::mouseClick(w.perform_search_button, Qt::LeftButton);
    // Checked directly after the click, before any event loop runs: a blank keyword must not even
    // start a search, not merely end without showing a result.
    QVERIFY(!app.search_running());
    QCOMPARE(pane(w), typed);
  }
}

void TextSearchAppTest::enter_in_keyword_field_does_nothing() {
  QMainWindow root;
  TextSearchApp app(&root);
  const Widgets w(root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  const QString typed = QStringLiteral("left alone");
  w.results_text->setPlainText(typed);
  w.search_entry->setFocus();
  w.search_entry->setText(QStringLiteral("keyword"));
  // Counts presses of the button itself. An unchanged pane would not be enough, since a search
  // started by Enter could still be on its way when the pane is read.
  QSignalSpy clicked(w.perform_search_button, &QPushButton::clicked);
  // Return is the main key and Enter the one on the number pad. Qt reports them as different keys,
  // so both are tried.
  QTest::keyClick(w.search_entry, Qt::Key_Return);
  QTest::keyClick(w.search_entry, Qt::Key_Enter);
  QCoreApplication::processEvents();
  QCOMPARE(pane(w), typed);
  QCOMPARE(clicked.count(), 0);
}

void TextSearchAppTest::worker_lines_arrive_in_each_workers_order() {
  QMainWindow root;
  TextSearchApp app(&root);
  const Widgets w(root);
  constexpr int kWorkers = 3;
  constexpr int kLines = 300;
  std::atomic<int> done{0};
  for (int w = 0; w < kWorkers; ++w) {
    // Each worker holds its own reference to the output, while the counter is captured by
    // reference. The test must therefore not end before every worker has counted itself, which the
    // first wait below sees to.
    TextSearchApp::start_worker([output = app.output(), w, &done] {
      for (int i = 0; i < kLines; ++i) {
        output->append_output("w" + std::to_string(w) + " " + std::to_string(i) + "\n");
      }
      ++done;
    });
  }
  QTRY_COMPARE_WITH_TIMEOUT(done.load(), kWorkers, 10000);
  // A worker is done once it has handed over its lines, but they reach the pane through the
  // window's event loop. This second wait keeps that loop turning until all 3 * 300 = 900 line
  // ends are there.
  QTRY_COMPARE_WITH_TIMEOUT(pane(w).count('\n'), kWorkers * kLines, 10000);
  // next[w] is the number expected in worker w's next line. "w0 0", "w2 0", "w0 1" passes, as
  // lines of different workers may mix; "w0 1" before "w0 0" fails, because next[0] is still 0.
  std::vector<int> next(kWorkers, 0);
  const QStringList lines = pane(w).split('\n', Qt::SkipEmptyParts);
  for (const QString& line : lines) {
    const QStringList parts = line.split(' ');
    // Two lines run together, or one broken by another worker's text, would give a different
    // number of parts.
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
  const Widgets w(root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  std::atomic<bool> done{false};
  TextSearchApp::start_worker([output = app.output(), &done] {
    for (int i = 0; i < 200; ++i) output->append_output("line " + std::to_string(i) + "\n");
    output->scroll_to_end();
    done = true;
  });
  QTRY_VERIFY(done.load());
  // The maximum stays 0 until there is more text than fits the pane, so this waits for the lines
  // to have arrived and been laid out. Without it, the comparison below could pass at once with 0
  // equal to 0.
  QTRY_VERIFY(w.scrollbar->maximum() > 0);
  QTRY_COMPARE(w.scrollbar->value(), w.scrollbar->maximum());
  QCOMPARE(w.results_text->verticalScrollBar()->value(), w.scrollbar->value());
  // Moving the bar scrolls the pane.
  w.scrollbar->setValue(0);
  // Compared without a retry: the two bars are linked within the window's thread, so one has
  // followed by the time setValue() returns.
  QCOMPARE(w.results_text->verticalScrollBar()->value(), 0);
  // Scrolling the pane moves the bar.
  w.results_text->verticalScrollBar()->setValue(5);
  QCOMPARE(w.scrollbar->value(), 5);
}

void TextSearchAppTest::output_after_window_is_gone_is_dropped() {
  // Held outside the block that contains the window, so the output object outlives it. The worker
  // goes on using it while the window is being destroyed and afterwards.
  std::shared_ptr<tarnel::index::OutputSink> output;
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::thread worker;
  {
    QMainWindow root;
    TextSearchApp app(&root);
    const Widgets w(root);
    output = app.output();
    worker = std::thread([&] {
      while (!stop) {
        output->append_output("tick\n");
        output->scroll_to_end();
        ++calls;
      }
    });
    // Makes sure that the worker is in full swing while the window is alive, so destruction
    // happens amid calls and not before the first one.
    QTRY_VERIFY(calls.load() > 100);
  }
  const int before = calls.load();
  // A hundred further calls after the window is gone show that the worker neither crashes nor gets
  // stuck waiting for a window that can no longer answer.
  QTRY_VERIFY(calls.load() > before + 100);
  // Events queued for the destroyed window must not be delivered anywhere.
  QCoreApplication::processEvents();
  stop = true;
  // The worker refers to local variables of this test, so it has to end before they do.
  worker.join();
  output->append_output("after\n");
}

void TextSearchAppTest::cancelled_chooser_does_nothing() {
  QMainWindow root;
  int asked = 0;
  TextSearchApp app(&root, [&asked](QWidget* parent) {
    ++asked;
    // A missing parent returns a path, which would count as a chosen directory and change the
    // pane. The last comparison thus also checks that the chooser was given a parent for its
    // dialog.
    return parent != nullptr ? QString() : QStringLiteral("/wrong-parent");
  });
  const Widgets w(root);
  w.results_text->setPlainText(QStringLiteral("kept"));
  QTest::mouseClick(w.search_button, Qt::LeftButton);
  QCoreApplication::processEvents();
  QCOMPARE(asked, 1);
  QCOMPARE(pane(w), QStringLiteral("kept"));
}

void TextSearchAppTest::chosen_directory_is_indexed_and_searched() {
  QTemporaryDir tmp;
  QVERIFY(tmp.isValid());
  const std::filesystem::path root = tmp.path().toStdString();
  // Creates missing parent folders, then writes in binary mode, so CRLF line ends and GBK bytes
  // reach the disk exactly as given on each platform.
  const auto write = [&root](const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories((root / name).parent_path());
    std::ofstream(root / name, std::ios::binary) << bytes;
  };
  std::filesystem::copy_file(std::filesystem::path(TARNEL_TEST_DATA_DIR) / "docx-three-paragraphs.docx",
                             root / "aa.docx");
  // The match stands in the second of two CRLF lines. The expected text below has no carriage
  // return, so the line has to be cut before it.
  write("sub/deep.txt", "nothing here\r\nThird paragraph? no: THIRD line\r\n");
  write("top.txt", "\xB5\xDA\xC8\xFD third in GBK");  // "第三" in GBK
  write("none.txt", "unrelated");
  // Contains the keyword but lies in a hidden folder, which the walk must skip. If it did not, the
  // count line would say 5 files and the search would list one more.
  write(".hidden/x.txt", "third");

  QMainWindow root_window;
  TextSearchApp app(&root_window, [&tmp](QWidget*) { return tmp.path(); });
  const Widgets w(root_window);
  QTest::mouseClick(w.search_button, Qt::LeftButton);
  const QString dir = tmp.path();
  // The line naming the directory is there as soon as the click returns, and nothing else is, as
  // the count line comes later from the pass.
  QCOMPARE(pane(w), QStringLiteral("已选择目录: %1\n").arg(dir));
  const QString count_line = QStringLiteral("目录 '%1' 中已索引 4 个文件。\n").arg(dir);
  QTRY_VERIFY_WITH_TIMEOUT(pane(w).endsWith(count_line), 10000);
  QCOMPARE(pane(w), QStringLiteral("已选择目录: %1\n").arg(dir) + count_line);

  QVERIFY(search_and_wait(app, w, QStringLiteral("Third")));
  // Text files in walk order (the top-level ones first, in listing order),
  // then Word documents; the order of the two top-level text files depends on
  // the file system's listing, so it is taken from the set itself.
  QStringList expected_paths;
  for (const FileRecord* record : app.files().snapshot().records()) {
    const QString path = QString::fromStdString(record->path);
    // none.txt is indexed but does not contain the keyword, so it counts among the 4 files and not
    // among the 3 expected results.
    if (!path.endsWith("none.txt")) expected_paths.append(path);
  }
  QCOMPARE(expected_paths.size(), 3);
  QVERIFY(expected_paths.last().endsWith("aa.docx"));
  QString expected;
  for (const QString& path : expected_paths) {
    // Each file is expected with its first matching line as it is written there: the case is kept
    // although the keyword differs in case. The last branch is the Word document, whose matching
    // paragraph is just "third".
    const QString line = path.endsWith("deep.txt")  ? QStringLiteral("Third paragraph? no: THIRD line")
                         : path.endsWith("top.txt") ? QStringLiteral("第三 third in GBK")
                                                    : QStringLiteral("third");
    expected += QStringLiteral("文件: %1\n匹配行: %2\n\n").arg(path, line);
  }
  QCOMPARE(pane(w), expected);
}

// Notepad's "Unicode" (UTF-16LE with a byte-order mark, CRLF) and a UTF-32
// file: a word the user sees in them is found, shown as written.
void TextSearchAppTest::unicode_text_files_are_found_by_their_words() {
  QTemporaryDir tmp;
  QVERIFY(tmp.isValid());
  // Writes the byte-order mark, then each character with its lowest byte first. 床 (U+5E8A) becomes
  // 8A 5E in UTF-16 and 8A 5E 00 00 in UTF-32.
  const auto encode = [](const QString& text, bool utf32) {
    // The length of 4 is needed because a string built from the bare literal would end at the
    // first zero byte. The UTF-32 mark begins with the same two bytes as the UTF-16 one, so having
    // both files also checks that a reader tells them apart.
    std::string bytes = utf32 ? std::string("\xFF\xFE\0\0", 4) : std::string("\xFF\xFE");
    for (const char32_t c : text.toUcs4()) {
      if (utf32) {
        for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((c >> shift) & 0xFF);
      } else {
        const QString unit = QString::fromUcs4(&c, 1);
        // A character beyond U+FFFF becomes two units, and each is written low byte first in its
        // turn.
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
  const Widgets w(root_window);
  QTest::mouseClick(w.search_button, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(pane(w).contains(QStringLiteral("中已索引 2 个文件。")), 10000);

  // One keyword has no letter case and the other differs in case from the text, so both ways of
  // matching are tried on the decoded text.
  for (const QString& keyword : {QStringLiteral("明月"), QStringLiteral("moonlight")}) {
    QVERIFY(search_and_wait(app, w, keyword));
    QString expected;
    for (const FileRecord* record : app.files().snapshot().records()) {
      expected += QStringLiteral("文件: %1\n匹配行: 床前明月光 Bright MOONLIGHT\n\n").arg(QString::fromStdString(record->path));
    }
    // The expected text is built from the set itself, so a file missing from the set would be
    // missing there as well. This count rules that out.
    QCOMPARE(app.files().snapshot().size(), std::size_t{2});
    QCOMPARE(pane(w), expected);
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
  // The drive list is replaced by two temporary folders, so the test does not walk the machine's
  // real drives. The lambda keeps its own copy of the list.
  TextSearchApp app(&root, cancelling_chooser, [drives] { return drives; });
  const Widgets w(root);
  QTest::mouseClick(w.index_disk_button, Qt::LeftButton);
  // Pressed again without waiting for the first pass. The second press must start a pass of its
  // own, neither being ignored nor ending the first.
  QTest::mouseClick(w.index_disk_button, Qt::LeftButton);
  const QString total = QStringLiteral("已全盘索引 201 个文件进行搜索。\n");
  QTRY_COMPARE_WITH_TIMEOUT(pane(w).count(total), 2, 20000);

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
  QStringList lines = pane(w).split('\n');
  // The text ends with a newline, so split() yields an empty last piece. Taking it off leaves the
  // 2 * 7 = 14 real lines.
  QCOMPARE(lines.takeLast(), QString());
  QCOMPARE(lines.size(), 2 * one_pass.size());
  std::vector<int> next_of_pass;
  for (const QString& line : lines) {
    // A line continues the pass that expects it next, or starts the second.
    auto pass = std::find_if(next_of_pass.begin(), next_of_pass.end(),
                             [&](int next) { return next < one_pass.size() && one_pass[next] == line; });
    if (pass == next_of_pass.end()) {
      // A line that no running pass expects can only be the opening line of a new pass; anything
      // else is out of order or repeated.
      QCOMPARE(line, one_pass.first());
      next_of_pass.push_back(1);
    } else {
      ++*pass;
    }
  }
  // Both passes have gone through all seven lines, and there was no third.
  QCOMPARE(next_of_pass, std::vector<int>(2, one_pass.size()));

  // Whichever pass finished last, the set ends with the records of both
  // drives at most once per pass, the second drive's file last.
  const auto records = app.files().snapshot().records();
  QVERIFY(!records.empty());
  // The walk joins with the platform's separator, whatever the drive's path ends with.
  QCOMPARE(QString::fromStdString(records.back()->path), second_drive.path() + QDir::separator() + QStringLiteral("b.txt"));
}

void TextSearchAppTest::status_bar_follows_a_pass() {
  QTemporaryDir drive;
  QTemporaryDir folder;
  QVERIFY(drive.isValid() && folder.isValid());
  write_files(drive.path(), QStringLiteral("f"), 3);
  write_files(folder.path(), QStringLiteral("g"), 2);
  // The whole-disk pass waits in its drive list until the test lets it go.
  auto release = std::make_shared<std::promise<void>>();
  // A shared future can be copied, so the drive-list function below holds its own and can wait on
  // it from whichever thread calls it.
  std::shared_future<void> released = release->get_future().share();
  const std::vector<std::string> drives{drive.path().toStdString()};

  QMainWindow root;
  TextSearchApp app(&root, [&folder](QWidget*) { return folder.path(); }, [released, drives] {
    released.wait();
    return drives;
  });
  const Widgets w(root);
  QVERIFY(root.statusBar()->isAncestorOf(w.pass_status));
  QVERIFY(root.statusBar()->isAncestorOf(w.stop_button));
  // isHidden() tells whether the button itself was hidden. isVisible() would be false here in any
  // case, because this test never shows the window.
  QVERIFY(w.stop_button->isHidden());
  QCOMPARE(w.stop_button->text(), QStringLiteral("停止"));

  QTest::mouseClick(w.index_disk_button, Qt::LeftButton);
  // The click has returned although the drive list is still waiting, so the list is not fetched on
  // the window's thread. If it were, the test would hang here.
  QVERIFY(!w.stop_button->isHidden());
  // Only the start is compared, since the text goes on after it. All the counts are 0 because no
  // drive has been named to the pass yet.
  QVERIFY2(w.pass_status->text().startsWith(QStringLiteral("正在索引 全盘 · 已找到 0 个文件 · 已读取 0 个 · 0 字节 · ")),
           qPrintable(w.pass_status->text()));

  // A directory pass beside it: both named, then the directory's count line,
  // and the whole-disk pass alone again.
  QTest::mouseClick(w.search_button, Qt::LeftButton);
  QVERIFY2(w.pass_status->text().startsWith(QStringLiteral("正在索引 全盘、目录 %1 · ").arg(folder.path())),
           qPrintable(w.pass_status->text()));
  QTRY_VERIFY_WITH_TIMEOUT(pane(w).contains(QStringLiteral("目录 '%1' 中已索引 2 个文件。").arg(folder.path())), 10000);
  // Retried, because the directory's count line may show in the pane before the status bar has
  // dropped the finished pass.
  QTRY_VERIFY(w.pass_status->text().startsWith(QStringLiteral("正在索引 全盘 · ")));
  // The button has to stay while any pass is running, not vanish with the first one to end.
  QVERIFY(!w.stop_button->isHidden());

  // Set up before the pass is released, so its end cannot go by unrecorded.
  QSignalSpy ended(&app, &TextSearchApp::passes_ended);
  release->set_value();
  QVERIFY(ended.wait(10000));
  QVERIFY(w.stop_button->isHidden());
  // Nothing runs: 停止 and Esc change nothing.
  const QString after_pass = w.pass_status->text();
  app.stop_passes();
  QCOMPARE(w.pass_status->text(), after_pass);
  // "text 0" to "text 2": 18 bytes in 3 files.
  QVERIFY2(w.pass_status->text().startsWith(QStringLiteral("已索引 3 个文件 · 18 字节 · ")),
           qPrintable(w.pass_status->text()));
  QVERIFY(pane(w).endsWith(QStringLiteral("已全盘索引 3 个文件进行搜索。\n")));
}

void TextSearchAppTest::stopped_directory_pass_leaves_set_and_pane() {
  QTemporaryDir directory;
  QVERIFY(directory.isValid());
  // The stop has to reach the pass before it has read everything, or the set would be replaced as
  // usual. A large number of files leaves time for that.
  write_files(directory.path(), QStringLiteral("n"), 3000);
  const RecordBatch before{{"/kept/a.txt", "before"}, {"/kept/b.txt", "the set as it was"}};

  // Each way of stopping gets a new window and a new set, so the second round cannot benefit from
  // the state the first one left.
  for (const bool by_escape : {false, true}) {
    QMainWindow root;
    TextSearchApp app(&root, [&directory](QWidget*) { return directory.path(); });
    const Widgets w(root);
    root.show();
    // Waits for an active window, not just a visible one, as Qt gives key shortcuts to the active
    // window and the second round sends Escape.
    QVERIFY(QTest::qWaitForWindowActive(&root));
    app.files().replace(before);
    QSignalSpy ended(&app, &TextSearchApp::passes_ended);
    QTest::mouseClick(w.search_button, Qt::LeftButton);
    if (by_escape) {
      QTest::keyClick(w.search_entry, Qt::Key_Escape);
    } else {
      QTest::mouseClick(w.stop_button, Qt::LeftButton);
    }
    // Until the pass has reported back, the window says it is stopping.
    QCOMPARE(w.pass_status->text(), QStringLiteral("正在停止…"));
    QVERIFY(ended.wait(10000));
    QCOMPARE(w.pass_status->text(), QStringLiteral("已停止"));
    QVERIFY(w.stop_button->isHidden());
    // The records are copied out because the snapshot hands out pointers, and comparing those
    // would compare addresses instead of paths and contents.
    std::vector<FileRecord> after;
    for (const FileRecord* record : app.files().snapshot().records()) after.push_back(*record);
    QCOMPARE(after, before);
    // Whatever the stopped pass could still write would have arrived by now.
    QTest::qWait(300);
    // The pane keeps the line written by the click itself. A count line after it would mean that
    // the stopped pass had still reported a result.
    QCOMPARE(pane(w), QStringLiteral("已选择目录: %1\n").arg(directory.path()));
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
  const Widgets w(root);
  // This record has to be gone at the end: once a drive is complete, the pass's records take the
  // place of the old set even if the pass is stopped later.
  app.files().replace({{"/old.txt", "replaced by the pass"}});
  // Stops the moment the second drive begins.
  const QString big_line = QStringLiteral("正在索引驱动器: %1").arg(big.path());
  // Runs on the window's thread each time the pane's text changes. Stopping at the second drive's
  // opening line means that the first is complete and the second has just begun. The function may
  // run more than once, so repeated stops must do no harm.
  connect(w.results_text, &QPlainTextEdit::textChanged, &app, [&app, &w, &big_line] {
    if (pane(w).contains(big_line)) app.stop_passes();
  });
  QSignalSpy ended(&app, &TextSearchApp::passes_ended);
  QTest::mouseClick(w.index_disk_button, Qt::LeftButton);
  QVERIFY(ended.wait(20000));
  QCOMPARE(w.pass_status->text(), QStringLiteral("已停止"));

  const auto records = app.files().snapshot().records();
  // The two files of the small drive are kept. Nothing of the big one is, however many of its
  // files had been read when the stop came.
  QCOMPARE(records.size(), std::size_t{2});
  for (const FileRecord* record : records) {
    QVERIFY(QString::fromStdString(record->path).startsWith(small.path()));
    QVERIFY(record->content.starts_with("text "));
  }
  QTest::qWait(300);
  // The big drive has its opening line but no count lines, and the closing total is missing as
  // well.
  QCOMPARE(pane(w), QStringLiteral("正在索引驱动器: %1\n目录 '%1' 中已索引 2 个文件。\n已索引 2 个文件。\n%2\n")
                          .arg(small.path(), big_line));
}

void TextSearchAppTest::result_lines_open_the_exact_file() {
  OpenerLog log;
  QMainWindow root;
  // The opener is the fourth argument, so the two before it have to be given. Neither is called
  // here, as no indexing button is pressed.
  TextSearchApp app(&root, cancelling_chooser, tarnel::index::present_drives, log.opener());
  const Widgets w(root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  // Each path must come back character for character: double spaces not joined, %20 not decoded, #
  // and ? not cut off, quotes and shell characters not interpreted. The files need not exist,
  // because the opener only records what it is asked.
  const std::vector<std::string> awkward{
      "/data/with space/a  b.txt",        "/data/\"quoted\" 'name'.txt", "/data/R&D 100% %20 done.txt",
      "/data/中文 目录/报告 #1?.docx",    "/data/$(touch x) `y`; z|w.txt", "C:\\Users\\李\\My Notes\\a.txt",
  };
  RecordBatch records;
  for (const std::string& path : awkward) records.push_back({path, "first\nthe KEYWORD here\n"});
  app.files().replace(records);
  QVERIFY(search_and_wait(app, w, QStringLiteral("keyword")));
  // Serves as the measure for the menus below. Comparing against Qt's own menu avoids fixing how
  // many edit entries it has.
  std::unique_ptr<QMenu> plain(w.results_text->createStandardContextMenu());

  for (std::size_t i = 0; i < awkward.size(); ++i) {
    const QString path = QString::fromStdString(awkward[i]);
    const int file_line = static_cast<int>(3 * i);
    log.calls.clear();
    // A plain click only places the cursor.
    QTest::mouseClick(w.results_text->viewport(), Qt::LeftButton, Qt::NoModifier, point_on_line(w, file_line));
    QVERIFY(log.calls.isEmpty());
    QTest::mouseClick(w.results_text->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      point_on_line(w, file_line));
    QTest::mouseClick(w.results_text->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      point_on_line(w, file_line + 1));
    QCOMPARE(log.calls, QStringList({"open " + path, "open " + path}));

    for (const int line : {file_line, file_line + 1}) {
      // menu_at() leaves the menu to the caller, who has to delete it.
      std::unique_ptr<QMenu> menu(w.result_actions->menu_at(point_on_line(w, line)));
      const QList<QAction*> actions = menu->actions();
      // Seven entries come before the standard ones: four for the file, a separator, the export,
      // and another separator. The first edit entry is therefore at index 7.
      QCOMPARE(actions.size(), plain->actions().size() + 7);
      QCOMPARE(actions[0]->text(), QStringLiteral("预览"));
      QCOMPARE(actions[0]->shortcut(), QKeySequence(Qt::Key_F4));
      QCOMPARE(actions[1]->text(), QStringLiteral("打开文件"));
      QCOMPARE(actions[2]->text(), QStringLiteral("打开所在文件夹"));
      QCOMPARE(actions[3]->text(), QStringLiteral("复制路径"));
      QVERIFY(actions[4]->isSeparator());
      QCOMPARE(actions[5]->text(), QStringLiteral("导出结果…"));
      QVERIFY(actions[5]->isEnabled());
      QVERIFY(actions[6]->isSeparator());
      QCOMPARE(actions[7]->text(), plain->actions()[0]->text());
      log.calls.clear();
      // Starts at 1 because the preview at index 0 does not go through the opener; it is announced
      // by a signal and checked separately.
      for (int a = 1; a < 4; ++a) actions[a]->trigger();
      QCOMPARE(log.calls, QStringList({"open " + path, "folder " + path, "copy " + path}));
      QSignalSpy previews(w.result_actions, &tarnel::app::ResultActions::preview_requested);
      actions[0]->trigger();
      QCOMPARE(previews.count(), 1);
      QCOMPARE(previews[0][0].value<std::size_t>(), i);
    }
  }
}

void TextSearchAppTest::edited_or_other_lines_offer_no_actions() {
  OpenerLog log;
  QMainWindow root;
  TextSearchApp app(&root, cancelling_chooser, tarnel::index::present_drives, log.opener());
  const Widgets w(root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  // /d/c.txt is in the set but does not contain the first keyword. It can therefore stand for a
  // file that is indexed but not listed.
  app.files().replace({{"/d/a.txt", "keyword"}, {"/d/b.txt", "keyword"}, {"/d/c.txt", "nothing"}});
  QVERIFY(search_and_wait(app, w, QStringLiteral("keyword")));
  std::unique_ptr<QMenu> plain(w.results_text->createStandardContextMenu());
  // Off a result, the menu has only 导出结果… above the edit entries.
  const auto offers_nothing = [&](int line) {
    log.calls.clear();
    QTest::mouseClick(w.results_text->viewport(), Qt::LeftButton, Qt::ControlModifier, point_on_line(w, line));
    std::unique_ptr<QMenu> menu(w.result_actions->menu_at(point_on_line(w, line)));
    return log.calls.isEmpty() && menu->actions().size() == plain->actions().size() + 2 &&
           menu->actions()[0]->text() == QStringLiteral("导出结果…");
  };
  QVERIFY(offers_nothing(2));  // the blank line between results

  // The second result's path edited into a file of the set that the search
  // did not list, and into one never indexed: neither line offers anything.
  for (const QString& edited : {QStringLiteral("/d/c.txt"), QStringLiteral("/elsewhere/x.txt")}) {
    QTextCursor cursor(w.results_text->document());
    cursor.setPosition(line_position(w, 3));
    cursor.setPosition(line_position(w, 4) - 1, QTextCursor::KeepAnchor);
    cursor.insertText(QStringLiteral("文件: ") + edited);
    QCOMPARE(pane(w).split(u'\n')[3], QStringLiteral("文件: ") + edited);
    QVERIFY(offers_nothing(3));
    // The matching line was not touched, but it belongs to the result above it, whose path no
    // longer agrees, so it must lose its actions too.
    QVERIFY(offers_nothing(4));
  }
  log.calls.clear();
  // The first result still works after the edit, so only the changed result is switched off and
  // not the whole pane.
  QTest::mouseClick(w.results_text->viewport(), Qt::LeftButton, Qt::ControlModifier, point_on_line(w, 1));
  QCOMPARE(log.calls, QStringList({QStringLiteral("open /d/a.txt")}));

  // Only the last search's results count: a typed line naming an earlier
  // result offers nothing.
  QVERIFY(search_and_wait(app, w, QStringLiteral("nothing")));
  w.results_text->appendPlainText(QStringLiteral("文件: /d/a.txt\n匹配行: keyword"));
  const auto typed = static_cast<int>(pane(w).count(u'\n')) - 1;
  QVERIFY(offers_nothing(typed));
  QVERIFY(offers_nothing(typed + 1));
  QVERIFY(!offers_nothing(0));
}

void TextSearchAppTest::keyword_is_marked_in_match_lines() {
  QMainWindow root;
  TextSearchApp app(&root);
  const Widgets w(root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  app.files().replace({{"/d/İSTANBUL.txt", "İSTANBUL and istanbul\n"}, {"/d/s.txt", "STRAẞE, straße\n"}});
  // Writes each mark as "line:start-end text", with columns counted from the start of the pane's
  // line. "匹配行: " takes columns 0 to 4, so the matched file's text begins at column 5.
  const auto marked = [&w] {
    // Brings the marks up to date at once, so the test need not wait for the pane to do it in its
    // own time.
    w.keyword_marks->refresh();
    QStringList texts;
    const QString text = pane(w);
    for (const QTextEdit::ExtraSelection& mark : w.results_text->extraSelections()) {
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
    QVERIFY(search_and_wait(app, w, c.keyword));
    // Joined into one string, so that a failure prints all the marks found and not just the first
    // difference.
    QCOMPARE(marked().join(u'|'), c.marks.join(u'|'));
  }
  // The marks are drawn over the text, which stays the search's own.
  QVERIFY(search_and_wait(app, w, QStringLiteral("istanbul")));
  const QString text = QStringLiteral("文件: /d/İSTANBUL.txt\n匹配行: İSTANBUL and istanbul\n\n");
  QCOMPARE(pane(w), text);
  w.results_text->selectAll();
  QCOMPARE(w.results_text->textCursor().selection().toPlainText(), text);
}

void TextSearchAppTest::large_result_fills_pane_in_slices() {
  QMainWindow root;
  TextSearchApp app(&root);
  const Widgets w(root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  app.files().replace(many_hits(20000, "Needle"));
  // The expected text comes from calling the search directly on the same records, with a callback
  // that ignores its argument. The test thus compares how the pane is filled, not how hits are
  // found.
  const QString expected = QString::fromStdString(
      tarnel::search::pane_text(
          tarnel::search::search_records(app.files().snapshot(), "needle", [](std::string_view) {})));
  int changes = 0;
  // Counts each edit of the document, connected before the click so that clearing the pane is
  // included.
  connect(w.results_text->document(), &QTextDocument::contentsChange, &app, [&changes] { ++changes; });

  QSignalSpy shown(&app, &TextSearchApp::search_shown);
  w.search_entry->setText(QStringLiteral("needle"));
  QTest::mouseClick(w.perform_search_button, Qt::LeftButton);
  // The click returns at once; the text follows.
  QVERIFY(app.search_running());
  QVERIFY(shown.wait(30000));
  QCOMPARE(pane(w), expected);
  // Clearing the pane and inserting everything at once would make two changes. More than two show
  // that the text came in parts.
  QVERIFY2(changes > 2, qPrintable(QString::number(changes)));
  QVERIFY(!app.search_running());
  // Undo must be on again once the text is complete, or the user could not undo edits made to the
  // result.
  QVERIFY(w.results_text->isUndoRedoEnabled());
  QVERIFY(w.search_status->text().startsWith(QStringLiteral("找到 20,000 个文件 · 用时 ")));

  // Marks follow the view to the end of a long pane.
  w.scrollbar->setValue(w.scrollbar->maximum());
  w.keyword_marks->refresh();
  const QList<QTextEdit::ExtraSelection> marks = w.results_text->extraSelections();
  QVERIFY(!marks.isEmpty());
  const QString text = pane(w);
  const qsizetype lines = text.count(u'\n');
  for (const QTextEdit::ExtraSelection& mark : marks) {
    QCOMPARE(mark.cursor.selectedText(), QStringLiteral("Needle"));
    QVERIFY(text.left(mark.cursor.selectionStart()).count(u'\n') > lines - 150);
  }
  // Every paragraph the slices brought knows its results, to the last.
  for (const int result : {0, 7, 8, 12345, 19999}) {
    const QString path = QStringLiteral("/corpus/%1.txt").arg(result);
    // A line without a path gives an empty string here, which differs from each expected path and
    // so fails the comparison.
    QCOMPARE(w.result_actions->path_of(line_position(w, 3 * result)).value_or(QString()), path);
    QCOMPARE(w.result_actions->path_of(line_position(w, 3 * result + 1)).value_or(QString()), path);
    QVERIFY(!w.result_actions->path_of(line_position(w, 3 * result + 2)).has_value());
  }
}

void TextSearchAppTest::worker_output_during_fill_lands_after_it() {
  QMainWindow root;
  TextSearchApp app(&root);
  const Widgets w(root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  app.files().replace(many_hits(20000, "needle"));
  const QString expected = QString::fromStdString(
      tarnel::search::pane_text(
          tarnel::search::search_records(app.files().snapshot(), "needle", [](std::string_view) {})));

  QSignalSpy shown(&app, &TextSearchApp::search_shown);
  w.search_entry->setText(QStringLiteral("needle"));
  QTest::mouseClick(w.perform_search_button, Qt::LeftButton);
  // While the result is on its way: a line from the window thread, then a
  // worker's lines, all queued before the window turns its event loop again.
  app.append_output("window line\n");
  QString worker_lines;
  for (int i = 0; i < 50; ++i) worker_lines += QStringLiteral("worker %1\n").arg(i);
  std::thread worker([output = app.output()] {
    for (int i = 0; i < 50; ++i) output->append_output("worker " + std::to_string(i) + "\n");
    output->scroll_to_end();
  });
  // The window's thread is blocked here and handles no events. Output calls must therefore return
  // without waiting for the window, or both threads would wait for each other forever.
  worker.join();
  QVERIFY(shown.wait(30000));
  // The result comes first and unbroken, then the output in the order it was sent: the window's
  // line before the worker's.
  QCOMPARE(pane(w), expected + QStringLiteral("window line\n") + worker_lines);
  // The end stays in view once the lines brought into view are laid out.
  QTest::qWait(200);
  QCOMPARE(w.scrollbar->value(), w.scrollbar->maximum());
  QVERIFY(w.scrollbar->maximum() > 0);
  const QRect view = w.results_text->viewport()->rect();
  // The bar can be at its maximum while the view is not yet at the end, if lines are still being
  // laid out. The block at the bottom edge shows what is really in view: the empty one after the
  // last newline.
  QCOMPARE(w.results_text->cursorForPosition(view.bottomLeft()).blockNumber(),
           w.results_text->blockCount() - 1);
  // Once the user moves the bar, the pane no longer pulls the view back to
  // the end as paragraphs come into view and are laid out.
  w.scrollbar->triggerAction(QAbstractSlider::SliderToMinimum);
  QTest::qWait(200);
  QCOMPARE(w.scrollbar->value(), 0);
}

void TextSearchAppTest::second_search_replaces_a_fill() {
  QMainWindow root;
  TextSearchApp app(&root);
  const Widgets w(root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  // None of these records contains "other", and the one added below does not contain "needle", so
  // the pane shows clearly which search its text came from.
  RecordBatch records = many_hits(40000, "needle");
  records.push_back({"/other/x.txt", "an Other line\n"});
  app.files().replace(std::move(records));
  const QString second = QStringLiteral("文件: /other/x.txt\n匹配行: an Other line\n\n");
  QSignalSpy shown(&app, &TextSearchApp::search_shown);

  // The second search pressed while the first's text is half in the pane:
  // the wait ends with the first slice, before the fill can go on, however
  // fast the machine fills the pane.
  QEventLoop first_slice;
  connect(w.results_text, &QPlainTextEdit::textChanged, &first_slice, [&w, &first_slice] {
    // Clearing the pane may also report a change. The wait has to go on until there is text.
    if (!pane(w).isEmpty()) first_slice.quit();
  });
  // Ends the wait if no text ever comes, so that the check after the loop fails instead of the
  // test hanging.
  QTimer::singleShot(30000, &first_slice, &QEventLoop::quit);
  w.search_entry->setText(QStringLiteral("needle"));
  QTest::mouseClick(w.perform_search_button, Qt::LeftButton);
  first_slice.exec();
  QVERIFY(!pane(w).isEmpty());
  // Shows that the first result is still incomplete, without which the rest of this part would
  // prove nothing.
  QVERIFY(app.search_running());
  // Waits behind the first search's text, and has to disappear with it when the second search
  // takes over.
  app.append_output("dropped with the first search\n");
  QVERIFY(search_and_wait(app, w, QStringLiteral("other")));
  QCOMPARE(pane(w), second);
  // Gives leftover slices of the first search time to arrive, in case they were not cancelled.
  QTest::qWait(300);
  QCOMPARE(pane(w), second);
  // One signal for two searches: the one that was replaced must never report that it was shown.
  QCOMPARE(shown.count(), 1);

  // Pressed twice before the first result even arrives: only the second shows.
  shown.clear();
  // Both presses come before the event loop is run again, so the first result cannot have reached
  // the pane. This covers cancelling a search before its text starts, where the part above cancels
  // it halfway.
  w.search_entry->setText(QStringLiteral("needle"));
  QTest::mouseClick(w.perform_search_button, Qt::LeftButton);
  w.search_entry->setText(QStringLiteral("other"));
  QTest::mouseClick(w.perform_search_button, Qt::LeftButton);
  QVERIFY(shown.wait(30000));
  QTest::qWait(300);
  QCOMPARE(pane(w), second);
  QCOMPARE(shown.count(), 1);
}

// Supplies main() with the QApplication that widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TextSearchAppTest)
#include "text_search_app_test.moc"
