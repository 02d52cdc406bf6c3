// Helper processes on POSIX systems. The channel is a socket pair rather
// than two pipes: one descriptor each way, and writing to a helper that has
// gone fails with EPIPE instead of raising SIGPIPE in this program
// (MSG_NOSIGNAL). Every descriptor is close-on-exec, so a helper started by
// one thread never holds another helper's channel open, which would hide
// that helper's end. The helper notices this program's end by its channel
// closing (pdf_helper/helper_channel_posix.cpp).
#include "reader/pdf/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <system_error>
#include <utility>

extern char** environ;

namespace tarnel::reader {

struct HelperProcess::Handles {
  pid_t pid = -1;
  int channel = -1;
  bool reaped = false;
  std::string end;  // how it ended, once reaped
};

namespace {

std::string launch_failure(int code) {
  return "无法启动 PDF 读取程序: " + std::generic_category().message(code);
}

// Milliseconds to wait for poll(), rounded up so that a wait never ends
// just before its deadline.
int milliseconds_until(HelperClock::time_point deadline) {
  const auto left = deadline - HelperClock::now();
  if (left <= HelperClock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// Waits for `events` on the channel; false when the deadline passed first.
bool wait_for(int channel, short events, HelperClock::time_point deadline) {
  for (;;) {
    pollfd entry{channel, events, 0};
    const int ready = ::poll(&entry, 1, milliseconds_until(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // the read or write that follows reports it
  }
}

// How long a helper may take to end once its channel has closed.
constexpr int kEndGraceMs = 1000;

std::string describe_end(int status) {
  if (WIFEXITED(status)) return "退出码 " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 32)
    if (const char* name = sigabbrev_np(signal)) return std::string("信号 SIG") + name;
#endif
    return "信号 " + std::to_string(signal);
  }
  return "状态 " + std::to_string(status);
}

}  // namespace

HelperProcess::HelperProcess(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
HelperProcess::HelperProcess(HelperProcess&& other) noexcept = default;
HelperProcess& HelperProcess::operator=(HelperProcess&& other) noexcept {
  if (this != &other) {
    if (handles_) {
      kill();
      wait_for_end();
      ::close(handles_->channel);
    }
    handles_ = std::move(other.handles_);
  }
  return *this;
}

HelperProcess::~HelperProcess() {
  if (!handles_) return;
  kill();
  wait_for_end();
  ::close(handles_->channel);
}

std::expected<HelperProcess, std::string> HelperProcess::start(const HelperLaunch& launch) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::unexpected(launch_failure(errno));
  // The helper's end becomes its standard input and output; kept clear of
  // 0 to 2, which this program may have closed, so that duplicating it
  // there never meets itself.
  if (ends[1] <= STDERR_FILENO) {
    const int moved = ::fcntl(ends[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int code = errno;
    ::close(ends[1]);
    if (moved < 0) {
      ::close(ends[0]);
      return std::unexpected(launch_failure(code));
    }
    ends[1] = moved;
  }

  std::vector<std::string> words;
  words.reserve(launch.arguments.size() + 1);
  words.push_back(launch.program);
  words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  // Whatever this program blocks or ignores, the helper starts with the
  // defaults: a crash must end it, not be ignored.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, launch.program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[1]);
  if (spawned != 0) {
    ::close(ends[0]);
    return std::unexpected(launch_failure(spawned));
  }

  auto handles = std::make_unique<Handles>();
  handles->pid = pid;
  handles->channel = ends[0];
  HelperProcess process(std::move(handles));
#ifdef __linux__
  // Before the helper is given any file, so that no file is read without
  // the limit. posix_spawn has returned after the exec, so the limit is
  // the new program's.
  if (launch.memory_bytes != 0) {
    const rlimit limit{launch.memory_bytes, launch.memory_bytes};
    if (::prlimit(pid, RLIMIT_AS, &limit, nullptr) != 0) return std::unexpected(launch_failure(errno));
  }
#endif
  return process;
}

bool HelperProcess::send(std::string_view bytes, HelperClock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(handles_->channel, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(handles_->channel, POLLOUT, deadline)) return false;
      continue;
    }
    return false;
  }
  return true;
}

HelperProcess::Received HelperProcess::receive(std::span<char> into, HelperClock::time_point deadline) {
  for (;;) {
    if (!wait_for(handles_->channel, POLLIN, deadline)) return {Status::timed_out};
    const ssize_t got = ::recv(handles_->channel, into.data(), into.size(), MSG_DONTWAIT);
    if (got > 0) return {Status::data, static_cast<std::size_t>(got)};
    if (got == 0) return {Status::ended};
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return {Status::ended};
  }
}

void HelperProcess::kill() noexcept {
  if (handles_ && !handles_->reaped) ::kill(handles_->pid, SIGKILL);
}

std::string HelperProcess::wait_for_end() {
  if (handles_->reaped) return handles_->end;
  // A helper whose channel has closed is ending; one that lingers past the
  // grace is ended.
  int status = 0;
  pid_t done = 0;
  for (int waited_ms = 0; done == 0; ++waited_ms) {
    if (waited_ms == kEndGraceMs) ::kill(handles_->pid, SIGKILL);
    done = ::waitpid(handles_->pid, &status, waited_ms < kEndGraceMs ? WNOHANG : 0);
    if (done < 0 && errno == EINTR) done = 0;
    if (done == 0 && waited_ms < kEndGraceMs) ::usleep(1000);
  }
  handles_->reaped = true;
  handles_->end = done < 0 ? "状态未知" : describe_end(status);
  return handles_->end;
}

}  // namespace tarnel::reader
