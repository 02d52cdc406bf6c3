// Every place a keyword stands in a whole text, by the search's own rule, as
// byte ranges of the text: what a preview of a file marks and steps through.
// The search only needs a record's first matching line; a preview needs all
// of them, in a text that may be hundreds of megabytes, so the work can be
// done beside the window, bounded and stopped.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

namespace tarnel::search {

// Bytes [begin, end) of a text.
struct ByteRange {
  std::size_t begin = 0;
  std::size_t end = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

class KeywordOccurrences {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  // `keyword` is UTF-8 as the user typed it.
  explicit KeywordOccurrences(std::string_view keyword);

  // Whether the keyword can stand anywhere: not when it is empty or holds a
  // line break.
  bool can_match() const;

  // Returns false to end the visit early.
  using Visitor = std::function<bool(const ByteRange& occurrence)>;

  // Calls `visit` with each occurrence of the keyword in `text` (UTF-8, lines
  // ending in "\n") that begins in [from, to), in order. An occurrence is a
  // stretch of one line whose full lower case, the line's own, contains the
  // keyword's; a match beginning or ending inside the several-character
  // lower case of one character takes that whole character, and overlapping
  // or touching matches are one occurrence, so ranges never split a code
  // point. `from` must be 0 or a place no occurrence straddles (the
  // beginning of one found before, say). Lines without a match are passed
  // over at the search's speed. Returns false when `stop` ended the visit
  // before it was done; it is looked at every few tens of kilobytes.
  bool visit(std::string_view text, std::size_t from, std::size_t to, const Visitor& visit,
             std::stop_token stop = {}) const;

  // The occurrences that overlap bytes [begin, end) of `text`, cut to that
  // stretch: what a view of part of a long text marks. Only the stretch and a
  // keyword's length before it are read.
  std::vector<ByteRange> within(std::string_view text, std::size_t begin, std::size_t end) const;

  struct Plan;

 private:
  std::shared_ptr<const Plan> plan_;
};

}  // namespace tarnel::search
