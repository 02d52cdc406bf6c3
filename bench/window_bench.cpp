// tarnel-window-bench DIR KEYWORD: the window's side of the figures. Indexes
// DIR through the real "选择目录" action while a 5 ms timer on the window thread
// measures the longest stall of the event loop, then runs the search for
// KEYWORD through the real button and times how long the pane takes to fill.
// Figures go to standard error as "name value" lines.
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "app/text_search_app.h"

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DIR KEYWORD\n", argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  const QString directory = QString::fromLocal8Bit(argv[1]);
  const QString keyword = QString::fromLocal8Bit(argv[2]);
  QMainWindow root;
  tarnel::app::TextSearchApp app(&root, [directory](QWidget*) { return directory; });
  root.show();

  QElapsedTimer clock;
  qint64 last_tick = 0;
  qint64 longest_stall = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest_stall = std::max(longest_stall, now - last_tick);
    last_tick = now;
  });

  const QString count_prefix = QStringLiteral("目录 '%1' 中已索引").arg(directory);
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (!app.results_text->toPlainText().contains(count_prefix)) return;
    watcher.stop();
    ticker.stop();
    std::fprintf(stderr, "index_wall_seconds %.3f\n", clock.elapsed() / 1000.0);
    std::fprintf(stderr, "longest_window_stall_ms %lld\n", static_cast<long long>(longest_stall));

    app.search_entry->setText(keyword);
    QElapsedTimer search_clock;
    search_clock.start();
    app.perform_search_button->click();
    QApplication::processEvents();
    std::fprintf(stderr, "search_to_pane_seconds %.4f\n", search_clock.elapsed() / 1000.0);
    std::fprintf(stderr, "pane_lines %d\n", app.results_text->blockCount());
    QApplication::quit();
  });

  QTimer::singleShot(0, [&] {
    clock.start();
    ticker.start(5);
    watcher.start(20);
    app.search_button->click();
  });
  const int status = QApplication::exec();
  std::fflush(stdout);
  std::_Exit(status);
}
