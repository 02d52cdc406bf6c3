// What the benchmarks share: a pane that keeps nothing, a wall clock in
// seconds, the process's peak memory, and the median time a reader takes
// per document.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "index/output_sink.h"

namespace tarnel::bench {

class DiscardingSink final : public index::OutputSink {
 public:
  void append_output(std::string_view) override {}
  void scroll_to_end() override {}
};

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline long long peak_rss_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<long long>(usage.ru_maxrss) * 1024;  // Linux reports KiB
}

// Reads all of `documents` with `read` (which gives the bytes of text it
// got) `runs` times; returns the median run's time per document in
// microseconds, and in `text_bytes` the text of the last run.
template <typename Read>
double median_microseconds_per_document(const std::vector<std::string>& documents, int runs, Read&& read,
                                        std::size_t& text_bytes) {
  std::vector<double> per_document;
  for (int run = 0; run < runs; ++run) {
    text_bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& document : documents) text_bytes += read(document);
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    per_document.push_back(took.count() / static_cast<double>(documents.size()));
  }
  std::sort(per_document.begin(), per_document.end());
  return per_document[per_document.size() / 2];
}

}  // namespace tarnel::bench
