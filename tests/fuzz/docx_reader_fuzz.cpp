// libFuzzer target for the Word reader. The first byte chooses how the rest
// is used: as a whole file (mutating the real documents of the seed corpus),
// or as the parts of a package built here, so that the XML walk, the
// relationships and the imported chunks are reached without the fuzzer first
// having to discover zip. See README for the command.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "index/docx_reader.h"
#include "reader/zip_builder.h"

namespace {

// The parts, in the order the pieces of the input fill them.
constexpr const char* kPartNames[] = {"word/document.xml", "word/_rels/document.xml.rels", "word/header1.xml",
                                      "word/_rels/header1.xml.rels", "word/footnotes.xml", "word/chunk.htm",
                                      "[Content_Types].xml", "_rels/.rels"};

constexpr std::string_view kSeparator{"\0\0", 2};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    (void)tarnel::index::read_docx_text(input);
    return 0;
  }
  std::vector<tarnel::testing::ZipEntry> entries;
  std::string_view rest = input;
  for (const char* name : kPartNames) {
    const auto end = rest.find(kSeparator);
    entries.push_back(tarnel::testing::zip_entry(name, rest.substr(0, end)));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + kSeparator.size());
  }
  (void)tarnel::index::read_docx_text(tarnel::testing::build_zip(entries));
  return 0;
}
