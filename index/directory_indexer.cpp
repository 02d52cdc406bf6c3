// The directory pass: one walk, then every file read on this worker and one
// helper thread side by side, the results put back in walk order.
#include "index/directory_indexer.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "index/file_walk.h"
#include "index/text_reader.h"

namespace tarnel::index {
namespace {

// Fills in the content of every record. The two threads take the next
// unread file from a shared counter, so a large file on one thread never
// holds up the other. Diagnostic lines are kept per file and passed on only
// once every earlier file is done, which gives them the order of a pass
// that reads one file after another.
class ParallelReader {
 public:
  ParallelReader(std::vector<FileRecord>& records, const LineWriter& diagnostics, const PassControl& control)
      : records_(records), diagnostics_(diagnostics), control_(control), done_(records.size(), false) {}

  void read_all() {
    std::thread helper;
    if (records_.size() > 1) {
      try {
        helper = std::thread([this] { work(); });
      } catch (const std::system_error&) {
        // No second thread to be had: this one reads everything alone.
      }
    }
    work();
    if (helper.joinable()) helper.join();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  // Catches everything: nothing may leave a thread. The first failure stops
  // both threads and is raised again on the calling thread once the helper
  // has been joined, as if the pass had failed there.
  void work() noexcept {
    try {
      for (;;) {
        if (stop_.load(std::memory_order_relaxed) || control_.stop_requested()) return;
        const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= records_.size()) return;
        std::vector<std::string> lines;
        records_[i].content =
            read_file(records_[i].path, [&lines](std::string_view line) { lines.emplace_back(line); });
        if (control_.progress != nullptr) control_.progress->add_read(1, records_[i].content.size());
        finish(i, std::move(lines));
      }
    } catch (...) {
      const std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      stop_.store(true, std::memory_order_relaxed);
    }
  }

  // Whoever completes the oldest unfinished file passes on its lines and
  // those of the finished files after it.
  void finish(std::size_t i, std::vector<std::string>&& lines) {
    const std::lock_guard lock(mutex_);
    done_[i] = true;
    if (!lines.empty()) held_.emplace(i, std::move(lines));
    for (; passed_on_ < records_.size() && done_[passed_on_]; ++passed_on_) {
      const auto found = held_.find(passed_on_);
      if (found == held_.end()) continue;
      for (const std::string& line : found->second) diagnostics_(line);
      held_.erase(found);
    }
  }

  std::vector<FileRecord>& records_;
  const LineWriter& diagnostics_;
  const PassControl& control_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};

  std::mutex mutex_;  // guards everything below
  std::vector<bool> done_;
  // Every file before this one has had its lines passed on.
  std::size_t passed_on_ = 0;
  // The lines of files that are done but wait for an earlier one; only files
  // with lines are kept, so a large pass costs little here.
  std::map<std::size_t, std::vector<std::string>> held_;
  std::exception_ptr failure_;
};

}  // namespace

std::expected<SharedRecords, PassStopped> index_files_in_directory(const std::string& directory, bool replace_set,
                                                                   FileIndex& files, OutputSink& output,
                                                                   const LineWriter& diagnostics,
                                                                   const PassControl& control) {
  FoundFiles found = find_text_and_word_files(directory, control);
  if (control.stop_requested()) return std::unexpected(PassStopped{});
  std::vector<FileRecord> records;
  records.reserve(found.text.size() + found.word.size());
  for (auto* paths : {&found.text, &found.word}) {
    for (std::string& path : *paths) records.push_back({std::move(path), {}});
  }
  ParallelReader(records, diagnostics, control).read_all();
  // A file left unread would be a record with wrongly empty text: a stopped
  // pass hands over nothing at all.
  if (control.stop_requested()) return std::unexpected(PassStopped{});
  auto shared = std::make_shared<const RecordBatch>(std::move(records));
  if (replace_set) files.replace(shared);
  output.append_output("目录 '" + directory + "' 中已索引 " + std::to_string(shared->size()) + " 个文件。\n");
  output.scroll_to_end();
  return shared;
}

SharedRecords index_files_in_directory(const std::string& directory, bool replace_set,
                                       FileIndex& files, OutputSink& output,
                                       const LineWriter& diagnostics) {
  // Without a stop token the pass cannot be stopped, so it always has records.
  return *index_files_in_directory(directory, replace_set, files, output, diagnostics, PassControl{});
}

SharedRecords index_files_in_directory(const std::string& directory, bool replace_set,
                                       FileIndex& files, OutputSink& output) {
  return index_files_in_directory(directory, replace_set, files, output, stdout_lines());
}

}  // namespace tarnel::index
