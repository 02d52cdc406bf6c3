// tarnel-window-bench DIR KEYWORD: the window's side of the figures. Indexes
// DIR through the real "选择目录" action while a 5 ms timer on the window thread
// measures the longest stall of the event loop, then runs the search for
// KEYWORD through the real button, measuring the longest stall again until
// the whole result is in the pane, and the time until it is. Last it checks
// the pane against the core search's text. Figures go to standard error as
// "name value" lines. The store of texts read is used as the program uses it
// (its folder from the environment, TARNEL_NO_CACHE=1 to leave it out), and
// waited for before the end, so that the next run finds it written.
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLineEdit>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "app/store_place.h"
#include "app/text_search_app.h"
#include "base/console.h"
#include "reader/time_zone.h"
#include "search/keyword_search.h"

namespace {

// CPU time of the calling thread: on a machine shared with other work the
// window thread's own cost says more than the wall clock. Negative where the
// system cannot tell.
double thread_cpu_seconds() {
#ifdef CLOCK_THREAD_CPUTIME_ID
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0) return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
#endif
  return -1.0;
}

}  // namespace

int main(int argc, char* argv[]) {
  tarnel::reader::settle_time_zone();
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DIR KEYWORD\n", argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  const QString directory = QString::fromLocal8Bit(argv[1]);
  const QString keyword = QString::fromLocal8Bit(argv[2]);
  QMainWindow root;
  tarnel::app::TextSearchApp app(&root, [directory](QWidget*) { return directory; });
  std::shared_ptr<tarnel::store::TextStore> store;
  if (!tarnel::app::store_switched_off()) {
    if (auto opened = tarnel::app::open_store()) {
      store = *opened;
      app.use_store(store);
    } else {
      std::fprintf(stderr, "store_fault %s\n", opened.error().toUtf8().constData());
    }
  }
  auto* const results_text = root.findChild<QPlainTextEdit*>(QStringLiteral("results_text"));
  auto* const search_entry = root.findChild<QLineEdit*>(QStringLiteral("search_entry"));
  auto* const perform_search_button = root.findChild<QPushButton*>(QStringLiteral("perform_search_button"));
  auto* const search_button = root.findChild<QPushButton*>(QStringLiteral("search_button"));
  root.show();

  QElapsedTimer clock;
  qint64 last_tick = 0;
  qint64 longest_stall = 0;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest_stall = std::max(longest_stall, now - last_tick);
    last_tick = now;
  });

  QElapsedTimer search_clock;
  qint64 first_text = -1;
  double search_cpu_start = 0;
  const QString count_prefix = QStringLiteral("目录 '%1' 中已索引").arg(directory);
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (!results_text->toPlainText().contains(count_prefix)) return;
    watcher.stop();
    ticker.stop();
    std::fprintf(stderr, "index_wall_seconds %.3f\n", clock.elapsed() / 1000.0);
    std::fprintf(stderr, "longest_window_stall_ms %lld\n", static_cast<long long>(longest_stall));

    search_entry->setText(keyword);
    longest_stall = 0;
    last_tick = clock.elapsed();
    ticker.start(5);
    search_clock.start();
    search_cpu_start = thread_cpu_seconds();
    perform_search_button->click();
    // The click has cleared the pane; from now on text is the result's.
    first_text = -1;
  });

  // When the first slice reaches the pane: what comes before is the search
  // itself on its worker, what comes after is the fill.
  QObject::connect(results_text->document(), &QTextDocument::contentsChange, [&](int, int, int added) {
    if (first_text < 0 && added > 0 && search_clock.isValid()) first_text = search_clock.elapsed();
  });

  QObject::connect(&app, &tarnel::app::TextSearchApp::search_shown, [&] {
    const qint64 filled = search_clock.elapsed();
    const double window_cpu = thread_cpu_seconds() - search_cpu_start;
    ticker.stop();
    // The last stretch up to the signal counts as a stall too.
    longest_stall = std::max(longest_stall, clock.elapsed() - last_tick);
    std::fprintf(stderr, "search_to_first_text_seconds %.4f\n", first_text / 1000.0);
    std::fprintf(stderr, "search_to_pane_seconds %.4f\n", filled / 1000.0);
    std::fprintf(stderr, "longest_search_stall_ms %lld\n", static_cast<long long>(longest_stall));
    if (search_cpu_start >= 0) std::fprintf(stderr, "search_window_thread_cpu_seconds %.4f\n", window_cpu);
    const QString shown = results_text->toPlainText();
    std::fprintf(stderr, "pane_lines %lld\n", static_cast<long long>(shown.count(u'\n')));
    std::fprintf(stderr, "pane_paragraphs %d\n", results_text->blockCount());
    const QByteArray entry = keyword.toUtf8();
    const auto trimmed = tarnel::search::keyword_from_entry(std::string_view(entry.constData(), entry.size()));
    // The core search alone, progress lines and all, for comparison.
    QElapsedTimer core_clock;
    core_clock.start();
    const std::string expected = tarnel::search::pane_text(
        tarnel::search::search_records(app.files().snapshot(), trimmed.value_or(""),
                                       [](std::string_view lines) { tarnel::base::write_stdout_block(lines); }));
    std::fprintf(stderr, "core_search_seconds %.4f\n", core_clock.elapsed() / 1000.0);
    std::fprintf(stderr, "pane_matches_core %d\n", shown.toStdString() == expected ? 1 : 0);
    QApplication::quit();
  });

  QTimer::singleShot(0, [&] {
    clock.start();
    ticker.start(5);
    watcher.start(20);
    search_button->click();
  });
  const int status = QApplication::exec();
  if (store) {
    QElapsedTimer writing;
    writing.start();
    store->flush();
    std::fprintf(stderr, "store_written_after_seconds %.3f\n", writing.elapsed() / 1000.0);
  }
  std::fflush(stdout);
  std::_Exit(status);
}
