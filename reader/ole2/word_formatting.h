// What a Word 97–2003 document's formatting says about its characters that
// changes the text shown: which paragraph marks end a table row, and which
// characters are deleted revisions.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnel::reader {

// Sorted, disjoint ranges [first, second) of WordDocument stream offsets.
class StreamRanges {
 public:
  void add(std::uint32_t begin, std::uint32_t end);
  // Sorts and merges what was added; to be called once, before lookups.
  void settle();

  bool empty() const { return ranges_.empty(); }
  bool contains(std::uint32_t fc) const;
  // The index of the first range that ends after `fc`, where a walk from
  // `fc` upwards starts.
  std::size_t first_after(std::uint32_t fc) const;
  const std::pair<std::uint32_t, std::uint32_t>& operator[](std::size_t i) const { return ranges_[i]; }
  std::size_t size() const { return ranges_.size(); }

 private:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_;
};

struct WordFormatting {
  // Paragraphs that end a table row (their mark is a cell mark), and those
  // that end a row of a table nested in a cell (their mark is a paragraph
  // mark).
  StreamRanges row_ends;
  StreamRanges nested_row_ends;
  // Characters deleted with revision marks on.
  StreamRanges deleted;
  // Whether the paragraph formatting could be read at all; when not, row
  // ends are guessed.
  bool paragraphs_known = false;
};

// Reads the formatting from the tables of formatted disk pages that the
// bin tables `character_bins` and `paragraph_bins` (in the table stream)
// list. A page that is missing or damaged is passed over: formatting never
// makes a document unreadable. Each page is read once, however often the
// bin tables list it.
WordFormatting read_word_formatting(std::string_view word_document, std::string_view character_bins,
                                    std::string_view paragraph_bins);

}  // namespace tarnel::reader
