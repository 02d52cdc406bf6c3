// Helper processes on Windows. The channel is one duplex named pipe, whose
// end here is overlapped, so that every wait can end at a deadline (an
// anonymous pipe cannot). Each helper runs in a job object of its own that
// limits its memory, keeps a crash from waiting on an error dialog, and
// kills the helper when the job's handle closes: when the helper is done
// with, or when this program ends in any way.
//
// The helper's ends of the channel are inheritable only while it is being
// created, only it is told to inherit them, and helpers are created one at a
// time: no helper holds another's channel open, which would hide that
// helper's end.
#include "reader/pdf/helper_process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/system_message.h"
#include "base/wide_text.h"

namespace tarnel::reader {

struct HelperProcess::Handles {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  HANDLE channel = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;  // for the overlapped reads and writes on the channel
  bool ended = false;
  std::string end;
};

namespace {

// How long a helper may take to end once its channel has closed.
constexpr DWORD kEndGraceMs = 1000;


std::string launch_failure(DWORD code) { return "无法启动 PDF 读取程序: " + base::system_message(code); }

// One argument as the C runtime's command-line parsing takes it back.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line.push_back(L' ');
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line.append(argument);
    return;
  }
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; others
    // stand as they are.
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(2 * backslashes, L'\\');
  line.push_back(L'"');
}

DWORD milliseconds_until(HelperClock::time_point deadline) {
  const auto left = deadline - HelperClock::now();
  if (left <= HelperClock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
}

// Runs one overlapped read or write to its end or to the deadline; the
// bytes moved, or nothing when the channel broke or the deadline passed
// (`timed_out` says which).
std::optional<DWORD> finish_overlapped(HANDLE channel, HANDLE event, BOOL started, OVERLAPPED& overlapped,
                                       HelperClock::time_point deadline, bool& timed_out) {
  timed_out = false;
  DWORD moved = 0;
  if (!started && GetLastError() != ERROR_IO_PENDING) return std::nullopt;
  if (!started && WaitForSingleObject(event, milliseconds_until(deadline)) == WAIT_TIMEOUT) {
    CancelIoEx(channel, &overlapped);
    // Cancelled, or done after all just before: either way it is over.
    if (GetOverlappedResult(channel, &overlapped, &moved, TRUE) && moved > 0) return moved;
    timed_out = true;
    return std::nullopt;
  }
  if (!GetOverlappedResult(channel, &overlapped, &moved, TRUE)) return std::nullopt;
  return moved;
}

std::mutex& creation_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

HelperProcess::HelperProcess(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
HelperProcess::HelperProcess(HelperProcess&& other) noexcept = default;

HelperProcess& HelperProcess::operator=(HelperProcess&& other) noexcept {
  if (this != &other) {
    HelperProcess gone(std::move(*this));
    handles_ = std::move(other.handles_);
  }
  return *this;
}

HelperProcess::~HelperProcess() {
  if (!handles_) return;
  kill();
  if (handles_->process != nullptr) {
    WaitForSingleObject(handles_->process, INFINITE);
    CloseHandle(handles_->process);
  }
  if (handles_->job != nullptr) CloseHandle(handles_->job);
  if (handles_->channel != INVALID_HANDLE_VALUE) CloseHandle(handles_->channel);
  if (handles_->event != nullptr) CloseHandle(handles_->event);
}

std::expected<HelperProcess, std::string> HelperProcess::start(const HelperLaunch& launch) {
  auto handles = std::make_unique<Handles>();
  HelperProcess process(std::move(handles));
  Handles& own = *process.handles_;

  static std::atomic<unsigned long> serial{0};
  wchar_t name[128];
  std::swprintf(name, std::size(name), L"\\\\.\\pipe\\tarnel-pdf-%lu-%lu-%llu", GetCurrentProcessId(), ++serial,
                static_cast<unsigned long long>(GetTickCount64()));
  own.channel = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 64 * 1024, 64 * 1024, 0, nullptr);
  if (own.channel == INVALID_HANDLE_VALUE) return std::unexpected(launch_failure(GetLastError()));
  own.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (own.event == nullptr) return std::unexpected(launch_failure(GetLastError()));

  // The helper's end, and where its standard error goes: nowhere, as a
  // window program has no console to show it.
  HANDLE helper_end = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (helper_end == INVALID_HANDLE_VALUE) return std::unexpected(launch_failure(GetLastError()));
  // Connected already by the open above, which the pipe says so.
  OVERLAPPED connecting{};
  connecting.hEvent = own.event;
  if (!ConnectNamedPipe(own.channel, &connecting) && GetLastError() != ERROR_PIPE_CONNECTED) {
    const DWORD code = GetLastError();
    CloseHandle(helper_end);
    return std::unexpected(launch_failure(code));
  }
  HANDLE nowhere = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
  const auto close_helper_ends = [&] {
    CloseHandle(helper_end);
    if (nowhere != INVALID_HANDLE_VALUE) CloseHandle(nowhere);
  };
  if (nowhere == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    close_helper_ends();
    return std::unexpected(launch_failure(code));
  }

  own.job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (launch.memory_bytes != 0) {
    limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.ProcessMemoryLimit = static_cast<SIZE_T>(launch.memory_bytes);
  }
  if (own.job == nullptr ||
      !SetInformationJobObject(own.job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    const DWORD code = GetLastError();
    close_helper_ends();
    return std::unexpected(launch_failure(code));
  }

  std::wstring command_line;
  append_quoted(command_line, base::to_wide(launch.program));
  for (const std::string& argument : launch.arguments) append_quoted(command_line, base::to_wide(argument));

  PROCESS_INFORMATION created{};
  DWORD failure = ERROR_SUCCESS;
  {
    const std::lock_guard lock(creation_mutex());
    HANDLE inherited[] = {helper_end, nowhere};
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<char> list_memory(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = helper_end;
    startup.StartupInfo.hStdOutput = helper_end;
    startup.StartupInfo.hStdError = nowhere;
    if (InitializeProcThreadAttributeList(list, 1, 0, &list_size) &&
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                  nullptr)) {
      startup.lpAttributeList = list;
    }
    SetHandleInformation(helper_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(nowhere, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    const std::wstring program = base::to_wide(launch.program);
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                            (startup.lpAttributeList != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0),
                        nullptr, nullptr, &startup.StartupInfo, &created)) {
      failure = GetLastError();
    }
    if (startup.lpAttributeList != nullptr) DeleteProcThreadAttributeList(list);
    close_helper_ends();
  }
  if (failure != ERROR_SUCCESS) return std::unexpected(launch_failure(failure));
  own.process = created.hProcess;
  // In its job before it runs a single instruction of its own.
  if (!AssignProcessToJobObject(own.job, created.hProcess)) {
    const DWORD code = GetLastError();
    TerminateProcess(created.hProcess, 1);
    CloseHandle(created.hThread);
    return std::unexpected(launch_failure(code));
  }
  ResumeThread(created.hThread);
  CloseHandle(created.hThread);
  return process;
}

bool HelperProcess::send(std::string_view bytes, HelperClock::time_point deadline) {
  while (!bytes.empty()) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = handles_->event;
    ResetEvent(handles_->event);
    const auto count = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const BOOL started = WriteFile(handles_->channel, bytes.data(), count, nullptr, &overlapped);
    bool timed_out = false;
    const std::optional<DWORD> written =
        finish_overlapped(handles_->channel, handles_->event, started, overlapped, deadline, timed_out);
    if (!written || *written == 0) return false;
    bytes.remove_prefix(*written);
  }
  return true;
}

HelperProcess::Received HelperProcess::receive(std::span<char> into, HelperClock::time_point deadline) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = handles_->event;
  ResetEvent(handles_->event);
  const auto count = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1 << 20));
  const BOOL started = ReadFile(handles_->channel, into.data(), count, nullptr, &overlapped);
  bool timed_out = false;
  const std::optional<DWORD> got =
      finish_overlapped(handles_->channel, handles_->event, started, overlapped, deadline, timed_out);
  if (got && *got > 0) return {Status::data, *got};
  return {timed_out ? Status::timed_out : Status::ended};
}

void HelperProcess::kill() noexcept {
  if (handles_ && handles_->process != nullptr && !handles_->ended) TerminateProcess(handles_->process, 1);
}

std::string HelperProcess::wait_for_end() {
  if (handles_->ended) return handles_->end;
  if (WaitForSingleObject(handles_->process, kEndGraceMs) == WAIT_TIMEOUT) {
    TerminateProcess(handles_->process, 1);
    WaitForSingleObject(handles_->process, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(handles_->process, &code);
  handles_->ended = true;
  // Exceptions end a process with their NTSTATUS, which reads best in hex.
  char text[32];
  std::snprintf(text, sizeof text, code >= 0xC0000000 ? "0x%08lX" : "%lu", static_cast<unsigned long>(code));
  handles_->end = std::string("退出码 ") + text;
  return handles_->end;
}

}  // namespace tarnel::reader
