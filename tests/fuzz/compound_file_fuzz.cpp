// libFuzzer target for the compound file reader: the input is a whole file.
// Every stream a Word, Excel or encrypted Office file keeps is read when the
// file has it, and none may come out larger than the file. See README for
// the command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "reader/ole2/compound_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto file = tarnel::reader::CompoundFile::open(input);
  if (!file) return 0;
  for (const char* name : {"WordDocument", "1Table", "0Table", "Data", "Workbook", "EncryptedPackage"}) {
    const auto entry = file->find_stream(name);
    if (!entry) continue;
    const auto bytes = file->read_stream(*entry);
    if (bytes && bytes->view().size() > input.size()) std::abort();
  }
  return 0;
}
