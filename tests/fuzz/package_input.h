// What the office readers' fuzz targets share: an input that starts like a
// zip is read as a whole file (the documents of tests/data are seeds as
// they are); any other is the parts of a package built here, separated by
// two NULs, so that the XML walks are reached without the fuzzer first
// having to discover zip. Each input is read the fast ways first (the zip
// directory read directly, the XML scanner) and with libzip and the parser
// alone, and the two must agree.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "reader/office/office_reading.h"
#include "reader/zip_builder.h"

namespace tarnel::fuzzing {

// The package whose parts, named `part_names` in order, the pieces of
// `input` fill.
inline std::string package_of(std::string_view input, std::initializer_list<const char*> part_names) {
  constexpr std::string_view kSeparator{"\0\0", 2};
  if (input.starts_with("PK")) return std::string(input);
  std::vector<tarnel::testing::ZipEntry> entries;
  std::string_view rest = input;
  for (const char* name : part_names) {
    const auto end = rest.find(kSeparator);
    entries.push_back(tarnel::testing::zip_entry(name, rest.substr(0, end)));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + kSeparator.size());
  }
  return tarnel::testing::build_zip(entries);
}

// The fast ways may read a document only where they give what the
// libraries give.
template <class Read>
void read_both_ways(std::string_view bytes, const Read& read) {
  if (read(bytes, reader::OfficeReading::fast_first) != read(bytes, reader::OfficeReading::libraries_only)) {
    std::abort();
  }
}

}  // namespace tarnel::fuzzing
