// The fast case-insensitive finder: where in a text the first line lies whose
// full lower case contains a keyword's full lower case, without lower-casing
// the text.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tarnel::search {

class Matcher {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  // Which scan looks for candidates: the widest vectors the processor has,
  // SSE2, or plain code. The results never differ, only the speed.
  enum class Scan { fastest, sse2, scalar };

  // `keyword` is UTF-8 as the user typed it; it is lower-cased here once.
  explicit Matcher(std::string_view keyword, Scan scan = Scan::fastest);

  // The byte offset at which a match begins in the first line of `text`
  // (UTF-8, lines ending in "\n") that holds one, or npos. A match that
  // begins inside the several-character lower case of one character begins
  // at that character.
  std::size_t find(std::string_view text) const { return find_in(text, 0, text.size()); }

  // One part of `find`, for splitting a long text between threads: looks at
  // the matches that begin in [begin, end) or hold there a character whose
  // lower case changes shape (İ, the Kelvin sign, ...), and returns where one
  // begins (possibly before `begin`) or npos. When consecutive ranges cover
  // the text, the smallest of their results lies in the same line as
  // `find`'s.
  std::size_t find_in(std::string_view text, std::size_t begin, std::size_t end) const;

  // The keyword's full lower case, UTF-8.
  const std::string& lowered_keyword() const;

  // A short description of the scan the keyword chose, for measurements.
  std::string describe() const;

  struct Plan;

 private:
  std::shared_ptr<const Plan> plan_;
};

}  // namespace tarnel::search
