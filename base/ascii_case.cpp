// ASCII-only case folding.
#include "base/ascii_case.h"

#include <algorithm>

namespace tarnel::base {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

bool starts_with_folded(std::string_view text, std::string_view lower_prefix) {
  // The size test must come first, since std::equal reads lower_prefix.size() bytes of `text`
  // unchecked. Only `text` is folded, so a capital in `lower_prefix` never matches.
  return text.size() >= lower_prefix.size() &&
         std::equal(lower_prefix.begin(), lower_prefix.end(), text.begin(),
                    [](char wanted, char c) { return ascii_lower(c) == wanted; });
}

bool equals_folded(std::string_view text, std::string_view lower) {
  // With equal sizes, a prefix match covers the whole of `text`.
  return text.size() == lower.size() && starts_with_folded(text, lower);
}

}  // namespace tarnel::base
