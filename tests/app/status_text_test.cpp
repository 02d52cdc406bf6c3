// The status bar's wording: grouped counts, sizes, durations and the
// sentences built from them.
#include <QTest>

#include <cstdint>

#include "app/status_text.h"

using namespace tarnel::app;

// Compares finished strings with the exact wording expected, one table row for each case. The
// _data slot fills the table, calling the wording functions as it goes, and QtTest then runs the
// test slot once for each row. The two slots are paired by name alone, so they must be renamed
// together.
class StatusTextTest : public QObject {
  Q_OBJECT

 private slots:
  void status_texts_read_as_expected_data();
  void status_texts_read_as_expected();
};

void StatusTextTest::status_texts_read_as_expected_data() {
  // Column names and types must match the QFETCH lines below.
  QTest::addColumn<QString>("actual");
  QTest::addColumn<QString>("expected");
  QTest::newRow("count") << grouped(7) << QStringLiteral("7");
  QTest::newRow("thousand") << grouped(1000) << QStringLiteral("1,000");
  QTest::newRow("thousands") << grouped(4396) << QStringLiteral("4,396");
  QTest::newRow("millions") << grouped(1234567) << QStringLiteral("1,234,567");
  QTest::newRow("bytes") << byte_size(512) << QStringLiteral("512 字节");
  QTest::newRow("kilobytes") << byte_size(9728) << QStringLiteral("9.5 KB");
  // 9728 / 1024 keeps its decimal as 9.5, while exactly 10 drops it.
  QTest::newRow("ten kilobytes") << byte_size(10 * 1024) << QStringLiteral("10 KB");
  QTest::newRow("megabytes") << byte_size(std::uint64_t{235} << 20) << QStringLiteral("235 MB");
  QTest::newRow("gigabytes") << byte_size(std::uint64_t{1288490189}) << QStringLiteral("1.2 GB");
  // Gigabytes are the largest unit here: 2048 of them are grouped, not turned into terabytes.
  QTest::newRow("many gigabytes") << byte_size(std::uint64_t{2048} << 30) << QStringLiteral("2,048 GB");
  QTest::newRow("hundredths") << duration(20, true) << QStringLiteral("0.02 秒");
  QTest::newRow("tenths") << duration(400) << QStringLiteral("0.4 秒");
  QTest::newRow("seconds") << duration(12'300) << QStringLiteral("12 秒");
  QTest::newRow("minutes") << duration(185'000) << QStringLiteral("3 分 5 秒");
  // 3,720 seconds are 62 minutes, so 1 hour and 2 minutes.
  QTest::newRow("hours") << duration(3'720'000) << QStringLiteral("1 小时 2 分");
  QTest::newRow("after a pass") << finished_text(4396, std::uint64_t{235} << 20, 400)
                                << QStringLiteral("已索引 4,396 个文件 · 235 MB · 0.4 秒");
  // 20 ms needs hundredths; in tenths it would be lost.
  QTest::newRow("after a search") << search_done_text(1266, 20) << QStringLiteral("找到 1,266 个文件 · 用时 0.02 秒");
  QTest::newRow("while passes run")
      << running_text({QStringLiteral("驱动器 C:\\"), 12345, 12000, std::uint64_t{5} << 20, 65'000})
      << QStringLiteral("正在索引 驱动器 C:\\ · 已找到 12,345 个文件 · 已读取 12,000 个 · 5.0 MB · 1 分 5 秒");
}



void StatusTextTest::status_texts_read_as_expected() {
  QFETCH(QString, actual);
  QFETCH(QString, expected);
  QCOMPARE(actual, expected);
}

// Only strings are built, so no display is needed.
QTEST_GUILESS_MAIN(StatusTextTest)
#include "status_text_test.moc"
