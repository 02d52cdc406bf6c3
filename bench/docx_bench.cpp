// tarnel-docx-bench DIR [RUNS]: loads every ".docx" below DIR into memory,
// then reads them all with the Word reader RUNS times (default 5) both ways:
// the fast ways where they can be taken (as the program does: the zip
// directory read directly, the XML scanner) and libzip and the XML parser
// alone.
// Prints the median time per document of each, one "name value" line each;
// no file system work is timed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "reader/office/docx_reader.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<std::string> documents;
  std::size_t file_bytes = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(argv[1], error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file() || it->path().extension() != ".docx") continue;
    std::ifstream in(it->path(), std::ios::binary);
    documents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    file_bytes += documents.back().size();
  }
  if (documents.empty()) {
    std::fprintf(stderr, "%s: no .docx files\n", argv[1]);
    return 1;
  }
  std::size_t fast_text = 0;
  std::size_t libraries_text = 0;
  const auto reading = [](tarnel::reader::DocxReading way) {
    return [way](const std::string& document) -> std::size_t {
      const auto text = tarnel::reader::read_docx_text(document, way);
      return text ? text->size() : 0;
    };
  };
  const double fast = tarnel::bench::median_microseconds_per_document(
      documents, runs, reading(tarnel::reader::DocxReading::fast_first), fast_text);
  const double libraries = tarnel::bench::median_microseconds_per_document(
      documents, runs, reading(tarnel::reader::DocxReading::libraries_only), libraries_text);
  std::printf("documents %zu\nfile_bytes %zu\ntext_bytes %zu\n", documents.size(), file_bytes, fast_text);
  std::printf("fast_first_us_per_document %.1f\nlibraries_only_us_per_document %.1f\n", fast, libraries);
  // Both ways must give the same text; a difference is a fault to report.
  return fast_text == libraries_text ? 0 : 1;
}
