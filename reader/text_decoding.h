// Strict decoders that turn the bytes of a plain-text file into UTF-8 text,
// one per encoding the reader tries, with line breaks made uniform.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "reader/decode_failure.h"

struct UConverter;

namespace tarnel::reader {

enum class TextEncoding {
  utf8,
  gbk,
  // UTF-32 or UTF-16 as Windows saves "Unicode" text: only bytes that begin
  // with the byte-order mark of either byte order (FF FE 00 00 / 00 00 FE FF,
  // FF FE / FE FF) are taken, and the mark picks the order.
  utf32_with_byte_order_mark,
  utf16_with_byte_order_mark,
  latin1,
  // The Windows ANSI code page of the running system; Windows-1252 where
  // the platform has no such thing.
  ansi_code_page,
};

// Decodes file after file, keeping the ICU converter it opens (for the ANSI
// code page) for the next one: opening a converter costs more than
// converting a typical small file. A converter holds state, so a decoder
// serves one thread at a time; a reading thread keeps its own. The
// converter is closed when the decoder is destroyed, so a decoder must never
// live in thread_local storage: the mingw-w64 runtime can free that storage
// before running its destructors.
class TextDecoder {
 public:
  TextDecoder() = default;
  ~TextDecoder();
  TextDecoder(const TextDecoder&) = delete;
  TextDecoder& operator=(const TextDecoder&) = delete;

  // Decodes `bytes` as `encoding` into UTF-8, with every CR LF pair and
  // every lone CR turned into one "\n" and nothing else changed (a
  // byte-order mark stays as the first character, U+FEFF). Decoding is
  // strict: any sequence the encoding does not define fails the whole
  // decode.
  //
  // A successful decode consumes `bytes`, leaving it empty; UTF-8 input is
  // validated and then taken over in place instead of copied. A failed
  // decode leaves `bytes` exactly as it was, ready for the next encoding.
  std::expected<std::string, DecodeFailure> decode(std::string& bytes, TextEncoding encoding);

 private:
  std::expected<UConverter*, DecodeFailure> ansi_converter();

  UConverter* ansi_ = nullptr;
};

// A decoder lent from a small pool that the whole program shares, for callers
// that keep none of their own; it goes back to the pool, converters open,
// when this is destroyed. The pool keeps as many decoders as were ever lent
// at once.
class LentDecoder {
 public:
  // Fails only when memory runs out.
  static std::expected<LentDecoder, DecodeFailure> take();

  LentDecoder(LentDecoder&& other) noexcept = default;
  LentDecoder& operator=(LentDecoder&&) = delete;
  ~LentDecoder();

  TextDecoder& operator*() const { return *decoder_; }
  TextDecoder* operator->() const { return decoder_.get(); }

 private:
  explicit LentDecoder(std::unique_ptr<TextDecoder> decoder) : decoder_(std::move(decoder)) {}
  std::unique_ptr<TextDecoder> decoder_;
};

// TextDecoder::decode with a decoder lent for the call.
std::expected<std::string, DecodeFailure> decode_text(std::string& bytes, TextEncoding encoding);

// Gives back memory a string holds beyond its size when that is more than a
// small margin; the index keeps every file's text for the whole session.
void release_spare_capacity(std::string& text) noexcept;

// Runs `bytes` through `converter` and appends the result to `decoded` as
// UTF-8, in slices and batches of any size. Returns false when the
// converter stops at a sequence it cannot map (one set to stop, as the
// decoders' are, does so at the first; one that substitutes never does).
bool convert_with_icu(std::string_view bytes, UConverter* converter, std::string& decoded);

// Whether `text` is UTF-8 as the standard defines it: no overlong forms,
// encoded surrogates, code points past U+10FFFF or cut sequences.
bool is_well_formed_utf8(std::string_view text) noexcept;

}  // namespace tarnel::reader
