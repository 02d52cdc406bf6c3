// Poppler's core: the document opened from the file the request names, each
// page through a TextOutputDev in reading order, its text handed on as the
// page ends.
#include "pdf_helper/pdf_text.h"

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <goo/gfile.h>
#include <Error.h>
#include <ErrorCodes.h>

#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "pdf_helper/file_access.h"

namespace tarnel::pdf_helper {
namespace {

// The resolution pdftotext lays text out at; it decides which glyphs
// count as one word and one line.
constexpr double kResolution = 72.0;

// A file is taken for a PDF when "%PDF-" is among its first kilobyte, as
// poppler looks for it.
constexpr std::size_t kHeaderWindow = 1024;

void ignore_message(ErrorCategory, Goffset, const char*) {}

void append_to_string(void* stream, const char* text, int length) {
  static_cast<std::string*>(stream)->append(text, static_cast<std::size_t>(length));
}

bool has_pdf_header(const GooFile& file) {
  std::array<char, kHeaderWindow> start{};
  const int got = file.read(start.data(), static_cast<int>(start.size()), 0);
  if (got <= 0) return false;
  return std::string_view(start.data(), static_cast<std::size_t>(got)).find("%PDF-") != std::string_view::npos;
}

std::string open_failure(int code, const GooFile& file) {
  switch (code) {
    case errEncrypted:
      return "需要密码";
    case errOpenFile:
    case errFileIO:
      return "读取文件失败";
    default:
      return has_pdf_header(file) ? "PDF 文件已损坏" : "不是 PDF 文件";
  }
}

// How long the well-formed UTF-8 sequence at the front of `text` is; 0 when
// there is none.
std::size_t sequence_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continued = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return i < text.size() && byte(i) >= low && byte(i) <= high;
  };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continued(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return continued(1, low, high) && continued(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return continued(1, low, high) && continued(2) && continued(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

void append_clean_text(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  while (!text.empty()) {
    const char c = text.front();
    if (c == '\r') {
      out.push_back('\n');
      text.remove_prefix(text.size() > 1 && text[1] == '\n' ? 2 : 1);
      continue;
    }
    const std::size_t length = sequence_length(text);
    if (length == 0) {
      out.append("\xEF\xBF\xBD");
      text.remove_prefix(1);
      continue;
    }
    out.append(text.substr(0, length));
    text.remove_prefix(length);
  }
}

void set_up_poppler(const std::string& data_folder) {
  const std::string folder = data_folder_for_poppler(data_folder);
  globalParams = std::make_unique<GlobalParams>(folder.empty() ? nullptr : folder.c_str());
  setErrorCallback(ignore_message);
}

std::expected<reader::PdfDone, std::string> read_pdf_text(const reader::PdfRequest& request,
                                                          const std::function<void(std::string_view)>& emit) {
  std::expected<OpenedPdf, std::string> opened = open_pdf_file(request.path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const std::unique_ptr<GooFile>& file = opened->file;
  bool reconstructed = false;
  // The document owns the stream, not the file under it, which outlives
  // both.
  auto* stream = new FileStream(file.get(), 0, false, file->size(), Object(objNull));
  const auto document = std::make_unique<PDFDoc>(stream, std::nullopt, std::nullopt, nullptr,
                                                 [&reconstructed] { reconstructed = true; });
  // An owner password alone restricts what a viewer may do, never whether
  // it may show the text: the document opens with the empty user password
  // as it does in every viewer.
  if (!document->isOk()) return std::unexpected(open_failure(document->getErrorCode(), *file));
  const int pages = document->getNumPages();
  if (pages <= 0) {
    if (reconstructed) return std::unexpected(open_failure(errDamaged, *file));
    return reader::PdfDone{0, opened->status};
  }
  if (static_cast<std::uint64_t>(pages) > request.page_limit) {
    return std::unexpected(reader::pdf_page_limit_reason(request.page_limit));
  }

  std::string page_text;
  std::string clean;
  TextOutputDev output(append_to_string, &page_text, false, 0, false, false);
  if (!output.isOk()) return std::unexpected("无法读取文字");
  output.setTextEOL(eolUnix);
  output.setTextPageBreaks(false);
  std::uint64_t total = 0;
  for (int page = 1; page <= pages; ++page) {
    page_text.clear();
    document->displayPage(&output, page, kResolution, kResolution, 0, true, false, false);
    clean.clear();
    append_clean_text(clean, page_text);
    while (!clean.empty() && clean.back() == '\n') clean.pop_back();
    if (clean.empty()) continue;
    const bool first = total == 0;
    const std::uint64_t adding = clean.size() + (first ? 0 : 1);
    if (adding > request.text_limit - total) return std::unexpected(reader::pdf_text_limit_reason(request.text_limit));
    if (!first) emit("\n");
    emit(clean);
    total += adding;
  }
  return reader::PdfDone{static_cast<std::uint32_t>(pages), opened->status};
}

}  // namespace tarnel::pdf_helper
