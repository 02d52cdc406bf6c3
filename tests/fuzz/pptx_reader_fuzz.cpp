// libFuzzer target for the PowerPoint reader; its input is a whole
// presentation or the parts of one (see package_input.h). See README for
// the command.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "package_input.h"
#include "reader/office/pptx_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  tarnel::fuzzing::read_both_ways(
      tarnel::fuzzing::package_of(input, {"ppt/slides/slide1.xml", "ppt/notesSlides/notesSlide1.xml",
                                          "ppt/slides/_rels/slide1.xml.rels", "ppt/presentation.xml",
                                          "ppt/_rels/presentation.xml.rels", "_rels/.rels"}),
      [](std::string_view bytes, tarnel::reader::OfficeReading reading) {
        return tarnel::reader::read_pptx_text(bytes, reading);
      });
  return 0;
}
