// The helper's end of its channel to the program: the standard input and
// output it was started with. They are taken over at start, and the
// standard streams pointed at the null device, so that nothing a library
// prints can slip into the replies. One source per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnel::pdf_helper {

class HelperChannel {
 public:
  // Takes over the standard input and output. On POSIX also watches the
  // channel from a thread of its own and ends the helper the moment the
  // program's end closes, even in the middle of a file; on Windows the
  // program's job object does that.
  static HelperChannel take_standard_streams();

  // Fills `into` with exactly `size` bytes; false at the end of the
  // channel.
  bool read_exact(char* into, std::size_t size);
  // Writes all of `bytes`; false when the program has gone.
  bool write_all(std::string_view bytes);

 private:
  explicit HelperChannel(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // a descriptor on POSIX, a HANDLE on Windows
};

}  // namespace tarnel::pdf_helper
