// tarnel-store-bench [--cold] MODE DIR STORE_FOLDER: one directory pass over
// DIR as the program runs it, with the store of texts read in STORE_FOLDER.
// MODE is "off" (no store), "first" (the store emptied first, then filled
// by the pass), "repeat" (the store as the last run left it), "changed"
// (as repeat, after every hundredth file's time moved on a second, so that
// it is read again) or "open" (no pass: the store opened and its entries
// checked). --cold evicts DIR's files and the store's from the page cache
// first; --close-at-count closes the store the moment the pass has its
// count line, as a window closed then does, instead of waiting for the
// writing; --kinds LIST reads the kinds of LIST (as the window's list
// names them, "pdf,txt") instead of those read unless told otherwise, PDFs
// by the helper where the build put it.
// Figures go to standard error, one "name value" line each: the
// opening, the pass up to its count line, the writing after it, what came
// from the store, the store's size against the text it holds, and the
// closing at the program's end.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/console.h"
#include "bench/bench_support.h"
#include "index/directory_indexer.h"
#include "index/file_index.h"
#include "index/output_sink.h"
#include "reader/file_kind.h"
#include "reader/reading_stamp.h"
#include "reader/time_zone.h"
#include "store/text_store.h"

namespace {

using tarnel::bench::DiscardingSink;
using tarnel::bench::peak_rss_bytes;
using tarnel::bench::seconds_since;

namespace fs = std::filesystem;

// Drops every file below `folder` from the page cache.
void evict(const fs::path& folder) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const int descriptor = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) continue;
    ::fdatasync(descriptor);
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
    ::close(descriptor);
  }
}

// Moves every hundredth file's modification time on by a second.
std::size_t touch_one_in_a_hundred(const fs::path& folder) {
  std::size_t seen = 0;
  std::size_t touched = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string extension = entry.path().extension().string();
    if (extension != ".txt" && extension != ".docx") continue;
    if (seen++ % 100 != 0) continue;
    fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) + std::chrono::seconds(1));
    ++touched;
  }
  return touched;
}

int usage() {
  std::fputs(
      "usage: tarnel-store-bench [--cold] [--close-at-count] [--kinds LIST] off|first|repeat|changed|open DIR "
      "STORE_FOLDER\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  tarnel::reader::settle_time_zone();
  int at = 1;
  const bool cold = at < argc && std::strcmp(argv[at], "--cold") == 0;
  if (cold) ++at;
  const bool close_at_count = at < argc && std::strcmp(argv[at], "--close-at-count") == 0;
  if (close_at_count) ++at;
  const char* kinds = nullptr;
  if (at + 1 < argc && std::strcmp(argv[at], "--kinds") == 0) {
    kinds = argv[at + 1];
    at += 2;
  }
  if (argc - at != 3) return usage();
  const std::string mode = argv[at];
  const std::string directory = argv[at + 1];
  const fs::path folder = argv[at + 2];
  if (mode != "off" && mode != "first" && mode != "repeat" && mode != "changed" && mode != "open") return usage();

  if (mode == "first") fs::remove_all(folder);
  if (mode == "changed") std::fprintf(stderr, "files_touched %zu\n", touch_one_in_a_hundred(directory));
  if (cold) {
    evict(directory);
    evict(folder);
  }

  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<tarnel::store::TextStore> store;
  if (mode != "off") {
    auto opened = tarnel::store::TextStore::open(folder, {.reading_stamp = tarnel::reader::kReadingStamp});
    if (!opened) {
      std::fprintf(stderr, "store not in use: %s\n", opened.error().c_str());
      return 1;
    }
    store = std::move(*opened);
    std::fprintf(stderr, "open_seconds %.3f\n", seconds_since(start));
  }
  if (mode == "open") {
    // The check of the entries is the writer's first job.
    store->flush();
    std::fprintf(stderr, "checked_seconds %.3f\n", seconds_since(start));
    if (auto fault = store->fault()) std::fprintf(stderr, "store_fault %s\n", fault->c_str());
    return 0;
  }
  tarnel::index::FileIndex files;
  DiscardingSink sink;
  tarnel::index::PassProgress progress;
  tarnel::index::PassControl control;
  control.progress = &progress;
  control.kept = store.get();
  if (kinds != nullptr) {
    auto listed = tarnel::reader::FileKinds::from_list(kinds);
    if (!listed) return usage();
    control.kinds = *listed;
    control.pdf_helper = tarnel::reader::PdfHelperProgram{TARNEL_PDF_HELPER, {}};
  }
  const auto records =
      tarnel::index::index_files_in_directory(directory, true, files, sink, tarnel::base::stdout_lines(), control);
  const double pass = seconds_since(start);
  std::fprintf(stderr, "pass_seconds %.3f\n", pass);
  std::fprintf(stderr, "files %zu\n", (*records)->size());
  std::fprintf(stderr, "files_kept %llu\n", static_cast<unsigned long long>(progress.files_kept()));
  std::fprintf(stderr, "text_bytes %llu\n", static_cast<unsigned long long>(progress.text_bytes()));
  if (store && close_at_count) {
    const auto closing = std::chrono::steady_clock::now();
    store->close();
    std::fprintf(stderr, "close_seconds %.4f\n", seconds_since(closing));
    std::error_code missing;
    const auto journal = fs::file_size(folder / (std::string(tarnel::store::kStoreFileName) + "-wal"), missing);
    std::fprintf(stderr, "journal_bytes %llu\n", static_cast<unsigned long long>(missing ? 0 : journal));
  } else if (store) {
    store->flush();
    std::fprintf(stderr, "written_seconds %.3f\n", seconds_since(start) - pass);
    const auto size = store->size();
    std::uintmax_t on_disk = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) on_disk += entry.file_size();
    std::fprintf(stderr, "store_entries %llu\n", static_cast<unsigned long long>(size.entries));
    std::fprintf(stderr, "store_file_bytes %llu\n", static_cast<unsigned long long>(on_disk));
    if (auto fault = store->fault()) std::fprintf(stderr, "store_fault %s\n", fault->c_str());
    const auto closing = std::chrono::steady_clock::now();
    store->close();
    std::fprintf(stderr, "close_seconds %.4f\n", seconds_since(closing));
  }
  std::fprintf(stderr, "peak_rss_bytes %lld\n", peak_rss_bytes());
  return 0;
}
