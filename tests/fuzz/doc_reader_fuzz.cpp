// libFuzzer target for the Word 97–2003 reader. Input that starts like a
// compound file is read as a whole file (the documents of tests/data are
// seeds as they are); any other input is the two streams of a document,
// the WordDocument stream's length first (four bytes, little-endian), put
// into a compound file here, so that the file information block, the piece
// table and the formatting are reached without the fuzzer first having to
// discover the container. The text must be UTF-8 within the document's cap.
// See README for the command.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "reader/compound_file_builder.h"
#include "reader/ole2/compound_file.h"
#include "reader/ole2/doc_reader.h"
#include "reader/text_decoding.h"

namespace {

void read(std::string_view bytes) {
  const tarnel::reader::DocCaps caps;
  const auto text = tarnel::reader::read_doc_text(bytes, caps);
  if (!text) return;
  if (!tarnel::reader::is_well_formed_utf8(*text)) std::abort();
  if (text->size() > std::max(caps.min_text_bytes, caps.text_per_file_byte * bytes.size())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.starts_with(tarnel::reader::kCompoundFileMagic) || input.size() < 4) {
    read(input);
    return 0;
  }
  const std::size_t length = std::min<std::size_t>(tarnel::testing::get32(input, 0), input.size() - 4);
  const std::string_view main = input.substr(4, length);
  const std::string_view table = input.substr(4 + length);
  read(tarnel::testing::build_compound_file({{"WordDocument", main}, {"1Table", table}, {"0Table", table}}).bytes);
  return 0;
}
