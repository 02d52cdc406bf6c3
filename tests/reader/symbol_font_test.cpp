// Tests of the Symbol font's mapping to Unicode.
#include "reader/office/symbol_font.h"

#include <gtest/gtest.h>

namespace tarnel::reader {
namespace {

TEST(SymbolFont, MapsPlacesToUnicode) {
  const struct {
    std::uint32_t code;
    char32_t character;
  } cases[] = {
      {0xF062, U'β'}, {0x0062, U'β'}, {0xF02D, U'\u2212'}, {0xF041, U'Α'}, {0xF057, U'Ω'},  {0xF020, U' '},
      {0xF030, U'0'}, {0xF0A0, U'€'}, {0xF0A5, U'∞'},      {0xF0B4, U'×'}, {0xF0E5, U'∑'},  {0xF0E6, U'⎛'},
      {0xF0FE, U'⎭'}, {0xF0D2, U'®'}, {0xF0E2, U'®'},      {0xF027, U'∋'}, {0xF0E0, U'◊'},  {0xF0F1, U'\u232A'},
      // No character: controls, the gap, the radical extender, the Apple
      // logo, and codes outside the font.
      {0xF01F, 0},    {0xF07F, 0},    {0xF080, 0},         {0xF09F, 0},    {0xF060, 0},     {0xF0F0, 0},
      {0xF0FF, 0},    {0x0000, 0},    {0x0100, 0},         {0xF100, 0},    {0xEFFF, 0},     {0x10062, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(symbol_font_character(c.code), c.character);
  }
}

}  // namespace
}  // namespace tarnel::reader
