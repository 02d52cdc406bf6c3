// The keyword search: threads find each record's first matching line and cut
// the line to show, then the calling thread keeps each path's first hit in
// record order.
#include "search/keyword_search.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <thread>
#include <vector>

#include "search/matcher.h"

namespace tarnel::search {
namespace {

constexpr std::string_view kProgressPrefix = "正在搜索文件: ";
constexpr std::size_t kProgressBlockBytes = std::size_t{64} << 10;
constexpr unsigned kMostThreads = 8;

using Records = std::vector<const index::FileRecord*>;

// Whole records [first, last), or the byte range [begin, end) of the one
// record `first` when `piece` is set; a piece reports to the record's slot in
// `PieceMatches`.
struct Task {
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool piece = false;
  std::size_t slot = 0;
};

struct Plan {
  std::vector<Task> tasks;
  std::size_t pieced_records = 0;
  std::size_t total_bytes = 0;
};

Plan plan_tasks(const Records& records, const SearchTuning& tuning) {
  const std::size_t group_bytes = std::max<std::size_t>(tuning.group_bytes, 1);
  const std::size_t piece_bytes = std::max<std::size_t>(tuning.piece_bytes, 1);
  Plan plan;
  std::size_t group_first = 0;
  std::size_t group_size = 0;
  const auto close_group = [&](std::size_t last) {
    if (group_first < last) plan.tasks.push_back({group_first, last, 0, 0, false, 0});
    group_first = last;
    group_size = 0;
  };
  for (std::size_t r = 0; r < records.size(); ++r) {
    const std::size_t size = records[r]->content.size();
    plan.total_bytes += size;
    if (size > piece_bytes) {
      close_group(r);
      for (std::size_t begin = 0; begin < size; begin += piece_bytes) {
        plan.tasks.push_back({r, r + 1, begin, std::min(size, begin + piece_bytes), true, plan.pieced_records});
      }
      ++plan.pieced_records;
      group_first = r + 1;
      continue;
    }
    group_size += size + 1;
    if (group_size >= group_bytes) close_group(r + 1);
  }
  close_group(records.size());
  return plan;
}

// The earliest match found so far in each record that is cut into pieces;
// several pieces of one record may report at once.
class PieceMatches {
 public:
  explicit PieceMatches(std::size_t count) : offsets_(std::make_unique<std::atomic<std::size_t>[]>(count)) {
    for (std::size_t s = 0; s < count; ++s) offsets_[s].store(Matcher::npos, std::memory_order_relaxed);
  }

  std::size_t get(std::size_t slot) const { return offsets_[slot].load(std::memory_order_relaxed); }

  void lower_to(std::size_t slot, std::size_t offset) {
    std::size_t current = get(slot);
    while (offset < current && !offsets_[slot].compare_exchange_weak(current, offset, std::memory_order_relaxed)) {
    }
  }

 private:
  std::unique_ptr<std::atomic<std::size_t>[]> offsets_;
};

// A record with a match and its line. The hash of the path is taken here, on
// the searching threads, so that the calling thread only looks it up.
struct Hit {
  const index::FileRecord* record;
  std::string_view line;
  std::size_t path_hash;
};

// The line holding byte `at`, cut to its first kMatchLineCut code points.
// A code point begins at every byte that is not a UTF-8 trail byte, so a line
// of at most kMatchLineCut bytes is whole and only longer ones are counted.
std::string_view shown_line(std::string_view content, std::size_t at) {
  const std::size_t searched = std::min(at + 1, content.size());
  std::size_t begin = 0;
#ifdef __GLIBC__
  if (const void* newline = memrchr(content.data(), '\n', searched)) {
    begin = static_cast<std::size_t>(static_cast<const char*>(newline) - content.data()) + 1;
  }
#else
  if (const std::size_t newline = content.substr(0, searched).rfind('\n'); newline != std::string_view::npos) {
    begin = newline + 1;
  }
#endif
  const std::string_view rest = content.substr(begin);
  const std::size_t short_end = rest.substr(0, kMatchLineCut + 1).find('\n');
  if (short_end != std::string_view::npos) return rest.substr(0, short_end);
  std::size_t code_points = 0;
  std::size_t end = 0;
  for (; end < rest.size() && rest[end] != '\n'; ++end) {
    if (!U8_IS_TRAIL(static_cast<std::uint8_t>(rest[end])) && ++code_points > kMatchLineCut) break;
  }
  return rest.substr(0, end);
}

Hit hit_at(const index::FileRecord& record, std::size_t at) {
  return {&record, shown_line(record.content, at), std::hash<std::string_view>{}(record.path)};
}

// Every task's hits, kept by task so that reading the tasks in order gives
// the hits in record order.
using TaskHits = std::vector<std::vector<Hit>>;

void run_task(const Task& task, const Records& records, const Matcher& matcher, PieceMatches& pieces,
              std::vector<Hit>& hits) {
  if (!task.piece) {
    for (std::size_t r = task.first; r < task.last; ++r) {
      const std::size_t found = matcher.find(records[r]->content);
      if (found != Matcher::npos) hits.push_back(hit_at(*records[r], found));
    }
    return;
  }
  // A match already found before this piece ends the record's first line
  // search: nothing here can come before it.
  if (pieces.get(task.slot) < task.begin) return;
  const std::size_t found = matcher.find_in(records[task.first]->content, task.begin, task.end);
  if (found != Matcher::npos) pieces.lower_to(task.slot, found);
}

void write_progress(const Records& records, const ProgressWriter& progress) {
  if (!progress) return;
  std::string block;
  block.reserve(kProgressBlockBytes + 256);
  for (const index::FileRecord* record : records) {
    block.append(kProgressPrefix).append(record->path).push_back('\n');
    if (block.size() >= kProgressBlockBytes) {
      progress(block);
      block.clear();
    }
  }
  if (!block.empty()) progress(block);
}

// The hits in record order, the match of a record cut into pieces taken once
// all its pieces are done.
std::vector<Hit> hits_in_order(const Plan& plan, const Records& records, TaskHits& task_hits,
                               const PieceMatches& pieces) {
  std::size_t count = 0;
  for (const std::vector<Hit>& hits : task_hits) count += hits.size();
  std::vector<Hit> ordered;
  ordered.reserve(count + plan.pieced_records);
  for (std::size_t t = 0; t < plan.tasks.size(); ++t) {
    const Task& task = plan.tasks[t];
    if (!task.piece) {
      ordered.insert(ordered.end(), task_hits[t].begin(), task_hits[t].end());
      continue;
    }
    const bool last_piece = t + 1 == plan.tasks.size() || !plan.tasks[t + 1].piece ||
                            plan.tasks[t + 1].slot != task.slot;
    if (last_piece && pieces.get(task.slot) != Matcher::npos) {
      ordered.push_back(hit_at(*records[task.first], pieces.get(task.slot)));
    }
  }
  return ordered;
}

// Which hits show a path for the first time: an open-addressed table of the
// paths shown so far, probed with the hashes the searching threads took.
class ShownPaths {
 public:
  explicit ShownPaths(std::size_t most) : slots_(std::bit_ceil(std::max<std::size_t>(2 * most, 16))) {}

  bool first_time(const Hit& hit) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hit.path_hash & mask;; i = (i + 1) & mask) {
      const Hit*& slot = slots_[i];
      if (slot == nullptr) {
        slot = &hit;
        return true;
      }
      if (slot->path_hash == hit.path_hash && slot->record->path == hit.record->path) return false;
    }
  }

 private:
  std::vector<const Hit*> slots_;
};

SearchResult assemble(index::IndexSnapshot snapshot, const std::vector<Hit>& hits) {
  SearchResult result{std::move(snapshot), {}};
  result.hits.reserve(hits.size());
  ShownPaths paths(hits.size());
  for (const Hit& hit : hits) {
    if (paths.first_time(hit)) result.hits.push_back({hit.record, hit.line});
  }
  return result;
}

unsigned thread_count(std::size_t total_bytes, const SearchTuning& tuning) {
  if (total_bytes < tuning.parallel_from_bytes) return 1;
  const unsigned wanted = tuning.threads != 0 ? tuning.threads : std::thread::hardware_concurrency();
  return std::clamp(wanted, 1u, kMostThreads);
}

}  // namespace

std::optional<std::string> keyword_from_entry(std::string_view entry_text) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(entry_text.data());
  std::size_t begin = entry_text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < entry_text.size();) {
    const std::size_t at = i;
    UChar32 c;
    U8_NEXT_OR_FFFD(data, i, entry_text.size(), c);
    if (u_isUWhiteSpace(c)) continue;
    begin = std::min(begin, at);
    end = i;
  }
  if (begin >= end) return std::nullopt;
  return std::string(entry_text.substr(begin, end - begin));
}

SearchResult search_records(const index::IndexSnapshot& snapshot, std::string_view keyword,
                            const ProgressWriter& progress) {
  return search_records(snapshot, keyword, progress, SearchTuning{});
}

SearchResult search_records(const index::IndexSnapshot& snapshot, std::string_view keyword,
                            const ProgressWriter& progress, const SearchTuning& tuning) {
  const Records records = snapshot.records();
  const Matcher matcher(keyword);
  const Plan plan = plan_tasks(records, tuning);
  PieceMatches pieces(plan.pieced_records);
  TaskHits task_hits(plan.tasks.size());
  std::atomic<std::size_t> next_task{0};
  const auto work = [&] {
    for (std::size_t t = next_task.fetch_add(1, std::memory_order_relaxed); t < plan.tasks.size();
         t = next_task.fetch_add(1, std::memory_order_relaxed)) {
      run_task(plan.tasks[t], records, matcher, pieces, task_hits[t]);
    }
  };

  {
    std::vector<std::jthread> helpers;
    const unsigned threads = thread_count(plan.total_bytes, tuning);
    try {
      for (unsigned h = 1; h < threads; ++h) helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer helpers only make the search slower; the calling thread
      // finishes whatever they leave.
    }
    write_progress(records, progress);
    work();
  }
  return assemble(snapshot, hits_in_order(plan, records, task_hits, pieces));
}

}  // namespace tarnel::search
