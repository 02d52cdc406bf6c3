// libFuzzer target for the EPUB reader and for telling a file's format by
// its bytes. Input that starts like a zip is read as a whole file (the books
// of tests/data are seeds as they are); any other input is the parts of a
// book built here, separated by two NULs, so that the container, the
// package document, the chapters and the encryption part are reached
// without the fuzzer first having to discover zip. See README for the
// command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "reader/file_format.h"
#include "reader/office/epub_reader.h"
#include "reader/zip_builder.h"

namespace {

// The parts, in the order the pieces of the input fill them.
constexpr const char* kPartNames[] = {"META-INF/container.xml", "OEBPS/content.opf", "OEBPS/one.xhtml",
                                      "OEBPS/two.html", "META-INF/encryption.xml", "mimetype"};

constexpr std::string_view kSeparator{"\0\0", 2};

// Small caps, so that a run spends its time on the parsing and not on text
// the defaults would allow.
void read(std::string_view bytes) {
  tarnel::reader::EpubCaps caps;
  caps.chapters = 64;
  caps.min_html_bytes = 1 << 20;
  caps.min_text_bytes = 1 << 20;
  const auto text = tarnel::reader::read_epub_text(bytes, caps);
  if (text && text->size() > caps.min_text_bytes) std::abort();
  (void)tarnel::reader::format_of_content(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.starts_with("PK")) {
    read(input);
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
  read(tarnel::testing::build_zip(entries));
  return 0;
}
