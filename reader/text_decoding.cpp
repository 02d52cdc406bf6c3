// Strict decoding of file bytes into UTF-8: a validating pass for UTF-8, a
// table taken from ICU for GBK, ICU's converter for the ANSI code page,
// direct mappings for UTF-32, UTF-16 and ISO-8859-1, and the line-break
// rule they all share.
#include "reader/text_decoding.h"

#include <simdjson.h>
#include <unicode/ucnv.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "reader/gbk_decoding.h"

namespace tarnel::reader {
namespace {

// ICU refuses buffers of 2 GiB and more, so large files go through the
// converter in slices; a slice may end inside a character, the converter
// keeps the partial bytes for the next one.
constexpr std::size_t icu_slice_bytes = std::size_t{1} << 20;

const unsigned char* as_bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::size_t count_non_ascii(std::string_view bytes) {
  return static_cast<std::size_t>(
      std::count_if(bytes.begin(), bytes.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; }));
}

DecodeFailure invalid_bytes(std::string_view encoding_name) {
  return {.bytes_invalid = true, .description = "字节序列不是有效的 " + std::string(encoding_name) + " 文本"};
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

// Each byte is the code point of its value.
std::string decode_latin1(std::string_view text) {
  std::string decoded;
  const unsigned char* const begin = as_bytes(text);
  const unsigned char* const end = begin + text.size();
  // The string may hand the writer more room than asked for; the count
  // written is what sets its length.
  decoded.resize_and_overwrite(text.size() + count_non_ascii(text), [begin, end](char* const out, std::size_t) {
    char* at = out;
    for (const unsigned char* in = begin; in != end; ++in) {
      const unsigned char b = *in;
      if (b < 0x80) {
        *at++ = static_cast<char>(b);
      } else {
        *at++ = static_cast<char>(0xC0 | (b >> 6));
        *at++ = static_cast<char>(0x80 | (b & 0x3F));
      }
    }
    return static_cast<std::size_t>(at - out);
  });
  return decoded;
}

// The code points of UTF-32 or UTF-16 text whose byte order is known, one
// at a time; a unit that stands for no character (a lone surrogate, a value
// past U+10FFFF) gives -1.
class WideUnits {
 public:
  WideUnits(std::string_view bytes, std::size_t width, bool big_endian)
      : bytes_(as_bytes(bytes)), size_(bytes.size()), width_(width), big_endian_(big_endian) {}

  bool done() const { return at_ == size_; }

  UChar32 next() {
    const std::uint32_t unit = take_unit();
    if (width_ == 4) return unit > 0x10FFFF || U_IS_SURROGATE(unit) ? -1 : static_cast<UChar32>(unit);
    if (!U16_IS_SURROGATE(unit)) return static_cast<UChar32>(unit);
    if (!U16_IS_SURROGATE_LEAD(unit) || done()) return -1;
    const std::uint32_t trail = take_unit();
    return U16_IS_TRAIL(trail) ? U16_GET_SUPPLEMENTARY(unit, trail) : -1;
  }

 private:
  std::uint32_t take_unit() {
    std::uint32_t unit = 0;
    for (std::size_t k = 0; k < width_; ++k) {
      const std::size_t shift = big_endian_ ? 8 * (width_ - 1 - k) : 8 * k;
      unit |= std::uint32_t{bytes_[at_ + k]} << shift;
    }
    at_ += width_;
    return unit;
  }

  const unsigned char* bytes_;
  std::size_t size_;
  std::size_t width_;
  bool big_endian_;
  std::size_t at_ = 0;
};

// UTF-32 (`width` 4) or UTF-16 (`width` 2) text that begins with its
// byte-order mark, mark included; nothing when there is no mark or some
// unit is not a character. Files in these encodings are rare, so the text
// is walked twice, once to check it and size the result exactly and once
// to write it.
std::optional<std::string> decode_wide(std::string_view bytes, std::size_t width) {
  using namespace std::string_view_literals;
  const std::string_view little_mark = width == 4 ? "\xFF\xFE\0\0"sv : "\xFF\xFE"sv;
  const std::string_view big_mark = width == 4 ? "\0\0\xFE\xFF"sv : "\xFE\xFF"sv;
  const bool big_endian = bytes.starts_with(big_mark);
  if ((!big_endian && !bytes.starts_with(little_mark)) || bytes.size() % width != 0) return std::nullopt;
  std::size_t length = 0;
  for (WideUnits units(bytes, width, big_endian); !units.done();) {
    const UChar32 c = units.next();
    if (c < 0) return std::nullopt;
    length += static_cast<std::size_t>(U8_LENGTH(c));
  }
  std::string decoded;
  decoded.resize_and_overwrite(length, [&](char* out, std::size_t) {
    std::size_t written = 0;
    for (WideUnits units(bytes, width, big_endian); !units.done();) U8_APPEND_UNSAFE(out, written, units.next());
    return written;
  });
  return decoded;
}

std::string ansi_converter_name() {
#ifdef _WIN32
  const UINT code_page = GetACP();
  if (code_page == CP_UTF8) return "UTF-8";
  return "windows-" + std::to_string(code_page);
#else
  return "windows-1252";
#endif
}

// Writes the UTF-8 form of `units` at `out` and returns its end, or null
// when a unit is a lone surrogate. ASCII, the commonest unit, and the rest
// of the Basic Multilingual Plane are settled first.
char* utf16_to_utf8(std::span<const UChar> units, char* out) {
  const std::size_t count = units.size();
  for (std::size_t i = 0; i < count;) {
    const UChar unit = units[i++];
    if (unit < 0x80) {
      *out++ = static_cast<char>(unit);
    } else if (unit >= 0x800 && !U16_IS_SURROGATE(unit)) {
      out[0] = static_cast<char>(0xE0 | (unit >> 12));
      out[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out[2] = static_cast<char>(0x80 | (unit & 0x3F));
      out += 3;
    } else if (unit < 0x800) {
      out[0] = static_cast<char>(0xC0 | (unit >> 6));
      out[1] = static_cast<char>(0x80 | (unit & 0x3F));
      out += 2;
    } else {
      if (!U16_IS_SURROGATE_LEAD(unit) || i == count || !U16_IS_TRAIL(units[i])) return nullptr;
      std::size_t written = 0;
      U8_APPEND_UNSAFE(out, written, U16_GET_SUPPLEMENTARY(unit, units[i]));
      ++i;
      out += written;
    }
  }
  return out;
}

// The exact UTF-8 length of `units`, counting a lone surrogate as two bytes
// (it is refused before it is written).
std::size_t utf8_length(std::span<const UChar> units) {
  std::size_t length = 0;
  for (const UChar unit : units) length += unit < 0x80 ? 1 : unit < 0x800 || U16_IS_SURROGATE(unit) ? 2 : 3;
  return length;
}

// Appends the UTF-8 form of `units` to `text`, writing straight into the
// room the caller reserved for the whole text. Returns false, with `text`
// as it was, when a unit stands for no character.
bool append_as_utf8(std::string& text, std::span<const UChar> units) {
  const std::size_t used = text.size();
  // Three bytes is the most a unit needs. Near the end of the reserved room
  // that may be more than is left though the batch fits, so the exact length
  // is asked for instead, and the string grows only when it must.
  std::size_t room = 3 * units.size();
  if (text.capacity() - used < room) room = utf8_length(units);
  bool valid = true;
  text.resize_and_overwrite(used + room, [&](char* const out, std::size_t) {
    const char* const end = utf16_to_utf8(units, out + used);
    valid = end != nullptr;
    return valid ? static_cast<std::size_t>(end - out) : used;
  });
  return valid;
}

// Decoders lent to callers that keep none. The pool is never destroyed: a
// thread still decoding while the program exits must not find it gone.
class DecoderPool {
 public:
  static DecoderPool& shared() {
    static DecoderPool* const pool = new DecoderPool;
    return *pool;
  }

  std::unique_ptr<TextDecoder> take() {
    {
      const std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<TextDecoder> decoder = std::move(idle_.back());
        idle_.pop_back();
        return decoder;
      }
    }
    return std::make_unique<TextDecoder>();
  }

  // The pool keeps as many decoders as threads ever decoded at once. One
  // that finds no room (memory ran out) is simply closed.
  void give_back(std::unique_ptr<TextDecoder> decoder) noexcept {
    const std::lock_guard lock(mutex_);
    try {
      idle_.push_back(std::move(decoder));
    } catch (const std::bad_alloc&) {
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<TextDecoder>> idle_;
};

const std::string out_of_memory = "内存不足";

}  // namespace

TextDecoder::~TextDecoder() { ucnv_close(ansi_); }

std::expected<UConverter*, DecodeFailure> TextDecoder::ansi_converter() {
  if (ansi_ == nullptr) {
    const std::string name = ansi_converter_name();
    UErrorCode status = U_ZERO_ERROR;
    UConverter* const opened = ucnv_open(name.c_str(), &status);
    if (U_SUCCESS(status)) ucnv_setToUCallBack(opened, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) {
      ucnv_close(opened);
      return std::unexpected(DecodeFailure{.bytes_invalid = false,
                                           .description = "无法加载编码转换器 " + name + ": " + u_errorName(status)});
    }
    ansi_ = opened;
  }
  // A failed decode can leave bytes of a partial character behind.
  ucnv_reset(ansi_);
  return ansi_;
}

std::expected<std::string, DecodeFailure> TextDecoder::decode(std::string& bytes, TextEncoding encoding) {
  try {
    std::expected<std::string, DecodeFailure> text;
    switch (encoding) {
      case TextEncoding::utf8:
        if (!is_well_formed_utf8(bytes)) return std::unexpected(invalid_bytes("UTF-8"));
        text = std::exchange(bytes, std::string());
        break;
      case TextEncoding::gbk:
        text = decode_gbk(bytes);
        if (!text) return text;
        break;
      case TextEncoding::utf32_with_byte_order_mark:
      case TextEncoding::utf16_with_byte_order_mark: {
        const bool utf32 = encoding == TextEncoding::utf32_with_byte_order_mark;
        std::optional<std::string> wide = decode_wide(bytes, utf32 ? 4 : 2);
        if (!wide) return std::unexpected(invalid_bytes(utf32 ? "UTF-32" : "UTF-16"));
        text = std::move(*wide);
        break;
      }
      case TextEncoding::latin1:
        text = decode_latin1(bytes);
        break;
      case TextEncoding::ansi_code_page: {
        const std::expected<UConverter*, DecodeFailure> converter = ansi_converter();
        if (!converter) return std::unexpected(converter.error());
        // A single byte may stand for a three-byte character (0x80 is the
        // euro sign in Windows-1252).
        text->reserve(bytes.size() + 2 * count_non_ascii(bytes));
        if (!convert_with_icu(bytes, *converter, *text)) return std::unexpected(invalid_bytes(ansi_converter_name()));
        break;
      }
    }
    // Let go of the file's bytes before any shrinking copy of the text.
    std::string().swap(bytes);
    normalise_line_breaks(*text);
    release_spare_capacity(*text);
    return text;
  } catch (const std::bad_alloc&) {
    return std::unexpected(DecodeFailure{.bytes_invalid = false, .description = out_of_memory});
  }
}

std::expected<LentDecoder, DecodeFailure> LentDecoder::take() {
  try {
    return LentDecoder(DecoderPool::shared().take());
  } catch (const std::bad_alloc&) {
    return std::unexpected(DecodeFailure{.bytes_invalid = false, .description = out_of_memory});
  }
}

LentDecoder::~LentDecoder() {
  if (decoder_ != nullptr) DecoderPool::shared().give_back(std::move(decoder_));
}

std::expected<std::string, DecodeFailure> decode_text(std::string& bytes, TextEncoding encoding) {
  std::expected<LentDecoder, DecodeFailure> decoder = LentDecoder::take();
  if (!decoder) return std::unexpected(decoder.error());
  return (*decoder)->decode(bytes, encoding);
}

// simdjson's validator checks sixteen or thirty-two bytes at a time, by
// the processor's vector unit found at run time: four times the speed of a
// character-by-character check on Chinese text. It refuses what the
// standard refuses: overlong forms, encoded surrogates, code points past
// U+10FFFF and truncated sequences.
bool is_well_formed_utf8(std::string_view text) noexcept {
  return simdjson::validate_utf8(text.data(), text.size());
}

bool convert_with_icu(std::string_view bytes, UConverter* converter, std::string& decoded) {
  // Small enough to stay in the first-level cache between the converter
  // writing it and the UTF-8 pass reading it.
  constexpr std::size_t batch_units = 8192;
  std::array<UChar, batch_units> units;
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
      if (!append_as_utf8(decoded, std::span(units.data(), count - carried))) return false;
      if (carried != 0) units[0] = units[count - 1];
    }
  }
  return true;
}

void release_spare_capacity(std::string& text) noexcept {
  // Below a tenth of slack the copy that shrinking takes is not worth it.
  if (text.capacity() - text.size() > text.size() / 10) text.shrink_to_fit();
}

}  // namespace tarnel::reader
