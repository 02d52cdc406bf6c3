// Reading one indexed file into text.
#include "index/text_reader.h"

#include <fstream>
#include <iterator>

namespace tarnel::index {

std::string read_file(const std::string& filepath, const LineWriter& /*diagnostics*/) {
  std::ifstream in(filepath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_file(const std::string& filepath) { return read_file(filepath, stdout_line_writer()); }

}  // namespace tarnel::index
