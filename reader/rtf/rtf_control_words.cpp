// The table of control words the RTF reader acts on, sorted by name for a
// binary search.
#include "reader/rtf/rtf_control_words.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tarnel::reader {
namespace {

struct Entry {
  std::string_view name;
  RtfWord word;
  char32_t character = 0;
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
    {"ansi", ansi},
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
    {"mac", mac},
    {"nestcell", cell},
    {"nestrow", row},
    {"nonesttables", skipped_destination},
    {"nonshppict", skipped_destination},
    {"objdata", skipped_destination},
    {"page", line},
    {"par", paragraph},
    {"pc", pc},
    {"pca", pca},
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

static_assert(std::is_sorted(kEntries.begin(), kEntries.end(),
                             [](const Entry& a, const Entry& b) { return a.name < b.name; }));

}  // namespace

RtfControlWord rtf_control_word(std::string_view name) {
  const auto found = std::lower_bound(kEntries.begin(), kEntries.end(), name,
                                      [](const Entry& entry, std::string_view key) { return entry.name < key; });
  if (found == kEntries.end() || found->name != name) return {};
  return {found->word, found->character};
}

}  // namespace tarnel::reader
