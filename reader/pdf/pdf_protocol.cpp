// Frames and requests of the PDF helper's protocol, byte by byte, so that
// both sides agree on every platform whatever its byte order.
#include "reader/pdf/pdf_protocol.h"

#include <string>

namespace tarnel::reader {
namespace {

// Takes the bytes out by shifting the value, lowest first, so the host's own byte order never
// shows: 0x0102 as a uint32 goes out as 02 01 00 00. The argument's type alone fixes how many
// bytes are written, so callers pass or cast to exactly the width the format has.
template <typename Unsigned>
void append_little_endian(std::string& out, Unsigned value) {
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Undoes append_little_endian. It checks no length, so callers make sure that sizeof(Unsigned)
// bytes are there.
template <typename Unsigned>
Unsigned read_little_endian(const char* bytes) {
  Unsigned value = 0;
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    // Going through unsigned char keeps a byte such as 0xFF from being sign-extended, where char
    // is signed, and filling the higher bits. Widening before the shift lets the last byte of a
    // 64-bit number move up by 56 bits.
    value |= static_cast<Unsigned>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return value;
}

// Twelve bytes: eight for the text limit, four for the page limit. The path takes whatever follows
// and has no length of its own.
constexpr std::size_t kRequestFixedBytes = sizeof(std::uint64_t) + sizeof(std::uint32_t);

}  // namespace

void append_pdf_frame(std::string& out, PdfTag tag, std::string_view payload) {
  out.push_back(static_cast<char>(tag));
  // The cast holds the length field to four bytes whatever the width of size_t.
  append_little_endian(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
}

PdfFrameHeader parse_pdf_frame_header(const char (&bytes)[kPdfFrameHeaderBytes]) {
  // The length starts right after the tag, at byte 1. Neither is judged here; that is left to the
  // caller.
  return {bytes[0], read_little_endian<std::uint32_t>(bytes + 1)};
}

std::string encode_pdf_request(const PdfRequest& request) {
  std::string payload;
  payload.reserve(kRequestFixedBytes + request.path.size());
  append_little_endian(payload, request.text_limit);
  append_little_endian(payload, request.page_limit);
  payload.append(request.path);
  return payload;
}

std::optional<PdfRequest> decode_pdf_request(std::string_view payload) {
  // Exactly twelve bytes would mean an empty path, so that is refused too; the shortest request
  // has thirteen. The check also covers the two fixed reads below.
  if (payload.size() <= kRequestFixedBytes) return std::nullopt;
  PdfRequest request;
  request.text_limit = read_little_endian<std::uint64_t>(payload.data());
  request.page_limit = read_little_endian<std::uint32_t>(payload.data() + sizeof(std::uint64_t));
  request.path.assign(payload.substr(kRequestFixedBytes));
  // A path is text the walk produced: never with a NUL, which no system
  // call would take as part of it.
  if (request.path.find('\0') != std::string::npos) return std::nullopt;
  return request;
}

std::string encode_pdf_done(const PdfDone& done) {
  std::string payload;
  payload.reserve(kPdfDoneBytes);
  append_little_endian(payload, done.pages);
  payload.push_back(done.file.known ? '\1' : '\0');
  const OpenedStatus& file = done.file;
  // The order here is the order on the wire and must match the take() calls in decode_pdf_done.
  // The signed times are cast so that the list has one element type; their bits stay as they are.
  for (const std::uint64_t value : {file.size, static_cast<std::uint64_t>(file.modified),
                                    static_cast<std::uint64_t>(file.changed), file.device, file.inode, file.volume,
                                    file.file_index}) {
    append_little_endian(payload, value);
  }
  return payload;
}

std::optional<PdfDone> decode_pdf_done(std::string_view payload) {
  // The exact length keeps every read below inside the payload. Byte 4, after the four-byte page
  // count, is the known flag.
  if (payload.size() != kPdfDoneBytes || static_cast<unsigned char>(payload[4]) > 1) return std::nullopt;
  PdfDone done;
  done.pages = read_little_endian<std::uint32_t>(payload.data());
  OpenedStatus& file = done.file;
  file.known = payload[4] == 1;
  const char* next = payload.data() + sizeof(std::uint32_t) + 1;
  // Each call moves `next` on by eight bytes, so the calls must stay separate statements in the
  // order they were written.
  const auto take = [&next] {
    const auto value = read_little_endian<std::uint64_t>(next);
    next += sizeof(std::uint64_t);
    return value;
  };
  file.size = take();
  // The cast restores the sign: -1 travels as eight 0xFF bytes and comes back as -1.
  file.modified = static_cast<std::int64_t>(take());
  file.changed = static_cast<std::int64_t>(take());
  file.device = take();
  file.inode = take();
  file.volume = take();
  file.file_index = take();
  return done;
}

std::string pdf_text_limit_reason(std::uint64_t limit) {
  return "文档文字过多: 超过上限 " + std::to_string(limit) + " 字节";
}

std::string pdf_page_limit_reason(std::uint32_t limit) {
  return "文档页数过多: 超过上限 " + std::to_string(limit) + " 页";
}

}  // namespace tarnel::reader
