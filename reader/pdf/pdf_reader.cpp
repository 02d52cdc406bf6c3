// One file at a time through one helper: the request goes out, the reply is
// read against the deadline, and a helper that crashed, hung or answered
// out of turn is ended and left for a new one.
#include "reader/pdf/pdf_reader.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/program_folder.h"
#include "reader/open_file.h"
#include "reader/pdf/pdf_protocol.h"
#include "reader/text_decoding.h"

namespace tarnel::reader {
namespace {

constexpr std::size_t kReceiveBytes = 64 * 1024;

const std::string kStopped = "读取已停止";

std::string timeout_reason(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  std::string seconds = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    seconds += "." + fraction;
  }
  return "读取超时: 超过 " + seconds + " 秒";
}

std::uint64_t text_limit_for(const PdfLimits& limits, std::uint64_t file_size) {
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t scaled = limits.text_per_file_byte != 0 && file_size > most / limits.text_per_file_byte
                                   ? most
                                   : limits.text_per_file_byte * file_size;
  return std::max(limits.min_text_bytes, scaled);
}

}  // namespace

PdfHelperProgram default_pdf_helper() {
#ifdef _WIN32
  constexpr const char* kName = "tarnel-pdf-helper.exe";
#else
  constexpr const char* kName = "tarnel-pdf-helper";
#endif
  return {base::program_folder() + base::kPathSeparator + kName, {}};
}

PdfReader::PdfReader(std::stop_token stop, PdfLimits limits, PdfHelperProgram helper)
    : limits_(limits),
      program_(std::move(helper)),
      buffer_(kReceiveBytes),
      on_stop_(std::move(stop), [this] { stop_helper(); }) {}

PdfReader::~PdfReader() = default;

void PdfReader::stop_helper() noexcept {
  const std::lock_guard lock(mutex_);
  stopped_ = true;
  if (helper_) helper_->kill();
}

std::expected<HelperProcess*, std::string> PdfReader::running_helper() {
  const std::lock_guard lock(mutex_);
  if (stopped_) return std::unexpected(kStopped);
  if (!helper_) {
    std::expected<HelperProcess, std::string> started =
        HelperProcess::start({program_.path, program_.arguments, limits_.helper_memory_bytes});
    if (!started) return std::unexpected(std::move(started.error()));
    helper_.emplace(std::move(*started));
    ++helpers_started_;
    greeted_ = false;
    helper_used_ = false;
  }
  return &*helper_;
}

std::string PdfReader::drop_helper(Ending ending) {
  std::optional<HelperProcess> gone;
  {
    const std::lock_guard lock(mutex_);
    gone.swap(helper_);
  }
  // Outside the lock: a stop meanwhile finds no helper, and this one ends
  // here in any case.
  if (!gone) return {};
  if (ending == Ending::now) gone->kill();
  return gone->wait_for_end();
}

std::expected<std::string, std::string> PdfReader::read(const std::string& path, OpenedStatus* opened) {
  std::expected<PdfText, std::string> document = read_document(path);
  if (!document) return std::unexpected(std::move(document.error()));
  if (opened != nullptr) *opened = document->file;
  return std::move(document->text);
}

std::expected<PdfText, std::string> PdfReader::read_document(const std::string& path) {
  // Opened here first, so that a missing file, a folder or a device gets
  // the reason every reader gives, the text's limit follows the size, and
  // the file the helper reads can be told to be this one (by comparing,
  // which needs the file no longer open here).
  OpenedStatus opened;
  {
    std::expected<OpenFile, std::string> file = OpenFile::open(path);
    if (!file) return std::unexpected(std::move(file.error()));
    opened = file->status();
  }
  const std::uint64_t text_limit = text_limit_for(limits_, opened.size);
  const HelperClock::time_point deadline = HelperClock::now() + limits_.time_per_file;
  Outcome outcome = read_once(path, text_limit, deadline);
  // A helper that had served before and is found gone before it said a
  // word may have ended while it waited (its memory taken back, say):
  // the file gets one fresh helper before it is blamed.
  if (outcome.attempt == Attempt::helper_gone_before_reply) outcome = read_once(path, text_limit, deadline);
  if (outcome.result) {
    release_spare_capacity(outcome.result->text);
    // The program's own status carries its clock before opening, by which
    // the store judges whether the file had settled: the helper opened it
    // later, so a change in between would pass for settled by the
    // helper's clock.
    outcome.result->file = same_file(outcome.result->file, opened) ? opened : OpenedStatus{};
  }
  return std::move(outcome.result);
}

PdfReader::Outcome PdfReader::read_once(const std::string& path, std::uint64_t text_limit,
                                        HelperClock::time_point deadline) {
  const auto finished = [](std::expected<PdfText, std::string> result) {
    return Outcome{Attempt::finished, std::move(result)};
  };
  std::expected<HelperProcess*, std::string> helper = running_helper();
  if (!helper) return finished(std::unexpected(std::move(helper.error())));
  const bool was_used = helper_used_;
  helper_used_ = true;

  std::string request;
  append_pdf_frame(request, PdfTag::request, encode_pdf_request({path, text_limit, limits_.max_pages}));
  PdfReplyReader reply(text_limit, !greeted_);
  bool heard = false;
  bool sent = (*helper)->send(request, deadline);
  while (sent && !reply.ended()) {
    const HelperProcess::Received received = (*helper)->receive(buffer_, deadline);
    if (received.status == HelperProcess::Status::timed_out) {
      drop_helper(Ending::now);
      return finished(std::unexpected(timeout_reason(limits_.time_per_file)));
    }
    if (received.status == HelperProcess::Status::ended) break;
    heard = true;
    const std::string_view bytes(buffer_.data(), received.count);
    const std::size_t taken = reply.take(bytes);
    // A helper that says more than its reply is out of step: its next
    // reply could not be trusted.
    if (reply.ended() && taken < bytes.size()) {
      std::expected<PdfText, PdfReplyFailure> result = std::move(reply).result();
      drop_helper(Ending::now);
      if (!result) return finished(std::unexpected(std::move(result.error().reason)));
      return finished(std::move(*result));
    }
  }
  if (!reply.ended()) {
    const std::string end = drop_helper(Ending::by_itself);
    {
      const std::lock_guard lock(mutex_);
      if (stopped_) return finished(std::unexpected(kStopped));
    }
    if (was_used && !heard) return {Attempt::helper_gone_before_reply, std::unexpected(std::string())};
    return finished(std::unexpected("PDF 读取进程意外结束: " + end));
  }
  greeted_ = true;
  std::expected<PdfText, PdfReplyFailure> result = std::move(reply).result();
  if (!result) {
    if (result.error().helper_at_fault) drop_helper(Ending::now);
    return finished(std::unexpected(std::move(result.error().reason)));
  }
  return finished(std::move(*result));
}

}  // namespace tarnel::reader
