// Formatted disk pages: 512-byte pages of the WordDocument stream, each
// mapping runs of stream offsets to property modifiers (sprms), for
// characters (CHPX pages) or for paragraphs (PAPX pages).
#include "reader/ole2/word_formatting.h"

#include <algorithm>
#include <optional>

#include "reader/little_endian.h"

namespace tarnel::reader {
namespace {

constexpr std::size_t kPageSize = 512;

// The property modifiers read here.
constexpr std::uint16_t kRowEnd = 0x2417;         // sprmPFTtp
constexpr std::uint16_t kNestedRowEnd = 0x244C;   // sprmPFInnerTtp
constexpr std::uint16_t kDeleted = 0x0800;        // sprmCFRMarkDel
// Two whose operands are longer than their first byte says.
constexpr std::uint16_t kTableDefinition = 0xD608;  // sprmTDefTable
constexpr std::uint16_t kChangeTabs = 0xC615;       // sprmPChgTabs

// The size of the operand at the start of `rest` for modifier `sprm`, or
// nothing when it runs past the end.
std::optional<std::size_t> operand_size(std::uint16_t sprm, std::string_view rest) {
  std::size_t size = 0;
  switch (sprm >> 13) {
    case 0:
    case 1:
      size = 1;
      break;
    case 2:
    case 4:
    case 5:
      size = 2;
      break;
    case 3:
      size = 4;
      break;
    case 7:
      size = 3;
      break;
    default:
      if (sprm == kTableDefinition) {
        if (rest.size() < 2) return std::nullopt;
        size = std::size_t{le16(rest, 0)} + 1;
      } else if (sprm == kChangeTabs && !rest.empty() && static_cast<unsigned char>(rest[0]) == 255) {
        // Deleted tab stops with their close ranges, then added ones with
        // their descriptors.
        if (rest.size() < 2) return std::nullopt;
        const std::size_t deleted = static_cast<unsigned char>(rest[1]);
        const std::size_t added_at = 2 + 4 * deleted;
        if (rest.size() <= added_at) return std::nullopt;
        size = added_at + 1 + 3 * static_cast<unsigned char>(rest[added_at]);
      } else {
        if (rest.empty()) return std::nullopt;
        size = std::size_t{static_cast<unsigned char>(rest[0])} + 1;
      }
  }
  if (size > rest.size()) return std::nullopt;
  return size;
}

// Calls `visit(sprm, operand)` for each modifier of `grpprl`, up to the
// first that does not fit.
template <typename Visit>
void for_each_sprm(std::string_view grpprl, Visit&& visit) {
  while (grpprl.size() >= 2) {
    const std::uint16_t sprm = le16(grpprl, 0);
    grpprl.remove_prefix(2);
    const std::optional<std::size_t> size = operand_size(sprm, grpprl);
    if (!size) return;
    visit(sprm, grpprl.substr(0, *size));
    grpprl.remove_prefix(*size);
  }
}

// The pages a bin table lists, each once, in order.
std::vector<std::uint32_t> pages_of(std::string_view bins, std::size_t stream_size) {
  std::vector<std::uint32_t> pages;
  if (bins.size() < 4 || (bins.size() - 4) % 8 != 0) return pages;
  const std::size_t count = (bins.size() - 4) / 8;
  const std::size_t numbers = 4 * (count + 1);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t page = le32(bins, numbers + 4 * i) & 0x3FFFFF;
    if ((std::size_t{page} + 1) * kPageSize <= stream_size) pages.push_back(page);
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

// Calls `visit(begin, end, grpprl)` for each run of page `page` that has
// properties. `entry_size` is the size of each run's entry after the
// offsets (1 for characters, 13 for paragraphs); `paragraphs` says how a
// run's properties are laid out.
template <typename Visit>
void for_each_run(std::string_view page, std::size_t entry_size, bool paragraphs, Visit&& visit) {
  const std::size_t runs = static_cast<unsigned char>(page[kPageSize - 1]);
  const std::size_t entries = 4 * (runs + 1);
  if (entries + runs * entry_size > kPageSize - 1) return;
  for (std::size_t i = 0; i < runs; ++i) {
    const std::uint32_t begin = le32(page, 4 * i);
    const std::uint32_t end = le32(page, 4 * (i + 1));
    const std::size_t at = 2 * std::size_t{static_cast<unsigned char>(page[entries + i * entry_size])};
    if (at == 0 || end <= begin || at >= kPageSize - 1) continue;
    std::size_t size = static_cast<unsigned char>(page[at]);
    std::size_t start = at + 1;
    if (paragraphs) {
      // A style index of two bytes comes before the modifiers.
      if (size == 0) {
        size = 2 * std::size_t{static_cast<unsigned char>(page[at + 1])};
        ++start;
      } else {
        size = 2 * size - 1;
      }
      if (size < 2) continue;
      start += 2;
      size -= 2;
    }
    if (start + size > kPageSize - 1) continue;
    visit(begin, end, page.substr(start, size));
  }
}

}  // namespace

void StreamRanges::add(std::uint32_t begin, std::uint32_t end) { ranges_.emplace_back(begin, end); }

void StreamRanges::settle() {
  std::sort(ranges_.begin(), ranges_.end());
  std::size_t kept = 0;
  for (const auto& range : ranges_) {
    if (kept > 0 && range.first <= ranges_[kept - 1].second) {
      ranges_[kept - 1].second = std::max(ranges_[kept - 1].second, range.second);
    } else {
      ranges_[kept++] = range;
    }
  }
  ranges_.resize(kept);
}

std::size_t StreamRanges::first_after(std::uint32_t fc) const {
  return static_cast<std::size_t>(
      std::upper_bound(ranges_.begin(), ranges_.end(), fc,
                       [](std::uint32_t at, const auto& range) { return at < range.second; }) -
      ranges_.begin());
}

bool StreamRanges::contains(std::uint32_t fc) const {
  const std::size_t i = first_after(fc);
  return i < ranges_.size() && ranges_[i].first <= fc;
}

WordFormatting read_word_formatting(std::string_view word_document, std::string_view character_bins,
                                    std::string_view paragraph_bins) {
  WordFormatting formatting;
  for (const std::uint32_t page : pages_of(character_bins, word_document.size())) {
    for_each_run(word_document.substr(std::size_t{page} * kPageSize, kPageSize), 1, false,
                 [&](std::uint32_t begin, std::uint32_t end, std::string_view grpprl) {
                   for_each_sprm(grpprl, [&](std::uint16_t sprm, std::string_view operand) {
                     // On, or the opposite of a style that has it off.
                     const auto value = static_cast<unsigned char>(operand[0]);
                     if (sprm == kDeleted && (value == 0x01 || value == 0x81)) formatting.deleted.add(begin, end);
                   });
                 });
  }
  const std::vector<std::uint32_t> paragraph_pages = pages_of(paragraph_bins, word_document.size());
  formatting.paragraphs_known = !paragraph_pages.empty();
  for (const std::uint32_t page : paragraph_pages) {
    for_each_run(word_document.substr(std::size_t{page} * kPageSize, kPageSize), 13, true,
                 [&](std::uint32_t begin, std::uint32_t end, std::string_view grpprl) {
                   for_each_sprm(grpprl, [&](std::uint16_t sprm, std::string_view operand) {
                     if (operand[0] == 0) return;
                     if (sprm == kRowEnd) formatting.row_ends.add(begin, end);
                     if (sprm == kNestedRowEnd) formatting.nested_row_ends.add(begin, end);
                   });
                 });
  }
  formatting.deleted.settle();
  formatting.row_ends.settle();
  formatting.nested_row_ends.settle();
  return formatting;
}

}  // namespace tarnel::reader
