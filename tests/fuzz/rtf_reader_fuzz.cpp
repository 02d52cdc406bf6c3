// libFuzzer target for the RTF reader. Input that does not start like RTF
// gets "{\rtf1 " before it, so that the fuzzer spends its time inside
// documents. The text must be UTF-8 within the document's cap. See README
// for the command.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reader/rtf/rtf_reader.h"
#include "reader/text_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string prefixed;
  if (!input.starts_with("{\\rtf")) {
    prefixed = "{\\rtf1 " + std::string(input);
    input = prefixed;
  }
  const tarnel::reader::RtfCaps caps;
  const auto text = tarnel::reader::read_rtf_text(input, caps);
  if (!text) return 0;
  if (!tarnel::reader::is_well_formed_utf8(*text)) std::abort();
  if (text->size() > std::max(caps.min_text_bytes, caps.text_per_file_byte * input.size())) std::abort();
  return 0;
}
