// Strict decoders that turn the bytes of a plain-text file into UTF-8 text,
// one per encoding the reader tries, with line breaks made uniform.
#pragma once

#include <expected>
#include <string>

namespace tarnel::index {

enum class TextEncoding {
  utf8,
  gbk,
  latin1,
  // The Windows ANSI code page of the running system; Windows-1252 where
  // the platform has no such thing.
  ansi_code_page,
};

// Why a decode produced no text.
struct DecodeFailure {
  // True when the bytes are simply not text in the encoding: the reader then
  // moves on to the next encoding without a word. False for a failure worth
  // reporting (memory ran out, the converter could not be loaded).
  bool bytes_invalid = false;
  std::string description;
};

// Decodes `bytes` as `encoding` into UTF-8, with every CR LF pair and every
// lone CR turned into one "\n" and nothing else changed (a byte-order mark
// stays as the first character). Decoding is strict: any sequence the
// encoding does not define fails the whole decode.
//
// A successful decode consumes `bytes`, leaving it empty; UTF-8 input is
// validated and then taken over in place instead of copied. A failed decode
// leaves `bytes` exactly as it was, ready for the next encoding.
std::expected<std::string, DecodeFailure> decode_text(std::string& bytes, TextEncoding encoding);

// Gives back memory a string holds beyond its size when that is more than a
// small margin; the index keeps every file's text for the whole session.
void release_spare_capacity(std::string& text) noexcept;

}  // namespace tarnel::index
