// What the window says, and in which language: Qt's own menus in Chinese
// when the system speaks Chinese, the program's dialogs with Chinese buttons
// in any case, a file the system will not open, a search before anything is
// indexed, and the keyword field ready once a folder is chosen. Run in a
// Chinese locale (zh_CN.UTF-8; under Wine, code page 936).
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/dialog_buttons.h"
#include "app/qt_translations.h"
#include "app/result_actions.h"
#include "app/text_search_app.h"
#include "reader/reading_stamp.h"
#include "store/text_store.h"

using tarnel::app::TextSearchApp;

namespace {

// The lookup goes by object name and by type, through the whole tree under `root`. A name held by
// a widget of another type counts as missing. `qFatal` ends the run, so callers use the pointer
// without a null check.
template <class T>
T* named(const QMainWindow& root, const char* name) {
  T* found = root.findChild<T*>(QString::fromLatin1(name));
  if (found == nullptr) qFatal("no %s in the window", name);
  return found;
}

// A text as the user reads it: without its mnemonic ("撤销(&U)") and the
// shortcut after the tab.
QString shown(QString text) {
  text = text.section(u'\t', 0, 0);
  // This must come before the bare ampersands are dropped. "撤销(&U)\tCtrl+Z" becomes "撤销(&U)" and
  // then "撤销"; with the two removals swapped, "(U)" would stay and its Latin letter would fail
  // `reads_chinese`.
  text.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
  text.remove(u'&');
  return text;
}

// Chinese: Han characters, and no Latin letter.
bool reads_chinese(const QString& text) {
  static const QRegularExpression han(QStringLiteral("\\p{Han}"));
  static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
  // Digits and punctuation do not count either way, so "导出结果…" passes. An empty text fails, having
  // no Han character.
  return text.contains(han) && !text.contains(latin);
}

// The entries of `menu` that do not read in Chinese, by their texts.
QStringList not_chinese(const QMenu& menu) {
  QStringList found;
  for (const QAction* action : menu.actions()) {
    // A separator usually has no text and would be reported as not Chinese, so it is passed over.
    // The raw text is recorded, mnemonic included, for the failure message.
    if (!action->isSeparator() && !reads_chinese(shown(action->text()))) found.append(action->text());
  }
  return found;
}

// Runs `act` on the first dialog of type `Dialog` that shows, from the
// event loop of whatever exec() is waiting for it.
template <class Dialog>
void on_next_dialog(std::function<void(Dialog*)> act) {
  // Call this before the code that opens the dialog: a modal `exec()` does not return until the
  // dialog is answered, and only a timer already running can reach it from inside. Whatever `act`
  // captures by reference must live until the dialog has been handled.
  auto* poll = new QTimer;
  poll->setInterval(20);
  QObject::connect(poll, &QTimer::timeout, [poll, act = std::move(act)] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<Dialog*>(widget);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      // Stopped before `act` runs, since `act` may turn the event loop again and a second tick
      // would answer the same dialog twice. The deletion is deferred because this code is running
      // inside the timer's own signal, and the connection owns `act`.
      poll->stop();
      poll->deleteLater();
      act(dialog);
      return;
    }
  });
  poll->start();
}

// Sorted, because the order of a dialog's buttons varies with the platform. Expected lists must be
// in the same order, by UTF-16 code: 否 (U+5426) before 是 (U+662F).
QStringList button_texts(const QList<QAbstractButton*>& buttons) {
  QStringList texts;
  for (const QAbstractButton* button : buttons) texts.append(button->text());
  texts.sort();
  return texts;
}

// Qt's translations installed for as long as it lives.
class Installed {
 public:
  Installed() : translator_(tarnel::app::qt_translations()) {
    if (translator_) QCoreApplication::installTranslator(translator_.get());
  }
  // The destructor's body runs before `translator_` is destroyed, so the application lets go of
  // the translator while it still exists. Code after the scope sees Qt's untranslated texts again.
  ~Installed() {
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
  }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;
  bool loaded() const { return translator_ != nullptr; }

 private:
  std::unique_ptr<QTranslator> translator_;
};

// The stream is a temporary, closed at the end of the statement, so the file is complete on disk
// when this returns.
void write_file(const QString& path, const std::string& text) { std::ofstream(path.toStdString()) << text; }

// A point on the text of the pane's line `line` (a result's lines share a
// paragraph, so lines are counted in the text the pane reads back).
QPoint point_on_line(const QPlainTextEdit* pane, int line) {
  const QString text = pane->toPlainText();
  qsizetype at = 0;
  for (int n = 0; n < line; ++n) at = text.indexOf(u'\n', at) + 1;
  QTextCursor cursor(pane->document());
  cursor.setPosition(static_cast<int>(at) + 1);
  // The rectangle is in the coordinates of the viewport, so clicks at this point must be sent to
  // `pane->viewport()`, not to the pane.
  return pane->cursorRect(cursor).center();
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. They share no fields; tests that
// need a window build their own. The first slot also checks the locale that the Chinese texts of
// the later ones depend on.
class WindowMessagesTest : public QObject {
  Q_OBJECT

 private slots:
  void chinese_by_the_first_interface_language();
  void menus_read_chinese_with_qt_translations();
  void own_dialogs_have_chinese_buttons_in_any_case();
  void clearing_the_cache_is_asked_in_chinese();
  void directory_dialog_reads_chinese();
  void a_refused_open_is_said();
  void choosing_a_folder_readies_the_keyword_field();
  void search_before_indexing_says_how();
};

void WindowMessagesTest::chinese_by_the_first_interface_language() {
  using tarnel::app::speaks_chinese;
  struct Case {
    QStringList languages;
    bool chinese;
  };
  // Only the first language decides: a "zh" tag of any region or script counts there, while
  // "en-US" before "zh-CN" does not. An empty list is not Chinese.
  const std::vector<Case> cases{
      {{QStringLiteral("zh-CN")}, true},
      {{QStringLiteral("zh-Hans-CN"), QStringLiteral("zh")}, true},
      {{QStringLiteral("zh-TW"), QStringLiteral("en-US")}, true},
      {{QStringLiteral("zh")}, true},
      {{QStringLiteral("en-US"), QStringLiteral("zh-CN")}, false},
      {{QStringLiteral("ja-JP")}, false},
      {{QStringLiteral("C")}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    QVERIFY2(speaks_chinese(c.languages) == c.chinese, qPrintable(c.languages.join(u',')));
  }
  // This test runs in a Chinese setting, which the rest relies on.
  QVERIFY2(speaks_chinese(QLocale::system().uiLanguages()), qPrintable(QLocale::system().uiLanguages().join(u',')));
}

void WindowMessagesTest::menus_read_chinese_with_qt_translations() {
  QMainWindow root;
  TextSearchApp app(&root);
  auto* pane = named<QPlainTextEdit>(root, "results_text");
  auto* entry = named<QLineEdit>(root, "search_entry");
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  // The text is put straight into the searched set, so no indexing pass is needed. The path need
  // not exist, because this test builds menus and never opens the file.
  app.files().replace({{"/d/a.txt", "some text\n"}});
  QSignalSpy shown_result(&app, &TextSearchApp::search_shown);
  entry->setText(QStringLiteral("text"));
  QTest::mouseClick(named<QPushButton>(root, "perform_search_button"), Qt::LeftButton);
  QVERIFY(shown_result.wait(10000));
  auto* actions = root.findChild<tarnel::app::ResultActions*>();
  QVERIFY(actions != nullptr);
  const QPoint on_result = point_on_line(pane, 0);

  // Without Qt's translations the edit entries are Qt's English ones: what
  // the translations change.
  std::unique_ptr<QMenu> english(actions->menu_at(on_result));
  QVERIFY(!not_chinese(*english).isEmpty());

  const Installed translations;
  QVERIFY(translations.loaded());
  // Built anew, since the texts of a menu are translated when its entries are made. `english`
  // keeps the words it got before the translator was installed and serves for the comparison of
  // sizes.
  std::unique_ptr<QMenu> menu(actions->menu_at(on_result));
  const QList<QAction*> entries = menu->actions();
  QCOMPARE(entries.size(), english->actions().size());
  QCOMPARE(entries.value(0)->text(), QStringLiteral("预览"));
  QCOMPARE(entries.value(1)->text(), QStringLiteral("打开文件"));
  QCOMPARE(entries.value(2)->text(), QStringLiteral("打开所在文件夹"));
  QCOMPARE(entries.value(3)->text(), QStringLiteral("复制路径"));
  QCOMPARE(entries.value(5)->text(), QStringLiteral("导出结果…"));
  QStringList edit_entries;
  // What follows the first six entries is the pane's edit menu. Separators are left out so that
  // the count below is of commands alone.
  for (const QAction* action : entries.mid(6)) {
    if (!action->isSeparator()) edit_entries.append(shown(action->text()));
  }
  // Undo, Redo, Cut, Copy, Paste, Delete, Select All.
  QCOMPARE(edit_entries.size(), 7);
  QVERIFY2(not_chinese(*menu).isEmpty(), qPrintable(not_chinese(*menu).join(u'|')));
  std::unique_ptr<QMenu> entry_menu(entry->createStandardContextMenu());
  QVERIFY2(not_chinese(*entry_menu).isEmpty(), qPrintable(not_chinese(*entry_menu).join(u'|')));
}

void WindowMessagesTest::own_dialogs_have_chinese_buttons_in_any_case() {
  // The program's words must not depend on Qt's translations, so each check runs without them and
  // with them. `translations` is reset at the end of each pass, which uninstalls them.
  for (const bool with_qt_translations : {false, true}) {
    std::unique_ptr<Installed> translations;
    if (with_qt_translations) translations = std::make_unique<Installed>();
    const QStringList yes_no{QStringLiteral("否"), QStringLiteral("是")};
    struct Answer {
      QMessageBox::StandardButton button;  // NoButton: Escape
      bool yes;
    };
    for (const Answer answer : {Answer{QMessageBox::Yes, true}, Answer{QMessageBox::No, false},
                                Answer{QMessageBox::NoButton, false}}) {
      QStringList seen;
      // `seen` may be captured by reference because `ask_yes_no` returns only once the box is
      // answered. Escape must count as a no, just like the 否 button.
      on_next_dialog<QMessageBox>([&seen, answer](QMessageBox* box) {
        seen = button_texts(box->buttons());
        if (answer.button == QMessageBox::NoButton) {
          QTest::keyClick(box, Qt::Key_Escape);
        } else {
          box->button(answer.button)->click();
        }
      });
      QCOMPARE(tarnel::app::ask_yes_no(nullptr, QStringLiteral("标题"), QStringLiteral("问题？")), answer.yes);
      QCOMPARE(seen, yes_no);
    }

    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                         QDialogButtonBox::No | QDialogButtonBox::Close | QDialogButtonBox::Help);
    // Read before the texts are replaced, so that the last comparison holds in whatever language
    // the toolkit supplied it.
    const QString help = box.button(QDialogButtonBox::Help)->text();
    tarnel::app::use_chinese_buttons(&box);
    QCOMPARE(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
    QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    QCOMPARE(box.button(QDialogButtonBox::Yes)->text(), QStringLiteral("是"));
    QCOMPARE(box.button(QDialogButtonBox::No)->text(), QStringLiteral("否"));
    QCOMPARE(box.button(QDialogButtonBox::Close)->text(), QStringLiteral("关闭"));
    // A button the program has no word for keeps the toolkit's.
    QCOMPARE(box.button(QDialogButtonBox::Help)->text(), help);
  }
}

void WindowMessagesTest::clearing_the_cache_is_asked_in_chinese() {
  // Declared first and so destroyed last: the application, which has taken over the store, is gone
  // before the directory is removed.
  QTemporaryDir cache;
  QVERIFY(cache.isValid());
  auto opened = tarnel::store::TextStore::open(cache.path().toStdString(),
                                               {.reading_stamp = tarnel::reader::kReadingStamp});
  QVERIFY(opened.has_value());
  QMainWindow root;
  TextSearchApp app(&root);
  app.use_store(std::move(*opened));
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  auto* pass_status = named<QLabel>(root, "pass_status");

  // The refusal has to come first. It expects an empty `pass_status`, and after a confirmed
  // clearing the label reads 缓存已清除.
  for (const bool yes : {false, true}) {
    QString title;
    QStringList buttons;
    // The status bar's menu, all in Chinese, then its 清除缓存, then the
    // question.
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      QVERIFY(menu != nullptr);
      QAction* clear = nullptr;
      for (QAction* action : menu->actions()) {
        if (action->text() == QStringLiteral("清除缓存")) clear = action;
      }
      const QStringList latin = not_chinese(*menu);
      // A failed check returns from this lambda only. The menu is closed first, or it would stay
      // open and could keep the test waiting in its event loop.
      if (clear == nullptr || !latin.isEmpty()) menu->close();
      QVERIFY(clear != nullptr);
      QVERIFY2(latin.isEmpty(), qPrintable(latin.join(u'|')));
      // Set up before the Return key is sent, as the key may lead straight into the modal
      // question. The references are to locals of the loop, which the wait for `buttons` below
      // keeps in scope until the box is answered.
      on_next_dialog<QMessageBox>([&, yes](QMessageBox* box) {
        title = box->windowTitle();
        buttons = button_texts(box->buttons());
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
      });
      menu->setActiveAction(clear);
      QTest::keyClick(menu, Qt::Key_Return);
    });
    // The event is sent only after the timer call is queued: `sendEvent` may not return until the
    // menu closes, and the queued call then runs in the menu's own event loop.
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(5, 5), root.statusBar()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(root.statusBar(), &request);
    QTRY_COMPARE(buttons, QStringList({QStringLiteral("否"), QStringLiteral("是")}));
    QCOMPARE(title, QStringLiteral("清除缓存"));
    if (yes) {
      QTRY_COMPARE_WITH_TIMEOUT(pass_status->text(), QStringLiteral("缓存已清除"), 10000);
    } else {
      // That nothing happens cannot be waited for, so a message shown by mistake gets 200 ms to
      // appear before the label is found still empty.
      QTest::qWait(200);
      QCOMPARE(pass_status->text(), QString());
    }
  }
}

void WindowMessagesTest::directory_dialog_reads_chinese() {
#ifdef _WIN32
  QSKIP("On Windows the folder dialog is the system's own, in the system's language");
#else
  const Installed translations;
  QVERIFY(translations.loaded());
  QMainWindow root;
  QStringList texts;
  // Texts are gathered while the dialog is open, hidden and empty labels left out. Rejecting it
  // lets the chooser return, with an empty path as for a user who cancels.
  on_next_dialog<QFileDialog>([&texts](QFileDialog* dialog) {
    const auto* box = dialog->findChild<QDialogButtonBox*>();
    if (box != nullptr) {
      for (const QAbstractButton* button : box->buttons()) texts.append(shown(button->text()));
    }
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
      if (label->isVisible() && !label->text().isEmpty()) texts.append(shown(label->text()));
    }
    dialog->reject();
  });
  QCOMPARE(tarnel::app::platform_directory_chooser(&root), QString());
  // Without a minimum, a dialog in which nothing was found would pass the loop below unchecked.
  QVERIFY(texts.size() >= 3);
  for (QString text : texts) {
    QVERIFY2(reads_chinese(text.remove(u':').remove(u'：')), qPrintable(texts.join(u'|')));
  }
#endif
}

void WindowMessagesTest::a_refused_open_is_said() {
  QTemporaryDir tmp;
  QVERIFY(tmp.isValid());
  // A file no program is associated with, and one gone since it was indexed.
  const QString unknown = QDir::toNativeSeparators(tmp.filePath(QStringLiteral("notes.tarnel-nothing-opens-this")));
  // This path is never written to disk. It goes into the searched set only, so the search finds it
  // and opening it fails.
  const QString gone = QDir::toNativeSeparators(tmp.filePath(QStringLiteral("gone.txt")));
  write_file(unknown, "keyword\n");

  QMainWindow root;
  TextSearchApp app(&root);
  auto* pane = named<QPlainTextEdit>(root, "results_text");
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  app.files().replace({{unknown.toStdString(), "keyword\n"}, {gone.toStdString(), "keyword\n"}});
  QSignalSpy shown_result(&app, &TextSearchApp::search_shown);
  named<QLineEdit>(root, "search_entry")->setText(QStringLiteral("keyword"));
  QTest::mouseClick(named<QPushButton>(root, "perform_search_button"), Qt::LeftButton);
  QVERIFY(shown_result.wait(10000));

  struct Case {
    int line;
    QString said;
  };
  // The lines pair with the files in the order they were given: 0 and 1 belong to the file without
  // a program, 3 (used for the menu below) and 4 to the missing one. A result's first line and a
  // later one must behave alike.
  const std::vector<Case> cases{
      {0, QStringLiteral("无法打开文件：没有与之关联的程序")},
      {4, QStringLiteral("无法打开文件：文件不存在")},
      {1, QStringLiteral("无法打开文件：没有与之关联的程序")},
  };
  for (const Case& c : cases) {
    // Cleared each time, so that the message compared is the one this click produced and not one
    // left from the case before.
    root.statusBar()->clearMessage();
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, Qt::ControlModifier, point_on_line(pane, c.line));
    QTRY_COMPARE_WITH_TIMEOUT(root.statusBar()->currentMessage(), c.said, 10000);
  }
  // The menu's 打开文件 says it the same way.
  root.statusBar()->clearMessage();
  auto* actions = root.findChild<tarnel::app::ResultActions*>();
  std::unique_ptr<QMenu> menu(actions->menu_at(point_on_line(pane, 3)));
  QCOMPARE(menu->actions().value(1)->text(), QStringLiteral("打开文件"));
  menu->actions().value(1)->trigger();
  QTRY_COMPARE_WITH_TIMEOUT(root.statusBar()->currentMessage(), QStringLiteral("无法打开文件：文件不存在"), 10000);
}

void WindowMessagesTest::choosing_a_folder_readies_the_keyword_field() {
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  // The chooser handed to the application stands in for the real dialog; its empty path is what a
  // cancelled dialog gives. Then the focus must stay on the button.
  for (const bool chosen : {false, true}) {
    QMainWindow root;
    TextSearchApp app(&root, [&folder, chosen](QWidget*) { return chosen ? folder.path() : QString(); });
    root.show();
    // The window must be active, not merely exposed, because `hasFocus` is false for widgets of an
    // inactive window.
    QVERIFY(QTest::qWaitForWindowActive(&root));
    auto* button = named<QPushButton>(root, "search_button");
    button->setFocus();
    QTRY_VERIFY(button->hasFocus());
    QSignalSpy ended(&app, &TextSearchApp::passes_ended);
    QTest::mouseClick(button, Qt::LeftButton);
    if (chosen) {
      QTRY_VERIFY(named<QLineEdit>(root, "search_entry")->hasFocus());
      QVERIFY(ended.wait(10000));
    } else {
      // Lets a focus change that was only queued take place, so that the check would notice it.
      QCoreApplication::processEvents();
      QVERIFY(button->hasFocus());
    }
  }
}

void WindowMessagesTest::search_before_indexing_says_how() {
  QTemporaryDir empty;
  QVERIFY(empty.isValid());
  const QString hint = QStringLiteral(" · 尚未索引：请先选择目录或全盘索引");
  // The pass gets its own copy of the shared future and of the drive's path, so its callback
  // refers to no local of this test.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();

  QMainWindow root;
  // The whole-disk pass waits in its drive list until the test lets it go.
  const std::string drive = empty.path().toStdString();
  TextSearchApp app(&root, [&empty](QWidget*) { return empty.path(); }, [released, drive] {
    released.wait();
    return std::vector<std::string>{drive};
  });
  auto* pane = named<QPlainTextEdit>(root, "results_text");
  auto* status = named<QLabel>(root, "search_status");
  // True only if the search reported back and the pane holds exactly the no-match line. The spy is
  // new for each call, so an earlier search cannot satisfy the wait.
  const auto search = [&] {
    QSignalSpy shown_result(&app, &TextSearchApp::search_shown);
    named<QLineEdit>(root, "search_entry")->setText(QStringLiteral("明月"));
    QTest::mouseClick(named<QPushButton>(root, "perform_search_button"), Qt::LeftButton);
    return shown_result.wait(10000) && pane->toPlainText() == QStringLiteral("未找到匹配的内容。\n");
  };
  QSignalSpy ended(&app, &TextSearchApp::passes_ended);

  // Nothing indexed yet: the pane's line, and the hint after the figures.
  QVERIFY(search());
  QVERIFY2(status->text().startsWith(QStringLiteral("找到 0 个文件 · 用时 ")) && status->text().endsWith(hint),
           qPrintable(status->text()));
  // A whole-disk pass under way: it says so itself.
  QTest::mouseClick(named<QPushButton>(root, "index_disk_button"), Qt::LeftButton);
  // The pass is still held at its drive list here, so this also shows that a search does not wait
  // for a running pass.
  QVERIFY(search());
  QVERIFY2(!status->text().contains(hint), qPrintable(status->text()));
  // Stopped before it finished, with the set still empty: nothing indexed.
  app.stop_passes();
  // Released only after the stop. The other way round, the pass could run through the empty drive
  // to its end, and that would count as indexed.
  release->set_value();
  QVERIFY(ended.wait(10000));
  QVERIFY(search());
  QVERIFY2(status->text().endsWith(hint), qPrintable(status->text()));
  // An empty folder indexed to its end: indexed, with nothing in it.
  QTest::mouseClick(named<QPushButton>(root, "search_button"), Qt::LeftButton);
  QVERIFY(ended.wait(10000));
  QVERIFY(pane->toPlainText().endsWith(QStringLiteral("中已索引 0 个文件。\n")));
  QVERIFY(search());
  // The set is as empty as when the hint was shown. What removes the hint is a pass that ran to
  // its end, not the number of files.
  QVERIFY2(!status->text().contains(hint), qPrintable(status->text()));
}

// Supplies a `main` with a QApplication, which widgets need. The moc file is included after it
// because the `Q_OBJECT` class is defined in this source file and not in a header.
QTEST_MAIN(WindowMessagesTest)
#include "window_messages_test.moc"
