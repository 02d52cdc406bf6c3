// tarnel-bench [--threads N] DIR KEYWORD...: indexes DIR with the real
// directory pass (on N threads; by default as many as the program uses), then
// runs each keyword through the real search five times. Figures go to
// standard error, one "name value" line each; the search's progress lines go
// to standard output as in the program (send them to /dev/null).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "bench/bench_support.h"
#include "index/directory_indexer.h"
#include "index/file_index.h"
#include "index/output_sink.h"
#include "reader/time_zone.h"
#include "search/keyword_search.h"

namespace {

using tarnel::bench::DiscardingSink;
using tarnel::bench::peak_rss_bytes;
using tarnel::bench::seconds_since;

double processor_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

volatile std::size_t sink_for_optimizer = 0;

// The physical floor of a full scan: one memchr pass over every byte held,
// looking for a byte that UTF-8 text never contains.
double memchr_pass_seconds(const std::vector<const tarnel::index::FileRecord*>& records) {
  std::vector<double> runs;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t found = 0;
    for (const auto* record : records) {
      found += std::memchr(record->content.data(), 0xFF, record->content.size()) != nullptr;
    }
    runs.push_back(seconds_since(start));
    sink_for_optimizer = found;
  }
  return median(runs);
}

}  // namespace

int main(int argc, char* argv[]) {
  tarnel::reader::settle_time_zone();
  tarnel::index::IndexTuning tuning;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--threads") == 0) {
    tuning.threads = static_cast<unsigned>(std::atoi(argv[2]));
    first = 3;
  }
  if (argc <= first) {
    std::fprintf(stderr, "usage: %s [--threads N] DIR KEYWORD...\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[first];
  tarnel::index::FileIndex files;
  DiscardingSink sink;
  const auto start = std::chrono::steady_clock::now();
  const double processor_start = processor_seconds();
  (void)tarnel::index::index_files_in_directory(directory, true, files, sink, tarnel::base::stdout_lines(),
                                                tarnel::index::PassControl{}, tuning);
  const double index_seconds = seconds_since(start);
  const double index_processor_seconds = processor_seconds() - processor_start;

  const tarnel::index::IndexSnapshot snapshot = files.snapshot();
  const auto records = snapshot.records();
  std::size_t text_bytes = 0;
  std::size_t path_bytes = 0;
  for (const auto* record : records) {
    text_bytes += record->content.size();
    path_bytes += record->path.size();
  }

  std::fprintf(stderr, "records %zu\n", records.size());
  std::fprintf(stderr, "text_bytes %zu\n", text_bytes);
  std::fprintf(stderr, "path_bytes %zu\n", path_bytes);
  std::fprintf(stderr, "index_seconds %.3f\n", index_seconds);
  std::fprintf(stderr, "index_processor_seconds %.3f\n", index_processor_seconds);
  std::fprintf(stderr, "peak_rss_bytes %lld\n", peak_rss_bytes());
  std::fprintf(stderr, "memchr_seconds %.4f\n", memchr_pass_seconds(records));

  const auto progress = [](std::string_view lines) { tarnel::base::write_stdout_block(lines); };
  for (int i = first + 1; i < argc; ++i) {
    const std::string_view keyword = argv[i];
    std::vector<double> runs;
    std::size_t found = 0;
    for (int run = 0; run < 5; ++run) {
      const auto search_start = std::chrono::steady_clock::now();
      const auto result = tarnel::search::search_records(snapshot, keyword, progress);
      runs.push_back(seconds_since(search_start));
      found = result.hits.size();
    }
    std::fprintf(stderr, "search_seconds %s %.4f\n", argv[i], median(runs));
    std::fprintf(stderr, "found %s %zu\n", argv[i], found);
  }
  return 0;
}
