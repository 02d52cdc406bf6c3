// Reading one indexed file into text: its bytes are read once, then decoded
// through the encodings in turn (plain text) or parsed by the reader of its
// format, which its kind names or, for the kinds read by content, its bytes
// show.
#include "reader/text_reader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <expected>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "reader/file_format.h"
#include "reader/file_kind.h"
#include "reader/html_text.h"
#include "reader/office/docx_reader.h"
#include "reader/office/epub_reader.h"
#include "reader/office/opendocument_reader.h"
#include "reader/office/pptx_reader.h"
#include "reader/office/xlsx_reader.h"
#include "reader/ole2/doc_reader.h"
#include "reader/open_file.h"
#include "reader/pdf/pdf_reader.h"
#include "reader/rtf/rtf_reader.h"
#include "reader/text_decoding.h"

namespace tarnel::reader {
namespace {

// The encodings of a plain-text file, in the order they are tried. UTF-32
// and UTF-16 are taken only with a byte-order mark, which neither UTF-8 nor
// GBK accepts, so they come after those two.
constexpr std::array attempt_encodings{TextEncoding::utf8,
                                       TextEncoding::gbk,
                                       TextEncoding::utf32_with_byte_order_mark,
                                       TextEncoding::utf16_with_byte_order_mark,
                                       TextEncoding::latin1,
                                       TextEncoding::ansi_code_page};

// A file that cannot be read or parsed gives one line for each of the four
// attempts it always had: UTF-8, GBK, ISO-8859-1 and the ANSI code page.
// The byte-order-mark attempts add none, so the count stays what users
// and scripts reading the lines know.
constexpr std::size_t lines_per_unreadable_file = 4;

const std::string out_of_memory = "内存不足";

// Reads until `size` bytes are in or the file ends; returns how many are. A regular file reads
// short only at its end, so once `known` bytes (its length when opened)
// are in, a short read is taken as the end rather than asked again.
std::expected<std::size_t, std::string> read_into(OpenFile& file, char* into, std::size_t size,
                                                  std::size_t known = 0) {
  std::size_t filled = 0;
  while (filled < size) {
    const std::size_t asked = size - filled;
    const std::expected<std::size_t, std::string> got = file.read_some(into + filled, asked);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
    if (filled >= known && *got < asked) break;
  }
  return filled;
}

// The whole file in one buffer sized from the file's length, so the common
// case allocates once, never copies and takes one read: a byte more than
// the length is asked for, and a file that gives back just its length has
// ended. A file that grew since its length was taken (or reports none, as
// some special files do) is read on to its end.
std::expected<std::string, std::string> read_whole_file(const std::string& path, OpenedStatus* opened) {
  try {
    std::expected<OpenFile, std::string> file = OpenFile::open(path);
    if (!file) return std::unexpected(file.error());
    if (opened != nullptr) *opened = file->status();
    std::string bytes;
    if (file->size() > bytes.max_size()) return std::unexpected(out_of_memory);
    std::expected<std::size_t, std::string> filled;
    const auto size = static_cast<std::size_t>(file->size());
    if (size == bytes.max_size()) return std::unexpected(out_of_memory);
    // Fills up to the length asked for, not to the size handed to the
    // operation: libstdc++ may hand over a larger one.
    bytes.resize_and_overwrite(size + 1, [&](char* into, std::size_t) {
      filled = read_into(*file, into, size + 1, size);
      return filled.value_or(0);
    });
    if (!filled) return std::unexpected(filled.error());
    if (bytes.size() > file->size()) {
      std::array<char, 64 * 1024> more;
      for (;;) {
        const std::expected<std::size_t, std::string> got = read_into(*file, more.data(), more.size());
        if (!got) return std::unexpected(got.error());
        bytes.append(more.data(), *got);
        if (*got < more.size()) break;
      }
    }
    release_spare_capacity(bytes);
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory);
  } catch (const std::length_error&) {
    return std::unexpected(out_of_memory);
  }
}

std::string error_line(const std::string& filepath, std::string_view error) {
  std::string line = "读取文件时出错: ";
  line.append(filepath).append(", 错误: ").append(error);
  return line;
}

// The text of a document in `format`, or why there is none. Never plain
// text, which the caller decodes with the decoder it has.
std::expected<std::string, std::string> read_document(FileFormat format, std::string_view bytes) {
  switch (format) {
    case FileFormat::docx:
      return read_docx_text(bytes);
    case FileFormat::doc:
      return read_doc_text(bytes);
    case FileFormat::rtf:
      return read_rtf_text(bytes);
    case FileFormat::xlsx:
      return read_xlsx_text(bytes);
    case FileFormat::pptx:
      return read_pptx_text(bytes);
    case FileFormat::opendocument:
      return read_opendocument_text(bytes);
    case FileFormat::epub:
      return read_epub_text(bytes);
    case FileFormat::html:
      try {
        return html_text(bytes);
      } catch (const std::bad_alloc&) {
        return std::unexpected(out_of_memory);
      }
    case FileFormat::plain_text:
    case FileFormat::pdf:
      break;
  }
  std::unreachable();
}

// A PDF's text, read by its helper from the file itself; `opened` is known
// only when the helper read to its end the file opened here.
std::expected<std::string, std::string> read_pdf(const std::string& filepath, PdfReader* pdf,
                                                 OpenedStatus* opened) {
  if (opened != nullptr) *opened = OpenedStatus{};
  if (pdf != nullptr) return pdf->read(filepath, opened);
  PdfReader own;
  return own.read(filepath, opened);
}

// Reads one file of `kind`. `with_decoder(decode, report_every_attempt)`
// calls `decode` with the decoder for plain text, which is only asked for
// once the file's bytes are in.
template <typename WithDecoder>
std::string read_with(const std::string& filepath, const FileKind& kind, const base::LineWriter& diagnostics,
                      PdfReader* pdf, WithDecoder&& with_decoder, OpenedStatus* opened = nullptr) {
  const auto report = [&](std::string_view error) { diagnostics(error_line(filepath, error)); };
  // The bytes are read and a document parsed only once: a failure there
  // would fail every attempt alike, so it is reported once per attempt.
  const auto report_every_attempt = [&](std::string_view error) {
    report_unreadable_file(filepath, error, diagnostics);
  };

  const auto document_text = [&](std::expected<std::string, std::string> text) {
    if (!text) {
      report_every_attempt(text.error());
      return std::string();
    }
    release_spare_capacity(*text);
    return std::move(*text);
  };
  // A PDF's bytes are never read in this process, only by its helper, which
  // says which file it read.
  if (!kind.by_content && kind.format == FileFormat::pdf) return document_text(read_pdf(filepath, pdf, opened));

  std::expected<std::string, std::string> bytes = read_whole_file(filepath, opened);
  if (!bytes) {
    report_every_attempt(bytes.error());
    return {};
  }

  const FileFormat format = kind.by_content ? format_of_content(*bytes).value_or(kind.format) : kind.format;
  if (format == FileFormat::pdf) {
    std::string().swap(*bytes);
    // The helper opens the path anew: what counts is whether it read the
    // file its reader opened.
    return document_text(read_pdf(filepath, pdf, opened));
  }
  if (format != FileFormat::plain_text) return document_text(read_document(format, *bytes));
  return with_decoder([&](TextDecoder& decoder) { return decode_plain_text(std::move(*bytes), decoder, report); },
                      report_every_attempt);
}

// The kind a path has among the kinds read unless told otherwise.
const FileKind* default_kind_of(const std::string& filepath) {
  static const FileKinds defaults;
  const std::optional<std::size_t> at = defaults.kind_of(filepath);
  return at ? &defaults[*at] : nullptr;
}

}  // namespace

void report_unreadable_file(const std::string& filepath, std::string_view error,
                            const base::LineWriter& diagnostics) {
  const std::string line = error_line(filepath, error);
  for (std::size_t count = 0; count < lines_per_unreadable_file; ++count) diagnostics(line);
}

std::string decode_plain_text(std::string bytes, TextDecoder& decoder,
                              const std::function<void(std::string_view error)>& report) {
  for (const TextEncoding encoding : attempt_encodings) {
    std::expected<std::string, DecodeFailure> text = decoder.decode(bytes, encoding);
    if (text) return std::move(*text);
    if (!text.error().bytes_invalid) report(text.error().description);
  }
  return {};
}

std::string read_file(const std::string& filepath, const FileKind& kind, const base::LineWriter& diagnostics,
                      TextDecoder& decoder, OpenedStatus* opened, PdfReader* pdf) {
  return read_with(
      filepath, kind, diagnostics, pdf, [&decoder](const auto& decode, const auto&) { return decode(decoder); },
      opened);
}

std::string read_file(const std::string& filepath, const base::LineWriter& diagnostics, TextDecoder& decoder,
                      OpenedStatus* opened) {
  const FileKind* kind = default_kind_of(filepath);
  return kind != nullptr ? read_file(filepath, *kind, diagnostics, decoder, opened) : std::string();
}

std::string read_file(const std::string& filepath, const base::LineWriter& diagnostics) {
  const FileKind* kind = default_kind_of(filepath);
  if (kind == nullptr) return {};
  return read_with(filepath, *kind, diagnostics, nullptr, [](const auto& decode, const auto& report_every_attempt) {
    std::expected<LentDecoder, DecodeFailure> lent = LentDecoder::take();
    if (!lent) {
      report_every_attempt(lent.error().description);
      return std::string();
    }
    return decode(**lent);
  });
}

std::string read_file(const std::string& filepath) {
  return read_file(filepath, base::stdout_lines());
}

}  // namespace tarnel::reader
