// libFuzzer target for the Word reader. Input that starts like a zip is read
// as a whole file (the documents of tests/data are seeds as they are); any
// other input is the parts of a package built here, separated by two NULs,
// so that the XML walk, the relationships and the imported chunks are reached
// without the fuzzer first having to discover zip. Each input is read the
// fast ways first (the zip directory read directly, the XML scanner) and
// with libzip and the parser alone, and the two must agree. See
// README for the command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "reader/office/docx_reader.h"
#include "reader/zip_builder.h"

namespace {

// The parts, in the order the pieces of the input fill them.
constexpr const char* kPartNames[] = {"word/document.xml", "word/_rels/document.xml.rels", "word/header1.xml",
                                      "word/_rels/header1.xml.rels", "word/footnotes.xml", "word/chunk.htm",
                                      "[Content_Types].xml", "_rels/.rels"};

constexpr std::string_view kSeparator{"\0\0", 2};

// The fast ways may read a document only where they give what the libraries give.
void read_both_ways(std::string_view bytes) {
  const auto scanned = tarnel::reader::read_docx_text(bytes);
  const auto parsed = tarnel::reader::read_docx_text(bytes, tarnel::reader::DocxReading::libraries_only);
  if (scanned != parsed) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.starts_with("PK")) {
    read_both_ways(input);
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
  read_both_ways(tarnel::testing::build_zip(entries));
  return 0;
}
