// The table of control words the RTF reader acts on, looked up through a
// hash table made from it once.
#include "reader/rtf/rtf_control_words.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace tarnel::reader {
namespace {

// Sorts the control words of an RTF stream by what they mean to the reader, pairing a name with an
// action and, for some, a number. The rows are fixed at compile time, while the hash table over
// them is filled on the first lookup and only read after that. A lookup hashes the name, walks the
// slots from there and copies out the matching row's action and number. A name without a row comes
// back as RtfWord::other, which the reader ignores, or takes as the sign to pass over the group
// when \* came before it.
struct Entry {
  std::string_view name;
  RtfWord word;
  // Stays 0 in rows that give no number; act() reads it only for special_character and
  // document_code_page.
  char32_t value = 0;
};

using enum RtfWord;

// Destinations that must be passed over even without \* before them
// (readers of older versions knew them); those written after \* that are
// not listed are passed over anyway.
constexpr auto kEntries = std::to_array<Entry>({
    {"aftncn", skipped_destination},
    {"aftnsep", skipped_destination},
    {"aftnsepc", skipped_destination},
    {"annotation", annotation},
    {"ansi", document_code_page, 1252},
    {"ansicpg", ansi_code_page},
    {"atnauthor", skipped_destination},
    {"atndate", skipped_destination},
    {"atnicn", skipped_destination},
    {"atnid", skipped_destination},
    {"atnparent", skipped_destination},
    {"atnref", skipped_destination},
    {"atntime", skipped_destination},
    {"bin", binary},
    {"bkmkend", skipped_destination},
    {"bkmkstart", skipped_destination},
    {"bullet", special_character, 0x2022},
    {"cell", cell},
    {"colortbl", skipped_destination},
    {"column", line},
    {"cpg", font_code_page},
    {"datafield", skipped_destination},
    {"deff", default_font},
    {"deleted", deleted},
    {"do", container},
    {"dptxbxtext", text_box},
    {"emdash", special_character, 0x2014},
    {"emspace", special_character, 0x2003},
    {"endash", special_character, 0x2013},
    {"enspace", special_character, 0x2002},
    {"f", font},
    {"fcharset", font_charset},
    {"fldinst", skipped_destination},
    {"fonttbl", font_table},
    {"footer", header_or_footer},
    {"footerf", header_or_footer},
    {"footerl", header_or_footer},
    {"footerr", header_or_footer},
    {"footnote", footnote},
    {"ftnalt", endnote_mark},
    {"ftncn", skipped_destination},
    {"ftnsep", skipped_destination},
    {"ftnsepc", skipped_destination},
    {"header", header_or_footer},
    {"headerf", header_or_footer},
    {"headerl", header_or_footer},
    {"headerr", header_or_footer},
    {"info", skipped_destination},
    {"ldblquote", special_character, 0x201C},
    {"line", line},
    {"listtext", skipped_destination},
    {"lquote", special_character, 0x2018},
    {"ltrmark", special_character, 0x200E},
    {"mac", document_code_page, 10000},
    {"nestcell", cell},
    {"nestrow", row},
    {"nonesttables", skipped_destination},
    {"nonshppict", skipped_destination},
    {"objdata", skipped_destination},
    {"page", line},
    {"par", paragraph},
    {"pc", document_code_page, 437},
    {"pca", document_code_page, 850},
    {"pict", skipped_destination},
    {"plain", plain},
    {"pn", skipped_destination},
    {"pntext", skipped_destination},
    {"qmspace", special_character, 0x2005},
    {"rdblquote", special_character, 0x201D},
    {"row", row},
    {"rquote", special_character, 0x2019},
    {"rtlmark", special_character, 0x200F},
    {"sect", paragraph},
    {"shpinst", container},
    {"shprslt", skipped_destination},
    {"shptxt", text_box},
    {"sp", skipped_destination},
    {"stylesheet", skipped_destination},
    {"tab", tab},
    {"tc", skipped_destination},
    {"tcn", skipped_destination},
    {"u", unicode},
    {"uc", unicode_skip},
    {"ud", unicode_alternative},
    {"upr", ansi_alternative},
    {"xe", skipped_destination},
    {"zwj", special_character, 0x200D},
    {"zwnj", special_character, 0x200C},
});

// Sorted, so that a name is never listed twice unnoticed.
static_assert(std::adjacent_find(kEntries.begin(), kEntries.end(), [](const Entry& a, const Entry& b) {
                // Using >= rejects equal neighbours as well as rows out of order. The lookup
                // itself does not need the order.
                return a.name >= b.name;
              }) == kEntries.end());

}  // namespace

// Matching is case-sensitive. The reader passes an empty name for an overlong word; no row has
// one, so it ends as other.
RtfControlWord rtf_control_word(std::string_view name) {
  // An open-addressed hash table of the names: most words a document holds
  // are formatting, not in the table, and are told so by one probe or two.
  constexpr std::size_t kSlots = 512;
  // Fewer than 256 rows keep i + 1 within a uint8_t, and leave empty slots, without which a search
  // for an unlisted name would never end.
  static_assert(kEntries.size() < kSlots / 2);
  const auto hash = [](std::string_view word) {
    std::uint32_t h = 2166136261u;
    // This is 32-bit FNV-1a, wrapping on overflow. The cast keeps bytes from 0x80 up from being
    // sign-extended where char is signed. For example, "u" lands in slot 16.
    for (const char c : word) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
  };
  // Initialisation of a local static is thread-safe, so concurrent first calls build it once.
  static const std::array<std::uint8_t, kSlots> kTable = [&] {
    std::array<std::uint8_t, kSlots> table{};
    for (std::size_t i = 0; i < kEntries.size(); ++i) {
      std::size_t slot = hash(kEntries[i].name) % kSlots;
      while (table[slot] != 0) slot = (slot + 1) % kSlots;
      // Row numbers are stored plus one because 0 marks an empty slot: "aftncn", row 0, is stored
      // as 1.
      table[slot] = static_cast<std::uint8_t>(i + 1);
    }
    return table;
  }();
  // Must step exactly as the filling loop does, wrapping from 511 to 0; the first empty slot
  // proves the name absent.
  for (std::size_t slot = hash(name) % kSlots; kTable[slot] != 0; slot = (slot + 1) % kSlots) {
    const Entry& entry = kEntries[kTable[slot] - 1];
    // The sizes must be compared first: std::equal takes its length from name alone, so "f" would
    // otherwise match "footer", and a longer name would read past the entry's end.
    if (entry.name.size() == name.size() && std::equal(name.begin(), name.end(), entry.name.begin())) {
      return {entry.word, entry.value};
    }
  }
  return {};
}

}  // namespace tarnel::reader
