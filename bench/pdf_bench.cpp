// tarnel-pdf-bench: PDF pages per second read through the program's helper
// and by pdftotext (poppler-utils), whole process each, on the same files,
// side by side; and how much the reading process grows while it holds the
// texts, against the text it holds.
//
//   tarnel-pdf-bench FOLDER [--rounds N] [--threads N]
//
// Every PDF in FOLDER (not below it) is read: by pdftotext, one process per
// file as an indexer that runs it would; by one PdfReader, one helper for
// all files; and by one reader per thread, --threads of them (default: one
// per core). The rounds alternate the three, and each figure is the median
// of its rounds. The files are read once first, untimed, so that every
// round finds them in the page cache; that first reading, like a fresh
// program's, gives the growth of the process holding the texts. Linux
// only.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "reader/pdf/pdf_reader.h"

extern char** environ;

namespace {

using tarnel::reader::PdfReader;
using tarnel::reader::PdfText;

tarnel::reader::PdfHelperProgram helper() { return {TARNEL_PDF_HELPER, {}}; }

// The process's resident memory now, from /proc.
long long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0;
  long long resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double pdftotext_seconds(const std::vector<std::string>& files) {
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& file : files) {
    std::string words[] = {"pdftotext", "-q", "-enc", "UTF-8", file, "/dev/null"};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(),
                    words[4].data(), words[5].data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "pdftotext", nullptr, nullptr, argv, environ) != 0) {
      std::fprintf(stderr, "pdftotext cannot be started: install poppler-utils\n");
      std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return tarnel::bench::seconds_since(start);
}

struct Reading {
  double seconds = 0;
  std::uint64_t pages = 0;
  std::uint64_t text_bytes = 0;
  std::uint64_t failures = 0;
};

// One reader, one helper, file after file; the texts are kept in `held`.
Reading read_with_one_helper(const std::vector<std::string>& files, std::vector<std::string>& held) {
  Reading reading;
  held.clear();
  held.reserve(files.size());
  const auto start = std::chrono::steady_clock::now();
  PdfReader reader({}, {}, helper());
  for (const std::string& file : files) {
    std::expected<PdfText, std::string> text = reader.read_document(file);
    if (!text) {
      ++reading.failures;
      held.emplace_back();
      continue;
    }
    reading.pages += text->pages;
    reading.text_bytes += text->text.size();
    held.push_back(std::move(text->text));
  }
  reading.seconds = tarnel::bench::seconds_since(start);
  return reading;
}

Reading read_on_threads(const std::vector<std::string>& files, unsigned threads) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> pages{0};
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        PdfReader reader({}, {}, helper());
        for (std::size_t at; (at = next.fetch_add(1)) < files.size();) {
          if (std::expected<PdfText, std::string> text = reader.read_document(files[at])) pages += text->pages;
        }
      });
    }
  }
  Reading reading;
  reading.seconds = tarnel::bench::seconds_since(start);
  reading.pages = pages;
  return reading;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [--rounds N] [--threads N]\n", argv[0]);
    return 2;
  }
  int rounds = 3;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (name == "--threads") threads = static_cast<unsigned>(std::max(1, std::atoi(argv[i + 1])));
  }
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (entry.is_regular_file() && entry.path().extension() == ".pdf") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no .pdf files in %s\n", argv[1]);
    return 1;
  }

  // The first reading, untimed, is the one a fresh program makes: what
  // the process grows by while it holds every text.
  std::vector<std::string> held;
  const long long before = resident_bytes();
  const Reading warm = read_with_one_helper(files, held);
  const long long growth = resident_bytes() - before;
  std::uint64_t held_bytes = 0;
  for (const std::string& text : held) held_bytes += text.capacity();
  held.clear();
  held.shrink_to_fit();

  std::vector<double> pdftotext;
  std::vector<double> one;
  std::vector<double> many;
  for (int round = 0; round < rounds; ++round) {
    pdftotext.push_back(pdftotext_seconds(files));
    one.push_back(read_with_one_helper(files, held).seconds);
    held.clear();
    held.shrink_to_fit();
    many.push_back(read_on_threads(files, threads).seconds);
  }

  const double pages = static_cast<double>(warm.pages);
  const double yardstick = median(pdftotext);
  std::printf("files\t%zu\npages\t%llu\ntext_bytes\t%llu\nunreadable\t%llu\n", files.size(),
              static_cast<unsigned long long>(warm.pages), static_cast<unsigned long long>(warm.text_bytes),
              static_cast<unsigned long long>(warm.failures));
  std::printf("pdftotext_seconds\t%.3f\npdftotext_pages_per_second\t%.0f\n", yardstick, pages / yardstick);
  std::printf("one_helper_seconds\t%.3f\none_helper_pages_per_second\t%.0f\none_helper_over_pdftotext\t%.2f\n",
              median(one), pages / median(one), yardstick / median(one));
  std::printf("threads\t%u\nthreads_seconds\t%.3f\nthreads_pages_per_second\t%.0f\nthreads_over_pdftotext\t%.2f\n",
              threads, median(many), pages / median(many), yardstick / median(many));
  std::printf("process_growth_bytes\t%lld\ntext_held_bytes\t%llu\ngrowth_over_text\t%.2f\n", growth,
              static_cast<unsigned long long>(held_bytes),
              held_bytes == 0 ? 0.0 : static_cast<double>(growth) / static_cast<double>(held_bytes));
  return 0;
}
