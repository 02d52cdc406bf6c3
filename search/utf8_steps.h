// Steps through UTF-8 text a code point at a time, forwards and backwards,
// reading every ill-formed sequence as U+FFFD: the one way the finders and the
// case rules read text, so that they always agree on where characters lie.
#pragma once

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>

namespace tarnel::search::utf8 {

struct Decoded {
  char32_t c;
  std::size_t next;
};

// The code point that begins at `pos` (< size) and where the next one begins.
inline Decoded decode(const std::uint8_t* data, std::size_t size, std::size_t pos) {
  if (data[pos] < 0x80) return {data[pos], pos + 1};
  std::size_t i = pos;
  UChar32 c;
  U8_NEXT_OR_FFFD(data, i, size, c);
  return {static_cast<char32_t>(c), i};
}

// Whether reading the text from its start, a code point begins at `pos`: a
// trail byte does only when no lead byte before it takes it in.
inline bool starts_code_point(const std::uint8_t* data, std::size_t size, std::size_t pos) {
  if (pos >= size || !U8_IS_TRAIL(data[pos])) return true;
  for (std::size_t lead = pos; lead > 0 && pos - lead < 3;) {
    --lead;
    if (U8_IS_TRAIL(data[lead])) continue;
    return decode(data, size, lead).next <= pos;
  }
  return true;
}

// The code point that ends at `pos` and where it starts; pos > 0.
inline Decoded decode_back(const std::uint8_t* data, std::size_t size, std::size_t pos) {
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && U8_IS_TRAIL(data[start])) --start;
  const Decoded forward = decode(data, size, start);
  if (forward.next == pos) return {forward.c, start};
  return {0xFFFD, pos - 1};
}

// The start of the code point that holds byte `pos`, or `pos` at the end.
inline std::size_t code_point_start(const std::uint8_t* data, std::size_t size, std::size_t pos) {
  while (pos > 0 && !starts_code_point(data, size, pos)) --pos;
  return pos;
}

}  // namespace tarnel::search::utf8
