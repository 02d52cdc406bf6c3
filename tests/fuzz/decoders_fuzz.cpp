// libFuzzer target for the decoders: any bytes, decoded as each encoding and
// through the whole attempt chain of a ".txt" file, must give what the plain
// references in tests/reader/reference_decoding.h give, with the sanitizers
// watching every buffer. Built and run as the README's developer section
// shows, with the seeds in corpus/decoders and decoders.dict.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "reader/text_decoding.h"
#include "reader/text_reader.h"
#include "reader/reference_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tarnel::reader::TextEncoding;
  static tarnel::reader::TextDecoder decoder;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // The ANSI code page's reference is Windows-1252, what it is on Linux; on
  // Windows it is the machine's own, which code_page_test checks there.
  for (const TextEncoding encoding : {
         TextEncoding::utf8, TextEncoding::gbk, TextEncoding::utf32_with_byte_order_mark,
         TextEncoding::utf16_with_byte_order_mark, TextEncoding::latin1,
#ifndef _WIN32
         TextEncoding::ansi_code_page,
#endif
       }) {
    const std::optional<std::string> expected = tarnel::testing::reference_decode(bytes, encoding);
    std::string input = bytes;
    const std::expected<std::string, tarnel::reader::DecodeFailure> decoded = decoder.decode(input, encoding);
    if (decoded.has_value() != expected.has_value()) std::abort();
    if (decoded && (*decoded != *expected || !input.empty())) std::abort();
    if (!decoded && (!decoded.error().bytes_invalid || input != bytes)) std::abort();
  }

  bool reported = false;
  const std::string text = tarnel::reader::decode_plain_text(bytes, decoder, [&](std::string_view) { reported = true; });
  if (reported || text != tarnel::testing::reference_plain_text(bytes)) std::abort();
  return 0;
}
