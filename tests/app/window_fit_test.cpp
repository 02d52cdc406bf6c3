// The window on the screen it is given: inside the screen's available area
// with every control inside the window, at the size its contents ask for
// where there is room, and its pane following the window when the user
// resizes it. Run on the ordinary test screen, and by window_fit_table.py
// under Xvfb for each row of locale, fonts, screen and scale; the size it
// opens at is printed on a line of its own for that script to compare.
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextDocument>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <vector>

#include "app/results_pane.h"
#include "app/text_search_app.h"
#include "app/window_fit.h"
#include "app/window_style.h"

using tarnel::app::ResultsPane;
using tarnel::app::TextSearchApp;

namespace {

template <class T>
T* named(const QMainWindow& root, const char* name) {
  T* found = root.findChild<T*>(QString::fromLatin1(name));
  if (found == nullptr) qFatal("no %s in the window", name);
  return found;
}

// The controls that must be reachable, by name.
const char* const kControls[] = {"search_label", "search_entry", "perform_search_button", "search_button",
                                 "index_disk_button", "results_text", "scrollbar"};

QRect in_window(const QMainWindow& root, const QWidget* widget) {
  return QRect(widget->mapTo(&root, QPoint(0, 0)), widget->size());
}

QString describe(const QRect& r) {
  return QStringLiteral("%1x%2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

// Every control and the status bar lie inside the window, each with room
// to show itself.
void check_controls_inside(const QMainWindow& root) {
  const QRect window = root.rect();
  for (const char* name : kControls) {
    const auto* widget = named<QWidget>(root, name);
    const QRect at = in_window(root, widget);
    QVERIFY2(widget->isVisible() && !at.isEmpty(), name);
    QVERIFY2(
        window.contains(at),
        qPrintable(QStringLiteral("%1 %2 in a window of %3").arg(QLatin1String(name), describe(at), describe(window))));
  }
  const QRect bar = in_window(root, root.statusBar());
  QVERIFY2(window.contains(bar),
           qPrintable(QStringLiteral("status bar %1 in %2").arg(describe(bar), describe(window))));
  QVERIFY(bar.height() > 0);
}

// The top row's widgets: the label, the field and the buttons keep the size
// they were made with whatever room the window has.
std::vector<QSize> top_row_sizes(const QMainWindow& root) {
  std::vector<QSize> sizes;
  for (const char* name : {"search_label", "search_entry", "perform_search_button", "search_button",
                           "index_disk_button"}) {
    sizes.push_back(named<QWidget>(root, name)->size());
  }
  return sizes;
}

}  // namespace

class WindowFitTest : public QObject {
  Q_OBJECT

 private slots:
  void stand_in_for_consolas_is_latin();
  void size_and_place_within_an_area();
  void window_lies_inside_the_screen();
  void pane_follows_the_window();
  void long_status_text_leaves_the_width();
};

void WindowFitTest::stand_in_for_consolas_is_latin() {
  struct Case {
    QStringList installed;
    QString chosen;
  };
  const QString cjk_mono = QStringLiteral("Noto Sans Mono CJK SC");
  const std::vector<Case> cases{
      {{QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Consolas")}, QStringLiteral("Consolas")},
      {{cjk_mono, QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono")},
       QStringLiteral("DejaVu Sans Mono")},
      {{QStringLiteral("Liberation Mono"), cjk_mono, QStringLiteral("Noto Sans Mono")},
       QStringLiteral("Noto Sans Mono")},
      {{QStringLiteral("WenQuanYi Micro Hei Mono"), QStringLiteral("liberation mono")},
       QStringLiteral("Liberation Mono")},
      {{cjk_mono, QStringLiteral("WenQuanYi Micro Hei Mono")}, QString()},
      {{}, QString()},
  };
  for (const Case& c : cases) {
    QCOMPARE(tarnel::app::consolas_stand_in(c.installed), c.chosen);
  }
  // On this machine: the stand-in where one is installed, and the field's
  // and the pane's fonts are the one chosen.
  const QFont font = tarnel::app::consolas_font(12);
  const QString stand_in = tarnel::app::consolas_stand_in(QFontDatabase::families());
  if (!stand_in.isEmpty()) QCOMPARE(QFontInfo(font).family(), stand_in);
  QCOMPARE(font.pointSize(), 12);
}

void WindowFitTest::size_and_place_within_an_area() {
  using tarnel::app::place_within;
  using tarnel::app::size_within;
  struct Case {
    const char* what;
    QSize wanted;
    QMargins frame;
    QRect available;
    QSize size;
  };
  const QRect full_hd(0, 0, 1920, 1080);
  const std::vector<Case> sizes{
      {"fits", {1384, 775}, {}, full_hd, {1384, 775}},
      {"fits exactly", {1920, 1080}, {}, full_hd, {1920, 1080}},
      {"one pixel too wide", {1921, 775}, {}, full_hd, {1920, 775}},
      {"too tall with its title bar", {1384, 1060}, {8, 31, 8, 8}, full_hd, {1384, 1041}},
      {"too large both ways, taskbar on the left", {2194, 958}, {1, 1, 1, 1}, {62, 0, 1304, 728}, {1302, 726}},
      {"an area smaller than the frame", {1384, 775}, {8, 31, 8, 8}, {0, 0, 10, 20}, {0, 0}},
  };
  for (const Case& c : sizes) {
    QVERIFY2(size_within(c.wanted, c.frame, c.available) == c.size, c.what);
  }

  struct Place {
    const char* what;
    QRect frame;
    QRect available;
    QPoint at;
  };
  const std::vector<Place> places{
      {"inside stays", {100, 50, 1200, 700}, full_hd, {100, 50}},
      {"past the right edge", {800, 50, 1200, 700}, full_hd, {720, 50}},
      {"past the bottom", {0, 600, 1200, 700}, full_hd, {0, 380}},
      {"left of an area that starts at 62", {0, 0, 1200, 700}, {62, 0, 1304, 728}, {62, 0}},
      {"above a taskbar at the top", {10, -40, 1200, 700}, {0, 40, 1920, 1040}, {10, 40}},
      {"wider than the area: its left edge in it", {300, 0, 2000, 700}, full_hd, {0, 0}},
  };
  for (const Place& p : places) {
    QVERIFY2(place_within(p.frame, p.available) == p.at, p.what);
  }
}

void WindowFitTest::window_lies_inside_the_screen() {
  QMainWindow root;
  TextSearchApp app(&root);
  const QSize wanted = root.sizeHint();
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  QCoreApplication::processEvents();
  const QRect available = root.screen()->availableGeometry();
  const QRect frame = root.frameGeometry();
  const auto* pane = named<ResultsPane>(root, "results_text");
  const QFontMetrics pane_metrics(pane->font());
  const int margins = 2 * static_cast<int>(pane->document()->documentMargin());
  // For window_fit_table.py, which compares the rows.
  std::printf("window: %dx%d frame: %dx%d at %d,%d pane: %dx%d (%d x %d) available: %dx%d at %d,%d font: %s\n",
              root.width(), root.height(), frame.width(), frame.height(), frame.x(), frame.y(), pane->width(),
              pane->height(), (pane->viewport()->width() - margins) / pane_metrics.averageCharWidth(),
              (pane->viewport()->height() - margins) / pane_metrics.lineSpacing(), available.width(),
              available.height(), available.x(), available.y(), qPrintable(QFontInfo(pane->font()).family()));
  std::fflush(stdout);

  QVERIFY2(available.contains(frame),
           qPrintable(QStringLiteral("frame %1, available %2").arg(describe(frame), describe(available))));
  check_controls_inside(root);
  if (QTest::currentTestFailed()) return;

  const QSize framed = wanted.grownBy(root.windowHandle()->frameMargins());
  if (framed.width() <= available.width() && framed.height() <= available.height()) {
    // Room enough: the window as its contents ask, the pane whole.
    QCOMPARE(root.size(), wanted);
    QCOMPARE(pane->size(), pane->full_size());
  } else {
    // The pane gave up what stuck out, and no more: the frame spans the
    // area in each direction where the window did not fit.
    QVERIFY(pane->width() <= pane->full_size().width() && pane->height() <= pane->full_size().height());
    if (framed.width() > available.width()) {
      QCOMPARE(frame.width(), available.width());
    } else {
      QCOMPARE(pane->width(), pane->full_size().width());
    }
    if (framed.height() > available.height()) {
      QCOMPARE(frame.height(), available.height());
    } else {
      QCOMPARE(pane->height(), pane->full_size().height());
    }
  }
}

void WindowFitTest::pane_follows_the_window() {
  QMainWindow root;
  TextSearchApp app(&root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  const auto* pane = named<ResultsPane>(root, "results_text");
  const auto* bar = named<QScrollBar>(root, "scrollbar");
  const QSize full = pane->full_size();
  const QSize opened = root.size();
  const QSize opened_pane = pane->size();
  const std::vector<QSize> top_row = top_row_sizes(root);

  struct Step {
    const char* what;
    QSize window;
  };
  const std::vector<Step> steps{
      {"narrower and lower", opened - QSize(120, 90)},
      {"back as opened", opened},
      {"larger than the contents ask", root.sizeHint() + QSize(300, 200)},
      {"as small as it goes", QSize(1, 1)},
  };
  for (const Step& step : steps) {
    root.resize(step.window);
    QTRY_VERIFY2(root.size() == step.window.expandedTo(root.minimumSize()), step.what);
    QCoreApplication::processEvents();
    QVERIFY2(top_row_sizes(root) == top_row, step.what);
    QCOMPARE(bar->height(), pane->height());
    QVERIFY2(pane->width() <= full.width() && pane->height() <= full.height(), step.what);
    check_controls_inside(root);
    if (QTest::currentTestFailed()) return;
  }
  // Each pixel the window loses below its size is the pane's, down to the
  // least it keeps; above its size the pane stays whole.
  root.resize(opened - QSize(120, 90));
  QTRY_COMPARE(pane->size(), opened_pane - QSize(120, 90));
  root.resize(root.sizeHint() + QSize(300, 200));
  QTRY_COMPARE(pane->size(), full);
  root.resize(1, 1);
  QTRY_COMPARE(root.size(), root.minimumSize());
  QCOMPARE(pane->height(), pane->minimumHeight());
  QVERIFY(pane->minimumHeight() >= 5 * QFontMetrics(pane->font()).lineSpacing());
  QVERIFY(pane->minimumHeight() < full.height());
}

void WindowFitTest::long_status_text_leaves_the_width() {
  QMainWindow root;
  TextSearchApp app(&root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  const QSize opened = root.size();
  // A whole-disk pass in a folder hundreds of characters deep.
  const QString deep = QStringLiteral("正在索引 目录 ") + QStringLiteral("/很长的文件夹名称 folder").repeated(40);
  named<QLabel>(root, "pass_status")->setText(deep);
  named<QLabel>(root, "search_status")->setText(QStringLiteral("找到 1,266 个文件 · 用时 0.02 秒"));
  QTest::qWait(100);
  QCOMPARE(root.size(), opened);
  check_controls_inside(root);
}

QTEST_MAIN(WindowFitTest)
#include "window_fit_test.moc"
