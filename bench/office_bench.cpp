// tarnel-office-bench DIR [RUNS]: loads every Word, Excel, PowerPoint and
// OpenDocument file below DIR into memory, then reads each kind with its
// reader RUNS times (default 5) both ways: the fast ways where they can be
// taken (as the program does: the zip directory read directly, the XML
// scanner) and libzip and the XML parser alone.
// Prints, for each kind found, the median time per document of each, as
// "KIND_name value" lines: wall-clock time, and the processor time of the
// process, which a loaded machine inflates less. No file system work is
// timed.
#include <algorithm>
#include <chrono>
#include <ctime>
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

struct Timing {
  double wall_us;
  double processor_us;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Per document, the medians over the runs.
Timing time_per_document(const Kind& kind, OfficeReading reading, int runs, std::size_t& text_bytes) {
  std::vector<double> wall;
  std::vector<double> processor;
  const auto documents = static_cast<double>(kind.documents.size());
  for (int run = 0; run < runs; ++run) {
    text_bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t processor_start = std::clock();
    for (const std::string& document : kind.documents) {
      if (const auto text = kind.read(document, reading)) text_bytes += text->size();
    }
    processor.push_back(static_cast<double>(std::clock() - processor_start) * 1e6 / CLOCKS_PER_SEC / documents);
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    wall.push_back(took.count() / documents);
  }
  return {median(std::move(wall)), median(std::move(processor))};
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
    const Timing fast = time_per_document(kind, OfficeReading::fast_first, runs, fast_text);
    const Timing libraries = time_per_document(kind, OfficeReading::libraries_only, runs, libraries_text);
    std::printf("%s_documents %zu\n%s_file_bytes %zu\n%s_text_bytes %zu\n", kind.name, kind.documents.size(), kind.name,
                kind.file_bytes, kind.name, fast_text);
    std::printf("%s_fast_first_us_per_document %.1f\n%s_libraries_only_us_per_document %.1f\n", kind.name,
                fast.wall_us, kind.name, libraries.wall_us);
    std::printf("%s_fast_first_cpu_us_per_document %.1f\n%s_libraries_only_cpu_us_per_document %.1f\n", kind.name,
                fast.processor_us, kind.name, libraries.processor_us);
    // Both ways must give the same text; a difference is a fault to report.
    same = same && fast_text == libraries_text;
  }
  if (!found) {
    std::fprintf(stderr, "%s: no office documents\n", argv[1]);
    return 1;
  }
  return same ? 0 : 1;
}
