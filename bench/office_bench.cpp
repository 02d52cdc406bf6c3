// tarnel-office-bench DIR [RUNS]: loads every Word, Excel, PowerPoint and
// OpenDocument file below DIR into memory, then reads each kind with its
// reader RUNS times (default 5) both ways: the fast ways where they can be
// taken (as the program does: the zip directory read directly, the XML
// scanner) and libzip and the XML parser alone.
// Prints, for each kind found, the median time per document of each, as
// "KIND_name value" lines; no file system work is timed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "reader/office/docx_reader.h"
#include "reader/office/opendocument_reader.h"
#include "reader/office/pptx_reader.h"
#include "reader/office/xlsx_reader.h"

namespace {

using tarnel::reader::OfficeReading;
using Reader = std::function<std::expected<std::string, std::string>(std::string_view, OfficeReading)>;

struct Kind {
  const char* name;
  std::vector<std::string_view> extensions;
  Reader read;
  std::vector<std::string> documents = {};
  std::size_t file_bytes = 0;
};

double median_microseconds_per_document(const Kind& kind, OfficeReading reading, int runs, std::size_t& text_bytes) {
  std::vector<double> per_document;
  for (int run = 0; run < runs; ++run) {
    text_bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& document : kind.documents) {
      if (const auto text = kind.read(document, reading)) text_bytes += text->size();
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    per_document.push_back(took.count() / static_cast<double>(kind.documents.size()));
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
  std::vector<Kind> kinds{
      {"docx", {".docx"}, [](std::string_view b, OfficeReading r) { return tarnel::reader::read_docx_text(b, r); }},
      {"xlsx", {".xlsx", ".xlsm"}, [](std::string_view b, OfficeReading r) { return tarnel::reader::read_xlsx_text(b, r); }},
      {"pptx", {".pptx"}, [](std::string_view b, OfficeReading r) { return tarnel::reader::read_pptx_text(b, r); }},
      {"opendocument",
       {".odt", ".ods", ".odp"},
       [](std::string_view b, OfficeReading r) { return tarnel::reader::read_opendocument_text(b, r); }},
  };
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(argv[1], error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file()) continue;
    const std::string extension = it->path().extension().string();
    for (Kind& kind : kinds) {
      if (std::find(kind.extensions.begin(), kind.extensions.end(), extension) == kind.extensions.end()) continue;
      std::ifstream in(it->path(), std::ios::binary);
      kind.documents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      kind.file_bytes += kind.documents.back().size();
    }
  }
  bool found = false;
  bool same = true;
  for (const Kind& kind : kinds) {
    if (kind.documents.empty()) continue;
    found = true;
    std::size_t fast_text = 0;
    std::size_t libraries_text = 0;
    const double fast = median_microseconds_per_document(kind, OfficeReading::fast_first, runs, fast_text);
    const double libraries = median_microseconds_per_document(kind, OfficeReading::libraries_only, runs, libraries_text);
    std::printf("%s_documents %zu\n%s_file_bytes %zu\n%s_text_bytes %zu\n", kind.name, kind.documents.size(), kind.name,
                kind.file_bytes, kind.name, fast_text);
    std::printf("%s_fast_first_us_per_document %.1f\n%s_libraries_only_us_per_document %.1f\n", kind.name, fast,
                kind.name, libraries);
    // Both ways must give the same text; a difference is a fault to report.
    same = same && fast_text == libraries_text;
  }
  if (!found) {
    std::fprintf(stderr, "%s: no office documents\n", argv[1]);
    return 1;
  }
  return same ? 0 : 1;
}
