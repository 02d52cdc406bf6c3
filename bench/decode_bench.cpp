// tarnel-decode-bench FILE [RUNS]: reads FILE through the real reader
// (read_file, as the directory pass does) RUNS times (default 5) and prints
// the median rate and the size of the text, one "name value" line each.
// bench/run-decode-bench times iconv on the same GBK file beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "reader/text_decoding.h"
#include "reader/text_reader.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.txt [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::error_code error;
  const auto file_bytes = std::filesystem::file_size(path, error);
  if (error) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.message().c_str());
    return 1;
  }
  tarnel::reader::TextDecoder decoder;
  std::size_t diagnostics = 0;
  std::size_t text_bytes = 0;
  std::vector<double> seconds;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const std::string text = tarnel::reader::read_file(path, [&](std::string_view) { ++diagnostics; }, decoder);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    text_bytes = text.size();
  }
  std::sort(seconds.begin(), seconds.end());
  const double median = seconds[seconds.size() / 2];
  std::printf("file_bytes %ju\n", static_cast<std::uintmax_t>(file_bytes));
  std::printf("text_bytes %zu\n", text_bytes);
  std::printf("diagnostics %zu\n", diagnostics);
  std::printf("read_file_seconds %.4f\n", median);
  std::printf("read_file_mb_per_s %.1f\n", static_cast<double>(file_bytes) / 1e6 / median);
  return text_bytes == 0 && file_bytes != 0 ? 1 : 0;
}
