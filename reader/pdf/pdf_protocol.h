// What the program and its PDF helper say to each other, over one byte
// stream each way. Every message is a frame: a tag byte, the payload's
// length as four bytes little-endian, then the payload. The helper greets
// once when it starts; then, for each request, it sends the text in pieces
// and ends with either "done" or "failed". Both sides build on this file;
// the program reads replies with PdfReplyReader (pdf_reply_reader.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reader/open_file.h"

namespace tarnel::reader {

enum class PdfTag : char {
  hello = 'H',    // helper: kPdfGreeting, once, before anything else
  request = 'R',  // program: a file to read (encode_request)
  text = 'T',     // helper: the next piece of the file's text
  done = 'D',     // helper: the text is whole; the pages and the file read (encode_pdf_done)
  failed = 'E',   // helper: the file cannot be read; the reason, UTF-8
};

// What a helper speaking this protocol says first; another version of the
// helper says something else.
inline constexpr std::string_view kPdfGreeting = "tarnel-pdf-helper 2";
inline constexpr std::size_t kPdfFrameHeaderBytes = 5;
// No frame is longer: the helper cuts text into pieces well below it.
inline constexpr std::uint32_t kPdfMaxFramePayload = std::uint32_t{1} << 20;
// The helper's pieces of text: small enough that a reply is passed on as it
// comes, large enough that headers cost nothing.
inline constexpr std::size_t kPdfTextPieceBytes = 64 * 1024;

// Appends one frame to `out`.
void append_pdf_frame(std::string& out, PdfTag tag, std::string_view payload);

// A frame's header: its tag (as sent, maybe no PdfTag) and payload length.
struct PdfFrameHeader {
  char tag;
  std::uint32_t length;
};
PdfFrameHeader parse_pdf_frame_header(const char (&bytes)[kPdfFrameHeaderBytes]);

// One file to read, and how much it may give.
struct PdfRequest {
  std::string path;  // UTF-8
  std::uint64_t text_limit = 0;
  std::uint32_t page_limit = 0;
};

// The payload of a request frame, and back; nothing when the payload is not
// one.
std::string encode_pdf_request(const PdfRequest& request);
std::optional<PdfRequest> decode_pdf_request(std::string_view payload);

// The end of a reply that gives a file's text: how many pages it has, and
// which file the helper read, as the handle poppler read through shows it
// (reader::OpenFile's terms; its clock and time step are the helper's and
// not sent). The program keeps a text between runs only when that is the
// file it opened itself.
struct PdfDone {
  std::uint32_t pages = 0;
  OpenedStatus file;  // unknown when the helper could not tell
};
// The pages, whether the file is known (one byte, 0 or 1), then its size,
// modified and changed times, device, inode, volume and file index, every
// number little-endian.
inline constexpr std::size_t kPdfDoneBytes = sizeof(std::uint32_t) + 1 + 7 * sizeof(std::uint64_t);

// The payload of a done frame, and back; nothing when the payload is not
// one.
std::string encode_pdf_done(const PdfDone& done);
std::optional<PdfDone> decode_pdf_done(std::string_view payload);

// The reasons both sides give for a file past its limits, in the words the
// Word reader uses for too much text.
std::string pdf_text_limit_reason(std::uint64_t limit);
std::string pdf_page_limit_reason(std::uint32_t limit);

}  // namespace tarnel::reader
