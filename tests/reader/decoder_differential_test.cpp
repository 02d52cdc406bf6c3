// Differential tests of the decoders against the plain references in
// reference_decoding.h: every encoding at every input length up to 64 bytes
// and around each internal block and buffer size, every GBK pair, and the
// whole attempt chain of a ".txt" file over random bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "reader/text_decoding.h"
#include "reader/text_reader.h"
#include "reader/reference_decoding.h"

namespace tarnel::reader {
namespace {

using testing::reference_decode;

// Compares one decode with the reference: the same text, or a refusal that
// leaves the bytes untouched for the next encoding.
void expect_as_reference(TextDecoder& decoder, const std::string& bytes, TextEncoding encoding,
                         const std::string& label) {
  SCOPED_TRACE(label + ", " + std::to_string(bytes.size()) + " bytes");
  const std::optional<std::string> expected = reference_decode(bytes, encoding);
  std::string input = bytes;
  const std::expected<std::string, DecodeFailure> decoded = decoder.decode(input, encoding);
  if (expected) {
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    // Not EXPECT_EQ: a megabyte of text in a failure message helps nobody.
    EXPECT_TRUE(*decoded == *expected) << "decoded " << decoded->size() << " bytes, expected " << expected->size();
    EXPECT_TRUE(input.empty());
  } else {
    ASSERT_FALSE(decoded.has_value()) << "decoded " << decoded->size() << " bytes that are not text";
    EXPECT_TRUE(decoded.error().bytes_invalid) << decoded.error().description;
    EXPECT_TRUE(input == bytes);
  }
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void append_unit(std::string& out, std::uint32_t unit, int width, bool big_endian) {
  for (int k = 0; k < width; ++k) {
    const int shift = big_endian ? 8 * (width - 1 - k) : 8 * k;
    out += static_cast<char>((unit >> shift) & 0xFF);
  }
}

// GBK pairs that the reference takes, to build valid GBK text from.
const std::vector<std::string>& gbk_pairs() {
  static const std::vector<std::string> pairs = [] {
    std::vector<std::string> found;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
        if (testing::reference_gbk(pair)) found.push_back(pair);
      }
    }
    return found;
  }();
  return pairs;
}

// Random text of exactly `size` bytes that is valid in `encoding` as far as
// `size` allows, with line breaks of every kind and characters of every
// length the encoding has.
std::string random_text(TextEncoding encoding, std::size_t size, std::mt19937& random) {
  const auto pick = [&](std::uint32_t below) { return static_cast<std::uint32_t>(random() % below); };
  std::string out;
  const auto ascii = [&] {
    const std::uint32_t roll = pick(20);
    return roll == 0 ? '\r' : roll == 1 ? '\n' : static_cast<char>(' ' + pick(95));
  };
  switch (encoding) {
    case TextEncoding::utf8:
      while (out.size() < size) {
        std::string c;
        switch (pick(4)) {
          case 0: c = ascii(); break;
          case 1: append_utf8(c, 0x80 + pick(0x800 - 0x80)); break;
          case 2: append_utf8(c, 0x4E00 + pick(0x5000)); break;
          default: append_utf8(c, 0x10000 + pick(0x100000)); break;
        }
        out += out.size() + c.size() <= size ? c : std::string(1, ascii());
      }
      break;
    case TextEncoding::gbk:
      while (out.size() < size) {
        const std::string& pair = gbk_pairs()[pick(static_cast<std::uint32_t>(gbk_pairs().size()))];
        out += pick(3) != 0 && out.size() + 2 <= size ? pair : std::string(1, ascii());
      }
      break;
    case TextEncoding::utf32_with_byte_order_mark:
    case TextEncoding::utf16_with_byte_order_mark: {
      const int width = encoding == TextEncoding::utf32_with_byte_order_mark ? 4 : 2;
      const bool big_endian = pick(2) == 0;
      append_unit(out, 0xFEFF, width, big_endian);
      while (out.size() + width <= size) {
        const std::uint32_t roll = pick(4);
        const char32_t c = roll == 0   ? static_cast<char32_t>(ascii())
                           : roll == 1 ? 0x4E00 + pick(0x5000)
                           : roll == 2 ? 0xE000 + pick(0x2000)
                                       : 0x10000 + pick(0x100000);
        if (c < 0x10000 || width == 4) {
          append_unit(out, c, width, big_endian);
        } else if (out.size() + 2 * width <= size) {
          append_unit(out, 0xD800 + ((c - 0x10000) >> 10), width, big_endian);
          append_unit(out, 0xDC00 + ((c - 0x10000) & 0x3FF), width, big_endian);
        }
      }
      out.resize(size, ' ');  // a size the units do not fill is not text
      break;
    }
    case TextEncoding::latin1:
    case TextEncoding::ansi_code_page:
      while (out.size() < size) out += pick(2) == 0 ? ascii() : static_cast<char>(pick(256));
      break;
  }
  return out;
}

constexpr TextEncoding every_encoding[] = {
    TextEncoding::utf8,  TextEncoding::gbk, TextEncoding::utf32_with_byte_order_mark,
    TextEncoding::utf16_with_byte_order_mark, TextEncoding::latin1,
#ifndef _WIN32
    TextEncoding::ansi_code_page,
#endif
};

// Every length up to 64 bytes, and a few either side of each size the
// decoders work in: 16-byte SSE2 blocks, the 4080-byte stretch between
// the sums of the non-ASCII count, 8192-unit ICU batches (in bytes of ASCII
// and of pairs), and the 1 MiB slices ICU is fed.
std::vector<std::size_t> swept_sizes() {
  std::set<std::size_t> sizes;
  for (std::size_t size = 0; size <= 64; ++size) sizes.insert(size);
  for (const std::size_t boundary : {std::size_t{128}, std::size_t{255}, std::size_t{256}, std::size_t{4080},
                                     std::size_t{4096}, std::size_t{8192}, std::size_t{16384},
                                     std::size_t{1} << 20}) {
    for (std::size_t size = boundary - 3; size <= boundary + 3; ++size) sizes.insert(size);
  }
  return {sizes.begin(), sizes.end()};
}

TEST(DecoderSweep, EveryEncodingAtEveryLengthMatchesTheReference) {
  TextDecoder decoder;
  std::mt19937 random(20261216);
  for (const std::size_t size : swept_sizes()) {
    for (const TextEncoding encoding : every_encoding) {
      const std::string label = "encoding " + std::to_string(static_cast<int>(encoding));
      const std::string text = random_text(encoding, size, random);
      expect_as_reference(decoder, text, encoding, label + ", valid text");
      // A text that goes wrong only at its very end, and one cut short.
      if (size > 0) {
        std::string bad_end = text;
        bad_end.back() = static_cast<char>(0x80 | (random() & 0x7F));
        expect_as_reference(decoder, bad_end, encoding, label + ", last byte changed");
        expect_as_reference(decoder, text.substr(0, size - 1), encoding, label + ", cut short");
      }
      std::string noise(size, '\0');
      for (char& b : noise) b = static_cast<char>(random());
      expect_as_reference(decoder, noise, encoding, label + ", random bytes");
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The GBK table is taken from ICU's converter pair by pair; every pair, and
// every pair between two ASCII letters, must decode as the converter has it.
TEST(GbkDecoding, EveryPairMatchesTheReference) {
  TextDecoder decoder;
  int taken = 0;
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int trail = 0; trail <= 0xFF; ++trail) {
      const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      expect_as_reference(decoder, pair, TextEncoding::gbk, "pair " + std::to_string(lead) + " " + std::to_string(trail));
      expect_as_reference(decoder, "a" + pair + "z", TextEncoding::gbk, "between letters");
      taken += testing::reference_gbk(pair).has_value() ? 1 : 0;
      if (::testing::Test::HasFailure()) return;
    }
  }
  // ICU's table holds some 21,800 GBK characters outside the private use
  // area; far fewer means the reference itself went wrong.
  EXPECT_GT(taken, 21000);
}

// Random strings built from pieces of every encoding, some damaged, through
// the attempts a ".txt" file goes through.
TEST(PlainTextChain, RandomBytesDecodeAsTheReferenceAttemptsDo) {
  TextDecoder decoder;
  std::mt19937 random(7);
  for (int round = 0; round < 4000; ++round) {
    const std::size_t size = random() % 200;
    const TextEncoding source = every_encoding[random() % std::size(every_encoding)];
    std::string bytes = random_text(source, size, random);
    for (std::uint32_t damage = random() % 4; damage < 2 && !bytes.empty(); ++damage) {
      bytes[random() % bytes.size()] = static_cast<char>(random());
    }
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> reports;
    const std::string text =
        decode_plain_text(bytes, decoder, [&](std::string_view error) { reports.emplace_back(error); });
    ASSERT_EQ(text, testing::reference_plain_text(bytes));
    ASSERT_TRUE(reports.empty()) << reports.front();
  }
}

// Each thread with its own decoder, and threads borrowing from the shared
// pool, all at once: every decode must still match the reference.
TEST(DecoderThreads, OwnAndLentDecodersSideBySide) {
  std::vector<std::string> inputs;
  std::mt19937 random(11);
  for (int i = 0; i < 24; ++i) {
    inputs.push_back(random_text(every_encoding[i % std::size(every_encoding)], 3000 + 97 * i, random));
  }
  std::vector<std::string> expected;
  for (const std::string& input : inputs) expected.push_back(testing::reference_plain_text(input));
  std::atomic<int> mismatches = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      TextDecoder own;
      for (int round = 0; round < 60; ++round) {
        const std::size_t i = static_cast<std::size_t>(t * 7 + round) % inputs.size();
        std::string text;
        if (t % 2 == 0) {
          text = decode_plain_text(inputs[i], own, [](std::string_view) {});
        } else {
          std::expected<LentDecoder, DecodeFailure> lent = LentDecoder::take();
          if (lent) text = decode_plain_text(inputs[i], **lent, [](std::string_view) {});
        }
        if (text != expected[i]) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace tarnel::reader
