// ASCII-only case folding, for the names formats define as case-insensitive
// in ASCII (zip part names, content types, encoding labels, HTML tags).
// Other bytes, UTF-8 included, are left as they are.
#pragma once

#include <string>
#include <string_view>

namespace tarnel::base {

char ascii_lower(char c);
std::string ascii_lower(std::string_view text);

// Whether `text` starts with `lower_prefix` (written in lower case), ignoring
// the case of ASCII letters in `text`.
bool starts_with_folded(std::string_view text, std::string_view lower_prefix);

// Whether `text` is `lower` (written in lower case) but for the case of ASCII
// letters.
bool equals_folded(std::string_view text, std::string_view lower);

}  // namespace tarnel::base
