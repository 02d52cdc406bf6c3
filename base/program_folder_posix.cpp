// The running program's folder on Linux, from /proc/self/exe: the
// executable itself, links resolved, wherever it was started from.
#include "base/program_folder.h"

#include <unistd.h>

#include <vector>

namespace tarnel::base {

std::string program_folder() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < buffer.size()) {
      const std::string path(buffer.data(), static_cast<std::size_t>(length));
      const std::size_t slash = path.rfind('/');
      return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tarnel::base
