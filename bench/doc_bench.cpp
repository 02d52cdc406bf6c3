// tarnel-doc-bench DIR [RUNS]: loads every ".doc" and ".rtf" file below DIR
// into memory, then reads them all RUNS times (default 5) with the Word
// 97–2003 reader and the RTF reader. Prints the median time per document of
// each, one "name value" line each; no file system work is timed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "reader/ole2/doc_reader.h"
#include "reader/rtf/rtf_reader.h"

namespace {

std::expected<std::string, std::string> read_text(std::string_view bytes) {
  if (bytes.starts_with("{\\rtf")) return tarnel::reader::read_rtf_text(bytes);
  return tarnel::reader::read_doc_text(bytes);
}

// The whole file in one read into a buffer of its size.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<std::string> word;
  std::vector<std::string> rtf;
  std::size_t bytes = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(argv[1], error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file()) continue;
    const std::string extension = it->path().extension().string();
    if (extension != ".doc" && extension != ".rtf") continue;
    std::string document = file_bytes(it->path());
    bytes += document.size();
    (document.starts_with("{\\rtf") ? rtf : word).push_back(std::move(document));
  }
  if (word.empty() && rtf.empty()) {
    std::fprintf(stderr, "%s: no .doc or .rtf files\n", argv[1]);
    return 1;
  }
  std::printf("doc_documents %zu\nrtf_documents %zu\nfile_bytes %zu\n", word.size(), rtf.size(), bytes);
  for (const auto& [name, documents] : {std::pair{"doc", &word}, std::pair{"rtf", &rtf}}) {
    if (documents->empty()) continue;
    std::size_t text_bytes = 0;
    const double us = tarnel::bench::median_microseconds_per_document(
        *documents, runs,
        [](const std::string& document) -> std::size_t {
          const auto text = read_text(document);
          return text ? text->size() : 0;
        },
        text_bytes);
    std::printf("%s_text_bytes %zu\n%s_us_per_document %.1f\n", name, text_bytes, name, us);
  }
  return 0;
}
