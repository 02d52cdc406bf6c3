// The helper's channel on POSIX: the socket the program passed as standard
// input and output, moved out of their way.
#include "pdf_helper/helper_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace tarnel::pdf_helper {
namespace {

// Waits until the program's end of the channel has closed, then ends the
// helper: a file that holds the helper for long never outlives the
// program. Polling for no event still reports the hang-up.
void end_with_the_program(int channel) {
  for (;;) {
    pollfd entry{channel, 0, 0};
    const int ready = ::poll(&entry, 1, -1);
    if (ready > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) std::_Exit(0);
    if (ready < 0 && errno != EINTR) std::_Exit(0);
  }
}

}  // namespace

HelperChannel HelperChannel::take_standard_streams() {
  const int channel = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (channel < 0) std::_Exit(2);
  const int nowhere = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nowhere >= 0) {
    ::dup2(nowhere, STDIN_FILENO);
    ::dup2(nowhere, STDOUT_FILENO);
    ::close(nowhere);
  }
  std::thread(end_with_the_program, channel).detach();
  return HelperChannel(channel);
}

bool HelperChannel::read_exact(char* into, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(static_cast<int>(handle_), into, size);
    if (got > 0) {
      into += got;
      size -= static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

bool HelperChannel::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(static_cast<int>(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

}  // namespace tarnel::pdf_helper
