// Tests for the strict decoders: what each encoding accepts and refuses, the
// line-break rule, large inputs and the memory the decoded text keeps.
#include "reader/text_decoding.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnel::reader {
namespace {

using namespace std::string_literals;

// Checks decode_text, which takes its bytes by reference: on success it empties them and returns
// UTF-8, on refusal it leaves them as they were for the next encoding to try. Tables of DecodeCase
// run through DecodeTable for each encoding, and LineBreakCase rows through LineBreaks for the
// newline rule. Single tests then cover what a short row cannot: characters at each offset of a
// skipped ASCII block, inputs larger than a converter slice, reuse of the input buffer, and spare
// capacity in the result.
struct DecodeCase {
  const char* name;
  TextEncoding encoding;
  std::string bytes;
  // Nothing when the bytes must be refused as not text in the encoding.
  std::optional<std::string> text;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of a dump of the
// bytes. The same name becomes the test's suffix, so it must be unique within its suite and hold
// just letters, digits and underscores.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

// One body serves both outcomes. The case's text decides which: an empty string is a successful
// result, as in the UTF-8 "empty" row, while nullopt demands a refusal.
TEST_P(DecodeTable, ConsumesTheBytesOrRefusesThemUntouched) {
  const DecodeCase& c = GetParam();
  // decode_text changes its argument and the parameter is const, so each run works on a copy. The
  // original is then still there to compare against after a refusal.
  std::string bytes = c.bytes;
  const std::expected<std::string, DecodeFailure> decoded = decode_text(bytes, c.encoding);
  if (c.text) {
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_EQ(*decoded, *c.text);
    EXPECT_TRUE(bytes.empty());
  } else {
    ASSERT_FALSE(decoded.has_value()) << "decoded as: " << *decoded;
    // A refusal has to be marked as the fault of the bytes and also carry a description.
    EXPECT_TRUE(decoded.error().bytes_invalid);
    EXPECT_FALSE(decoded.error().description.empty());
    // The next encoding must see the very same bytes.
    EXPECT_EQ(bytes, c.bytes);
  }
}

// At 36 characters it passes two whole 16-byte blocks, so a bad byte placed after it falls four
// bytes into the third.
const std::string ascii_run = "abcdefghijklmnopqrstuvwxyz0123456789";

// Bounds are tested from both sides: F4 8F BF BF is the last code point accepted, U+10FFFF, and F4
// 90 80 80, the next one up, is refused. Rows holding a NUL carry the s suffix, since a plain
// literal turned into a std::string would stop at the NUL. A byte-order mark stays in the text as
// U+FEFF.
INSTANTIATE_TEST_SUITE_P(
    Utf8, DecodeTable,
    testing::Values(
        DecodeCase{"empty", TextEncoding::utf8, "", ""},
        DecodeCase{"ascii_with_nul", TextEncoding::utf8, "a\0b"s, "a\0b"s},
        DecodeCase{"byte_order_mark_kept", TextEncoding::utf8, "\xEF\xBB\xBFhi", "\uFEFFhi"},
        DecodeCase{"two_three_four_byte_forms", TextEncoding::utf8, "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",
                   "é中😀"},
        DecodeCase{"highest_code_point", TextEncoding::utf8, "\xF4\x8F\xBF\xBF", "\U0010FFFF"},
        DecodeCase{"noncharacter_is_still_text", TextEncoding::utf8, "\xEF\xBF\xBE", "\xEF\xBF\xBE"},
        DecodeCase{"overlong_two_bytes", TextEncoding::utf8, "\xC0\xAF", std::nullopt},
        DecodeCase{"overlong_three_bytes", TextEncoding::utf8, "\xE0\x80\xAF", std::nullopt},
        DecodeCase{"overlong_four_bytes", TextEncoding::utf8, "\xF0\x80\x80\xAF", std::nullopt},
        DecodeCase{"encoded_surrogate", TextEncoding::utf8, "\xED\xA0\x80", std::nullopt},
        DecodeCase{"past_10FFFF", TextEncoding::utf8, "\xF4\x90\x80\x80", std::nullopt},
        DecodeCase{"lead_byte_F5", TextEncoding::utf8, "\xF5\x80\x80\x80", std::nullopt},
        DecodeCase{"lone_continuation", TextEncoding::utf8, "a\x80z", std::nullopt},
        DecodeCase{"truncated_at_end", TextEncoding::utf8, "ok\xE4\xB8", std::nullopt},
        DecodeCase{"truncated_before_ascii", TextEncoding::utf8, "\xE4\xB8z", std::nullopt},
        DecodeCase{"bad_byte_after_long_ascii_run", TextEncoding::utf8, ascii_run + "\xFF" + ascii_run,
                   std::nullopt},
        DecodeCase{"latin1_e_acute", TextEncoding::utf8, "caf\xE9", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A trail byte may lie in the ASCII range, as in 81 40, so a scan must take pairs whole and not
// treat 0x40 as a letter of its own. Pairs in the user-defined areas and a lone 0x80 are refused
// here, not mapped to private-use characters or to the euro. The literal before "cd" is split
// because a \x escape would swallow the c and d as further hex digits.
INSTANTIATE_TEST_SUITE_P(
    Gbk, DecodeTable,
    testing::Values(
        DecodeCase{"chinese", TextEncoding::gbk, "\xD6\xD0\xCE\xC4", "中文"},
        DecodeCase{"mixed_with_ascii", TextEncoding::gbk, "ab\xC4\xE3\xBA\xC3" "cd", "ab你好cd"},
        DecodeCase{"trail_byte_in_ascii_range", TextEncoding::gbk, "\x81\x40", "丂"},
        DecodeCase{"trail_byte_0x80", TextEncoding::gbk, "\x81\x80", "亐"},
        DecodeCase{"compatibility_ideograph", TextEncoding::gbk, "\xFE\x4F", "\uFA29"},
        DecodeCase{"greek", TextEncoding::gbk, "\xA6\xC1", "α"},
        DecodeCase{"lone_0x80", TextEncoding::gbk, "price \x80 5", std::nullopt},
        DecodeCase{"lone_0xFF", TextEncoding::gbk, "\xD6\xD0\xFF", std::nullopt},
        DecodeCase{"user_defined_AAA1", TextEncoding::gbk, "\xAA\xA1", std::nullopt},
        DecodeCase{"user_defined_F8A1", TextEncoding::gbk, "\xF8\xA1", std::nullopt},
        DecodeCase{"user_defined_A140", TextEncoding::gbk, "\xA1\x40", std::nullopt},
        DecodeCase{"undefined_pair_FE50", TextEncoding::gbk, "\xFE\x50", std::nullopt},
        DecodeCase{"trail_byte_0x7F", TextEncoding::gbk, "\x81\x7F", std::nullopt},
        DecodeCase{"lead_byte_at_end", TextEncoding::gbk, "\xD6\xD0\xCE", std::nullopt},
        DecodeCase{"utf16_with_byte_order_mark", TextEncoding::gbk, "\xFF\xFEh\0i\0"s, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// There is no refused row because each byte value is a character in this encoding. 0x80 must give
// the control U+0080; a euro sign would mean that Windows-1252 had been used.
INSTANTIATE_TEST_SUITE_P(
    Latin1, DecodeTable,
    testing::Values(DecodeCase{"accented", TextEncoding::latin1, "caf\xE9", "café"},
                    DecodeCase{"c1_control_not_euro", TextEncoding::latin1, "\x80", "\u0080"},
                    DecodeCase{"utf16_bytes_one_by_one", TextEncoding::latin1, "\xFF\xFEh\0i\0"s, "ÿþh\0i\0"s},
                    DecodeCase{"non_ascii_after_long_ascii_run", TextEncoding::latin1, ascii_run + "\xFF",
                               ascii_run + "ÿ"}),
    [](const auto& info) { return std::string(info.param.name); });

constexpr TextEncoding utf16 = TextEncoding::utf16_with_byte_order_mark;
constexpr TextEncoding utf32 = TextEncoding::utf32_with_byte_order_mark;

// The mark is required, sets the byte order and is kept in the text. In the surrogate row, 3D D8
// 00 DE reads as D83D DE00, which is 0x10000 + (0x3D << 10) + 0x200 = U+1F600. Either half without
// its partner refuses the whole input, and so does a leftover odd byte.
INSTANTIATE_TEST_SUITE_P(
    Utf16, DecodeTable,
    testing::Values(
        DecodeCase{"mark_alone", utf16, "\xFF\xFE", "\uFEFF"},
        DecodeCase{"little_endian", utf16, "\xFF\xFEh\0\x2D\x4E"s, "\uFEFFh中"},
        DecodeCase{"big_endian", utf16, "\xFE\xFF\0h\x4E\x2D"s, "\uFEFFh中"},
        DecodeCase{"surrogate_pair", utf16, "\xFF\xFE\x3D\xD8\x00\xDE"s, "\uFEFF😀"},
        DecodeCase{"nul_and_private_use_are_text", utf16, "\xFF\xFE\0\0\x00\xE0"s, "\uFEFF\0\uE000"s},
        DecodeCase{"empty", utf16, "", std::nullopt},
        DecodeCase{"no_mark", utf16, "h\0i\0"s, std::nullopt},
        DecodeCase{"mark_not_at_start", utf16, "h\0\xFF\xFE"s, std::nullopt},
        DecodeCase{"odd_length", utf16, "\xFF\xFEh\0i"s, std::nullopt},
        DecodeCase{"lead_surrogate_at_end", utf16, "\xFF\xFEh\0\x3D\xD8"s, std::nullopt},
        DecodeCase{"lead_surrogate_before_letter", utf16, "\xFF\xFE\x3D\xD8h\0"s, std::nullopt},
        DecodeCase{"lone_trail_surrogate", utf16, "\xFE\xFF\xDC\0"s, std::nullopt},
        DecodeCase{"two_lead_surrogates", utf16, "\xFF\xFE\x3D\xD8\x3D\xD8"s, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The little-endian mark FF FE 00 00 begins with the UTF-16 mark, so the row that has just those
// first two bytes of it must be refused. The high_byte_set row is 0x80000068, negative when held
// in a signed 32-bit integer, so a check against the upper limit alone could let it through.
INSTANTIATE_TEST_SUITE_P(
    Utf32, DecodeTable,
    testing::Values(
        DecodeCase{"mark_alone", utf32, "\xFF\xFE\0\0"s, "\uFEFF"},
        DecodeCase{"little_endian", utf32, "\xFF\xFE\0\0h\0\0\0\x2D\x4E\0\0"s, "\uFEFFh中"},
        DecodeCase{"big_endian", utf32, "\0\0\xFE\xFF\0\0\0h\0\0\x4E\x2D"s, "\uFEFFh中"},
        DecodeCase{"supplementary_and_highest", utf32, "\xFF\xFE\0\0\x00\xF6\x01\0\xFF\xFF\x10\0"s,
                   "\uFEFF😀\U0010FFFF"},
        DecodeCase{"utf16_mark_only", utf32, "\xFF\xFEh\0"s, std::nullopt},
        DecodeCase{"length_not_a_multiple_of_four", utf32, "\xFF\xFE\0\0h\0\0"s, std::nullopt},
        DecodeCase{"past_10FFFF", utf32, "\0\0\xFE\xFF\0\x11\0\0"s, std::nullopt},
        DecodeCase{"surrogate_code_point", utf32, "\xFF\xFE\0\0\x00\xD8\0\0"s, std::nullopt},
        DecodeCase{"high_byte_set", utf32, "\xFF\xFE\0\0h\0\0\x80"s, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Off Windows the ANSI code page stands as Windows-1252.
INSTANTIATE_TEST_SUITE_P(
    AnsiCodePage, DecodeTable,
    testing::Values(DecodeCase{"euro_and_quotes", TextEncoding::ansi_code_page, "\x80 \x93q\x94", "€ “q”"},
                    DecodeCase{"latin_letters", TextEncoding::ansi_code_page, "caf\xE9", "café"}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

// The text is not optional here as it is in DecodeCase: each of these inputs must decode.
struct LineBreakCase {
  const char* name;
  TextEncoding encoding;
  std::string bytes;
  std::string text;
};

void PrintTo(const LineBreakCase& c, std::ostream* os) { *os << c.name; }

class LineBreaks : public testing::TestWithParam<LineBreakCase> {};

// The rule is the decoder's work, so callers get newlines alone as line ends whichever encoding
// the bytes were in.
TEST_P(LineBreaks, EveryCrLfAndLoneCrBecomesOneNewline) {
  std::string bytes = GetParam().bytes;
  const std::expected<std::string, DecodeFailure> decoded = decode_text(bytes, GetParam().encoding);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
  EXPECT_EQ(*decoded, GetParam().text);
}

// In cr_cr_lf the first CR stands alone and the second pairs with the LF, giving two newlines. The
// rule looks at characters, not raw bytes: \r\0\n\0 is one break when decoded as UTF-16, but as
// Latin-1 a NUL separates the CR from the LF, so the CR becomes a newline of its own and the LF
// stays.
INSTANTIATE_TEST_SUITE_P(
    AllEncodings, LineBreaks,
    testing::Values(LineBreakCase{"crlf", TextEncoding::utf8, "a\r\nb\r\n", "a\nb\n"},
                    LineBreakCase{"lone_cr", TextEncoding::utf8, "a\rb\r", "a\nb\n"},
                    LineBreakCase{"only_a_cr", TextEncoding::utf8, "\r", "\n"},
                    LineBreakCase{"cr_cr_lf", TextEncoding::utf8, "a\r\r\nb", "a\n\nb"},
                    LineBreakCase{"lf_cr_is_two_breaks", TextEncoding::utf8, "a\n\rb", "a\n\nb"},
                    LineBreakCase{"mixed", TextEncoding::utf8, "1\r\n2\r3\n4\r\n\r\n", "1\n2\n3\n4\n\n"},
                    LineBreakCase{"lf_untouched", TextEncoding::utf8, "a\n\nb", "a\n\nb"},
                    LineBreakCase{"after_byte_order_mark", TextEncoding::utf8, "\xEF\xBB\xBF\r\nx", "\uFEFF\nx"},
                    LineBreakCase{"gbk_crlf", TextEncoding::gbk, "\xD6\xD0\r\n\xCE\xC4\r", "中\n文\n"},
                    LineBreakCase{"latin1_cr", TextEncoding::latin1, "\xE9\r\xE8\r\n", "é\nè\n"},
                    LineBreakCase{"latin1_utf16_cr_then_nul", TextEncoding::latin1, "\r\0\n\0"s, "\n\0\n\0"s},
                    LineBreakCase{"ansi_crlf", TextEncoding::ansi_code_page, "x\r\ny", "x\ny"},
                    LineBreakCase{"utf16_crlf_and_cr", TextEncoding::utf16_with_byte_order_mark,
                                  "\xFF\xFE" "a\0\r\0\n\0b\0\r\0"s, "\uFEFFa\nb\n"},
                    LineBreakCase{"utf32_crlf", TextEncoding::utf32_with_byte_order_mark,
                                  "\0\0\xFE\xFF\0\0\0\r\0\0\0\n"s, "\uFEFF\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The values are appended in rising order, so LF (10) comes before CR (13) and the two never form
// a CR LF pair. The CR counts as a lone one, and the length in characters does not change.
TEST(Latin1Decoding, EveryByteIsTheCodePointOfItsValue) {
  std::string bytes;
  std::vector<UChar> units;
  for (int b = 0; b < 256; ++b) {
    bytes.push_back(static_cast<char>(b));
    units.push_back(static_cast<UChar>(b));
  }
  // ICU's own UTF-16 to UTF-8 conversion gives the expected text.
  std::string expected(512, '\0');
  // The buffer allows two UTF-8 bytes for each of the 256 units. The 128 ASCII values need one
  // byte each and the rest two, so ICU reports 384 and the string is cut to that. The lengths are
  // passed explicitly because the first unit is a NUL.
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(expected.data(), static_cast<int32_t>(expected.size()), &length, units.data(),
              static_cast<int32_t>(units.size()), &status);
  ASSERT_TRUE(U_SUCCESS(status));
  expected.resize(static_cast<std::size_t>(length));
  // CR is the one byte the line-break rule changes.
  expected.replace(expected.find('\r'), 1, "\n");

  const std::expected<std::string, DecodeFailure> decoded = decode_text(bytes, TextEncoding::latin1);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, expected);
}

// ASCII is skipped many bytes at a time; a character must be found, and
// judged, wherever it falls within or after such a block.
TEST(AsciiRuns, CharactersAtEveryOffsetOfABlock) {
  struct Case {
    const char* name;
    TextEncoding encoding;
    std::string bytes;
    std::optional<std::string> text;
  };
  // Refused sequences are listed beside valid ones so that a fast path that jumps over a bad byte
  // is caught as surely as one that damages a good character.
  const std::vector<Case> characters = {
      {"utf8_two_bytes", TextEncoding::utf8, "\xC3\xA9", "é"},
      {"utf8_four_bytes", TextEncoding::utf8, "\xF0\x9F\x98\x80", "😀"},
      {"utf8_stray_byte", TextEncoding::utf8, "\xFF", std::nullopt},
      {"utf8_surrogate", TextEncoding::utf8, "\xED\xA0\x80", std::nullopt},
      {"gbk_pair", TextEncoding::gbk, "\xD6\xD0", "中"},
      {"gbk_lone_0x80", TextEncoding::gbk, "\x80", std::nullopt},
      {"latin1_byte", TextEncoding::latin1, "\xE9", "é"},
  };
  // Four blocks make 64 bytes, which leaves a tail of six.
  constexpr std::size_t kSpan = 70;  // past four 16-byte blocks and a tail
  for (const Case& c : characters) {
    // The total stays at 70 bytes while the character moves from the first position to the last
    // that holds it whole; a two-byte character thus starts at offsets 0 to 68. That covers
    // characters inside a block, across a block's edge and in the tail.
    for (std::size_t before = 0; before + c.bytes.size() <= kSpan; ++before) {
      SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(before) + " ASCII bytes");
      const std::string head(before, 'a');
      const std::string tail(kSpan - before - c.bytes.size(), 'z');
      std::string bytes = head + c.bytes + tail;
      const std::expected<std::string, DecodeFailure> decoded = decode_text(bytes, c.encoding);
      if (c.text) {
        ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
        EXPECT_EQ(*decoded, head + *c.text + tail);
      } else {
        EXPECT_FALSE(decoded.has_value());
      }
      // The same character cut short at the very end is never text.
      if (c.bytes.size() > 1) {
        std::string cut = head + c.bytes.substr(0, c.bytes.size() - 1);
        EXPECT_FALSE(decode_text(cut, c.encoding).has_value());
      }
    }
  }
}

// The size is far beyond what a std::string keeps inside itself, where even a move would change
// the data pointer. The text has no CR and almost no slack, so neither the newline rule nor the
// release of spare memory has a reason to touch the buffer.
TEST(Utf8Decoding, TakesOverTheBufferInsteadOfCopying) {
  std::string bytes(100000, 'x');
  const char* buffer = bytes.data();
  const std::expected<std::string, DecodeFailure> decoded = decode_text(bytes, TextEncoding::utf8);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->data(), buffer);
  EXPECT_EQ(decoded->size(), 100000u);
}

// ICU converts in slices; characters cut by a slice boundary must survive,
// and a bad pair far past the first slice must still be found.
TEST(GbkDecoding, InputSpanningManyConverterSlices) {
  // That is 1,572,871 pairs, and with the leading letter 3,145,743 bytes, a little over 3 MiB.
  const std::size_t pairs = 3 * (std::size_t{1} << 20) / 2 + 7;
  std::string bytes = "a";  // puts every pair across an even boundary
  std::string expected = "a";
  for (std::size_t i = 0; i < pairs; ++i) {
    bytes += "\xD6\xD0";
    expected += "中";
  }
  // The decode uses up its argument, and the bytes are needed again for the refused variant.
  std::string valid = bytes;
  const std::expected<std::string, DecodeFailure> decoded = decode_text(valid, TextEncoding::gbk);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(*decoded == expected);

  std::string with_user_defined_pair_at_end = bytes + "\xAA\xA1";
  EXPECT_FALSE(decode_text(with_user_defined_pair_at_end, TextEncoding::gbk).has_value());
}

// The index holds every file's text for the session, so the decoded text
// must not keep much more memory than it needs.
TEST(DecodedText, KeepsLittleSpareCapacity) {
  struct Case {
    const char* name;
    TextEncoding encoding;
    std::string bytes;
  };
  std::string crlf_lines;
  std::string greek;
  std::string mostly_ascii_gbk;
  std::string latin1;
  // The inputs grow or shrink differently. The CR LF lines fall from 150,000 bytes to 100,000, so
  // a buffer taken over from the input would be half as large again as the text. Latin-1 doubles
  // from 50,000 to 100,000. In the mostly ASCII GBK, ten rounds make 38 bytes in and 39 out, so a
  // buffer sized for the worst growth would stay largely empty.
  for (int i = 0; i < 50000; ++i) {
    crlf_lines += "x\r\n";
    greek += "\xA6\xC1";  // two bytes in GBK, two in UTF-8
    mostly_ascii_gbk += i % 10 == 0 ? "\xD6\xD0" : "abcd";
    latin1 += "\xE9";
  }
  const std::vector<Case> cases = {
      {"utf8_shrunk_by_crlf", TextEncoding::utf8, crlf_lines},
      {"gbk_greek", TextEncoding::gbk, greek},
      {"gbk_mostly_ascii", TextEncoding::gbk, mostly_ascii_gbk},
      {"latin1", TextEncoding::latin1, latin1},
      {"ansi", TextEncoding::ansi_code_page, latin1},
  };
  for (const Case& c : cases) {
    std::string bytes = c.bytes;
    const std::expected<std::string, DecodeFailure> decoded = decode_text(bytes, c.encoding);
    ASSERT_TRUE(decoded.has_value()) << c.name;
    // At 100,000 bytes of text, at most 115,000 may stay reserved.
    EXPECT_LE(static_cast<double>(decoded->capacity()), 1.15 * static_cast<double>(decoded->size())) << c.name;
  }
}

// Giving memory back means copying into a smaller buffer, so it must pay for itself. A thousand
// bytes in a buffer of 100,000 must come down to at most 1,100, while about 50 spare bytes are
// left alone.
TEST(ReleaseSpareCapacity, ShrinksOnlyWhenTheSlackIsLarge) {
  std::string roomy;
  roomy.reserve(100000);
  roomy.assign(1000, 'x');
  release_spare_capacity(roomy);
  EXPECT_EQ(roomy, std::string(1000, 'x'));
  EXPECT_LE(roomy.capacity(), 1100u);

  std::string snug;
  snug.reserve(1050);
  snug.assign(1000, 'y');
  // An unchanged data pointer shows that no reallocation took place; the capacity alone would not
  // tell a copy from a buffer left in place.
  const char* buffer = snug.data();
  release_spare_capacity(snug);
  EXPECT_EQ(snug.data(), buffer);
}

}  // namespace
}  // namespace tarnel::reader
