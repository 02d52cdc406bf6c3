// What a running pass shows of itself and how it is asked to stop: counters
// the window reads a few times a second, and a stop token the pass checks
// between files; and what it reads. All are optional; a pass without them
// runs as it always has.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "index/kept_texts.h"
#include "reader/file_kind.h"
#include "reader/pdf/pdf_reader.h"

namespace tarnel::index {

// Counters of one or more passes. Workers only add; any thread may read.
// Relaxed atomics: the window shows an approximate, growing figure and
// never derives anything else from it.
class PassProgress {
 public:
  void add_found(std::uint64_t files) { files_found_.fetch_add(files, std::memory_order_relaxed); }
  void add_read(std::uint64_t files, std::uint64_t text_bytes) {
    files_read_.fetch_add(files, std::memory_order_relaxed);
    text_bytes_.fetch_add(text_bytes, std::memory_order_relaxed);
  }
  // Files among those read whose text came from the store of kept texts.
  void add_kept(std::uint64_t files) { files_kept_.fetch_add(files, std::memory_order_relaxed); }
  std::uint64_t files_found() const { return files_found_.load(std::memory_order_relaxed); }
  std::uint64_t files_read() const { return files_read_.load(std::memory_order_relaxed); }
  std::uint64_t text_bytes() const { return text_bytes_.load(std::memory_order_relaxed); }
  std::uint64_t files_kept() const { return files_kept_.load(std::memory_order_relaxed); }

  // The directory or drive being walked now.
  void set_root(std::string root) {
    const std::lock_guard lock(mutex_);
    root_ = std::move(root);
  }
  std::string root() const {
    const std::lock_guard lock(mutex_);
    return root_;
  }

 private:
  std::atomic<std::uint64_t> files_found_{0};
  std::atomic<std::uint64_t> files_read_{0};
  std::atomic<std::uint64_t> text_bytes_{0};
  std::atomic<std::uint64_t> files_kept_{0};
  mutable std::mutex mutex_;
  std::string root_;
};

// Handed to a pass by whoever started it. `progress` and `kept` may be null
// and must outlive the pass when they are not. Without `kept` every file is
// read from disk. The pass reads the files of `kinds`, their records one
// kind after another in the kinds' order; PDF files by `pdf_helper` (none:
// the one beside the program) within `pdf_limits`.
struct PassControl {
  std::stop_token stop;
  PassProgress* progress = nullptr;
  KeptTexts* kept = nullptr;
  reader::FileKinds kinds{};
  std::optional<reader::PdfHelperProgram> pdf_helper{};
  reader::PdfLimits pdf_limits{};

  bool stop_requested() const { return stop.stop_requested(); }
};

// A pass that was asked to stop ends with this instead of its result, having
// left the set and the pane untouched since its last whole step.
struct PassStopped {};

}  // namespace tarnel::index
