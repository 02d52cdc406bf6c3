// libFuzzer target for what the program reads from its PDF helper, which
// may have been taken over by the file it reads: any bytes as a reply. The
// first byte picks the limit on text and whether a greeting comes first;
// the rest is the reply. Read whole and a byte at a time, it must end the
// same way, never give more text than the limit nor text that is not
// UTF-8, and never take bytes past its end. The same bytes as a request,
// and as the end of a reply, must come back as they went when they decode
// at all. See README for the
// command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "reader/pdf/pdf_protocol.h"
#include "reader/pdf/pdf_reply_reader.h"
#include "reader/text_decoding.h"

namespace {

using tarnel::reader::PdfReplyFailure;
using tarnel::reader::PdfReplyReader;
using tarnel::reader::PdfText;

struct Outcome {
  bool ended;
  std::size_t taken;
  std::expected<PdfText, PdfReplyFailure> result;
};

Outcome read_reply(std::string_view bytes, std::uint64_t limit, bool greeting, std::size_t piece) {
  PdfReplyReader reader(limit, greeting);
  std::size_t taken = 0;
  while (taken < bytes.size() && !reader.ended()) {
    const std::string_view next = bytes.substr(taken, piece);
    const std::size_t used = reader.take(next);
    if (used > next.size()) std::abort();
    taken += used;
    if (used < next.size() && !reader.ended()) std::abort();  // only an ended reply leaves bytes
  }
  const bool ended = reader.ended();
  if (!ended) return {false, taken, std::unexpected(PdfReplyFailure{})};
  return {true, taken, std::move(reader).result()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint64_t limits[] = {0, 1, 16, 4096, ~std::uint64_t{0}};
  const std::uint64_t limit = limits[data[0] % 5];
  const bool greeting = (data[0] & 0x80) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Outcome whole = read_reply(bytes, limit, greeting, bytes.size() + 1);
  const Outcome single = read_reply(bytes, limit, greeting, 1);
  if (whole.ended != single.ended || whole.taken != single.taken) std::abort();
  if (whole.ended) {
    if (whole.result.has_value() != single.result.has_value()) std::abort();
    if (whole.result) {
      if (whole.result->text != single.result->text || whole.result->pages != single.result->pages ||
          whole.result->file.known != single.result->file.known ||
          (whole.result->file.known && !tarnel::reader::same_file(whole.result->file, single.result->file))) {
        std::abort();
      }
      if (whole.result->text.size() > limit) std::abort();
      if (!tarnel::reader::is_well_formed_utf8(whole.result->text)) std::abort();
    } else {
      const PdfReplyFailure& a = whole.result.error();
      const PdfReplyFailure& b = single.result.error();
      if (a.reason != b.reason || a.helper_at_fault != b.helper_at_fault) std::abort();
      // A reason becomes a diagnostic line.
      if (a.reason.empty() || !tarnel::reader::is_well_formed_utf8(a.reason) ||
          a.reason.find('\n') != std::string::npos) {
        std::abort();
      }
    }
  } else if (whole.taken != bytes.size()) {
    std::abort();
  }

  const std::optional<tarnel::reader::PdfRequest> request = tarnel::reader::decode_pdf_request(bytes);
  if (request && tarnel::reader::encode_pdf_request(*request) != bytes) std::abort();
  const std::optional<tarnel::reader::PdfDone> done = tarnel::reader::decode_pdf_done(bytes);
  if (done && tarnel::reader::encode_pdf_done(*done) != bytes) std::abort();
  return 0;
}
