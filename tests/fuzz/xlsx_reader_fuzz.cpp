// libFuzzer target for the Excel reader; its input is a whole workbook or
// the parts of one (see package_input.h). See README for the command.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "package_input.h"
#include "reader/office/xlsx_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  tarnel::fuzzing::read_both_ways(
      tarnel::fuzzing::package_of(input, {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml",
                                          "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "_rels/.rels"}),
      [](std::string_view bytes, tarnel::reader::OfficeReading reading) {
        return tarnel::reader::read_xlsx_text(bytes, reading);
      });
  return 0;
}
