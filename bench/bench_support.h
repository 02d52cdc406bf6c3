// What the benchmarks share: a pane that keeps nothing, a wall clock in
// seconds, and the process's peak memory.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <string_view>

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

}  // namespace tarnel::bench
