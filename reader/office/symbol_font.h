// The characters of the Symbol font, which Word documents name by their
// place in the font rather than by Unicode.
#pragma once

#include <cstdint>

namespace tarnel::reader {

// The Unicode character at `code` of the Symbol font, given as Word writes
// it: 0x20-0xFF, or the same moved to 0xF020-0xF0FF. 0 where the font has no
// character or Unicode has none for it (the radical extender, for one).
char32_t symbol_font_character(std::uint32_t code);

}  // namespace tarnel::reader
