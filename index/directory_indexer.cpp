// The directory pass: the walk hands its paths over in small batches as it
// meets them, reading threads take the batches as they come, and the
// results are put back in the order a walk-then-read pass gives.
#include "index/directory_indexer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "index/cloud_file.h"
#include "index/file_stamp.h"
#include "index/file_walk.h"
#include "index/kept_texts.h"
#include "reader/file_kind.h"
#include "reader/pdf/pdf_reader.h"
#include "reader/text_reader.h"

namespace tarnel::index {
namespace {

// Few enough that reading starts as soon as a directory or two is listed and
// that no thread is left alone with a long batch at the end; enough that the
// lock is taken once per several files.
constexpr std::size_t kBatchFiles = 8;

unsigned reading_threads(const IndexTuning& tuning) {
  if (tuning.threads != 0) return tuning.threads;
  return std::max(2u, std::thread::hardware_concurrency());
}

// A file whose bytes are elsewhere is not opened: that would download it.
std::string read_found_file(const std::string& path, const reader::FileKind& kind, const FileStamp& stamp,
                            const base::LineWriter& diagnostics, reader::TextDecoder& decoder,
                            reader::OpenedStatus& opened, reader::PdfReader& pdf) {
  if (stamp.remote_only) {
    reader::report_unreadable_file(path, kRemoteOnlyReason, diagnostics);
    return {};
  }
  return reader::read_file(path, kind, diagnostics, decoder, &opened, &pdf);
}

// Where a record's text came from.
enum class Source : std::uint8_t { kept, read_clean, read_with_lines };

// Records of one kind the walk has met since the last batch, with their stamps.
struct Pending {
  std::vector<FileRecord> records;
  std::vector<FileStamp> stamps;
};

// Paths of one kind met one after another in the walk, read by one thread.
struct Batch {
  std::size_t kind = 0;            // its place among the pass's kinds
  std::vector<FileRecord> found;   // the records as the walk made them
  std::vector<FileStamp> stamps;   // the walk's stamp of each record, in the same order
  std::span<FileRecord> records;   // where they are: in `found`, or already in the pass's result
  std::span<FileRecord> place;     // their place in the result, when a reader had them before it was made
  std::vector<std::string> lines;  // the reader's diagnostics, in file order
  std::vector<Source> sources;     // where each record's text came from
  std::vector<FileStamp> keep_as;  // the stamp each text read from disk may be kept under
  bool taken = false;
  bool done = false;
};

// The pipeline between the walk and the reading threads. Diagnostic lines
// are kept per batch and passed on only once every earlier file is done:
// the first kind's files in walk order, then, once the walk has ended, each
// other kind's in walk order, kind after kind, which is the order of a pass
// that reads one file after another.
class ParallelReader {
 public:
  ParallelReader(const base::LineWriter& diagnostics, const PassControl& control, const IndexTuning& tuning)
      : diagnostics_(diagnostics),
        control_(control),
        least_time_step_(tuning.time_step),
        of_kind_(control.kinds.size()),
        passed_(control.kinds.size()) {}

  // Runs the walk on this thread with `helpers` reading beside it, then
  // reads along until every batch is done. A failure on any thread stops
  // them all and is raised again here once they have ended.
  void run(const std::string& directory, const IndexTuning& tuning, unsigned helpers) {
    {
      std::vector<std::jthread> readers;
      try {
        for (unsigned h = 0; h < helpers; ++h) readers.emplace_back([this] { read_batches(); });
      } catch (const std::system_error&) {
        // Fewer threads only make the pass slower: this one reads whatever
        // the others leave.
      }
      guarded([&] { walk(directory, tuning); });
      read_batches();
    }
    if (failure_) std::rethrow_exception(failure_);
  }

  // The records read from disk rather than taken from the store, by their
  // place among records(); before records().
  std::vector<FreshRead> fresh_reads() const {
    std::vector<FreshRead> fresh;
    std::size_t at = 0;
    for (const std::vector<Batch*>& batches : of_kind_) {
      for (const Batch* batch : batches) {
        for (std::size_t i = 0; i < batch->sources.size(); ++i) {
          if (batch->sources[i] != Source::kept) {
            fresh.push_back({at + i, batch->keep_as[i], batch->sources[i] == Source::read_clean});
          }
        }
        at += batch->records.size();
      }
    }
    return fresh;
  }

  // Every record, kind after kind, each kind in walk order.
  std::vector<FileRecord> records() && {
    for (Batch& batch : batches_) {
      if (!batch.place.empty()) std::ranges::move(batch.records, batch.place.begin());
    }
    return std::move(result_);
  }

 private:
  bool stopping() const { return stop_.load(std::memory_order_relaxed) || control_.stop_requested(); }

  // Runs `step`, catching everything: nothing may leave a thread. The first
  // failure stops every thread.
  template <class Step>
  void guarded(Step&& step) noexcept {
    try {
      step();
    } catch (...) {
      {
        const std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
        stop_.store(true, std::memory_order_relaxed);
      }
      ready_.notify_all();
    }
  }

  void walk(const std::string& directory, const IndexTuning& tuning) {
    std::vector<Pending> pending(of_kind_.size());
    const FoundPath found = [&](std::size_t kind, std::string&& path, const FileStamp& stamp) {
      Pending& same_kind = pending[kind];
      if (same_kind.records.empty()) {
        same_kind.records.reserve(kBatchFiles);
        same_kind.stamps.reserve(kBatchFiles);
      }
      same_kind.records.push_back({std::move(path), {}});
      same_kind.stamps.push_back(stamp);
      if (control_.progress != nullptr) control_.progress->add_found(1);
      if (same_kind.records.size() == kBatchFiles) publish(kind, std::exchange(same_kind, {}));
    };
    const std::function<bool()> stopped = [this] { return stopping(); };
    if (tuning.walk) {
      tuning.walk(directory, control_.kinds, found, stopped);
    } else {
      walk_files_of_kinds(directory, control_.kinds, found, stopped);
    }
    for (std::size_t kind = 0; kind < pending.size(); ++kind) {
      if (!pending[kind].records.empty()) publish(kind, std::move(pending[kind]));
    }
    {
      const std::lock_guard lock(mutex_);
      walk_done_ = true;
      make_result();
      pass_on_lines();
    }
    ready_.notify_all();
  }

  // With the lock held, once the walk has ended: the result gets a place for
  // every record, and the batches no reader has taken yet move there at
  // once. Their memory is then free for the text of the files still to be
  // read, instead of every record being held twice at the end.
  void make_result() {
    result_.resize(files_);
    std::size_t at = 0;
    for (const std::vector<Batch*>& batches : of_kind_) {
      for (Batch* batch : batches) {
        const std::span<FileRecord> place(result_.data() + at, batch->records.size());
        at += place.size();
        if (batch->taken) {
          batch->place = place;
          continue;
        }
        std::ranges::move(batch->records, place.begin());
        batch->records = place;
        std::vector<FileRecord>().swap(batch->found);
      }
    }
  }

  void publish(std::size_t kind, Pending&& pending) {
    {
      const std::lock_guard lock(mutex_);
      files_ += pending.records.size();
      Batch& batch = batches_.emplace_back();
      batch.kind = kind;
      batch.found = std::move(pending.records);
      batch.stamps = std::move(pending.stamps);
      batch.records = batch.found;
      of_kind_[kind].push_back(&batch);
    }
    ready_.notify_one();
  }

  // Batch by batch in the order the walk published them, until the walk has
  // ended and none is left, or the pass stops.
  void read_batches() noexcept {
    guarded([this] {
      // One decoder for every file this thread reads: its converter is
      // opened once, and no file waits for the shared pool's lock.
      reader::TextDecoder decoder;
      // Likewise one PDF helper, started at the thread's first PDF; a stop
      // ends it at once.
      reader::PdfReader pdf(control_.stop, control_.pdf_limits,
                            control_.pdf_helper ? *control_.pdf_helper : reader::default_pdf_helper());
      for (;;) {
        Batch* batch = nullptr;
        {
          std::unique_lock lock(mutex_);
          ready_.wait(lock, [this] { return stopping() || next_ < batches_.size() || walk_done_; });
          if (stopping() || next_ == batches_.size()) return;
          batch = &batches_[next_++];
          batch->taken = true;
        }
        std::vector<std::string> lines;
        std::vector<Source> sources;
        std::vector<FileStamp> keep_as;
        sources.reserve(batch->records.size());
        keep_as.reserve(batch->records.size());
        const base::LineWriter keep = [&lines](std::string_view line) { lines.emplace_back(line); };
        for (std::size_t i = 0; i < batch->records.size(); ++i) {
          // A batch left half read is never handed on: the pass is stopping
          // and its records are thrown away.
          if (stopping()) return;
          FileRecord& record = batch->records[i];
          const FileStamp& stamp = batch->stamps[i];
          if (control_.kept != nullptr && keepable(stamp)) {
            if (std::optional<std::string> text = control_.kept->find(record.path, stamp)) {
              record.content = std::move(*text);
              sources.push_back(Source::kept);
              keep_as.push_back(stamp);
              if (control_.progress != nullptr) {
                control_.progress->add_read(1, record.content.size());
                control_.progress->add_kept(1);
              }
              continue;
            }
          }
          const std::size_t lines_before = lines.size();
          reader::OpenedStatus opened;
          record.content =
              read_found_file(record.path, control_.kinds[batch->kind], stamp, keep, decoder, opened, pdf);
          sources.push_back(lines.size() == lines_before ? Source::read_clean : Source::read_with_lines);
          keep_as.push_back(stamp_to_keep(opened, least_time_step_));
          if (control_.progress != nullptr) control_.progress->add_read(1, record.content.size());
        }
        const std::lock_guard lock(mutex_);
        batch->lines = std::move(lines);
        batch->sources = std::move(sources);
        batch->keep_as = std::move(keep_as);
        batch->done = true;
        pass_on_lines();
      }
    });
  }

  // With the lock held: whoever completes the oldest unfinished batch passes
  // on its lines and those of the finished batches after it. A kind's lines
  // wait for every file of the kinds before it, so for the walk's end.
  void pass_on_lines() {
    for (std::size_t kind = 0; kind < of_kind_.size(); ++kind) {
      const std::vector<Batch*>& batches = of_kind_[kind];
      std::size_t& passed = passed_[kind];
      for (; passed < batches.size() && batches[passed]->done; ++passed) {
        for (const std::string& line : batches[passed]->lines) diagnostics_(line);
        std::vector<std::string>().swap(batches[passed]->lines);
      }
      if (!walk_done_ || passed < batches.size()) return;
    }
  }

  const base::LineWriter& diagnostics_;
  const PassControl& control_;
  const std::int64_t least_time_step_;
  std::atomic<bool> stop_{false};

  std::mutex mutex_;  // guards everything below
  std::condition_variable ready_;
  std::deque<Batch> batches_;  // in the order published; a deque keeps each in place
  std::vector<std::vector<Batch*>> of_kind_;  // the batches of each kind, in the order published
  std::size_t files_ = 0;
  std::vector<FileRecord> result_;
  std::size_t next_ = 0;  // the first batch no thread has taken
  std::vector<std::size_t> passed_;  // of each kind, the batches whose lines are passed on
  bool walk_done_ = false;
  std::exception_ptr failure_;
};

}  // namespace

std::expected<SharedRecords, PassStopped> index_files_in_directory(const std::string& directory, bool replace_set,
                                                                   FileIndex& files, OutputSink& output,
                                                                   const base::LineWriter& diagnostics,
                                                                   const PassControl& control,
                                                                   const IndexTuning& tuning) {
  if (control.stop_requested()) return std::unexpected(PassStopped{});
  ParallelReader reader(diagnostics, control, tuning);
  reader.run(directory, tuning, reading_threads(tuning) - 1);
  // A file left unread would be a record with wrongly empty text: a stopped
  // pass hands over nothing at all.
  if (control.stop_requested()) return std::unexpected(PassStopped{});
  std::vector<FreshRead> fresh = control.kept != nullptr ? reader.fresh_reads() : std::vector<FreshRead>{};
  auto shared = std::make_shared<const RecordBatch>(std::move(reader).records());
  if (replace_set) files.replace(shared);
  output.append_output("目录 '" + directory + "' 中已索引 " + std::to_string(shared->size()) + " 个文件。\n");
  output.scroll_to_end();
  // After the count line, which the store's writing never holds up.
  if (control.kept != nullptr) control.kept->pass_ended(directory, shared, std::move(fresh));
  return shared;
}

std::expected<SharedRecords, PassStopped> index_files_in_directory(const std::string& directory, bool replace_set,
                                                                   FileIndex& files, OutputSink& output,
                                                                   const base::LineWriter& diagnostics,
                                                                   const PassControl& control) {
  return index_files_in_directory(directory, replace_set, files, output, diagnostics, control, IndexTuning{});
}

SharedRecords index_files_in_directory(const std::string& directory, bool replace_set,
                                       FileIndex& files, OutputSink& output,
                                       const base::LineWriter& diagnostics) {
  // Without a stop token the pass cannot be stopped, so it always has records.
  return *index_files_in_directory(directory, replace_set, files, output, diagnostics, PassControl{});
}

SharedRecords index_files_in_directory(const std::string& directory, bool replace_set,
                                       FileIndex& files, OutputSink& output) {
  return index_files_in_directory(directory, replace_set, files, output, base::stdout_lines());
}

}  // namespace tarnel::index
