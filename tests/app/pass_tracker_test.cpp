// The passes the window follows: their figures summed, stopping, and what
// the status bar says once none runs.
#include <QTest>

#include <cstdint>
#include <optional>

#include "app/pass_tracker.h"

using tarnel::app::PassKind;
using tarnel::app::PassOutcome;
using tarnel::app::PassTracker;

class PassTrackerTest : public QObject {
  Q_OBJECT

 private slots:
  void pass_tracker_sums_running_passes();
};

void PassTrackerTest::pass_tracker_sums_running_passes() {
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

QTEST_GUILESS_MAIN(PassTrackerTest)
#include "pass_tracker_test.moc"
