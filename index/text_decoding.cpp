// Strict decoding of file bytes into UTF-8: a validating pass for UTF-8,
// ICU converters for GBK and the ANSI code page, a direct mapping for
// ISO-8859-1, and the line-break rule they all share.
#include "index/text_decoding.h"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define TARNEL_HAVE_SSE2 1
#endif

namespace tarnel::index {
namespace {

// ICU refuses buffers of 2 GiB and more, so large files go through the
// converter in slices; a slice may end inside a character, the converter
// keeps the partial bytes for the next one.
constexpr std::size_t icu_slice_bytes = std::size_t{1} << 20;

const unsigned char* as_bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Index of the first byte at or after `from` that is not ASCII, or `size`.
// Most text is mostly ASCII, so many bytes are tested at a time: sixteen
// where SSE2 gives the high bits of a whole load at once (this is about 15%
// faster than eight-byte words on real text), else eight.
std::size_t skip_ascii(const unsigned char* bytes, std::size_t from, std::size_t size) {
#ifdef TARNEL_HAVE_SSE2
  while (size - from >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
    const auto high_bits = static_cast<unsigned>(_mm_movemask_epi8(block));
    if (high_bits != 0) return from + static_cast<std::size_t>(std::countr_zero(high_bits));
    from += 16;
  }
#else
  constexpr std::uint64_t high_bits = 0x8080808080808080u;
  while (size - from >= 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + from, 8);
    if ((word & high_bits) != 0) break;
    from += 8;
  }
#endif
  while (from < size && bytes[from] < 0x80) ++from;
  return from;
}

std::size_t count_non_ascii(std::string_view bytes) {
  return static_cast<std::size_t>(
      std::count_if(bytes.begin(), bytes.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; }));
}

DecodeFailure invalid_bytes(std::string_view encoding_name) {
  return {.bytes_invalid = true, .description = "字节序列不是有效的 " + std::string(encoding_name) + " 文本"};
}

// ICU's UTF-8 macros reject overlong forms, encoded surrogates, code points
// past U+10FFFF and truncated sequences.
bool is_well_formed_utf8(std::string_view text) {
  const unsigned char* bytes = as_bytes(text);
  const std::size_t size = text.size();
  std::size_t i = 0;
  while ((i = skip_ascii(bytes, i, size)) < size) {
    // Scripts that need no ASCII come in long runs of multi-byte forms.
    do {
      UChar32 c;
      U8_NEXT(bytes, i, size, c);
      if (c < 0) return false;
    } while (i < size && bytes[i] >= 0x80);
  }
  return true;
}

// CR LF and lone CR become "\n". Works in place from the first CR on, since
// the text only ever gets shorter; the stretches between CRs are moved
// whole, which is twice as fast as a byte loop on CR LF text.
void normalise_line_breaks(std::string& text) {
  char* const begin = text.data();
  const char* const end = begin + text.size();
  char* out = static_cast<char*>(std::memchr(begin, '\r', text.size()));
  if (out == nullptr) return;
  const char* in = out;
  for (;;) {
    // `in` is at a CR.
    *out++ = '\n';
    ++in;
    if (in != end && *in == '\n') ++in;
    const auto* next_cr = static_cast<const char*>(std::memchr(in, '\r', static_cast<std::size_t>(end - in)));
    const char* const stretch_end = next_cr == nullptr ? end : next_cr;
    const auto stretch = static_cast<std::size_t>(stretch_end - in);
    std::memmove(out, in, stretch);
    out += stretch;
    in = stretch_end;
    if (next_cr == nullptr) break;
  }
  text.resize(static_cast<std::size_t>(out - begin));
}

std::string decode_latin1(std::string_view text) {
  std::string decoded;
  const unsigned char* const begin = as_bytes(text);
  const unsigned char* const end = begin + text.size();
  decoded.resize_and_overwrite(text.size() + count_non_ascii(text), [begin, end](char* out, std::size_t size) {
    for (const unsigned char* in = begin; in != end; ++in) {
      const unsigned char b = *in;
      if (b < 0x80) {
        *out++ = static_cast<char>(b);
      } else {
        *out++ = static_cast<char>(0xC0 | (b >> 6));
        *out++ = static_cast<char>(0x80 | (b & 0x3F));
      }
    }
    return size;
  });
  return decoded;
}

// GBK's own byte structure: ASCII bytes stand alone and 0x81..0xFE lead a
// pair. ICU's converter also maps a lone 0x80 (to the euro sign) and 0xFF,
// which GBK leaves undefined, so they are refused here. Returns the number
// of pairs, which bounds the UTF-8 size (a pair never needs more than three
// bytes), or nothing when some byte can start no GBK character.
std::optional<std::size_t> count_gbk_pairs(std::string_view text) {
  const unsigned char* bytes = as_bytes(text);
  const std::size_t size = text.size();
  std::size_t pairs = 0;
  std::size_t i = skip_ascii(bytes, 0, size);
  while (i < size) {
    const unsigned char b = bytes[i];
    if (b < 0x80) {
      // Chinese text has short ASCII runs between long runs of pairs.
      i = skip_ascii(bytes, i + 1, size);
      continue;
    }
    if (b == 0x80 || b == 0xFF || i + 1 == size) return std::nullopt;
    i += 2;
    ++pairs;
  }
  return pairs;
}

// ICU maps GBK's user-defined areas (AAA1-AFFE, F8A1-FEFE, A140-A7A0) and a
// few more pairs that GBK leaves undefined into the private use area; GBK
// itself maps nothing there. A file that needs any of them is not GBK text.
enum class PrivateUse { refused, allowed };

std::string ansi_converter_name() {
#ifdef _WIN32
  const UINT code_page = GetACP();
  if (code_page == CP_UTF8) return "UTF-8";
  return "windows-" + std::to_string(code_page);
#else
  return "windows-1252";
#endif
}

// One converter per thread and encoding, opened on first use: opening costs
// more than many a small file takes to convert, and a converter holds state
// that threads must not share.
std::expected<UConverter*, DecodeFailure> converter_for(TextEncoding encoding) {
  thread_local icu::LocalUConverterPointer gbk;
  thread_local icu::LocalUConverterPointer ansi;
  icu::LocalUConverterPointer& slot = encoding == TextEncoding::gbk ? gbk : ansi;
  if (slot.isNull()) {
    const std::string name = encoding == TextEncoding::gbk ? std::string("GBK") : ansi_converter_name();
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUConverterPointer opened(ucnv_open(name.c_str(), &status));
    if (U_SUCCESS(status)) {
      ucnv_setToUCallBack(opened.getAlias(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    }
    if (U_FAILURE(status)) {
      return std::unexpected(DecodeFailure{.bytes_invalid = false,
                                           .description = "无法加载编码转换器 " + name + ": " + u_errorName(status)});
    }
    slot.adoptInstead(opened.orphan());
  }
  ucnv_reset(slot.getAlias());
  return slot.getAlias();
}

// Writes the UTF-8 form of `units` at `out` and returns its end, or null
// when a unit stands for no character: a lone surrogate, or a private use
// code point where those are refused. ASCII, the commonest unit, is settled
// first and alone.
char* utf16_to_utf8(const UChar* units, std::size_t count, PrivateUse private_use, char* out) {
  for (std::size_t i = 0; i < count;) {
    const UChar unit = units[i++];
    if (unit < 0x80) {
      *out++ = static_cast<char>(unit);
      continue;
    }
    UChar32 c = unit;
    if (U16_IS_SURROGATE(unit)) {
      if (!U16_IS_SURROGATE_LEAD(unit) || i == count || !U16_IS_TRAIL(units[i])) return nullptr;
      c = U16_GET_SUPPLEMENTARY(unit, units[i++]);
    } else if (c >= 0xE000 && c <= 0xF8FF && private_use == PrivateUse::refused) {
      return nullptr;
    }
    std::size_t written = 0;
    U8_APPEND_UNSAFE(out, written, c);
    out += written;
  }
  return out;
}

// Runs `bytes` through `converter`, which stops at the first sequence it
// cannot map, and appends the result to `decoded` as UTF-8. Returns false
// when the bytes are not text in the converter's encoding.
bool convert_with_icu(std::string_view bytes, UConverter* converter, PrivateUse private_use,
                      std::string& decoded) {
  constexpr std::size_t batch_units = 16384;
  std::array<UChar, batch_units> units;
  std::array<char, batch_units * 3> utf8;  // a unit never needs more than three bytes
  std::size_t carried = 0;
  const char* source = bytes.data();
  const char* const end = source + bytes.size();
  bool done = false;
  while (!done) {
    const char* const slice_end =
        static_cast<std::size_t>(end - source) > icu_slice_bytes ? source + icu_slice_bytes : end;
    const bool flush = slice_end == end;
    UErrorCode status = U_BUFFER_OVERFLOW_ERROR;
    while (status == U_BUFFER_OVERFLOW_ERROR) {
      status = U_ZERO_ERROR;
      UChar* target = units.data() + carried;
      ucnv_toUnicode(converter, &target, units.data() + units.size(), &source, slice_end, nullptr, flush, &status);
      if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) return false;
      const auto count = static_cast<std::size_t>(target - units.data());
      done = flush && status != U_BUFFER_OVERFLOW_ERROR;
      // A lead surrogate at the end of a batch may be waiting for its trail.
      carried = !done && count > 0 && U16_IS_LEAD(units[count - 1]) ? 1 : 0;
      const char* const written = utf16_to_utf8(units.data(), count - carried, private_use, utf8.data());
      if (written == nullptr) return false;
      decoded.append(utf8.data(), static_cast<std::size_t>(written - utf8.data()));
      if (carried != 0) units[0] = units[count - 1];
    }
  }
  return true;
}

std::expected<std::string, DecodeFailure> decode_with_icu(std::string_view bytes, TextEncoding encoding) {
  std::size_t size_bound = bytes.size();
  if (encoding == TextEncoding::gbk) {
    const std::optional<std::size_t> pairs = count_gbk_pairs(bytes);
    if (!pairs) return std::unexpected(invalid_bytes("GBK"));
    size_bound += *pairs;
  } else {
    size_bound += count_non_ascii(bytes);
  }
  const std::expected<UConverter*, DecodeFailure> converter = converter_for(encoding);
  if (!converter) return std::unexpected(converter.error());
  std::string decoded;
  decoded.reserve(size_bound);
  const PrivateUse private_use = encoding == TextEncoding::gbk ? PrivateUse::refused : PrivateUse::allowed;
  const bool converted = convert_with_icu(bytes, *converter, private_use, decoded);
  if (!converted) {
    return std::unexpected(invalid_bytes(encoding == TextEncoding::gbk ? "GBK" : ansi_converter_name()));
  }
  return decoded;
}

std::expected<std::string, DecodeFailure> decode(std::string& bytes, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::utf8:
      if (!is_well_formed_utf8(bytes)) return std::unexpected(invalid_bytes("UTF-8"));
      return std::exchange(bytes, std::string());
    case TextEncoding::gbk:
    case TextEncoding::ansi_code_page:
      return decode_with_icu(bytes, encoding);
    case TextEncoding::latin1:
      return decode_latin1(bytes);
  }
  std::unreachable();
}

}  // namespace

std::expected<std::string, DecodeFailure> decode_text(std::string& bytes, TextEncoding encoding) {
  try {
    std::expected<std::string, DecodeFailure> text = decode(bytes, encoding);
    if (text) {
      // Let go of the file's bytes before any shrinking copy of the text.
      std::string().swap(bytes);
      normalise_line_breaks(*text);
      release_spare_capacity(*text);
    }
    return text;
  } catch (const std::bad_alloc&) {
    return std::unexpected(DecodeFailure{.bytes_invalid = false, .description = "内存不足"});
  }
}

void release_spare_capacity(std::string& text) noexcept {
  // Below a tenth of slack the copy that shrinking takes is not worth it.
  if (text.capacity() - text.size() > text.size() / 10) text.shrink_to_fit();
}

}  // namespace tarnel::index
