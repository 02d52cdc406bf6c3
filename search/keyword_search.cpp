// The keyword search: threads find each record's first matching line, then
// the calling thread writes the pane text in record order.
#include "search/keyword_search.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "search/matcher.h"

namespace tarnel::search {
namespace {

constexpr std::string_view kProgressPrefix = "正在搜索文件: ";
constexpr std::string_view kFilePrefix = "文件: ";
constexpr std::string_view kLinePrefix = "匹配行: ";
constexpr std::string_view kNoMatch = "未找到匹配的内容。\n";
constexpr std::size_t kProgressBlockBytes = std::size_t{64} << 10;
constexpr unsigned kMostThreads = 8;

using Records = std::vector<const index::FileRecord*>;

// Whole records [first, last), or the byte range [begin, end) of the one
// record `first` when `piece` is set.
struct Task {
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool piece = false;
};

std::vector<Task> plan_tasks(const Records& records, const SearchTuning& tuning) {
  const std::size_t group_bytes = std::max<std::size_t>(tuning.group_bytes, 1);
  const std::size_t piece_bytes = std::max<std::size_t>(tuning.piece_bytes, 1);
  std::vector<Task> tasks;
  std::size_t group_first = 0;
  std::size_t group_size = 0;
  const auto close_group = [&](std::size_t last) {
    if (group_first < last) tasks.push_back({group_first, last, 0, 0, false});
    group_first = last;
    group_size = 0;
  };
  for (std::size_t r = 0; r < records.size(); ++r) {
    const std::size_t size = records[r]->content.size();
    if (size > piece_bytes) {
      close_group(r);
      for (std::size_t begin = 0; begin < size; begin += piece_bytes) {
        tasks.push_back({r, r + 1, begin, std::min(size, begin + piece_bytes), true});
      }
      group_first = r + 1;
      continue;
    }
    group_size += size + 1;
    if (group_size >= group_bytes) close_group(r + 1);
  }
  close_group(records.size());
  return tasks;
}

// Each record's earliest match found so far; several pieces of one record
// may report at once.
class FirstMatches {
 public:
  explicit FirstMatches(std::size_t count) : offsets_(std::make_unique<std::atomic<std::size_t>[]>(count)) {
    for (std::size_t r = 0; r < count; ++r) offsets_[r].store(Matcher::npos, std::memory_order_relaxed);
  }

  std::size_t get(std::size_t record) const { return offsets_[record].load(std::memory_order_relaxed); }

  void lower_to(std::size_t record, std::size_t offset) {
    std::size_t current = get(record);
    while (offset < current && !offsets_[record].compare_exchange_weak(current, offset, std::memory_order_relaxed)) {
    }
  }

 private:
  std::unique_ptr<std::atomic<std::size_t>[]> offsets_;
};

void run_task(const Task& task, const Records& records, const Matcher& matcher, FirstMatches& first) {
  if (!task.piece) {
    for (std::size_t r = task.first; r < task.last; ++r) {
      const std::size_t found = matcher.find(records[r]->content);
      if (found != Matcher::npos) first.lower_to(r, found);
    }
    return;
  }
  // A match already found before this piece ends the record's first line
  // search: nothing here can come before it.
  if (first.get(task.first) < task.begin) return;
  const std::size_t found = matcher.find_in(records[task.first]->content, task.begin, task.end);
  if (found != Matcher::npos) first.lower_to(task.first, found);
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

// The line holding byte `at`, cut to its first kMatchLineCut code points.
std::string_view shown_line(std::string_view content, std::size_t at) {
  const std::size_t newline_before = content.rfind('\n', at);
  const std::size_t begin = newline_before == std::string_view::npos ? 0 : newline_before + 1;
  std::size_t code_points = 0;
  std::size_t end = begin;
  for (; end < content.size() && content[end] != '\n'; ++end) {
    if (!U8_IS_TRAIL(static_cast<std::uint8_t>(content[end])) && ++code_points > kMatchLineCut) break;
  }
  return content.substr(begin, end - begin);
}

SearchResult assemble(const Records& records, const FirstMatches& first) {
  SearchResult result;
  std::unordered_set<std::string_view> reported;
  for (std::size_t r = 0; r < records.size(); ++r) {
    const std::size_t at = first.get(r);
    if (at == Matcher::npos) continue;
    const index::FileRecord& record = *records[r];
    if (!reported.insert(record.path).second) continue;
    result.pane_text.append(kFilePrefix).append(record.path).push_back('\n');
    result.pane_text.append(kLinePrefix).append(shown_line(record.content, at)).append("\n\n");
    ++result.files_found;
  }
  if (result.files_found == 0) result.pane_text = kNoMatch;
  return result;
}

unsigned thread_count(const Records& records, const SearchTuning& tuning) {
  std::size_t total = 0;
  for (const index::FileRecord* record : records) total += record->content.size();
  if (total < tuning.parallel_from_bytes) return 1;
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
  const std::vector<Task> tasks = plan_tasks(records, tuning);
  FirstMatches first(records.size());
  std::atomic<std::size_t> next_task{0};
  const auto work = [&] {
    for (std::size_t t = next_task.fetch_add(1, std::memory_order_relaxed); t < tasks.size();
         t = next_task.fetch_add(1, std::memory_order_relaxed)) {
      run_task(tasks[t], records, matcher, first);
    }
  };

  {
    std::vector<std::jthread> helpers;
    const unsigned threads = thread_count(records, tuning);
    try {
      for (unsigned h = 1; h < threads; ++h) helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer helpers only make the search slower; the calling thread
      // finishes whatever they leave.
    }
    write_progress(records, progress);
    work();
  }
  return assemble(records, first);
}

}  // namespace tarnel::search
