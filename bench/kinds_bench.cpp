// tarnel-kinds-bench DIR [RUNS]: directory passes over DIR, as the window
// runs them (every thread, no store), once for each kind alone and once
// with every kind chosen, each RUNS times (default 5) after one pass that
// warms the file system's cache. Prints the median seconds of each as
// "kind seconds files" lines, then the sum of the kinds' medians and the
// all-kinds median with their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "index/directory_indexer.h"
#include "reader/file_kind.h"

namespace {

struct Timed {
  double seconds = 0;
  std::size_t files = 0;
};

Timed median_pass(const std::string& directory, const tarnel::reader::FileKinds& kinds, int runs) {
  std::vector<double> seconds;
  std::size_t files = 0;
  for (int run = -1; run < runs; ++run) {
    tarnel::index::FileIndex set;
    tarnel::bench::DiscardingSink sink;
    tarnel::index::PassControl control;
    control.kinds = kinds;
    const auto start = std::chrono::steady_clock::now();
    const auto records =
        tarnel::index::index_files_in_directory(directory, true, set, sink, [](std::string_view) {}, control);
    const double took = tarnel::bench::seconds_since(start);
    files = records ? (*records)->size() : 0;
    if (run >= 0) seconds.push_back(took);
  }
  std::sort(seconds.begin(), seconds.end());
  return {seconds[seconds.size() / 2], files};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const tarnel::reader::FileKinds all = tarnel::reader::FileKinds::all_known();
  double sum = 0;
  std::size_t sum_files = 0;
  for (std::size_t at = 0; at < all.size(); ++at) {
    const Timed alone = median_pass(directory, *tarnel::reader::FileKinds::from_list(all[at].extension), runs);
    std::printf("%s %.3f %zu\n", all[at].extension.c_str(), alone.seconds, alone.files);
    sum += alone.seconds;
    sum_files += alone.files;
  }
  const Timed together = median_pass(directory, all, runs);
  std::printf("sum_of_kinds %.3f %zu\n", sum, sum_files);
  std::printf("all_kinds %.3f %zu\n", together.seconds, together.files);
  std::printf("all_over_sum %.3f\n", together.seconds / sum);
  return together.files == sum_files ? 0 : 1;
}
