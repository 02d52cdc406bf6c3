// Reading a reply frame by frame as its bytes arrive. Text goes straight
// into the result, so a reply costs its text once and nothing more.
#include "reader/pdf/pdf_reply_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "reader/text_decoding.h"

namespace tarnel::reader {
namespace {

// A greeting or a reason is a line, never more.
constexpr std::uint32_t kMaxGreetingBytes = 64;
// Checked against the header's length, before any of the reason is stored.
constexpr std::uint32_t kMaxReasonBytes = 64 * 1024;

std::string faulty_reply(std::string_view detail) {
  std::string reason = "PDF 读取程序的回复有误: ";
  reason.append(detail);
  return reason;
}

// The tag may be any byte, printable or not, so it is shown in hex: 'X' gives 0x58. The unsigned
// byte keeps both indexes within 0 to 15.
std::string tag_name(char tag) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(tag);
  return std::string("0x") + kHex[byte >> 4] + kHex[byte & 0xF];
}

}  // namespace

PdfReplyReader::PdfReplyReader(std::uint64_t text_limit, bool greeting_first)
    : text_limit_(text_limit), greeting_expected_(greeting_first) {}

// Alternates between filling the header and using up the payload, with its place kept in members,
// so a frame may be cut anywhere between calls. If one call brings three header bytes,
// header_filled_ stays at 3 and the next call copies the missing two.
std::size_t PdfReplyReader::take(std::string_view bytes) {
  std::size_t used = 0;
  while (used < bytes.size() && state_ != State::ended) {
    if (state_ == State::header) {
      const std::size_t count = std::min(kPdfFrameHeaderBytes - header_filled_, bytes.size() - used);
      std::memcpy(header_ + header_filled_, bytes.data() + used, count);
      header_filled_ += count;
      used += count;
      if (header_filled_ == kPdfFrameHeaderBytes) {
        header_filled_ = 0;
        begin_payload();
      }
      continue;
    }
    // payload_left_ is above zero here, because begin_payload finishes empty frames itself; so
    // each round takes at least one byte.
    const std::size_t count = std::min<std::size_t>(payload_left_, bytes.size() - used);
    const std::string_view piece = bytes.substr(used, count);
    if (frame_.tag == static_cast<char>(PdfTag::text)) {
      text_.append(piece);
    } else {
      small_payload_.append(piece);
    }
    used += count;
    payload_left_ -= static_cast<std::uint32_t>(count);
    if (payload_left_ == 0) end_payload();
  }
  return used;
}

// Judges a frame by its header alone, before any payload is kept, so a false length costs no
// memory. A failure returns with the state at ended, which stops the loop in take().
void PdfReplyReader::begin_payload() {
  frame_ = parse_pdf_frame_header(header_);
  if (frame_.length > kPdfMaxFramePayload) return fail(faulty_reply("消息过长"), true);
  const bool greeting = frame_.tag == static_cast<char>(PdfTag::hello);
  // Fails both ways: a greeting that is not due, and any other frame while one is. end_payload
  // clears the expectation once the greeting has matched.
  if (greeting != greeting_expected_) return fail(faulty_reply(greeting ? "多余的问候" : "缺少问候"), true);
  switch (static_cast<PdfTag>(frame_.tag)) {
    case PdfTag::hello:
      if (frame_.length > kMaxGreetingBytes) return fail(faulty_reply("问候过长"), true);
      break;
    case PdfTag::text:
      // The helper keeps to the limit itself; one that does not is not
      // asked again.
      if (frame_.length > text_limit_ - std::min<std::uint64_t>(text_limit_, text_.size())) {
        // With a limit of 100 and 90 bytes held, a frame of 10 passes and one of 11 ends here. The
        // min keeps the subtraction from wrapping below zero.
        return fail(pdf_text_limit_reason(text_limit_), true);
      }
      // Most texts come in one piece, which then takes exactly its size.
      if (text_.empty()) text_.reserve(frame_.length);
      break;
    case PdfTag::done:
      if (frame_.length != kPdfDoneBytes) return fail(faulty_reply("结束消息的长度不对"), true);
      break;
    case PdfTag::failed:
      if (frame_.length == 0 || frame_.length > kMaxReasonBytes) return fail(faulty_reply("原因的长度不对"), true);
      break;
    default:
      return fail(faulty_reply("未知的消息 " + tag_name(frame_.tag)), true);
  }
  // The greeting's bytes may still be here from the frame before.
  small_payload_.clear();
  payload_left_ = frame_.length;
  state_ = State::payload;
  // take() ends a payload only after using bytes of it, so an empty text frame has to be ended
  // here.
  if (payload_left_ == 0) end_payload();
}

void PdfReplyReader::end_payload() {
  // Set first, so that a greeting or a piece of text leads on to the next header; the end of the
  // reply and every failure overwrite it.
  state_ = State::header;
  switch (static_cast<PdfTag>(frame_.tag)) {
    case PdfTag::hello:
      if (small_payload_ != kPdfGreeting) return fail("PDF 读取程序的版本不对", true);
      greeting_expected_ = false;
      return;
    case PdfTag::done: {
      const std::optional<PdfDone> done = decode_pdf_done(small_payload_);
      if (!done) return fail(faulty_reply("结束消息有误"), true);
      done_ = *done;
      // Checked over the whole text and not piece by piece, since a frame may end in the middle of
      // a multi-byte character.
      if (!is_well_formed_utf8(text_)) return fail(faulty_reply("文字不是有效的 UTF-8"), true);
      state_ = State::ended;
      return;
    }
    case PdfTag::failed:
      // The reason goes into a diagnostic line: one line of valid text.
      if (!is_well_formed_utf8(small_payload_) || small_payload_.find_first_of("\r\n") != std::string::npos) {
        return fail(faulty_reply("原因不是一行有效的文字"), true);
      }
      // The file is to blame, not the helper, so PdfReader keeps this helper for the next file.
      return fail(std::move(small_payload_), false);
    default:
      return;
  }
}

void PdfReplyReader::fail(std::string reason, bool helper_at_fault) {
  failure_ = PdfReplyFailure{std::move(reason), helper_at_fault};
  // Swapping with a temporary gives the text's memory back at once, where clear() would usually
  // keep the capacity.
  std::string().swap(text_);
  state_ = State::ended;
}

std::expected<PdfText, PdfReplyFailure> PdfReplyReader::result() && {
  // Moves the outcome out, so it can be asked for only once.
  if (failure_) return std::unexpected(std::move(*failure_));
  return PdfText{std::move(text_), done_.pages, done_.file};
}

}  // namespace tarnel::reader
