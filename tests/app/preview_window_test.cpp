// The preview and the export through the window, under offscreen Qt: how a
// result is opened (double-click, F4, the menu), what the preview shows and
// marks, its keys and buttons, what it holds on to, and 导出结果… on a
// worker.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <string>
#include <vector>

#include "app/held_text.h"
#include "app/preview_hits.h"
#include "app/preview_window.h"
#include "app/result_actions.h"
#include "app/result_export.h"
#include "app/text_search_app.h"
#include "app/text_view.h"
#include "reference_occurrences.h"
#include "search/keyword_search.h"

using tarnel::app::ExportFormat;
using tarnel::app::ExportTarget;
using tarnel::app::FileOpener;
using tarnel::app::PreviewWindow;
using tarnel::app::TextSearchApp;
using tarnel::app::TextView;
using tarnel::index::FileRecord;
using tarnel::search::ByteRange;

namespace {

using Records = std::vector<FileRecord>;

template <class T>
T* named(const QObject& parent, const char* name) {
  T* found = parent.findChild<T*>(QString::fromLatin1(name));
  if (found == nullptr) qFatal("no %s", name);
  return found;
}

// The window with a log of what the result actions were asked to do and an
// export chooser that answers with `export_to`.
struct Window {
  explicit Window(std::vector<FileRecord> records = {}, QString directory = {})
      : app(&root, [directory](QWidget*) { return directory; }, tarnel::index::present_drives, opener(),
            [this](QWidget*) -> std::optional<ExportTarget> {
              ++export_asked;
              return export_to;
            }),
        pane(named<QPlainTextEdit>(root, "results_text")),
        entry(named<QLineEdit>(root, "search_entry")),
        search_button(named<QPushButton>(root, "perform_search_button")) {
    if (!records.empty()) app.files().replace(std::move(records));
    root.show();
    if (!QTest::qWaitForWindowActive(&root)) qFatal("the window never became active");
  }

  FileOpener opener() {
    return {[this](const QString& path) { calls.append("open " + path); },
            [this](const QString& path) { calls.append("folder " + path); },
            [this](const QString& path) { calls.append("copy " + path); }};
  }

  bool search(const QString& keyword) {
    QSignalSpy shown(&app, &TextSearchApp::search_shown);
    entry->setText(keyword);
    QTest::mouseClick(search_button, Qt::LeftButton);
    return shown.wait(20000);
  }

  // A point inside the text of the pane's line `line`.
  QPoint point_on_line(int line) const {
    const QString text = pane->toPlainText();
    qsizetype at = 0;
    for (int n = 0; n < line; ++n) at = text.indexOf(u'\n', at) + 1;
    QTextCursor cursor(pane->document());
    const bool empty = at >= text.size() || text[at] == u'\n';
    cursor.setPosition(static_cast<int>(at) + (empty ? 0 : 1));
    return pane->cursorRect(cursor).center();
  }

  PreviewWindow* preview() const { return root.findChild<PreviewWindow*>(); }

  QMainWindow root;
  QStringList calls;
  std::optional<ExportTarget> export_to;
  int export_asked = 0;
  TextSearchApp app;
  QPlainTextEdit* pane;
  QLineEdit* entry;
  QPushButton* search_button;
};

struct Preview {
  explicit Preview(PreviewWindow* window)
      : window(window),
        view(named<TextView>(*window, "text_view")),
        label(named<QLabel>(*window, "hit_label")),
        find(named<QLineEdit>(*window, "find_field")) {}

  // Waits until the count is complete and the label says so.
  bool counted() const {
    return QTest::qWaitFor([this] { return window->hits().counted() && !label->text().contains(u'…'); }, 20000);
  }

  PreviewWindow* window;
  TextView* view;
  QLabel* label;
  QLineEdit* find;
};

std::string text_of(const TextView& view) { return std::string(view.text()); }

QByteArray read_all(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

}  // namespace

class PreviewWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void opened_from_either_line_of_a_txt_and_a_docx();
  void double_click_elsewhere_selects_a_word();
  void marks_are_the_searches_matches();
  void keys_step_wrap_find_and_close();
  void buttons_open_the_file_and_its_folder();
  void holds_what_it_showed_whatever_runs_later();
  void export_runs_beside_the_window();
  void closing_the_main_window_ends_the_program();
};

// A .txt and a .docx read by a real directory pass: double-click on a
// result's file line, F4 on its matching line, and the menu's 预览 all open
// the one preview, titled with the file's name, showing the text the search
// saw with its first hit selected.
void PreviewWindowTest::opened_from_either_line_of_a_txt_and_a_docx() {
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  // Qt's paths: a Chinese name reaches Windows as it is.
  QVERIFY(QFile::copy(QStringLiteral(TARNEL_TEST_DATA_DIR "/docx-three-paragraphs.docx"),
                      folder.filePath(QStringLiteral("三段.docx"))));
  {
    QFile notes(folder.filePath(QStringLiteral("notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("first line\nthe Third line\nand a third one\n");
  }
  Window w(Records{}, folder.path());
  QTest::mouseClick(named<QPushButton>(w.root, "search_button"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(w.pane->toPlainText().contains(QStringLiteral("中已索引 2 个文件。")), 10000);
  QVERIFY(w.search(QStringLiteral("third")));
  const auto records = w.app.files().snapshot().records();
  // Results in set order: the text file first, then the Word document.
  QCOMPARE(records.size(), std::size_t{2});

  struct Way {
    const char* what;
    int line;
  };
  for (const Way& way : {Way{"double-click on the file line", 0}, Way{"F4 on the matching line", 1},
                         Way{"double-click on the matching line", 1}, Way{"menu on the file line", 0}}) {
    for (std::size_t result = 0; result < 2; ++result) {
      const int line = static_cast<int>(3 * result) + way.line;
      const QPoint at = w.point_on_line(line);
      if (QString::fromLatin1(way.what).startsWith("double")) {
        QTest::mouseDClick(w.pane->viewport(), Qt::LeftButton, Qt::NoModifier, at);
      } else if (QString::fromLatin1(way.what).startsWith("F4")) {
        // The key is the pane's, as it has the focus in the main window.
        // (The main window counts as active while its preview is.)
        w.root.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &w.root);
        w.pane->setTextCursor(w.pane->cursorForPosition(at));
        w.pane->setFocus();
        QTest::keyClick(w.pane, Qt::Key_F4);
      } else {
        std::unique_ptr<QMenu> menu(named<tarnel::app::ResultActions>(w.root, "")->menu_at(at));
        menu->actions().first()->trigger();
      }
      QVERIFY2(w.preview() != nullptr, way.what);
      QCOMPARE(w.root.findChildren<PreviewWindow*>().size(), 1);
      const Preview p(w.preview());
      QVERIFY(p.window->isVisible());
      const std::string& path = records[result]->path;
      QCOMPARE(p.window->windowTitle(),
               QStringLiteral("预览 - ") + (result == 0 ? QStringLiteral("notes.txt") : QStringLiteral("三段.docx")));
      const std::string content(tarnel::app::HeldText(w.app.files().snapshot(), records[result]).text());
      QCOMPARE(text_of(*p.view), content);
      QVERIFY(p.counted());
      const std::vector<ByteRange> expected =
          tarnel::search::testing::reference_occurrences(content, "third");
      QCOMPARE(p.window->hits().found(), expected.size());
      QCOMPARE(p.view->selection(), expected.front());
      QCOMPARE(p.view->selected_text().toLower(), QStringLiteral("third"));
      QCOMPARE(p.label->text(), QStringLiteral("第 1 / %1 处").arg(expected.size()));
      QCOMPARE(p.find->text(), QStringLiteral("third"));
      QCOMPARE(QString::fromStdString(p.window->hits().text().path()), QString::fromStdString(path));
    }
  }
}

void PreviewWindowTest::double_click_elsewhere_selects_a_word() {
  Window w(Records{{"/d/a.txt", "one\nsome words here\n"}});
  QVERIFY(w.search(QStringLiteral("words")));
  w.pane->appendPlainText(QStringLiteral("typed notes"));
  // The blank line after the result, and the typed line.
  const int typed_line = static_cast<int>(w.pane->toPlainText().count(u'\n'));
  QTest::mouseDClick(w.pane->viewport(), Qt::LeftButton, Qt::NoModifier, w.point_on_line(typed_line));
  QVERIFY(w.preview() == nullptr);
  QCOMPARE(w.pane->textCursor().selectedText(), QStringLiteral("typed"));
  w.pane->setTextCursor(w.pane->cursorForPosition(w.point_on_line(2)));
  w.pane->setFocus();
  QTest::keyClick(w.pane, Qt::Key_F4);
  QVERIFY(w.preview() == nullptr);
  // The pane stays editable.
  QVERIFY(!w.pane->isReadOnly());
}

// Every occurrence is marked at exactly the characters the search's rule
// gives, where lower-casing changes a string's length too.
void PreviewWindowTest::marks_are_the_searches_matches() {
  const std::string text = "İSTANBUL, istanbul\nSTRAẞE straße STRASSE\nΟΔΟΣ ΣΑΣ οδος\nﬁle FILE file\n";
  Window w(Records{{"/d/cases.txt", text}});
  for (const std::string keyword : {"istanbul", "İstanbul", "i\u0307", "straße", "ẞ", "οδος", "σας", "fi", "ﬁ"}) {
    QVERIFY(w.search(QString::fromStdString(keyword)));
    QTest::mouseDClick(w.pane->viewport(), Qt::LeftButton, Qt::NoModifier, w.point_on_line(0));
    const Preview p(w.preview());
    QVERIFY(p.counted());
    const std::vector<ByteRange> expected = tarnel::search::testing::reference_occurrences(text, keyword);
    QVERIFY2(p.view->marks_in_view() == expected, keyword.c_str());
    QCOMPARE(p.window->hits().found(), expected.size());
    QCOMPARE(p.view->selection(), expected.front());
  }
}

void PreviewWindowTest::keys_step_wrap_find_and_close() {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + (i % 1000 == 7 ? " key\n" : "\n");
  text += "a KEY at the end\n";
  Window w(Records{{"/d/long.txt", text}});
  QVERIFY(w.search(QStringLiteral("key")));
  QTest::mouseDClick(w.pane->viewport(), Qt::LeftButton, Qt::NoModifier, w.point_on_line(1));
  Preview p(w.preview());
  QVERIFY(p.counted());
  QTRY_COMPARE(QApplication::activeWindow(), p.window);
  const std::vector<ByteRange> hits = tarnel::search::testing::reference_occurrences(text, "key");
  QCOMPARE(hits.size(), std::size_t{4});
  // F3 through every hit and past the last to the first; Shift+F3 back.
  for (const std::size_t expected : {1, 2, 3, 0}) {
    QTest::keyClick(p.window, Qt::Key_F3);
    QCOMPARE(p.view->selection(), hits[expected]);
    QCOMPARE(p.label->text(), QStringLiteral("第 %1 / 4 处").arg(expected + 1));
    const ByteRange view = p.view->in_view();
    QVERIFY(view.begin <= hits[expected].begin && hits[expected].end <= view.end);
  }
  QTest::keyClick(p.window, Qt::Key_F3, Qt::ShiftModifier);
  QCOMPARE(p.view->selection(), hits[3]);
  QTest::mouseClick(named<QPushButton>(*p.window, "previous_button"), Qt::LeftButton);
  QCOMPARE(p.view->selection(), hits[2]);
  QTest::mouseClick(named<QPushButton>(*p.window, "next_button"), Qt::LeftButton);
  QCOMPARE(p.view->selection(), hits[3]);

  // Ctrl+F, another word, Enter: the same text searched by the same rule.
  QTest::keyClick(p.window, Qt::Key_F, Qt::ControlModifier);
  QVERIFY(p.find->hasFocus());
  QTest::keyClicks(p.find, QStringLiteral("  LINE 29  "));
  QTest::keyClick(p.find, Qt::Key_Return);
  QVERIFY(p.counted());
  const std::vector<ByteRange> lines = tarnel::search::testing::reference_occurrences(text, "line 29");
  QCOMPARE(p.window->hits().found(), lines.size());
  QCOMPARE(p.label->text(), QStringLiteral("第 1 / %1 处").arg(lines.size()));
  QCOMPARE(p.view->selection(), lines.front());
  // Enter again on the same words goes on to the next.
  QTest::keyClick(p.find, Qt::Key_Return);
  QCOMPARE(p.view->selection(), lines[1]);
  QTest::keyClicks(p.find, QStringLiteral("x"));
  QTest::keyClick(p.find, Qt::Key_Return);
  QVERIFY(p.counted());
  QCOMPARE(p.label->text(), QStringLiteral("未找到匹配的内容。"));

  // Esc closes the window; the next result opens in the same one.
  QTest::keyClick(p.window, Qt::Key_Escape);
  QVERIFY(!p.window->isVisible());
  QVERIFY(p.window->hits().text().empty());
  QTest::mouseDClick(w.pane->viewport(), Qt::LeftButton, Qt::NoModifier, w.point_on_line(0));
  QCOMPARE(w.preview(), p.window);
  QVERIFY(p.window->isVisible());
  // The main window's keys are as they were: Esc there closes nothing.
  w.root.activateWindow();
  QTRY_COMPARE(QApplication::activeWindow(), &w.root);
  QTest::keyClick(w.entry, Qt::Key_Escape);
  QVERIFY(p.window->isVisible());
}

void PreviewWindowTest::buttons_open_the_file_and_its_folder() {
  const std::string path = "/data/中文 目录/a, \"b\" & c.txt";
  Window w(Records{{path, "the keyword\n"}});
  QVERIFY(w.search(QStringLiteral("keyword")));
  QTest::mouseDClick(w.pane->viewport(), Qt::LeftButton, Qt::NoModifier, w.point_on_line(0));
  Preview p(w.preview());
  QCOMPARE(p.window->windowTitle(), QStringLiteral("预览 - a, \"b\" & c.txt"));
  QTest::mouseClick(named<QPushButton>(*p.window, "open_button"), Qt::LeftButton);
  QTest::mouseClick(named<QPushButton>(*p.window, "folder_button"), Qt::LeftButton);
  QTRY_COMPARE(QApplication::activeWindow(), p.window);
  QTest::keyClick(p.window, Qt::Key_O, Qt::ControlModifier);
  QTest::keyClick(p.window, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  const QString shown = QString::fromStdString(path);
  QCOMPARE(w.calls, QStringList({"open " + shown, "folder " + shown, "open " + shown, "folder " + shown}));
}

// A pass that replaces the set and a new search leave the preview showing
// the text it was opened on, which stays readable until it is closed.
void PreviewWindowTest::holds_what_it_showed_whatever_runs_later() {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "old text " + std::to_string(i) + "\n";
  Window w(Records{{"/d/a.txt", text}});
  QVERIFY(w.search(QStringLiteral("old text 1999")));
  QTest::mouseDClick(w.pane->viewport(), Qt::LeftButton, Qt::NoModifier, w.point_on_line(0));
  Preview p(w.preview());
  const char* const shown = p.view->text().data();
  w.app.files().replace({{"/d/a.txt", "new text"}});
  QVERIFY(w.search(QStringLiteral("new")));
  QVERIFY(p.counted());
  QCOMPARE(p.view->text().data(), shown);
  QCOMPARE(text_of(*p.view), text);
  QCOMPARE(p.window->hits().found(), std::size_t{11});
  p.view->scroll_rows(100000);
  QVERIFY(p.view->in_view().end == text.size());
}

// Ctrl+S asks where and writes on a worker: the window has its answer at
// once, the status bar the outcome after. Without a result there is nothing
// to export and nothing is asked.
void PreviewWindowTest::export_runs_beside_the_window() {
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  Window w(Records{{"/d/a.txt", "the Keyword here"}, {"/d/b,c.txt", "keyword \"quoted\""}});
  auto* status = named<QLabel>(w.root, "export_status");
  QTest::keyClick(w.entry, Qt::Key_S, Qt::ControlModifier);
  QCOMPARE(w.export_asked, 0);

  QVERIFY(w.search(QStringLiteral("keyword")));
  w.export_to = ExportTarget{folder.filePath(QStringLiteral("结果.csv")), ExportFormat::csv};
  QSignalSpy ended(&w.app, &TextSearchApp::export_ended);
  QTest::keyClick(w.entry, Qt::Key_S, Qt::ControlModifier);
  QCOMPARE(w.export_asked, 1);
  QCOMPARE(status->text(), QStringLiteral("正在导出…"));
  QVERIFY(ended.wait(20000));
  QCOMPARE(ended[0][0].toBool(), true);
  QVERIFY2(status->text().startsWith(QStringLiteral("已导出 2 个结果到 ")), qPrintable(status->text()));
  QCOMPARE(read_all(w.export_to->path), QByteArray("\xEF\xBB\xBF路径,匹配行\r\n/d/a.txt,the Keyword here\r\n"
                                         "\"/d/b,c.txt\",\"keyword \"\"quoted\"\"\"\r\n"));

  // As text: the pane's text exactly, after a byte-order mark, with the
  // platform's line ends.
  w.export_to = ExportTarget{folder.filePath(QStringLiteral("结果.txt")), ExportFormat::text};
  QTest::keyClick(w.entry, Qt::Key_S, Qt::ControlModifier);
  QVERIFY(ended.wait(20000));
  QByteArray text = read_all(w.export_to->path);
  QVERIFY(text.startsWith("\xEF\xBB\xBF"));
#ifdef _WIN32
  QVERIFY(!text.replace("\r\n", "").contains('\n'));
  text = read_all(w.export_to->path).replace("\r\n", "\n");
#endif
  QCOMPARE(QString::fromUtf8(text.mid(3)), w.pane->toPlainText());

  // The menu's entry does the same; a folder that is not there is a clear
  // message and no file.
  w.export_to = ExportTarget{folder.filePath(QStringLiteral("missing/结果.txt")), ExportFormat::text};
  std::unique_ptr<QMenu> menu(named<tarnel::app::ResultActions>(w.root, "")->menu_at(w.point_on_line(2)));
  QCOMPARE(menu->actions().first()->text(), QStringLiteral("导出结果…"));
  menu->actions().first()->trigger();
  QVERIFY(ended.wait(20000));
  QCOMPARE(ended[2][0].toBool(), false);
  QVERIFY2(status->text().startsWith(QStringLiteral("导出失败：无法写入 ")), qPrintable(status->text()));
  QVERIFY(!QFile::exists(w.export_to->path));

  // A cancelled dialog changes nothing.
  w.export_to.reset();
  const QString said = status->text();
  QTest::keyClick(w.entry, Qt::Key_S, Qt::ControlModifier);
  QCOMPARE(w.export_asked, 4);
  QCOMPARE(status->text(), said);
}

// Closing the main window with a preview open ends the event loop with
// status 0, as it would without one (the program then ends at once): the
// preview has the main window for its parent, so it keeps nothing alive. Run
// last, as it ends the application's event loop.
void PreviewWindowTest::closing_the_main_window_ends_the_program() {
  Window w(Records{{"/d/a.txt", "keyword\n"}});
  QVERIFY(w.search(QStringLiteral("keyword")));
  QTest::mouseDClick(w.pane->viewport(), Qt::LeftButton, Qt::NoModifier, w.point_on_line(0));
  PreviewWindow* preview = w.preview();
  QVERIFY(QTest::qWaitForWindowExposed(preview));
  QTimer::singleShot(0, &w.root, [&w] { w.root.close(); });
  // Were the preview to keep the program alive, this would end it instead.
  QTimer::singleShot(10000, qApp, [] { QApplication::exit(3); });
  QCOMPARE(QApplication::exec(), 0);
  QVERIFY(!preview->isVisible());
}

QTEST_MAIN(PreviewWindowTest)
#include "preview_window_test.moc"
