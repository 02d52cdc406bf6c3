// A helper program that this one starts and talks to over one channel,
// which is the helper's standard input and output; its standard error is
// this program's (where there is one). The helper runs under a memory limit
// (RLIMIT_AS on Linux, a job object on Windows) and ends when this program
// does, however it ends. One source per platform.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::reader {

struct HelperLaunch {
  std::string program;  // UTF-8 path of the executable
  std::vector<std::string> arguments;
  // The most memory the helper may hold (on Linux: address space); 0 for
  // no limit.
  std::uint64_t memory_bytes = 0;
};

using HelperClock = std::chrono::steady_clock;

class HelperProcess {
 public:
  // Starts the helper. Fails with the reason, in the words of the
  // diagnostic lines ("无法启动 PDF 读取程序: " and the system's message).
  static std::expected<HelperProcess, std::string> start(const HelperLaunch& launch);

  HelperProcess(HelperProcess&& other) noexcept;
  HelperProcess& operator=(HelperProcess&& other) noexcept;
  // Ends the helper at once if it still runs; nothing it holds needs
  // keeping.
  ~HelperProcess();

  // Writes all of `bytes`. False when the helper has gone, or took none of
  // them by `deadline`.
  bool send(std::string_view bytes, HelperClock::time_point deadline);

  enum class Status { data, ended, timed_out };
  struct Received {
    Status status;
    std::size_t count = 0;  // bytes put into the buffer, with `data`
  };
  // Waits until the helper sends something (then takes what has come, up
  // to the buffer's size), closes its end, or `deadline` passes.
  Received receive(std::span<char> into, HelperClock::time_point deadline);

  // Ends the helper at once. Safe while another thread waits in send or
  // receive, which then sees the helper gone; the caller must keep the
  // object alive meanwhile.
  void kill() noexcept;

  // Waits for the helper to end and says how it did: "退出码 N", or on
  // POSIX "信号 SIGSEGV" and the like.
  std::string wait_for_end();

 private:
  struct Handles;
  explicit HelperProcess(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
};

}  // namespace tarnel::reader
