// One process-wide lock around standard output, so that a line from one
// worker is never split by another's.
#include "base/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace tarnel::base {
namespace {

std::mutex& stdout_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void write_stdout_line(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  write_stdout_block(whole);
}

void write_stdout_block(std::string_view lines) {
  const std::lock_guard lock(stdout_mutex());
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  std::fflush(stdout);
}

const LineWriter& stdout_lines() {
  static const LineWriter writer = [](std::string_view line) { write_stdout_line(line); };
  return writer;
}

}  // namespace tarnel::base
