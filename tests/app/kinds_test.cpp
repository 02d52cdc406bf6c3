// The choice of kinds: kept in the settings (a file on Linux, the registry
// on Windows), TARNEL_KINDS for one run, the 文件类型… dialog, and the
// passes the window starts reading what was chosen.
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/kind_choice.h"
#include "app/kinds_dialog.h"
#include "app/text_search_app.h"

using tarnel::app::KindsDialog;
using tarnel::app::TextSearchApp;
using tarnel::reader::FileKinds;

namespace {

// Checks the choice of kinds mostly in its text form: kinds_of parses a list, list_of prints one,
// and the comparisons show which kinds came out and in what order. Storage and the environment are
// tested first, then the dialog alone, then a real window indexing small temporary folders. The
// slots share one process, so TARNEL_KINDS and the native settings path outlast the slot that sets
// them. Dialogs and menus block the call that opens them, so their answer is queued with
// when_shown beforehand. kinds_of dereferences the parsed list unchecked, so it needs one that
// parses.
FileKinds kinds_of(const char* list) { return *FileKinds::from_list(list); }

QString list_of(const FileKinds& kinds) { return QString::fromStdString(kinds.to_list()); }

// Runs `act` on the modal dialog or menu the next call opens, once it is up.
void when_shown(std::function<void(QWidget*)> act) {
  // A zero timer fires from the next event loop, normally the one the dialog itself runs. If
  // nothing is up yet, the step queues itself again with a copy of `act`. There is no limit on the
  // retries, so an `act` whose dialog never opens stays queued while events are processed.
  QTimer::singleShot(0, [act = std::move(act)] {
    QWidget* shown = QApplication::activeModalWidget();
    // A menu is a popup and not a modal widget. The modal widget is asked for first, so a dialog
    // opened from a menu wins over the menu.
    if (shown == nullptr) shown = QApplication::activePopupWidget();
    if (shown == nullptr) {
      when_shown(act);
      return;
    }
    act(shown);
  });
}

QPushButton* dialog_button(QWidget* dialog, QDialogButtonBox::StandardButton which) {
  return dialog->findChild<QDialogButtonBox*>()->button(which);
}

QString pane(const QMainWindow& root) { return root.findChild<QPlainTextEdit*>("results_text")->toPlainText(); }

}  // namespace

// Qt Test runs the private slots in the order they are declared, each as one test.
class KindsTest : public QObject {
  Q_OBJECT

 private slots:
  void settings_keep_the_choice_as_a_list();
  void native_settings_keep_it_between_runs();
  void environment_names_the_kinds_for_one_run();
  void dialog_shows_and_gives_the_choice();
  void window_reads_the_chosen_kinds_from_the_next_pass();
  void environment_decides_the_run_and_the_dialog_the_saved_choice();
  void status_bar_menu_offers_the_dialog();
};

void KindsTest::settings_keep_the_choice_as_a_list() {
  QTemporaryDir tmp;
  QVERIFY(tmp.isValid());
  const QString file = tmp.filePath("settings.conf");
  {
    // The block ends the object's life, which writes the file, so the second object reads what was
    // really stored.
    QSettings settings(file, QSettings::IniFormat);
    // With nothing stored yet, the default choice comes back.
    QCOMPARE(list_of(tarnel::app::saved_kinds(settings)), QStringLiteral("txt,docx"));
    // Given out of order on purpose: txt moves ahead of md, and zz, which is no known kind, stays
    // last.
    tarnel::app::save_kinds(settings, kinds_of("md,txt,zz"));
  }
  {
    QSettings settings(file, QSettings::IniFormat);
    // The stored value must read back as one string. QSettings quotes a string holding commas when
    // it writes it, and would read the same text unquoted as a list.
    QCOMPARE(settings.value("kinds").toString(), QStringLiteral("txt,md,zz"));
    QCOMPARE(list_of(tarnel::app::saved_kinds(settings)), QStringLiteral("txt,md,zz"));
  }
  // As an administrator writes them by hand, and what names no kind.
  const std::vector<std::pair<std::string, QString>> written{
      {"[General]\nkinds=docx,epub, log\n", QStringLiteral("docx,log,epub")},
      {"[General]\nkinds=\"md\"\n", QStringLiteral("md")},
      {"[General]\nkinds=*\n", QStringLiteral("txt,docx")},
      {"[General]\nkinds=\n", QStringLiteral("txt,docx")},
      {"[General]\nother=1\n", QStringLiteral("txt,docx")}};
  for (const auto& [text, kinds] : written) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // QSettings opens it. The unquoted commas of the first case arrive as a string list, the
    // quoted md as a plain string, and both must give kinds.
    std::ofstream(file.toStdString(), std::ios::binary | std::ios::trunc) << text;
    QSettings settings(file, QSettings::IniFormat);
    QCOMPARE(list_of(tarnel::app::saved_kinds(settings)), kinds);
  }
}

// Where the program keeps them: on Windows the registry (under Wine too),
// elsewhere a file, here moved to a folder of the test's own.
void KindsTest::native_settings_keep_it_between_runs() {
  QTemporaryDir tmp;
  QVERIFY(tmp.isValid());
  // Applies to the whole process and only to settings opened afterwards, including those of
  // open_user_settings below. The registry is not moved by it, hence the separate test name and
  // the clearing before and after.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp.path());
  const QString name = QStringLiteral("tarnel-text-search-kinds-test");
  {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, name, name);
    // An earlier run that was cut short may have left values in the registry.
    settings.clear();
    tarnel::app::save_kinds(settings, kinds_of("txt,docx,csv"));
  }
  {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, name, name);
    QCOMPARE(list_of(tarnel::app::saved_kinds(settings)), QStringLiteral("txt,docx,csv"));
#ifdef _WIN32
    QVERIFY(settings.fileName().startsWith(QStringLiteral("\\HKEY_CURRENT_USER\\Software\\")));
#endif
    settings.clear();
    settings.sync();
  }
  // Only the location is checked here; nothing is written to the program's own settings.
  const std::unique_ptr<QSettings> program = tarnel::app::open_user_settings();
#ifdef _WIN32
  QCOMPARE(program->fileName(), QStringLiteral("\\HKEY_CURRENT_USER\\Software\\tarnel-text-search\\tarnel-text-search"));
#else
  QCOMPARE(program->fileName(), tmp.filePath("tarnel-text-search/tarnel-text-search.conf"));
#endif
}

void KindsTest::environment_names_the_kinds_for_one_run() {
  // The variable may be inherited from whoever started the test.
  qunsetenv("TARNEL_KINDS");
  // Unset gives no value instead of the default kinds, so a caller can tell that there is nothing
  // to override the saved choice.
  QVERIFY(!tarnel::app::kinds_from_environment());
  qputenv("TARNEL_KINDS", "txt,docx,cfg,xlsx");
  // Known kinds in their order; unknown extensions are plain text kinds of their own, after them.
  const auto from_environment = tarnel::app::kinds_from_environment();
  QCOMPARE(list_of(*from_environment), QStringLiteral("txt,docx,xlsx,cfg"));
  // Indexes follow the sorted list: xlsx was written fourth but sits at 2, and cfg moved behind it
  // to 3.
  QVERIFY((*from_environment)[2].format == tarnel::reader::FileFormat::xlsx);
  QVERIFY((*from_environment)[3].format == tarnel::reader::FileFormat::plain_text);
  qputenv("TARNEL_KINDS", "epub");
  QCOMPARE(list_of(*tarnel::app::kinds_from_environment()), QStringLiteral("epub"));
  for (const char* none : {"", " , ", "*"}) {
    qputenv("TARNEL_KINDS", none);
    QVERIFY(!tarnel::app::kinds_from_environment());
  }
  qunsetenv("TARNEL_KINDS");
}

void KindsTest::dialog_shows_and_gives_the_choice() {
  // cfg and zz have no box of their own, so they must turn up in the text field instead.
  KindsDialog dialog(kinds_of("txt,epub,cfg,zz"), false);
  QCOMPARE(dialog.windowTitle(), QStringLiteral("文件类型"));
  QStringList groups;
  // Children are found in the order they were added, so this also fixes the order of the groups.
  for (const QGroupBox* group : dialog.findChildren<QGroupBox*>()) groups << group->title();
  QCOMPARE(groups, (QStringList{QStringLiteral("文本"), QStringLiteral("Word"), QStringLiteral("表格"),
                                QStringLiteral("演示"), QStringLiteral("其他")}));
  // Every known kind has its box, in its group.
  for (const tarnel::reader::KnownKind& known : tarnel::reader::known_kinds()) {
    const std::string extension(known.extension);
    QVERIFY2(dialog.findChild<QCheckBox*>(QString::fromStdString(extension)), extension.c_str());
  }
  const auto group_of = [&dialog](const char* extension) {
    // Relies on each box being a direct child of its group box; a container between them would
    // make the cast null.
    return qobject_cast<QGroupBox*>(dialog.findChild<QCheckBox*>(extension)->parentWidget())->title();
  };
  QCOMPARE(group_of("et"), QStringLiteral("表格"));
  QCOMPARE(group_of("dps"), QStringLiteral("演示"));
  QCOMPARE(group_of("odt"), QStringLiteral("Word"));
  QCOMPARE(group_of("epub"), QStringLiteral("其他"));
  const auto box = [&dialog](const char* extension) { return dialog.findChild<QCheckBox*>(extension); };
  QVERIFY(box("txt")->isChecked());
  QVERIFY(!box("docx")->isChecked());
  QVERIFY(box("epub")->isChecked());
  QCOMPARE(box("md")->text(), QStringLiteral("Markdown (.md)"));
  auto* other = dialog.findChild<QLineEdit*>("other_extensions");
  QCOMPARE(other->text(), QStringLiteral("cfg,zz"));
  QCOMPARE(dialog_button(&dialog, QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
  QCOMPARE(dialog_button(&dialog, QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
  for (const QLabel* label : dialog.findChildren<QLabel*>()) QVERIFY(!label->text().contains("TARNEL_KINDS"));

  box("docx")->setChecked(true);
  box("txt")->setChecked(false);
  // A full-width comma separates as well as a plain one, and a leading dot is dropped.
  other->setText(QStringLiteral("ini，.srt"));
  // ini, though typed, takes its place before epub, which is still ticked from the start; srt goes
  // last. txt was unticked, and cfg and zz went with the replaced text.
  QCOMPARE(list_of(*dialog.chosen()), QStringLiteral("docx,ini,epub,srt"));

  // Nothing chosen: nothing to accept.
  for (QCheckBox* each : dialog.findChildren<QCheckBox*>()) each->setChecked(false);
  // Separators alone name no extension, so with all boxes clear the choice is empty. One typed
  // extension is then enough to enable the button again.
  other->setText(QStringLiteral(" , "));
  QVERIFY(!dialog.chosen());
  QVERIFY(!dialog_button(&dialog, QDialogButtonBox::Ok)->isEnabled());
  other->setText(QStringLiteral("log"));
  QVERIFY(dialog_button(&dialog, QDialogButtonBox::Ok)->isEnabled());

  // The second argument tells the dialog that the environment decides this run, and a label must
  // then name the variable.
  KindsDialog overridden(FileKinds{}, true);
  bool said = false;
  for (const QLabel* label : overridden.findChildren<QLabel*>()) said = said || label->text().contains("TARNEL_KINDS");
  QVERIFY(said);
}

void KindsTest::window_reads_the_chosen_kinds_from_the_next_pass() {
  QTemporaryDir tmp;
  QVERIFY(tmp.isValid());
  for (const char* name : {"a.txt", "b.md", "c.cfg", "d.log"}) std::ofstream(tmp.filePath(name).toStdString()) << "x";
  QMainWindow root;
  // Answers the folder question with the temporary folder, so no folder dialog opens.
  TextSearchApp app(&root, [&tmp](QWidget*) { return tmp.path(); });
  std::vector<std::string> kept;
  // Takes the saved choice, the environment's choice if there is one, and the function that stores
  // a new choice; here that only records it.
  app.use_kinds(FileKinds{}, std::nullopt, [&kept](const FileKinds& kinds) { kept.push_back(kinds.to_list()); });
  QCOMPARE(list_of(app.kinds()), QStringLiteral("txt,docx"));

  // The pass runs on after the click, so its closing line is waited for. It must be the last text
  // in the pane, as a line from an earlier pass may still stand above. A failed check returns from
  // this lambda only, not from the test.
  const auto pass_counts = [&](int files) {
    QTest::mouseClick(root.findChild<QPushButton*>("search_button"), Qt::LeftButton);
    const QString line = QStringLiteral("目录 '%1' 中已索引 %2 个文件。\n").arg(tmp.path()).arg(files);
    QTRY_VERIFY_WITH_TIMEOUT(pane(root).endsWith(line), 10000);
  };
  // Of the four files only a.txt is of a default kind.
  pass_counts(1);

  // Cancelled: nothing changes.
  when_shown([](QWidget* dialog) {
    dialog->findChild<QCheckBox*>("md")->setChecked(true);
    QTest::mouseClick(dialog_button(dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
  });
  // Returns once the dialog is closed, which is why its answer had to be queued first.
  app.choose_kinds();
  QVERIFY(kept.empty());
  QCOMPARE(list_of(app.kinds()), QStringLiteral("txt,docx"));

  when_shown([](QWidget* dialog) {
    dialog->findChild<QCheckBox*>("md")->setChecked(true);
    dialog->findChild<QLineEdit*>("other_extensions")->setText(QStringLiteral("cfg"));
    QTest::mouseClick(dialog_button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
  });
  app.choose_kinds();
  // A single entry shows that the choice was stored once, on OK, and not by the cancelled dialog.
  QCOMPARE(kept, (std::vector<std::string>{"txt,docx,md,cfg"}));
  QCOMPARE(list_of(app.kinds()), QStringLiteral("txt,docx,md,cfg"));
  // a.txt, b.md and now c.cfg; d.log stays out.
  pass_counts(3);
}

void KindsTest::environment_decides_the_run_and_the_dialog_the_saved_choice() {
  QTemporaryDir tmp;
  QVERIFY(tmp.isValid());
  for (const char* name : {"a.txt", "b.md", "c.log"}) std::ofstream(tmp.filePath(name).toStdString()) << "x";
  QMainWindow root;
  TextSearchApp app(&root, [&tmp](QWidget*) { return tmp.path(); });
  std::vector<std::string> kept;
  // The saved choice and the environment's share no kind, so every check below shows which one was
  // used.
  app.use_kinds(kinds_of("txt,md"), kinds_of("log"), [&kept](const FileKinds& kinds) { kept.push_back(kinds.to_list()); });
  QCOMPARE(list_of(app.kinds()), QStringLiteral("log"));

  // Stays empty if the dialog never came up, which is different from a box found unticked.
  std::optional<bool> md_shown;
  when_shown([&md_shown](QWidget* dialog) {
    md_shown = dialog->findChild<QCheckBox*>("md")->isChecked();
    dialog->findChild<QCheckBox*>("md")->setChecked(false);
    QTest::mouseClick(dialog_button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
  });
  app.choose_kinds();
  QCOMPARE(md_shown, std::optional<bool>(true));
  // Unticking md leaves txt of the saved txt,md; log from the environment is not mixed into what
  // is stored, and the run still keeps to log.
  QCOMPARE(kept, (std::vector<std::string>{"txt"}));
  QCOMPARE(list_of(app.kinds()), QStringLiteral("log"));
  QTest::mouseClick(root.findChild<QPushButton*>("search_button"), Qt::LeftButton);
  // Only c.log is read; the saved txt,md would have counted 2.
  QTRY_VERIFY_WITH_TIMEOUT(pane(root).endsWith(QStringLiteral("目录 '%1' 中已索引 1 个文件。\n").arg(tmp.path())), 10000);
}

void KindsTest::status_bar_menu_offers_the_dialog() {
  QMainWindow root;
  TextSearchApp app(&root);
  app.use_kinds(FileKinds{}, std::nullopt, {});
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  QStringList entries;
  bool dialog_opened = false;
  when_shown([&](QWidget* shown) {
    auto* menu = qobject_cast<QMenu*>(shown);
    // Anything but a menu leaves `entries` empty, and the comparison at the end fails.
    if (menu == nullptr) return;
    for (const QAction* action : menu->actions()) entries << action->text();
    // Queued before the keys are sent, because Return may not come back until the dialog it opens
    // is closed.
    when_shown([&dialog_opened](QWidget* dialog) {
      dialog_opened = qobject_cast<KindsDialog*>(dialog) != nullptr;
      QTest::mouseClick(dialog_button(dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    // Down moves to the first entry, the one for the kinds, and Return triggers it.
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
  });
  QStatusBar* bar = root.statusBar();
  // Stands in for a right click, with the position in the bar's own coordinates. The checks follow
  // at once, so they count on the menu and the dialog being over when this returns.
  emit bar->customContextMenuRequested(bar->rect().center());
  QCOMPARE(entries, (QStringList{QStringLiteral("文件类型…"), QStringLiteral("清除缓存")}));
  QVERIFY(dialog_opened);
}

// Creates the QApplication that the widgets need; the moc file is included because the class with
// Q_OBJECT is defined in this source.
QTEST_MAIN(KindsTest)
#include "kinds_test.moc"
