// libFuzzer target for the fast finder: any keyword against any bytes must
// give the line that lower-casing every line with ICU gives, by every scan
// and however the text is cut into ranges; and the first of the keyword's
// occurrences, which a preview marks, must lie in that line. Not part of the normal build:
// tests/fuzz/CMakeLists.txt builds it with TARNEL_BUILD_FUZZ=ON, and the
// README's developer section shows how to build and run it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "reference_search.h"
#include "search/keyword_occurrences.h"
#include "search/matcher.h"

namespace {

std::optional<std::size_t> line_of(std::string_view text, std::size_t at) {
  if (at == tarnel::search::Matcher::npos) return std::nullopt;
  std::size_t line = 0;
  for (std::size_t i = 0; i < at && i < text.size(); ++i) line += text[i] == '\n' ? 1 : 0;
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tarnel::search::Matcher;
  if (size < 2) return 0;
  const std::size_t keyword_length = std::min<std::size_t>(data[0] % 16, size - 2);
  const std::size_t piece = 1 + data[1];
  const std::string_view keyword(reinterpret_cast<const char*>(data + 2), keyword_length);
  const std::string_view text(reinterpret_cast<const char*>(data + 2 + keyword_length), size - 2 - keyword_length);

  const std::optional<std::size_t> expected = tarnel::search::testing::reference_first_line(text, keyword);
  for (const Matcher::Scan scan : {Matcher::Scan::fastest, Matcher::Scan::sse2, Matcher::Scan::scalar}) {
    const Matcher matcher(keyword, scan);
    if (line_of(text, matcher.find(text)) != expected) std::abort();
    std::size_t best = Matcher::npos;
    for (std::size_t begin = 0; begin < text.size(); begin += piece) {
      best = std::min(best, matcher.find_in(text, begin, begin + piece));
    }
    if (!text.empty() && line_of(text, best) != expected) std::abort();
  }

  // Occurrences are in order, apart, within a line each.
  std::size_t first = Matcher::npos;
  std::size_t last_end = 0;
  tarnel::search::KeywordOccurrences(keyword).visit(
      text, 0, text.size(), [&](const tarnel::search::ByteRange& found) {
        if (found.begin >= found.end || (first != Matcher::npos && found.begin <= last_end)) std::abort();
        if (text.substr(found.begin, found.end - found.begin).find('\n') != std::string_view::npos) std::abort();
        if (first == Matcher::npos) first = found.begin;
        last_end = found.end;
        return true;
      });
  if (!tarnel::search::Matcher(keyword).lowered_keyword().empty() && line_of(text, first) != expected) std::abort();
  return 0;
}
