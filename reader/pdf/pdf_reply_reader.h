// The program's side of a reply from the PDF helper. The program trusts
// nothing the helper sends: a helper may have been taken over by the very
// file it reads. So a reply is read against the limits the program set
// itself, and anything out of order fails it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "reader/pdf/pdf_protocol.h"

namespace tarnel::reader {

// A PDF's text, its pages separated by line breaks, the number of pages,
// and the file it was read from: in a reply, the file the helper read; from
// PdfReader, the file as the program opened it when the helper read that
// same file, else unknown, so that the text is never kept under the stamp
// of another.
struct PdfText {
  std::string text;
  std::uint32_t pages = 0;
  OpenedStatus file;
};

// Why a reply gives no text: the helper's reason for the file, or a reply
// the program cannot accept, after which the helper is not asked again.
struct PdfReplyFailure {
  std::string reason;
  bool helper_at_fault = false;
};

// Reads one reply from the bytes as they arrive, in pieces of any size.
class PdfReplyReader {
 public:
  // `text_limit`: more text fails the reply. With `greeting_first` the
  // reply must be preceded by the helper's greeting (its first reply).
  PdfReplyReader(std::uint64_t text_limit, bool greeting_first);

  // Takes bytes from the front of `bytes` until the reply has ended;
  // returns how many it took. Bytes left over belong to no reply.
  std::size_t take(std::string_view bytes);

  bool ended() const { return state_ == State::ended; }

  // Once ended: the text, or why there is none.
  std::expected<PdfText, PdfReplyFailure> result() &&;

 private:
  enum class State { header, payload, ended };

  void begin_payload();
  void end_payload();
  void fail(std::string reason, bool helper_at_fault);

  std::uint64_t text_limit_;
  bool greeting_expected_;
  State state_ = State::header;
  char header_[kPdfFrameHeaderBytes] = {};
  std::size_t header_filled_ = 0;
  PdfFrameHeader frame_{};
  std::uint32_t payload_left_ = 0;
  std::string small_payload_;  // of every frame but text, which goes to the text at once
  std::string text_;
  PdfDone done_;
  std::optional<PdfReplyFailure> failure_;
};

}  // namespace tarnel::reader
