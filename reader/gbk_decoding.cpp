// The GBK table and the decoding loop over it. The table is made on first
// use, by asking ICU for each of the 126 x 256 lead and trail byte pairs,
// and then shared read-only by every thread for the rest of the run.
#include "reader/gbk_decoding.h"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/cpu_features.h"

#ifdef TARNEL_SSE2
#include <emmintrin.h>
#endif

namespace tarnel::reader {
namespace {

constexpr unsigned first_lead = 0x81;
constexpr unsigned last_lead = 0xFE;

// The UTF-8 form of one pair: up to three bytes and, last, their count
// (zero for a pair that is not a GBK character). Four bytes, so that the
// decoding loop writes every character with one fixed-size copy.
using Utf8Form = std::array<char, 4>;

struct GbkTable {
  std::array<Utf8Form, (last_lead - first_lead + 1) * 256> forms{};
  std::string error;  // why the table is empty, when it is
};

GbkTable* make_table() {
  auto* table = new GbkTable;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* const converter = ucnv_open("GBK", &status);
  if (U_SUCCESS(status)) ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) {
    table->error = std::string("无法加载编码转换器 GBK: ") + u_errorName(status);
    ucnv_close(converter);
    return table;
  }
  for (unsigned lead = first_lead; lead <= last_lead; ++lead) {
    for (unsigned trail = 0; trail < 256; ++trail) {
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      std::array<UChar, 4> units{};
      status = U_ZERO_ERROR;
      ucnv_reset(converter);
      const int32_t count =
          ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()), pair, 2, &status);
      // ICU maps every GBK pair to one character of the Basic Multilingual
      // Plane; the private use area holds none of GBK's own.
      const UChar c = units[0];
      if (U_FAILURE(status) || count != 1 || U16_IS_SURROGATE(c) || (c >= 0xE000 && c <= 0xF8FF)) continue;
      Utf8Form& form = table->forms[(lead - first_lead) * 256 + trail];
      std::size_t length = 0;
      U8_APPEND_UNSAFE(form.data(), length, c);
      form[3] = static_cast<char>(length);
    }
  }
  ucnv_close(converter);
  return table;
}

// Made once, never destroyed: a thread still decoding while the program
// exits must not find it gone.
const GbkTable& table() {
  static const GbkTable* const made = make_table();
  return *made;
}

// How many bytes are 0x80 and above. Sixteen at a time where SSE2 allows:
// each block adds one to a byte counter per such byte, and the counters are
// summed before any can overflow.
std::size_t count_non_ascii(const unsigned char* bytes, std::size_t size) {
  std::size_t count = 0;
  std::size_t i = 0;
#ifdef TARNEL_SSE2
  const __m128i zero = _mm_setzero_si128();
  while (size - i >= 16) {
    __m128i counters = zero;
    for (int block = 0; block < 255 && size - i >= 16; ++block, i += 16) {
      const __m128i bytes_block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      // A byte from 0x80 up is negative as a signed byte; the comparison
      // gives all ones (minus one) there.
      counters = _mm_sub_epi8(counters, _mm_cmplt_epi8(bytes_block, zero));
    }
    const __m128i sums = _mm_sad_epu8(counters, zero);
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; i < size; ++i) count += bytes[i] >> 7;
  return count;
}

// Copies the ASCII bytes from `in` on to `out`, at most `left`, and returns
// how many there were. Sixteen at a time where SSE2 allows: a block is
// stored whole before its first non-ASCII byte is looked for, which is
// harmless, since the next character overwrites what lies past the run.
std::size_t copy_ascii(const unsigned char* in, std::size_t left, char* out) {
  std::size_t done = 0;
#ifdef TARNEL_SSE2
  while (left - done >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), block);
    const auto high_bits = static_cast<unsigned>(_mm_movemask_epi8(block));
    if (high_bits != 0) return done + static_cast<std::size_t>(std::countr_zero(high_bits));
    done += 16;
  }
#endif
  while (done < left && in[done] < 0x80) {
    out[done] = static_cast<char>(in[done]);
    ++done;
  }
  return done;
}

// Room past the text for writing a three-byte character as its whole
// four-byte form.
constexpr std::size_t write_slack = 4;

enum class Stop { finished, out_of_room, invalid };

// Decodes from `in[at]` on into `out` up to `out_end` less write_slack,
// moving `at` and `out` past what was done.
Stop decode_pairs(const GbkTable& gbk, const unsigned char* in, std::size_t size, std::size_t& at, char*& out,
                  const char* out_end) {
  std::size_t i = at;
  char* to = out;
  Stop stop = Stop::finished;
  while (i < size) {
    const auto room = static_cast<std::size_t>(out_end - to) - write_slack;
    const std::size_t ascii = copy_ascii(in + i, std::min(size - i, room), to);
    i += ascii;
    to += ascii;
    if (i < size && in[i] < 0x80) {
      stop = Stop::out_of_room;
      break;
    }
    // Chinese text has short ASCII runs between long runs of pairs.
    while (i < size && in[i] >= 0x80) {
      const unsigned lead = in[i];
      if (lead < first_lead || lead > last_lead || i + 1 == size) return Stop::invalid;
      const Utf8Form& form = gbk.forms[(lead - first_lead) * 256 + in[i + 1]];
      if (form[3] == 0) return Stop::invalid;
      if (static_cast<std::size_t>(out_end - to) < write_slack + 3) {
        stop = Stop::out_of_room;
        break;
      }
      std::memcpy(to, form.data(), form.size());
      to += static_cast<unsigned char>(form[3]);
      i += 2;
    }
    if (stop == Stop::out_of_room) break;
  }
  at = i;
  out = to;
  return stop;
}

}  // namespace

std::expected<std::string, DecodeFailure> decode_gbk(std::string_view bytes) {
  const GbkTable& gbk = table();
  if (!gbk.error.empty()) return std::unexpected(DecodeFailure{.bytes_invalid = false, .description = gbk.error});
  const auto* const in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  // Each pair adds at most one byte to the text. Most pairs have two bytes
  // from 0x80 up, so half of those bytes sizes the text closely; a margin
  // covers the rarer pairs with an ASCII trail byte, and beyond it the text
  // grows to the most the rest could need. Sizing the text closely spares a
  // shrinking copy of the whole of it.
  const std::size_t non_ascii = count_non_ascii(in, size);
  std::size_t room = size + non_ascii / 2 + non_ascii / 64 + write_slack;
  std::string text;
  std::size_t at = 0;
  Stop stop = Stop::out_of_room;
  while (stop == Stop::out_of_room) {
    const std::size_t used = text.size();
    text.resize_and_overwrite(room, [&](char* const begin, std::size_t) {
      char* out = begin + used;
      stop = decode_pairs(gbk, in, size, at, out, begin + room);
      return static_cast<std::size_t>(out - begin);
    });
    room = text.size() + (size - at) + (size - at) / 2 + write_slack;
  }
  if (stop == Stop::invalid) {
    return std::unexpected(DecodeFailure{.bytes_invalid = true, .description = "字节序列不是有效的 GBK 文本"});
  }
  return text;
}

}  // namespace tarnel::reader
