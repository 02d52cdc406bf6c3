// tarnel-window-bench [--preview] [--export FOLDER] (DIR | --records N)
// KEYWORD: the window's side of the figures. Indexes DIR through the real
// "选择目录" action while a 5 ms timer on the window thread measures the
// longest stall of the event loop, then runs the search for KEYWORD through
// the real button, measuring the longest stall again until the whole result
// is in the pane, and the time until it is. Last it checks the pane against
// the core search's text. Figures go to standard error as "name value"
// lines. The store of texts read is used as the program uses it (its folder
// from the environment, TARNEL_NO_CACHE=1 to leave it out), and waited for
// before the end, so that the next run finds it written.
//
// --records N: instead of indexing a folder, the set is N records made up
// here, each with KEYWORD in its second line: a result of N hits.
// --preview: then previews the result with the longest text, as 预览 does,
// measuring the longest stall from the click until its hits are counted,
// and the time until the first hit is selected and until the count is done;
// then jumps to the text's end and steps through hits with F3.
// --export FOLDER: then exports the result as text and as CSV into FOLDER,
// as 导出结果… does, measuring the time until each file is written and the
// longest stall meanwhile.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/held_text.h"
#include "app/preview_hits.h"
#include "app/preview_window.h"
#include "app/result_export.h"
#include "app/store_place.h"
#include "app/text_search_app.h"
#include "app/text_view.h"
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

struct Options {
  QString directory;
  QString keyword;
  std::optional<std::size_t> records;
  bool preview = false;
  QString export_folder;
};

std::optional<Options> parse(int argc, char* argv[]) {
  Options options;
  QStringList positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--preview") {
      options.preview = true;
    } else if (arg == "--export" && i + 1 < argc) {
      options.export_folder = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--records" && i + 1 < argc) {
      options.records = std::strtoull(argv[++i], nullptr, 10);
    } else {
      positional.append(QString::fromLocal8Bit(argv[i]));
    }
  }
  if (positional.size() != (options.records ? 1 : 2)) return std::nullopt;
  options.keyword = positional.takeLast();
  if (!options.records) options.directory = positional.takeFirst();
  return options;
}

// N records, each of a few lines with the keyword in the second.
tarnel::index::RecordBatch made_up_records(std::size_t count, const std::string& keyword) {
  tarnel::index::RecordBatch records;
  records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    records.push_back({"/records/" + std::string(6 - std::min<std::size_t>(6, n.size()), '0') + n + ".txt",
                       "record " + n + ", its first line\nthe " + keyword + " in record " + n +
                           ", a line about as long as lines are in notes\nand a last line\n"});
  }
  return records;
}

// The longest stall of the window thread's event loop between start() and
// stop(): the longest gap between the ticks of a 5 ms timer on it. On a
// machine shared with other work that gap is mostly time the thread waited
// for a processor, so the longest stretch of the window thread's own
// processor time between two ticks is kept too: what the program made it
// do without a break.
class StallMeter {
 public:
  StallMeter() {
    clock_.start();
    ticker_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker_, &QTimer::timeout, [this] { tick(); });
  }
  void start() {
    longest_ = 0;
    longest_busy_ = 0;
    last_ = clock_.elapsed();
    last_cpu_ = thread_cpu_seconds();
    ticker_.start(5);
  }
  // The last stretch up to now counts too.
  qint64 stop() {
    ticker_.stop();
    tick();
    return longest_;
  }
  // After stop(): the longest stretch of the window thread's processor time
  // between ticks, in milliseconds.
  double longest_busy_ms() const { return longest_busy_ * 1000; }
  qint64 elapsed() const { return clock_.elapsed(); }

 private:
  void tick() {
    const qint64 now = clock_.elapsed();
    const double cpu = thread_cpu_seconds();
    longest_ = std::max(longest_, now - last_);
    longest_busy_ = std::max(longest_busy_, cpu - last_cpu_);
    last_ = now;
    last_cpu_ = cpu;
  }

  QElapsedTimer clock_;
  QTimer ticker_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
  double last_cpu_ = 0;
  double longest_busy_ = 0;
};

// Notes when a widget first paints, by `clock`.
class FirstPaint : public QObject {
 public:
  void watch(QWidget* widget, const QElapsedTimer& clock) {
    clock_ = &clock;
    widget->installEventFilter(this);
  }
  qint64 at() const { return at_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && at_ < 0) at_ = clock_->elapsed();
    return false;
  }

 private:
  const QElapsedTimer* clock_ = nullptr;
  qint64 at_ = -1;
};

}  // namespace

int main(int argc, char* argv[]) {
  tarnel::reader::settle_time_zone();
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [--preview] [--export FOLDER] (DIR | --records N) KEYWORD\n", argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  const QString& directory = options->directory;
  const QString& keyword = options->keyword;
  QMainWindow root;
  std::optional<tarnel::app::ExportTarget> export_target;
  tarnel::app::TextSearchApp app(
      &root, [directory](QWidget*) { return directory; }, tarnel::index::present_drives,
      std::nullopt, [&export_target](QWidget*) { return export_target; });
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

  StallMeter stalls;
  QElapsedTimer search_clock;
  qint64 first_text = -1;
  double search_cpu_start = 0;
  const QByteArray entry = keyword.toUtf8();
  const std::string trimmed =
      tarnel::search::keyword_from_entry(std::string_view(entry.constData(), entry.size())).value_or("");
  std::optional<tarnel::search::SearchResult> core;
  std::function<void()> preview_stage;
  std::function<void()> export_stage;

  const auto start_search = [&] {
    search_entry->setText(keyword);
    stalls.start();
    search_clock.start();
    search_cpu_start = thread_cpu_seconds();
    perform_search_button->click();
    // The click has cleared the pane; from now on text is the result's.
    first_text = -1;
  };

  const QString count_prefix = QStringLiteral("目录 '%1' 中已索引").arg(directory);
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (!results_text->toPlainText().contains(count_prefix)) return;
    watcher.stop();
    std::fprintf(stderr, "index_wall_seconds %.3f\n", stalls.elapsed() / 1000.0);
    std::fprintf(stderr, "longest_window_stall_ms %lld\n", static_cast<long long>(stalls.stop()));
    std::fprintf(stderr, "longest_window_busy_ms %.1f\n", stalls.longest_busy_ms());
    start_search();
  });

  // When the first slice reaches the pane: what comes before is the search
  // itself on its worker, what comes after is the fill.
  QObject::connect(results_text->document(), &QTextDocument::contentsChange, [&](int, int, int added) {
    if (first_text < 0 && added > 0 && search_clock.isValid()) first_text = search_clock.elapsed();
  });

  QObject::connect(&app, &tarnel::app::TextSearchApp::search_shown, [&] {
    const qint64 filled = search_clock.elapsed();
    const double window_cpu = thread_cpu_seconds() - search_cpu_start;
    std::fprintf(stderr, "search_to_first_text_seconds %.4f\n", first_text / 1000.0);
    std::fprintf(stderr, "search_to_pane_seconds %.4f\n", filled / 1000.0);
    std::fprintf(stderr, "longest_search_stall_ms %lld\n", static_cast<long long>(stalls.stop()));
    std::fprintf(stderr, "longest_search_busy_ms %.1f\n", stalls.longest_busy_ms());
    if (search_cpu_start >= 0) std::fprintf(stderr, "search_window_thread_cpu_seconds %.4f\n", window_cpu);
    const QString shown = results_text->toPlainText();
    std::fprintf(stderr, "pane_lines %lld\n", static_cast<long long>(shown.count(u'\n')));
    std::fprintf(stderr, "pane_paragraphs %d\n", results_text->blockCount());
    // The core search alone, progress lines and all, for comparison.
    QElapsedTimer core_clock;
    core_clock.start();
    core = tarnel::search::search_records(app.files().snapshot(), trimmed,
                                          [](std::string_view lines) { tarnel::base::write_stdout_block(lines); });
    const std::string expected = tarnel::search::pane_text(*core);
    std::fprintf(stderr, "core_search_seconds %.4f\n", core_clock.elapsed() / 1000.0);
    std::fprintf(stderr, "pane_matches_core %d\n", shown.toStdString() == expected ? 1 : 0);
    QTimer::singleShot(0, preview_stage);
  });

  // The result with the longest text, opened as 预览 opens it.
  preview_stage = [&] {
    if (!options->preview || core->hits.empty()) {
      QTimer::singleShot(0, export_stage);
      return;
    }
    const auto text_bytes = [&](std::size_t n) {
      return tarnel::app::HeldText(core->snapshot, core->hits[n].record).text().size();
    };
    std::size_t longest = 0;
    for (std::size_t n = 0; n < core->hits.size(); ++n) {
      if (text_bytes(n) > text_bytes(longest)) longest = n;
    }
    std::fprintf(stderr, "preview_text_bytes %zu\n", text_bytes(longest));
    stalls.start();
    static QElapsedTimer clock;
    static double cpu_start = 0;
    clock.start();
    cpu_start = thread_cpu_seconds();
    app.open_preview(longest);
    std::fprintf(stderr, "preview_open_call_ms %lld\n", static_cast<long long>(clock.elapsed()));
    auto* const window = root.findChild<tarnel::app::PreviewWindow*>();
    auto* const view = window->findChild<tarnel::app::TextView*>();
    static FirstPaint painted;
    painted.watch(view->viewport(), clock);
    tarnel::app::PreviewHits* const hits = &window->hits();
    static bool first_seen = false;
    const auto look = [&stalls, &export_stage, window, view, hits] {
      if (!first_seen && hits->current()) {
        first_seen = true;
        std::fprintf(stderr, "preview_first_hit_ms %lld\n", static_cast<long long>(clock.elapsed()));
      }
      if (!hits->counted()) return;
      QObject::disconnect(hits, &tarnel::app::PreviewHits::changed, nullptr, nullptr);
      std::fprintf(stderr, "preview_first_paint_ms %lld\n", static_cast<long long>(painted.at()));
      std::fprintf(stderr, "preview_counted_ms %lld\n", static_cast<long long>(clock.elapsed()));
      std::fprintf(stderr, "preview_hits %zu\n", hits->found());
      std::fprintf(stderr, "longest_preview_stall_ms %lld\n", static_cast<long long>(stalls.stop()));
      std::fprintf(stderr, "longest_preview_busy_ms %.1f\n", stalls.longest_busy_ms());
      if (cpu_start >= 0) {
        std::fprintf(stderr, "preview_window_thread_cpu_ms %.1f\n", (thread_cpu_seconds() - cpu_start) * 1000);
      }
      // The view drawn at once after each step, as the window would be.
      QElapsedTimer step;
      step.start();
      view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
      view->viewport()->repaint();
      std::fprintf(stderr, "preview_jump_to_end_ms %.2f\n", step.nsecsElapsed() / 1e6);
      double slowest = 0;
      const double steps_cpu_start = thread_cpu_seconds();
      for (int n = 0; n < 50; ++n) {
        step.restart();
        hits->step(true);
        view->viewport()->repaint();
        slowest = std::max(slowest, step.nsecsElapsed() / 1e6);
      }
      std::fprintf(stderr, "preview_slowest_step_ms %.2f\n", slowest);
      if (steps_cpu_start >= 0) {
        std::fprintf(stderr, "preview_step_cpu_ms %.2f\n", (thread_cpu_seconds() - steps_cpu_start) * 1000 / 50);
      }
      window->close();
      QTimer::singleShot(0, export_stage);
    };
    QObject::connect(hits, &tarnel::app::PreviewHits::changed, look);
    look();
  };

  // Text, then CSV, as 导出结果… writes them.
  export_stage = [&] {
    if (options->export_folder.isEmpty()) {
      QApplication::quit();
      return;
    }
    static int written = 0;
    static QElapsedTimer clock;
    const auto export_next = [&] {
      const bool csv = written == 1;
      export_target = tarnel::app::ExportTarget{
          QDir(options->export_folder).filePath(csv ? QStringLiteral("result.csv") : QStringLiteral("result.txt")),
          csv ? tarnel::app::ExportFormat::csv : tarnel::app::ExportFormat::text};
      stalls.start();
      clock.start();
      app.export_results();
    };
    QObject::connect(&app, &tarnel::app::TextSearchApp::export_ended, [&, export_next](bool ok) {
      const char* const format = written == 1 ? "csv" : "text";
      std::fprintf(stderr, "export_%s_seconds %.4f\n", format, clock.elapsed() / 1000.0);
      std::fprintf(stderr, "longest_export_%s_stall_ms %lld\n", format, static_cast<long long>(stalls.stop()));
      std::fprintf(stderr, "longest_export_%s_busy_ms %.1f\n", format, stalls.longest_busy_ms());
      std::fprintf(stderr, "export_%s_bytes %lld\n", format, ok ? QFileInfo(export_target->path).size() : -1LL);
      if (++written < 2) {
        export_next();
      } else {
        QApplication::quit();
      }
    });
    export_next();
  };

  QTimer::singleShot(0, [&] {
    if (options->records) {
      app.files().replace(made_up_records(*options->records, trimmed));
      start_search();
      return;
    }
    stalls.start();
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
