// Shared by the PDF tests: the helper they run, the fixtures made by real
// producers (tests/data/pdf/make-fixtures.sh) with what pdftotext made of
// them, and a small PDF writer for the hostile files no producer writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#include <unistd.h>
#endif

#include "reader/pdf/pdf_reader.h"

namespace tarnel::reader::testing {

// The helper built beside the program, with switches only tests use.
inline PdfHelperProgram test_helper(std::vector<std::string> arguments = {}) {
  return {TARNEL_PDF_HELPER, std::move(arguments)};
}

inline std::string fixture(std::string_view name) {
  return std::string(TARNEL_TEST_DATA_DIR) + "/pdf/" + std::string(name);
}

// What pdftotext made of fixture `name` (make-fixtures.sh).
inline std::string pdftotext_reference(std::string_view name) {
  return std::string(TARNEL_TEST_DATA_DIR) + "/pdf/" + std::string(name.substr(0, name.rfind('.'))) + ".pdftotext";
}

inline std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// pdftotext's output (every page ending in a form feed) as the reader
// gives the same text: each page without the line breaks at its end, pages
// without text left out, the others joined by one line break.
inline std::string as_reader_text(std::string_view pdftotext) {
  std::string text;
  while (!pdftotext.empty()) {
    const std::size_t end = pdftotext.find('\f');
    std::string_view page = pdftotext.substr(0, end);
    pdftotext.remove_prefix(end == std::string_view::npos ? pdftotext.size() : end + 1);
    while (!page.empty() && page.back() == '\n') page.remove_suffix(1);
    if (page.empty()) continue;
    if (!text.empty()) text.push_back('\n');
    text.append(page);
  }
  return text;
}

// Writes a PDF object by object, with a correct cross-reference table.
class PdfBuilder {
 public:
  // The next object's number, to be given its body later.
  int reserve() {
    bodies_.emplace_back();
    return static_cast<int>(bodies_.size());
  }
  void set(int number, std::string body) { bodies_[static_cast<std::size_t>(number) - 1] = std::move(body); }
  int add(std::string body) {
    const int number = reserve();
    set(number, std::move(body));
    return number;
  }
  // A stream with `entries` in its dictionary besides its length.
  int add_stream(std::string_view entries, std::string_view data) {
    std::string body = "<< " + std::string(entries) + " /Length " + std::to_string(data.size()) + " >>\nstream\n";
    body.append(data);
    body.append("\nendstream");
    return add(std::move(body));
  }

  std::string finish(int root) const {
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies_.size(); ++i) {
      offsets.push_back(pdf.size());
      pdf += std::to_string(i + 1) + " 0 obj\n" + bodies_[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(bodies_.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
      const std::string digits = std::to_string(offset);
      pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(bodies_.size() + 1) + " /Root " + std::to_string(root) +
           " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
  }

 private:
  std::vector<std::string> bodies_;
};

#ifndef _WIN32
// The helpers this process has started that are alive, by their name in
// /proc.
inline int helper_children() {
  int count = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  while (dirent* entry = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string pid;
    std::string name;
    std::string state;
    int parent = 0;
    if (stat >> pid >> name >> state >> parent && parent == getpid() && name == "(tarnel-pdf-help)" && state != "Z") {
      ++count;
    }
  }
  closedir(proc);
  return count;
}

// The helpers alive once the count is `expected` or a few seconds have
// passed: a killed process is still counted until the kernel has ended it,
// and a helper just started may not yet be, on a loaded machine.
inline int helper_children_settled(int expected) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int count = helper_children();
  while (count != expected && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = helper_children();
  }
  return count;
}
#endif

inline std::string reference(int number) { return std::to_string(number) + " 0 R"; }

// A document of one page per content stream, in Helvetica (which no PDF
// embeds); `font_entries` adds to the font's dictionary.
inline std::string simple_document(const std::vector<std::string>& contents, std::string_view font_entries = "") {
  PdfBuilder builder;
  const int catalog = builder.reserve();
  const int pages = builder.reserve();
  const int font = builder.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica " + std::string(font_entries) + " >>");
  std::string kids;
  for (const std::string& content : contents) {
    const int stream = builder.add_stream("", content);
    kids += reference(builder.add("<< /Type /Page /Parent " + reference(pages) +
                                  " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + reference(font) +
                                  " >> >> /Contents " + reference(stream) + " >>")) +
            " ";
  }
  builder.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
  builder.set(catalog, "<< /Type /Catalog /Pages " + reference(pages) + " >>");
  return builder.finish(catalog);
}

// A content stream that shows `text` at the top of the page.
inline std::string show_text(std::string_view text) {
  return "BT /F1 12 Tf 72 720 Td (" + std::string(text) + ") Tj ET";
}

// A zlib stream (what /FlateDecode takes) of `count` zero bytes, written
// directly rather than compressed: one block of fixed codes, each copying
// 258 zeros, so gigabytes cost megabytes and no time to make.
inline std::string zeros_flate(std::uint64_t count) {
  std::string out = "\x78\x01";
  std::uint32_t bits = 0;
  int filled = 0;
  const auto put = [&](std::uint32_t value, int length) {  // least significant bit first
    bits |= value << filled;
    filled += length;
    while (filled >= 8) {
      out.push_back(static_cast<char>(bits & 0xFF));
      bits >>= 8;
      filled -= 8;
    }
  };
  const auto put_code = [&](std::uint32_t code, int length) {  // Huffman codes go most significant bit first
    std::uint32_t reversed = 0;
    for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1) << (length - 1 - i);
    put(reversed, length);
  };
  put(1, 1);  // the last block
  put(1, 2);  // of fixed codes
  std::uint64_t left = count;
  if (left > 0) {
    put_code(0x30, 8);  // the literal 0
    --left;
  }
  for (; left >= 258; left -= 258) put_code(0xC5 << 5, 13);  // length 258 (0xC5) at distance 1 (0)
  for (; left > 0; --left) put_code(0x30, 8);
  put_code(0, 7);  // end of block
  if (filled > 0) put(0, 8 - filled);
  // Adler-32 of zeros: the sum of bytes stays 1, the sum of sums grows by
  // one a byte.
  const std::uint32_t adler = static_cast<std::uint32_t>(count % 65521) << 16 | 1;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((adler >> shift) & 0xFF));
  return out;
}

}  // namespace tarnel::reader::testing
