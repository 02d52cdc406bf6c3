// libFuzzer target for the OpenDocument reader; its input is a whole
// document or the parts of one (see package_input.h). See README for the
// command.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "package_input.h"
#include "reader/office/opendocument_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  tarnel::fuzzing::read_both_ways(
      tarnel::fuzzing::package_of(input, {"content.xml", "styles.xml", "META-INF/manifest.xml"}),
      [](std::string_view bytes, tarnel::reader::OfficeReading reading) {
        return tarnel::reader::read_opendocument_text(bytes, reading);
      });
  return 0;
}
