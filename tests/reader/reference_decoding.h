// Plain reference decoders for differential tests and the decoder fuzz
// target: each encoding's rule written the obvious way, or ICU's converter
// used plainly on the whole input at once, with none of the reader's
// batching, tables or block scans.
#pragma once

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/text_decoding.h"

namespace tarnel::testing {

// CR LF and lone CR become "\n", one character at a time.
inline std::string reference_line_breaks(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

// Well-formed UTF-8 as the Unicode standard's table of byte sequences has it.
inline bool reference_is_utf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = byte(i);
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (b <= 0x7F) {
      length = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) second_low = 0xA0;
      if (b == 0xED) second_high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) second_low = 0x90;
      if (b == 0xF4) second_high = 0x8F;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char low = k == 1 ? second_low : 0x80;
      const unsigned char high = k == 1 ? second_high : 0xBF;
      if (byte(i + k) < low || byte(i + k) > high) return false;
    }
    i += length;
  }
  return true;
}

// `bytes` through the ICU converter `name` in one call, stopping at the
// first sequence it cannot map; nothing when it stops early.
inline std::optional<std::u16string> reference_icu_units(std::string_view bytes, const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* const converter = ucnv_open(name, &status);
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::u16string units(2 * bytes.size() + 2, u'\0');
  const int32_t count = ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                      static_cast<int32_t>(bytes.size()), &status);
  ucnv_close(converter);
  if (U_FAILURE(status)) return std::nullopt;
  units.resize(static_cast<std::size_t>(count));
  return units;
}

// ICU's own UTF-16 to UTF-8 conversion; nothing for a lone surrogate.
inline std::optional<std::string> reference_utf8_of(const std::u16string& units) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8(nullptr, 0, &length, units.data(), static_cast<int32_t>(units.size()), &status);
  std::string text(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(text.data(), length, &length, units.data(), static_cast<int32_t>(units.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return text;
}

// GBK: ICU's converter, less what GBK leaves undefined: a lone 0x80 or 0xFF
// where a character starts, and any character in the private use area.
inline std::optional<std::string> reference_gbk(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x80 || b == 0xFF) return std::nullopt;
    i += b < 0x80 ? 1 : 2;
  }
  const std::optional<std::u16string> units = reference_icu_units(bytes, "GBK");
  if (!units) return std::nullopt;
  for (const char16_t unit : *units) {
    if (unit >= 0xE000 && unit <= 0xF8FF) return std::nullopt;
  }
  return reference_utf8_of(*units);
}

// UTF-32 or UTF-16 that begins with a byte-order mark, through ICU's
// converter for the order the mark gives.
inline std::optional<std::string> reference_wide(std::string_view bytes, int width) {
  using namespace std::string_view_literals;
  const char* name = nullptr;
  if (width == 4) {
    if (bytes.starts_with("\xFF\xFE\0\0"sv)) name = "UTF-32LE";
    if (bytes.starts_with("\0\0\xFE\xFF"sv)) name = "UTF-32BE";
  } else {
    if (bytes.starts_with("\xFF\xFE"sv)) name = "UTF-16LE";
    if (bytes.starts_with("\xFE\xFF"sv)) name = "UTF-16BE";
  }
  if (name == nullptr) return std::nullopt;
  const std::optional<std::u16string> units = reference_icu_units(bytes, name);
  if (!units) return std::nullopt;
  return reference_utf8_of(*units);
}

// ISO-8859-1: every byte is the code point of its value.
inline std::string reference_latin1(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      text += static_cast<char>(b);
    } else {
      text += static_cast<char>(0xC0 | (b >> 6));
      text += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return text;
}

// What decoding `bytes` as `encoding` must give, line breaks made uniform;
// nothing when the bytes are not text in it. The ANSI code page is that of
// platforms other than Windows, Windows-1252.
inline std::optional<std::string> reference_decode(std::string_view bytes, reader::TextEncoding encoding) {
  using reader::TextEncoding;
  std::optional<std::string> text;
  switch (encoding) {
    case TextEncoding::utf8:
      if (reference_is_utf8(bytes)) text = std::string(bytes);
      break;
    case TextEncoding::gbk:
      text = reference_gbk(bytes);
      break;
    case TextEncoding::utf32_with_byte_order_mark:
      text = reference_wide(bytes, 4);
      break;
    case TextEncoding::utf16_with_byte_order_mark:
      text = reference_wide(bytes, 2);
      break;
    case TextEncoding::latin1:
      text = reference_latin1(bytes);
      break;
    case TextEncoding::ansi_code_page:
      if (const std::optional<std::u16string> units = reference_icu_units(bytes, "windows-1252")) {
        text = reference_utf8_of(*units);
      }
      break;
  }
  if (text) text = reference_line_breaks(*text);
  return text;
}

// The text of a ".txt" file: the first of UTF-8, GBK, UTF-32 and UTF-16
// with a byte-order mark, and ISO-8859-1 that takes the bytes.
inline std::string reference_plain_text(std::string_view bytes) {
  using reader::TextEncoding;
  for (const TextEncoding encoding : {TextEncoding::utf8, TextEncoding::gbk, TextEncoding::utf32_with_byte_order_mark,
                                      TextEncoding::utf16_with_byte_order_mark}) {
    if (std::optional<std::string> text = reference_decode(bytes, encoding)) return *text;
  }
  return *reference_decode(bytes, TextEncoding::latin1);
}

}  // namespace tarnel::testing
