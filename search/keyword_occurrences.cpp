// Keyword occurrences: the fast matcher finds the next place a match may
// begin; from there the text's lower case is streamed a character at a time,
// each lowered code point remembering the bytes of the character it came
// from, through a Knuth-Morris-Pratt automaton of the lowered keyword. Every
// match is found, overlapping ones too, in one pass with no lowered copy of
// the text, and the streaming stops as soon as no match is under way.
#include "search/keyword_occurrences.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "search/case_mapping.h"
#include "search/matcher.h"
#include "search/utf8_steps.h"

namespace tarnel::search {
namespace {

// How much text the matcher passes over between two looks at the stop
// request, and how much is streamed between two looks.
constexpr std::size_t kSkipBytes = std::size_t{1} << 20;
constexpr std::size_t kStreamBytes = std::size_t{64} << 10;

}  // namespace

struct KeywordOccurrences::Plan {
  const CaseTables& tables = CaseTables::instance();
  Matcher matcher;
  std::u32string key;
  // failure[i]: the length of the longest proper prefix of key[0..i] that is
  // also a suffix of it.
  std::vector<std::size_t> failure;
  bool never = false;

  explicit Plan(std::string_view keyword) : matcher(keyword) {
    const std::string& lowered = matcher.lowered_keyword();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(lowered.data());
    for (std::size_t pos = 0; pos < lowered.size();) {
      const utf8::Decoded d = utf8::decode(bytes, lowered.size(), pos);
      key.push_back(d.c);
      pos = d.next;
    }
    never = key.empty() || key.find(U'\n') != std::u32string::npos;
    failure.assign(key.size(), 0);
    for (std::size_t i = 1, k = 0; i < key.size(); ++i) {
      while (k > 0 && key[i] != key[k]) k = failure[k - 1];
      if (key[i] == key[k]) ++k;
      failure[i] = k;
    }
  }

  // Where a match at or after `pos` begins in the first line that has one
  // beginning before `to`, as the matcher tells it; npos when there is none
  // or `stopped` was set.
  std::size_t next_candidate(std::string_view text, std::size_t pos, std::size_t to, const std::stop_token& stop,
                             bool& stopped) const {
    // A match that begins before `to` may have the character that changes
    // shape, by which the matcher knows it, after `to`.
    const std::size_t reach = std::min(text.size(), to + 4 * key.size());
    for (std::size_t begin = pos; begin < reach; begin += kSkipBytes) {
      if (stop.stop_requested()) {
        stopped = true;
        return npos;
      }
      const std::size_t found = matcher.find_in(text, begin, std::min(reach, begin + kSkipBytes));
      if (found != Matcher::npos) return found;
    }
    return npos;
  }

  // Where streaming must start, at `floor` or later, to see every match that
  // begins before the candidate at `at`: the matcher may name a match in a
  // line while one beginning a little before it goes through a character
  // whose lower case changes shape. A match is at most as many characters as
  // the keyword has lowered code points, so that many before `at` is enough.
  std::size_t back_off(const std::uint8_t* data, std::size_t size, std::size_t at, std::size_t floor) const;
};

std::size_t KeywordOccurrences::Plan::back_off(const std::uint8_t* data, std::size_t size, std::size_t at,
                                               std::size_t floor) const {
  at = utf8::code_point_start(data, size, at);
  for (std::size_t steps = 0; steps < key.size() && at > floor; ++steps) {
    const utf8::Decoded before = utf8::decode_back(data, size, at);
    if (before.c == U'\n') break;
    at = before.next;
  }
  return at;
}

KeywordOccurrences::KeywordOccurrences(std::string_view keyword) : plan_(std::make_shared<const Plan>(keyword)) {}

bool KeywordOccurrences::can_match() const { return !plan_->never; }

bool KeywordOccurrences::visit(std::string_view text, std::size_t from, std::size_t to, const Visitor& visit,
                               std::stop_token stop) const {
  const Plan& plan = *plan_;
  if (plan.never) return true;
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
  const std::size_t m = plan.key.size();
  to = std::min(to, size);
  std::size_t pos = utf8::code_point_start(data, size, std::min(from, size));

  // The bytes each of the last m lowered code points came from begin at.
  std::vector<std::size_t> sources(m);
  std::size_t lowered = 0;
  std::size_t state = 0;
  std::optional<ByteRange> pending;
  std::size_t streamed = 0;
  bool ended = false;
  const auto hand_over = [&] {
    ended = !visit(*pending);
    pending.reset();
    return !ended;
  };

  while (true) {
    // No match under way, and none can touch the last one any more.
    if (state == 0 && (!pending || pos > pending->end)) {
      if (pending && !hand_over()) return true;
      if (pos >= to) return true;
      bool stopped = false;
      const std::size_t next = plan.next_candidate(text, pos, to, stop, stopped);
      if (next == npos) return !stopped;
      pos = std::max(pos, plan.back_off(data, size, next, pos));
    }
    if (pos >= size) break;
    if (++streamed % kStreamBytes == 0 && stop.stop_requested()) return false;
    const utf8::Decoded d = utf8::decode(data, size, pos);
    if (d.c == U'\n') {
      state = 0;
      pos = d.next;
      continue;
    }
    const LowerCase lower = plan.tables.lower_in_text(data, size, d.c, pos, d.next);
    for (std::size_t k = 0; k < lower.size; ++k) {
      const char32_t c = lower.code_points[k];
      sources[lowered++ % m] = pos;
      while (state > 0 && plan.key[state] != c) state = plan.failure[state - 1];
      if (plan.key[state] == c) ++state;
      if (state < m) continue;
      state = plan.failure[m - 1];
      const ByteRange found{sources[lowered % m], d.next};
      if (pending && found.begin <= pending->end) {
        pending->end = std::max(pending->end, found.end);
        continue;
      }
      if (pending && !hand_over()) return true;
      if (found.begin >= to) return true;
      pending = found;
    }
    pos = d.next;
  }
  if (pending) hand_over();
  return true;
}

std::vector<ByteRange> KeywordOccurrences::within(std::string_view text, std::size_t begin, std::size_t end) const {
  std::vector<ByteRange> ranges;
  const Plan& plan = *plan_;
  end = std::min(end, text.size());
  if (plan.never || begin >= end) return ranges;
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  // A match beginning further back than the keyword is long cannot reach
  // `begin`.
  visit(text, plan.back_off(data, text.size(), begin, 0), end, [&](const ByteRange& found) {
    if (found.end > begin) ranges.push_back({std::max(found.begin, begin), std::min(found.end, end)});
    return true;
  });
  return ranges;
}

}  // namespace tarnel::search
