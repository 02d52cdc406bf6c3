// The text of PDF files, read by a helper program of the project's own
// (pdf_helper/) in a process of its own: poppler runs there, under a
// memory and a time limit, so that no file can take this program down. A
// file that crashes its helper, hangs it or runs past a limit costs only
// itself; the next file gets a new helper.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "reader/pdf/helper_process.h"
#include "reader/pdf/pdf_reply_reader.h"

namespace tarnel::reader {

// What one file may cost, whatever it holds. No genuine document comes
// near the defaults.
struct PdfLimits {
  // From the request to the last byte of text, however many pages.
  std::chrono::milliseconds time_per_file{30'000};
  // The helper's memory (address space on Linux); 0 for none. None under
  // AddressSanitizer, which reserves terabytes of address space at start.
#if defined(__SANITIZE_ADDRESS__)
  std::uint64_t helper_memory_bytes = 0;
#else
  std::uint64_t helper_memory_bytes = std::uint64_t{1} << 30;
#endif
  std::uint32_t max_pages = 100'000;
  // The text, as for Word documents: the larger of the floor and the
  // file's size times the factor.
  std::uint64_t min_text_bytes = std::uint64_t{64} << 20;
  std::uint64_t text_per_file_byte = 16;
};

// The helper program to run: by default the one beside the running
// program. Tests add switches that only they use.
struct PdfHelperProgram {
  std::string path;
  std::vector<std::string> arguments;
};

// tarnel-pdf-helper (with ".exe" on Windows) in the running program's
// folder.
PdfHelperProgram default_pdf_helper();

// Reads PDF files one after another through one helper, started at the
// first file and kept for the next. One reader serves one thread at a
// time: a pass keeps one per reading thread, so several helpers run at
// once.
class PdfReader {
 public:
  // Once `stop` is requested the helper is ended at once, a file being read
  // gives "读取已停止", and no helper is started again.
  explicit PdfReader(std::stop_token stop = {}, PdfLimits limits = {}, PdfHelperProgram helper = default_pdf_helper());
  ~PdfReader();
  PdfReader(const PdfReader&) = delete;
  PdfReader& operator=(const PdfReader&) = delete;

  // The text of every page in order, one text line per line, pages separated
  // by a line break (pages without text give nothing, so a scanned document
  // gives empty text); or the reason for the diagnostic line: the file's
  // own ("不是普通文件", "需要密码", "PDF 文件已损坏", ...) or what befell
  // its helper ("读取超时: 超过 30 秒", "PDF 读取进程意外结束: 信号
  // SIGSEGV", ...). With `opened`, it is given the file as this program
  // opened it when the helper read that very file to its end, and stays
  // unknown otherwise: on any failure, and when the path led to another
  // file, or the file changed, between the two opens.
  std::expected<std::string, std::string> read(const std::string& path, OpenedStatus* opened = nullptr);

  // The same with the number of pages and the file read (PdfText::file).
  std::expected<PdfText, std::string> read_document(const std::string& path);

  // How many helpers this reader has started: one for any number of files
  // that harm none, one more after each that does.
  std::uint64_t helpers_started() const { return helpers_started_; }

 private:
  enum class Attempt { finished, helper_gone_before_reply };
  struct Outcome {
    Attempt attempt;
    std::expected<PdfText, std::string> result;
  };

  Outcome read_once(const std::string& path, std::uint64_t text_limit, HelperClock::time_point deadline);
  std::expected<HelperProcess*, std::string> running_helper();
  // Lets the helper go and says how it ended: one whose channel has closed
  // is given a moment to end by itself, to tell how it ended; one that
  // still runs (hung, or out of step) is ended at once.
  enum class Ending { by_itself, now };
  std::string drop_helper(Ending ending);
  void stop_helper() noexcept;

  const PdfLimits limits_;
  const PdfHelperProgram program_;
  std::vector<char> buffer_;

  std::mutex mutex_;  // guards the helper and `stopped_` against the stop
  std::optional<HelperProcess> helper_;
  bool stopped_ = false;
  bool greeted_ = false;     // the helper's greeting has been read
  bool helper_used_ = false;  // it has read a file already
  std::uint64_t helpers_started_ = 0;

  // Last, so that it is registered once everything it touches exists and
  // removed before any of it goes.
  std::stop_callback<std::function<void()>> on_stop_;
};

}  // namespace tarnel::reader
