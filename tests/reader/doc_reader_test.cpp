// Tests of reading the text of Word 97–2003 documents: documents LibreOffice
// wrote (tests/data/doc-*.doc, see make-doc-fixtures.sh) against the texts
// they were made from, and documents built here for what LibreOffice never
// writes (8-bit pieces, formatting missing, damaged tables, older and
// encrypted files).
#include "reader/ole2/doc_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "reader/compound_file_builder.h"
#include "reader/read_fixture.h"
#include "reader/word_document_builder.h"

namespace tarnel::reader {
namespace {

using tarnel::testing::build_compound_file;
using tarnel::testing::build_word_document;
using tarnel::testing::build_word_streams;
using tarnel::testing::compressed_piece;
using tarnel::testing::put16;
using tarnel::testing::put32;
using tarnel::testing::read_fixture;
using tarnel::testing::utf16_piece;
using tarnel::testing::WordDocumentPlan;

std::string text_of(std::string_view bytes) {
  const auto text = read_doc_text(bytes);
  EXPECT_TRUE(text) << text.error();
  return text.value_or("<error>");
}

std::string text_of(const WordDocumentPlan& plan) { return text_of(build_word_document(plan)); }

WordDocumentPlan one_piece(std::u16string_view text) {
  WordDocumentPlan plan;
  plan.pieces = {utf16_piece(text)};
  return plan;
}

TEST(DocReader, ReadsDocumentsLibreOfficeWrote) {
  const struct {
    const char* file;
    std::string text;
  } cases[] = {
      // The main text (a table's cells each a line, an empty cell an empty
      // line; a field's result, not its code; the tracked deletion left
      // out), then the footnote, the header and footer, the comment, the
      // endnote and the text box, as Word orders its parts.
      {"doc-features.doc",
       "Word 97 文档 first paragraph 第一段\nTab\tseparated and a\nline break\n\nCell A1\n单元格 B1\nC1\nA2\n\n"
       "第一行\n第二行\nBody with a footnote and an endnote inside\nA link: 链接 Example here, dated 1/2/24\n"
       "Commented words\nBefore the box after the box\nKept text\n最后一段 last paragraph\n\tFootnote text 脚注\n"
       "页眉 Header text\n页脚 Footer page 1\nComment text 批注\n\tEndnote text 尾注\nInside the box 文本框"},
      // A table in a cell of a table: the inner rows end with paragraph
      // marks that show nothing.
      {"doc-nested-table.doc",
       "Before 表格\nOuter A1\nOuter B1\nInner 1\n\n内层 3\nInner 4\nAfter inner\n"
       "Non-breaking hyphen and softhyphen\nAfter 表格"},
      // Hundreds of paragraphs and three tables, in many sectors and
      // formatting pages; its text was written beside it.
      {"doc-long.doc", read_fixture("doc-long.expected")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(text_of(read_fixture(c.file)), c.text);
  }
}

// Word stores runs of text that Windows-1252 (as Word 97 had it) can hold
// as 8-bit pieces, the rest as UTF-16, in whatever order its edits left
// them in the stream.
TEST(DocReader, ReadsEightBitAndUtf16PiecesInAnyOrder) {
  WordDocumentPlan plan;
  plan.pieces = {compressed_piece("Caf\xE9 \x93quoted\x94 \x80 \x85\r"), utf16_piece(u"中文 😀 "),
                 compressed_piece("\x96 end")};
  const std::string expected = "Café “quoted” \xC2\x80 …\n中文 😀 – end";
  EXPECT_EQ(text_of(plan), expected);
  plan.reversed = true;
  EXPECT_EQ(text_of(plan), expected);

  // A character outside the basic plane split between two pieces is still
  // one character; a half alone is a replacement character.
  WordDocumentPlan split;
  split.pieces = {utf16_piece(u"a\xD83D"), utf16_piece(u"\xDE00" "b\xDC00" "c\xD83D")};
  EXPECT_EQ(text_of(split), "a😀b\uFFFDc\uFFFD");
}

TEST(DocReader, ShowsWhatWordShowsOfItsMarks) {
  const struct {
    const char* what;
    std::u16string text;
    std::string expected;
  } cases[] = {
      {"paragraphs, empty ones kept", u"one\r\rthree\r", "one\n\nthree"},
      {"no mark after the last paragraph", u"one\rtwo", "one\ntwo"},
      {"line, page, section and column breaks", u"a\vb\fc\x0E" "d", "a\nb\nc\nd"},
      {"tab, non-breaking and optional hyphens", u"a\tb\x1E" "c\x1F" "d", "a\tb-cd"},
      {"pictures, objects, note and comment marks", u"a\x01\x02\x03\x04\x05\x08" "b", "ab"},
      {"a field's result, not its code", u"see \x13 HYPERLINK \"x\" \x14link\x15 here", "see link here"},
      {"a field with no result", u"page \x13 PAGE \x15" "end", "page end"},
      {"a field in a field's code", u"\x13 IF \x13 PAGE \x14" "1\x15 = 1 \"yes\" \x14yes\x15", "yes"},
      {"a field in a field's result", u"\x13 A \x14<\x13 B \x14inner\x15>\x15", "<inner>"},
      {"field marks out of place", u"a\x15" "b\x14" "c", "abc"},
      {"a field that never ends hides the rest of its code", u"a\x13 code\rmore", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_of(one_piece(c.text)), c.expected);
  }
}

// A table row is its cells, each ended by a cell mark, then a paragraph of
// one mark formatted as the row's end; a table in a cell ends its rows with
// paragraph marks formatted so.
TEST(DocReader, EndsALineAtEachCellAndNoneAtARowsEnd) {
  // Row "A | (empty) | C", then row "D | E | F", then a paragraph.
  const std::u16string table = u"A\a\aC\a\aD\aE\aF\a\aafter\r";
  WordDocumentPlan plan = one_piece(table);
  plan.row_ends = {{5, 6}, {12, 13}};
  EXPECT_EQ(text_of(plan), "A\n\nC\nD\nE\nF\nafter");

  // Without the formatting, a cell mark after a cell mark is taken for a
  // row's end: right but for empty cells.
  plan.paragraph_formatting = false;
  EXPECT_EQ(text_of(plan), "A\nC\nD\nE\nF\nafter");

  // A cell holding "outer", a table of one row "in 1 | in 2", and "last".
  WordDocumentPlan nested = one_piece(u"outer\rin 1\rin 2\r\rlast\a\aafter\r");
  nested.nested_row_ends = {{16, 17}};
  nested.row_ends = {{22, 23}};
  EXPECT_EQ(text_of(nested), "outer\nin 1\nin 2\nlast\nafter");
}

TEST(DocReader, LeavesOutDeletedText) {
  WordDocumentPlan plan;
  plan.pieces = {compressed_piece("Kept deleted text\rgone\rnext\r"), utf16_piece(u"中文删除保留\r")};
  // "deleted " in the 8-bit piece, a whole paragraph with its mark, and
  // "删除" in the UTF-16 one.
  plan.deleted = {{5, 13}, {18, 23}, {30, 32}};
  EXPECT_EQ(text_of(plan), "Kept text\nnext\n中文保留");
}

// The stories follow the main text in Word's order; the header document
// starts with six note separators, and every story there and in the notes
// ends with a mark of its own.
TEST(DocReader, ReadsTheStoriesAroundTheMainText) {
  const std::u16string main = u"Main\r";
  const std::u16string footnotes = u"\x02 note one\r\x02 note two\r\r";
  const std::u16string headers = u"\x03\r\r\x04\r\r\rheader\r\rfooter\r\r\r";
  const std::u16string comments = u"\x05" "comment\r\r";
  const std::u16string endnotes = u"\x02 endnote\r\r";
  const std::u16string boxes = u"box\r\r\r";
  WordDocumentPlan plan = one_piece(main + footnotes + headers + comments + endnotes + boxes);
  plan.story_lengths = {static_cast<std::uint32_t>(main.size()),     static_cast<std::uint32_t>(footnotes.size()),
                        static_cast<std::uint32_t>(headers.size()),  0,
                        static_cast<std::uint32_t>(comments.size()), static_cast<std::uint32_t>(endnotes.size()),
                        static_cast<std::uint32_t>(boxes.size()),    0};
  // Separators [0,3) [3,6) [6,6) [6,6) [6,6) [6,7), then even header (none),
  // odd header, even footer (none), odd footer, first page's two (none),
  // and the guard.
  plan.header_stories = {0, 3, 6, 6, 6, 6, 7, 7, 15, 15, 23, 23, 23, 24};
  const std::string expected = "Main\n note one\n note two\nheader\nfooter\ncomment\n endnote\nbox";
  EXPECT_EQ(text_of(plan), expected);
  // Without the header stories' table the header document is one story.
  plan.header_stories.clear();
  EXPECT_EQ(text_of(plan), expected);
}

TEST(DocReader, RefusesFilesItCannotReadWithTheReason) {
  const auto built = [](auto&& change) {
    WordDocumentPlan plan = one_piece(u"text\r");
    change(plan);
    return build_word_document(plan);
  };
  const auto with_streams = [](auto&& change) {
    auto streams = build_word_streams(one_piece(u"text\r"));
    change(streams.word_document, streams.table);
    return build_compound_file({{"WordDocument", streams.word_document}, {"1Table", streams.table}}).bytes;
  };
  const std::string good = build_word_document(one_piece(u"text\r"));
  const std::string encrypted_package =
      build_compound_file({{"EncryptionInfo", "info"}, {"EncryptedPackage", "package"}}).bytes;
  const std::string workbook = build_compound_file({{"Workbook", "cells"}}).bytes;
  const std::string presentation = build_compound_file({{"PowerPoint Document", "slides"}}).bytes;
  const std::string other_compound_file = build_compound_file({{"Contents", "drawing"}}).bytes;

  const struct {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"saved with a password by LibreOffice", read_fixture("doc-encrypted.doc"), "文档已加密"},
      {"marked encrypted", built([](WordDocumentPlan& s) { s.flags |= 0x0100; }), "文档已加密"},
      {"an Office package saved with a password", encrypted_package, "文档已加密"},
      {"Word 95", built([](WordDocumentPlan& s) { s.version = 0x68; }), "文档格式早于 Word 97 (Word 6.0/95), 无法读取"},
      {"Word 6", built([](WordDocumentPlan& s) { s.ident = 0xA5DC; s.version = 0x65; }),
       "文档格式早于 Word 97 (Word 6.0/95), 无法读取"},
      {"Word 2", std::string("\xDB\xA5\x2D\x00\x00\x00\x09\x04", 8) + std::string(600, '\0'),
       "文档格式早于 Word 97 (Word 2.0 或更早), 无法读取"},
      {"Word for DOS", std::string("\x31\xBE\x00\x00\x00\xAB", 6) + std::string(600, '\0'),
       "文档格式早于 Word 97 (Word 2.0 或更早), 无法读取"},
      {"plain text", "just some text", "不是 Word 文档: 不是 OLE2 复合文件"},
      {"empty", "", "不是 Word 文档: 不是 OLE2 复合文件"},
      {"an Excel workbook", workbook, "Excel 97–2003 二进制工作簿, 暂不支持读取"},
      {"an Excel workbook by LibreOffice", read_fixture("xls-libreoffice.xls"),
       "Excel 97–2003 二进制工作簿, 暂不支持读取"},
      {"a PowerPoint presentation", presentation, "PowerPoint 97–2003 二进制演示文稿, 暂不支持读取"},
      {"another compound file", other_compound_file, "不是 Word 文档: 复合文件中没有 WordDocument 流"},
      {"a foreign identifier", built([](WordDocumentPlan& s) { s.ident = 0x1234; }),
       "不是 Word 文档: 文件信息块的标识无效"},
      {"its table stream missing", built([](WordDocumentPlan& s) { s.table_stream_name = "0Table"; }),
       "文档已损坏: 缺少 1Table 流"},
      {"its file information cut short", with_streams([](std::string& w, std::string&) { w.resize(100); }),
       "文档已损坏: 文件信息块不完整"},
      {"no piece table", with_streams([](std::string& w, std::string&) { put32(w, 154 + 8 * 33 + 4, 0); }),
       "文档已损坏: 文字片段表缺失"},
      {"a piece outside the stream",
       with_streams([](std::string&, std::string& t) { put32(t, 5 + 8 + 2, 0x00FFFFF0); }),
       "文档已损坏: 文字片段表指向 WordDocument 流之外"},
      {"pieces out of order", with_streams([](std::string&, std::string& t) { put32(t, 5, 3); }),
       "文档已损坏: 文字片段表中的位置无序"},
      {"a file cut short", good.substr(0, good.size() / 2), "复合文件已损坏: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto text = read_doc_text(c.bytes);
    ASSERT_FALSE(text) << *text;
    EXPECT_TRUE(text.error().starts_with(c.error)) << text.error();
  }
}

// Pieces may overlap in the stream, so the characters a document claims are
// bounded by its size rather than by its tables.
TEST(DocReader, BoundsTheTextByTheFilesSize) {
  const std::string bytes = build_word_document(one_piece(u"0123456789\r0123456789\r"));
  const DocCaps caps{.min_text_bytes = 20, .text_per_file_byte = 0};
  EXPECT_EQ(read_doc_text(bytes, caps).error(), "文档文字过多: 超过上限 20 字节");
  const DocCaps roomy{.min_text_bytes = 30, .text_per_file_byte = 0};
  EXPECT_EQ(read_doc_text(bytes, roomy), "0123456789\n0123456789");

  // Two thousand pieces each claiming the same 16 KiB of the stream.
  auto streams = build_word_streams(one_piece(std::u16string(8192, u'x')));
  std::string clx(5, '\0');
  clx[0] = 0x02;
  constexpr std::uint32_t kPieces = 2000;
  put32(clx, 1, 4 * (kPieces + 1) + 8 * kPieces);
  for (std::uint32_t i = 0; i <= kPieces; ++i) {
    clx.append(4, '\0');
    put32(clx, clx.size() - 4, i * 8192);
  }
  for (std::uint32_t i = 0; i < kPieces; ++i) {
    std::string descriptor(8, '\0');
    put32(descriptor, 2, 1024);
    clx += descriptor;
  }
  std::string& w = streams.word_document;
  put32(w, 154 + 8 * 33, static_cast<std::uint32_t>(streams.table.size()));
  put32(w, 154 + 8 * 33 + 4, static_cast<std::uint32_t>(clx.size()));
  put32(w, 76, kPieces * 8192);
  streams.table += clx;
  const std::string overlapping =
      build_compound_file({{"WordDocument", streams.word_document}, {"1Table", streams.table}}).bytes;
  const auto text = read_doc_text(overlapping, DocCaps{.min_text_bytes = 1 << 20, .text_per_file_byte = 16});
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("文档文字过多")) << text.error();
}

}  // namespace
}  // namespace tarnel::reader
