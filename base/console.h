// Standard output for diagnostic and progress lines. Several workers write at
// once, so every call goes out whole: lines never mix inside a line.
#pragma once

#include <functional>
#include <string_view>

namespace tarnel::base {

// Receives one line at a time, without its "\n".
using LineWriter = std::function<void(std::string_view line)>;

// Writes `line` and one "\n" to standard output in a single locked write.
void write_stdout_line(std::string_view line);

// Writes a block of complete lines (each already ending in "\n") in one
// locked write.
void write_stdout_block(std::string_view lines);

// The LineWriter that goes to standard output.
const LineWriter& stdout_lines();

}  // namespace tarnel::base
