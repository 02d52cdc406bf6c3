// tarnel-docx-bench DIR [RUNS]: loads every ".docx" below DIR into memory,
// then reads them all with the Word reader RUNS times (default 5) both ways:
// the fast ways where they can be taken (as the program does: the zip
// directory read directly, the XML scanner) and libzip and the XML parser
// alone.
// Prints the median time per document of each, one "name value" line each;
// no file system work is timed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reader/office/docx_reader.h"

namespace {

double median_microseconds_per_document(const std::vector<std::string>& documents,
                                        tarnel::reader::DocxReading reading, int runs, std::size_t& text_bytes) {
  std::vector<double> per_document;
  for (int run = 0; run < runs; ++run) {
    text_bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& document : documents) {
      if (const auto text = tarnel::reader::read_docx_text(document, reading)) text_bytes += text->size();
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    per_document.push_back(took.count() / static_cast<double>(documents.size()));
  }
  std::sort(per_document.begin(), per_document.end());
  return per_document[per_document.size() / 2];
}

}  // namespace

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
  const double fast = median_microseconds_per_document(documents, tarnel::reader::DocxReading::fast_first, runs,
                                                       fast_text);
  const double libraries = median_microseconds_per_document(documents, tarnel::reader::DocxReading::libraries_only,
                                                            runs, libraries_text);
  std::printf("documents %zu\nfile_bytes %zu\ntext_bytes %zu\n", documents.size(), file_bytes, fast_text);
  std::printf("fast_first_us_per_document %.1f\nlibraries_only_us_per_document %.1f\n", fast, libraries);
  // Both ways must give the same text; a difference is a fault to report.
  return fast_text == libraries_text ? 0 : 1;
}
