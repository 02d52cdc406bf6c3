// The PDF helper's protocol: requests survive the trip, and the program's
// reading of a reply gives the same outcome however the bytes are cut up,
// accepting exactly the replies a correct helper sends.
#include "reader/pdf/pdf_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reader/pdf/pdf_reply_reader.h"

namespace tarnel::reader {
namespace {

// Goes through the same encoder as the helper's frames, so header and payload agree; each call
// starts from an empty string, which lets the cases below build a reply by joining frames with +.
std::string frame(PdfTag tag, std::string_view payload) {
  std::string out;
  append_pdf_frame(out, tag, payload);
  return out;
}

// Writes the header by hand so a case can hold what the encoder is not asked for: an unknown tag,
// or a length that does not match the payload. The length goes out low byte first, so 0x010203
// becomes 03 02 01 00.
std::string raw_frame(char tag, std::uint32_t length, std::string_view payload) {
  std::string out(1, tag);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  return out + std::string(payload);
}

// A done frame's payload for `count` pages of a file the helper could not
// name.
std::string pages(std::uint32_t count) { return encode_pdf_done({count, {}}); }

// A reader built with greeting_first expects this frame before anything else and refuses it when
// built without, so a case must add it exactly when its flag is true.
const std::string kHello = frame(PdfTag::hello, kPdfGreeting);

TEST(PdfProtocol, RequestsComeBackAsTheyWent) {
  // The values sit at the edges: a path with non-ASCII characters and backslashes, one too long
  // for a 16-bit length, limits of zero and of all bits set, and a path of a single byte.
  const PdfRequest requests[] = {
      {"/tmp/a.pdf", 64 << 20, 100'000},
      {"D:\\文档\\报告 2024.pdf", 0, 0},
      {std::string(70'000, 'x') + ".pdf", ~std::uint64_t{0}, ~std::uint32_t{0}},
      {"a", 1, 1},
  };
  for (const PdfRequest& request : requests) {
    const std::optional<PdfRequest> back = decode_pdf_request(encode_pdf_request(request));
    // Only the start of the path is printed, or a failure of the third request would put 70,000
    // characters in the log.
    ASSERT_TRUE(back) << request.path.substr(0, 40);
    EXPECT_EQ(back->path, request.path);
    EXPECT_EQ(back->text_limit, request.text_limit);
    EXPECT_EQ(back->page_limit, request.page_limit);
  }
}

TEST(PdfProtocol, RequestsWithoutAPathOrWithANulAreRefused) {
  // Twelve bytes are the room the two limits take, eight for text_limit and four for page_limit,
  // so this is a request that stops just where its path should begin.
  const std::string twelve(12, '\x01');
  EXPECT_FALSE(decode_pdf_request(""));
  EXPECT_FALSE(decode_pdf_request(twelve));
  // The explicit length 3 keeps the NUL and the b; built from the bare literal, the string would
  // end at "a" and be accepted.
  EXPECT_FALSE(decode_pdf_request(twelve + std::string("a\0b", 3)));
  // The same twelve bytes with a one-byte path are accepted, which shows that the refusals above
  // come from the path and not from the limits.
  EXPECT_TRUE(decode_pdf_request(twelve + "a"));
}

// Every field of the file read travels on its own: a field lost or two
// swapped would let a text be kept under another file's stamp.
TEST(PdfProtocol, TheEndOfAReplyCarriesTheFileReadFieldByField) {
  // The bytes within the multi-byte values differ, so a swapped field or a reversed byte order
  // cannot go unseen. The negative time checks that the sign survives, and opened_at and time_step
  // are non-zero so that the zeros expected after decoding mean something.
  const OpenedStatus file{.known = true,
                          .size = 0x0102030405060708,
                          .modified = -2,
                          .changed = 0x1112131415161718,
                          .device = 0x2122232425262728,
                          .inode = 0x3132333435363738,
                          .opened_at = 99,
                          .time_step = 7,
                          .volume = 0x4142434445464748,
                          .file_index = 0x5152535455565758};
  const std::string payload = encode_pdf_done({0xA1B2C3D4, file});
  ASSERT_EQ(payload.size(), kPdfDoneBytes);
  // The page count comes first, low byte first, then one byte that says whether the file is known.
  // The eight-byte fields therefore start at offset 5, with the size.
  EXPECT_EQ(payload.substr(0, 5), std::string("\xD4\xC3\xB2\xA1\x01"));
  EXPECT_EQ(payload.substr(5, 8), std::string("\x08\x07\x06\x05\x04\x03\x02\x01"));
  const std::optional<PdfDone> back = decode_pdf_done(payload);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pages, 0xA1B2C3D4u);
  // This holds although opened_at and time_step differ between the two, so same_file does not
  // compare them.
  EXPECT_TRUE(same_file(back->file, file));
  // The helper's clock and step are its own; the program uses its own.
  EXPECT_EQ(back->file.opened_at, 0);
  EXPECT_EQ(back->file.time_step, 0);

  // Each field changed alone is another file.
  for (std::size_t at = 5; at < kPdfDoneBytes; at += 8) {
    std::string changed = payload;
    // Flipping the lowest bit of a field's first byte moves its value by one: a size ending in 08
    // then ends in 09. The copy is made afresh each round, so no earlier change is carried along.
    changed[at] = static_cast<char>(changed[at] ^ 1);
    const std::optional<PdfDone> other = decode_pdf_done(changed);
    ASSERT_TRUE(other) << at;
    EXPECT_FALSE(same_file(other->file, file)) << at;
  }
  EXPECT_FALSE(decode_pdf_done(encode_pdf_done({1, {}}))->file.known);
  // Two unknown files never count as the same, even with equal fields; otherwise a file the helper
  // could not name would match another such file.
  EXPECT_FALSE(same_file(OpenedStatus{}, OpenedStatus{}));

  // Offset 4 is the known flag. A value of 2 refuses the whole payload instead of being read as
  // true.
  std::string not_a_flag = payload;
  not_a_flag[4] = '\x02';
  EXPECT_FALSE(decode_pdf_done(not_a_flag));
  // The length must be exact: one byte missing or one byte extra is refused.
  EXPECT_FALSE(decode_pdf_done(payload.substr(1)));
  EXPECT_FALSE(decode_pdf_done(payload + "x"));
}

TEST(PdfProtocol, FrameHeadersAreLittleEndian) {
  const std::string bytes = frame(PdfTag::text, std::string(0x010203, 'a'));
  char header[kPdfFrameHeaderBytes];
  std::copy_n(bytes.data(), sizeof header, header);
  // The length 5 is given because the header ends in a NUL, which would otherwise be dropped from
  // the expected bytes.
  EXPECT_EQ(std::string_view(header, 5), std::string_view("T\x03\x02\x01\x00", 5));
  const PdfFrameHeader parsed = parse_pdf_frame_header(header);
  EXPECT_EQ(parsed.tag, 'T');
  EXPECT_EQ(parsed.length, 0x010203u);
}

// One reply with the outcome it must have. The page count is compared only when text is given, and
// left_over only when the helper is not at fault.
struct ReplyCase {
  const char* what;
  std::string bytes;
  bool greeting_first;
  std::uint64_t text_limit;
  // The text and pages, or the reason and whether the helper is at fault.
  bool gives_text;
  std::string text_or_reason;
  std::uint32_t pages = 0;
  bool helper_at_fault = false;
  std::size_t left_over = 0;
};

// Several refused replies still end in a good done frame, so the reader must stop at the fault and
// not be won over by what follows. The frame past the largest sends its header alone: the refusal
// has to come from the length, before any payload arrives. Its text limit is the highest possible,
// so that limit cannot be the cause.
std::vector<ReplyCase> reply_cases() {
  const std::string done2 = frame(PdfTag::done, pages(2));
  return {
      {"greeting, text in two pieces, done", kHello + frame(PdfTag::text, "第一页\n") + frame(PdfTag::text, "page two") +
           done2, true, 1000, true, "第一页\npage two", 2},
      {"a later reply has no greeting", frame(PdfTag::text, "abc") + done2, false, 1000, true, "abc", 2},
      {"no text at all", kHello + frame(PdfTag::done, pages(0)), true, 1000, true, "", 0},
      {"empty pieces of text", kHello + frame(PdfTag::text, "") + frame(PdfTag::text, "x") + done2, true, 1000, true,
       "x", 2},
      {"text exactly at the limit", frame(PdfTag::text, "12345") + done2, false, 5, true, "12345", 2},
      {"the helper's reason", kHello + frame(PdfTag::text, "half") + frame(PdfTag::failed, "需要密码"), true, 1000,
       false, "需要密码"},
      {"bytes after the reply", frame(PdfTag::text, "abc") + done2 + "junk", false, 1000, true, "abc", 2, false, 4},
      {"no greeting", frame(PdfTag::text, "abc") + done2, true, 1000, false, "PDF 读取程序的回复有误: 缺少问候", 0,
       true},
      {"a second greeting", kHello + done2, false, 1000, false, "PDF 读取程序的回复有误: 多余的问候", 0, true},
      {"another version's greeting", frame(PdfTag::hello, "tarnel-pdf-helper 0") + done2, true, 1000, false,
       "PDF 读取程序的版本不对", 0, true},
      {"a greeting too long", frame(PdfTag::hello, std::string(65, 'h')), true, 1000, false,
       "PDF 读取程序的回复有误: 问候过长", 0, true},
      {"an unknown frame", raw_frame('Z', 0, ""), false, 1000, false, "PDF 读取程序的回复有误: 未知的消息 0x5A", 0,
       true},
      {"a request sent back", raw_frame('R', 1, "x"), false, 1000, false,
       "PDF 读取程序的回复有误: 未知的消息 0x52", 0, true},
      {"a frame past the largest", raw_frame('T', kPdfMaxFramePayload + 1, ""), false, ~std::uint64_t{0}, false,
       "PDF 读取程序的回复有误: 消息过长", 0, true},
      {"text past the limit in one piece", frame(PdfTag::text, "123456") + done2, false, 5, false,
       "文档文字过多: 超过上限 5 字节", 0, true},
      {"text past the limit over two pieces", frame(PdfTag::text, "123") + frame(PdfTag::text, "456") + done2, false,
       5, false, "文档文字过多: 超过上限 5 字节", 0, true},
      {"a page count alone, as the last version sent", raw_frame('D', 4, "abcd"), false, 1000, false,
       "PDF 读取程序的回复有误: 结束消息的长度不对", 0, true},
      {"a file neither known nor unknown", raw_frame('D', kPdfDoneBytes, std::string(kPdfDoneBytes, '\x07')), false,
       1000, false, "PDF 读取程序的回复有误: 结束消息有误", 0, true},
      {"an empty reason", raw_frame('E', 0, ""), false, 1000, false, "PDF 读取程序的回复有误: 原因的长度不对", 0, true},
      {"a reason of two lines", frame(PdfTag::failed, "a\nb"), false, 1000, false,
       "PDF 读取程序的回复有误: 原因不是一行有效的文字", 0, true},
      {"a reason that is not UTF-8", frame(PdfTag::failed, "\xC3"), false, 1000, false,
       "PDF 读取程序的回复有误: 原因不是一行有效的文字", 0, true},
      {"text that is not UTF-8", frame(PdfTag::text, "ok \xED\xA0\x80 surrogate") + done2, false, 1000, false,
       "PDF 读取程序的回复有误: 文字不是有效的 UTF-8", 0, true},
      {"a character cut between pieces", frame(PdfTag::text, "\xE4\xB8") + frame(PdfTag::text, "\xAD") + done2, false,
       1000, true, "中", 2},
  };
}

// Feeds `bytes` in pieces of `piece` bytes; returns the reader and the
// bytes it left.
std::pair<PdfReplyReader, std::size_t> read_in_pieces(const ReplyCase& c, std::size_t piece) {
  PdfReplyReader reader(c.text_limit, c.greeting_first);
  std::string_view rest = c.bytes;
  while (!rest.empty() && !reader.ended()) {
    const std::string_view next = rest.substr(0, piece);
    // A count below the piece's size means the reply ended, or was refused, inside this piece. The
    // loop then leaves, and the untaken tail stays in rest with the bytes not yet fed, so "junk"
    // counts as 4 at every piece size.
    const std::size_t taken = reader.take(next);
    rest.remove_prefix(taken);
    if (taken < next.size()) break;
  }
  return {std::move(reader), rest.size()};
}

TEST(PdfReplyReader, GivesEachReplyItsOutcomeHoweverItsBytesArrive) {
  for (const ReplyCase& c : reply_cases()) {
    // Single bytes cut the reply at every possible place, 5 is the size of a frame header, 2 and 7
    // drift across the frame borders, and the last size hands over everything at once.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{7}, c.bytes.size()}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      auto [reader, left] = read_in_pieces(c, piece);
      ASSERT_TRUE(reader.ended());
      // After a reply the program refuses, the helper is not heard again.
      if (!c.helper_at_fault) {
        EXPECT_EQ(left, c.left_over);
      }
      // The result is moved out of the reader, so it is asked for once and only after the reply
      // has ended.
      std::expected<PdfText, PdfReplyFailure> result = std::move(reader).result();
      ASSERT_EQ(result.has_value(), c.gives_text) << (result ? result->text : result.error().reason);
      if (result) {
        EXPECT_EQ(result->text, c.text_or_reason);
        EXPECT_EQ(result->pages, c.pages);
      } else {
        EXPECT_EQ(result.error().reason, c.text_or_reason);
        EXPECT_EQ(result.error().helper_at_fault, c.helper_at_fault);
      }
    }
  }
}

TEST(PdfReplyReader, GivesTheFileTheHelperNamed) {
  const OpenedStatus file{.known = true, .size = 5, .modified = 6, .changed = 7, .device = 8, .inode = 9};
  PdfReplyReader reader(1000, false);
  const std::string bytes = frame(PdfTag::text, "abc") + frame(PdfTag::done, encode_pdf_done({3, file}));
  // With greeting_first false the text frame may come first, and one call takes several whole
  // frames.
  EXPECT_EQ(reader.take(bytes), bytes.size());
  const std::expected<PdfText, PdfReplyFailure> result = std::move(reader).result();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->pages, 3u);
  EXPECT_TRUE(same_file(result->file, file));
}

TEST(PdfReplyReader, WaitsForTheRestOfACutReply) {
  const std::string whole = kHello + frame(PdfTag::text, "abc") + frame(PdfTag::done, pages(1));
  // Tries every proper prefix, from nothing up to all but the last byte of the done frame.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    PdfReplyReader reader(1000, true);
    // An unfinished frame is taken in full, so the caller need not keep any bytes to feed again.
    EXPECT_EQ(reader.take(std::string_view(whole).substr(0, cut)), cut);
    EXPECT_FALSE(reader.ended()) << "cut at " << cut;
  }
}

TEST(PdfProtocol, LimitReasonsUseTheWordReadersWords) {
  // The limits are printed as plain digits without separators; 67108864 is 64 << 20, the text
  // limit used in the first request above.
  EXPECT_EQ(pdf_text_limit_reason(67108864), "文档文字过多: 超过上限 67108864 字节");
  EXPECT_EQ(pdf_page_limit_reason(100000), "文档页数过多: 超过上限 100000 页");
}

}  // namespace
}  // namespace tarnel::reader
