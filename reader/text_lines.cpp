// Appending characters to text built line by line.
#include "reader/text_lines.h"

#include <unicode/utf8.h>

namespace tarnel::reader {

void TextLines::append_code_point(char32_t code_point) {
  char utf8[U8_MAX_LENGTH];
  std::size_t length = 0;
  U8_APPEND_UNSAFE(utf8, length, code_point);
  append(std::string_view(utf8, length));
}

}  // namespace tarnel::reader
