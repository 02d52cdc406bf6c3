// The window and the store of texts read: where it lies, what the status
// bar says of it, and 清除缓存.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/status_text.h"
#include "app/store_place.h"
#include "app/text_search_app.h"
#include "reader/reading_stamp.h"

using tarnel::app::PassFigures;
using tarnel::app::TextSearchApp;

class StoreWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void running_text_counts_kept_files_only_with_a_store();
  void store_folder_follows_the_environment();
  void open_store_makes_its_folder_and_file();
  void passes_use_the_store_and_clearing_empties_it();
  void a_damaged_store_is_said_once_and_clearing_makes_it_anew();
  void a_fault_is_said_once();
};

void StoreWindowTest::running_text_counts_kept_files_only_with_a_store() {
  PassFigures figures{QStringLiteral("目录 /d"), 12345, 12000, 2048, 1500, 11800, false};
  QCOMPARE(tarnel::app::running_text(figures),
           QStringLiteral("正在索引 目录 /d · 已找到 12,345 个文件 · 已读取 12,000 个 · 2.0 KB · 1.5 秒"));
  figures.store_in_use = true;
  QCOMPARE(tarnel::app::running_text(figures),
           QStringLiteral("正在索引 目录 /d · 已找到 12,345 个文件 · 已读取 12,000 个（缓存 11,800） · 2.0 KB · 1.5 秒"));
}

void StoreWindowTest::store_folder_follows_the_environment() {
#ifdef _WIN32
  qputenv("LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local");
  QCOMPARE(QString::fromStdU16String(tarnel::app::store_folder()->u16string()),
           QStringLiteral("C:\\Users\\u\\AppData\\Local\\tarnel-text-search"));
  // No user folder, no store: never one beside the program or in the
  // current folder.
  qputenv("LOCALAPPDATA", "");
  QVERIFY(!tarnel::app::store_folder());
  qunsetenv("LOCALAPPDATA");
  QVERIFY(!tarnel::app::store_folder());
#else
  qputenv("HOME", "/home/u");
  qputenv("XDG_CACHE_HOME", "/var/cache/u");
  QCOMPARE(tarnel::app::store_folder()->string(), std::string("/var/cache/u/tarnel-text-search"));
  qputenv("XDG_CACHE_HOME", "relative/not/taken");
  QCOMPARE(tarnel::app::store_folder()->string(), std::string("/home/u/.cache/tarnel-text-search"));
  qunsetenv("XDG_CACHE_HOME");
  QCOMPARE(tarnel::app::store_folder()->string(), std::string("/home/u/.cache/tarnel-text-search"));
  qunsetenv("HOME");
  QVERIFY(!tarnel::app::store_folder());
  qputenv("XDG_CACHE_HOME", "/var/cache/u");
  QCOMPARE(tarnel::app::store_folder()->string(), std::string("/var/cache/u/tarnel-text-search"));
#endif
  for (const auto& [value, off] : {std::pair{"1", true}, std::pair{"0", false}, std::pair{"", false}}) {
    qputenv("TARNEL_NO_CACHE", value);
    QCOMPARE(tarnel::app::store_switched_off(), off);
  }
  qunsetenv("TARNEL_NO_CACHE");
  QVERIFY(!tarnel::app::store_switched_off());
}

namespace {

// A widget of the window by its object name, as the window names them.
template <class Widget>
Widget* named(const QMainWindow& root, const char* name) {
  auto* widget = root.findChild<Widget*>(QString::fromLatin1(name));
  if (widget == nullptr) qFatal("no widget named %s", name);
  return widget;
}

// Names `folder` as the per-user cache folder the platform's variable gives;
// an empty one, as no folder at all.
void set_cache_folder(const QString& folder) {
#ifdef _WIN32
  // The variable as the program reads it, in UTF-16: a narrow one would pass
  // through the ANSI code page.
  _wputenv((L"LOCALAPPDATA=" + QDir::toNativeSeparators(folder).toStdWString()).c_str());
#else
  qunsetenv("HOME");
  qputenv("XDG_CACHE_HOME", folder.toUtf8());
#endif
}

QString as_qstring(const std::filesystem::path& path) { return QString::fromStdU16String(path.u16string()); }

}  // namespace

void StoreWindowTest::open_store_makes_its_folder_and_file() {
  QTemporaryDir cache;
  QVERIFY(cache.isValid());
  // A user folder not made yet, named in Chinese and Korean: no ANSI code
  // page spells it whole.
  const QString user = cache.path() + QStringLiteral("/缓存测试 한글");
  set_cache_folder(user);
  const std::optional<std::filesystem::path> folder = tarnel::app::store_folder();
  QVERIFY(folder);
  QCOMPARE(as_qstring(*folder), QDir::toNativeSeparators(user + QStringLiteral("/tarnel-text-search")));
  {
    auto store = tarnel::app::open_store();
    QVERIFY2(store.has_value(), qPrintable(store.has_value() ? QString() : store.error()));
    QVERIFY((*store)->fault() == std::nullopt);
    QVERIFY(QFileInfo(as_qstring(*folder)).isDir());
    QVERIFY(QFileInfo(as_qstring(*folder / tarnel::store::kStoreFileName)).isFile());
    QCOMPARE(QDir(user).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("tarnel-text-search")});
  }

  set_cache_folder(QString());
  const auto none = tarnel::app::open_store();
  QVERIFY(!none.has_value());
  QCOMPARE(none.error(), QStringLiteral("找不到缓存文件夹"));
}

void StoreWindowTest::passes_use_the_store_and_clearing_empties_it() {
  QTemporaryDir tree;
  QTemporaryDir cache;
  QVERIFY(tree.isValid() && cache.isValid());
  for (int i = 0; i < 3; ++i) {
    std::ofstream(QStringLiteral("%1/%2.txt").arg(tree.path()).arg(i).toStdString()) << "text " << i << "\n";
  }
  QTest::qWait(100);  // the files settle: a file changed a moment before it is read is not kept
  auto opened = tarnel::store::TextStore::open(cache.path().toStdString(), {.reading_stamp = tarnel::reader::kReadingStamp});
  QVERIFY(opened.has_value());
  std::shared_ptr<tarnel::store::TextStore> store = std::move(*opened);

  QMainWindow root;
  TextSearchApp app(&root, [&tree](QWidget*) { return tree.path(); });
  app.use_store(store);
  QSignalSpy ended(&app, &TextSearchApp::passes_ended);
  const QString count_line = QStringLiteral("目录 '%1' 中已索引 3 个文件。\n").arg(tree.path());
  QTest::mouseClick(named<QPushButton>(root, "search_button"), Qt::LeftButton);
  QVERIFY(ended.wait(10000));
  store->flush();
  QCOMPARE(store->size().entries, std::uint64_t{3});
  QTest::mouseClick(named<QPushButton>(root, "search_button"), Qt::LeftButton);
  QVERIFY(ended.wait(10000));
  // The second pass took every file from the store and showed the same.
  QCOMPARE(named<QPlainTextEdit>(root, "results_text")->toPlainText().count(count_line.trimmed()), 2);
  QVERIFY2(named<QLabel>(root, "pass_status")->text().startsWith(QStringLiteral("已索引 3 个文件 · 21 字节 · ")),
           qPrintable(named<QLabel>(root, "pass_status")->text()));

  app.clear_store();
  QTRY_COMPARE_WITH_TIMEOUT(named<QLabel>(root, "pass_status")->text(), QStringLiteral("缓存已清除"), 10000);
  QCOMPARE(store->size().entries, std::uint64_t{0});
}

namespace {

// Zeroes the kind of the first page of the store's table of chunks: the
// store, opened, finds it damaged as soon as a pass takes a text.
void damage_chunks(const std::filesystem::path& folder) {
  sqlite3* db = nullptr;
  QCOMPARE(sqlite3_open((folder / tarnel::store::kStoreFileName).string().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_schema WHERE name = 'chunks'",
                     -1, &query, nullptr);
  QCOMPARE(sqlite3_step(query), SQLITE_ROW);
  const std::int64_t at = (sqlite3_column_int64(query, 0) - 1) * sqlite3_column_int64(query, 1);
  sqlite3_finalize(query);
  sqlite3_close(db);
  std::fstream file(folder / tarnel::store::kStoreFileName, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(at);
  file.put('\0');
}

}  // namespace

// A store found damaged in use, as the window's program opens it: the
// status bar says so once, and 清除缓存 makes it anew and in use again.
void StoreWindowTest::a_damaged_store_is_said_once_and_clearing_makes_it_anew() {
  QTemporaryDir tree;
  QTemporaryDir cache;
  QVERIFY(tree.isValid() && cache.isValid());
  for (int i = 0; i < 3; ++i) {
    std::ofstream(QStringLiteral("%1/%2.txt").arg(tree.path()).arg(i).toStdString()) << "text " << i << "\n";
  }
  QTest::qWait(100);  // the files settle: a file changed a moment before it is read is not kept
  set_cache_folder(cache.path());
  const std::filesystem::path folder = *tarnel::app::store_folder();
  {
    auto first = tarnel::app::open_store();
    QVERIFY(first.has_value());
    QMainWindow root;
    TextSearchApp app(&root, [&tree](QWidget*) { return tree.path(); });
    app.use_store(*first);
    QSignalSpy ended(&app, &TextSearchApp::passes_ended);
    QTest::mouseClick(named<QPushButton>(root, "search_button"), Qt::LeftButton);
    QVERIFY(ended.wait(10000));
    (*first)->flush();
    QCOMPARE((*first)->size().entries, std::uint64_t{3});
  }
  damage_chunks(folder);

  auto opened = tarnel::app::open_store();
  QVERIFY2(opened.has_value(), qPrintable(opened.has_value() ? QString() : opened.error()));
  std::shared_ptr<tarnel::store::TextStore> store = *opened;
  QMainWindow root;
  TextSearchApp app(&root, [&tree](QWidget*) { return tree.path(); });
  app.use_store(store);
  auto* status = named<QLabel>(root, "pass_status");
  QSignalSpy ended(&app, &TextSearchApp::passes_ended);
  QTest::mouseClick(named<QPushButton>(root, "search_button"), Qt::LeftButton);
  QVERIFY(ended.wait(10000));
  QVERIFY2(status->text().endsWith(QStringLiteral("缓存未启用：缓存文件已损坏")), qPrintable(status->text()));
  QTest::mouseClick(named<QPushButton>(root, "search_button"), Qt::LeftButton);
  QVERIFY(ended.wait(10000));
  QVERIFY2(!status->text().contains(QStringLiteral("缓存")), qPrintable(status->text()));

  app.clear_store();
  QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("缓存已清除"), 10000);
  QVERIFY(store->fault() == std::nullopt);
  QTest::mouseClick(named<QPushButton>(root, "search_button"), Qt::LeftButton);
  QVERIFY(ended.wait(10000));
  store->flush();
  QCOMPARE(store->size().entries, std::uint64_t{3});
  QVERIFY2(!status->text().contains(QStringLiteral("缓存")), qPrintable(status->text()));
  const QString count_line = QStringLiteral("目录 '%1' 中已索引 3 个文件。").arg(tree.path());
  QCOMPARE(named<QPlainTextEdit>(root, "results_text")->toPlainText().count(count_line), 3);
}

void StoreWindowTest::a_fault_is_said_once() {
  QMainWindow root;
  TextSearchApp app(&root);
  QCOMPARE(named<QLabel>(root, "pass_status")->text(), QString());
  app.report_store_fault(QStringLiteral("缓存文件夹不可写"));
  app.report_store_fault(QStringLiteral("缓存文件夹不可写"));
  QCOMPARE(named<QLabel>(root, "pass_status")->text(), QStringLiteral("缓存未启用：缓存文件夹不可写"));
}

QTEST_MAIN(StoreWindowTest)
#include "store_window_test.moc"
