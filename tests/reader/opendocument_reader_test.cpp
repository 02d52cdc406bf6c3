// Tests of reading the text of OpenDocument files: real ones written by
// LibreOffice (tests/data/odt-*, ods-*, odp-*, see make-office-fixtures.sh),
// and packages built here for what LibreOffice never writes or what a
// hostile file would.
#include "reader/office/opendocument_reader.h"

#include <gtest/gtest.h>

#include "reader/office/docx_reader.h"
#include "reader/office_test_support.h"
#include "reader/zip_builder.h"

namespace tarnel::reader {
namespace {

using tarnel::testing::build_zip;
using tarnel::testing::read_fixture;
using tarnel::testing::zip_entry;
using tarnel::testing::ZipEntry;

// Binds `caps`, since the shared helper calls its reader with only the bytes and the way of
// reading. Capturing by reference is enough because both calls are over before this returns. What
// comes back is the fast way's result, already compared with the other's.
std::expected<std::string, std::string> read_both_ways(std::string_view bytes, const OpenDocumentCaps& caps = {}) {
  return tarnel::testing::read_both_ways(
      [&](std::string_view input, OfficeReading reading) { return read_opendocument_text(input, reading, caps); },
      bytes);
}

// Each declaration begins with a space, so the whole string can go directly after the name of a
// root element. A test body may use these prefixes without declaring them.
constexpr std::string_view kNamespaces =
    R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
    R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
    R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
    R"( xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")"
    R"( xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0")"
    R"( xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0")"
    R"( xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0")"
    R"( xmlns:dc="http://purl.org/dc/elements/1.1/")";

// A package whose content.xml has `body` in office:body, and whose
// styles.xml has `master_styles` in office:master-styles when given.
std::string odf_of(std::string_view body, std::string_view master_styles = "") {
  // The mimetype entry comes first and uncompressed, as OpenDocument packages have it. It says
  // "text" even when `body` holds a spreadsheet; the sheet tests still get rows, so it is the
  // element inside office:body that decides how the content is read.
  std::vector<ZipEntry> entries{zip_entry("mimetype", "application/vnd.oasis.opendocument.text")};
  // back() is the mimetype entry only as long as nothing else has been added, so this has to come
  // before the other entries.
  entries.back().compress = false;
  // `body` goes in unescaped, as markup. A test that wants a literal "<" or "&" in the text has to
  // write the reference itself.
  const std::string content = R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content)" +
                              std::string(kNamespaces) + "><office:body>" + std::string(body) +
                              "</office:body></office:document-content>";
  const std::string styles = R"(<?xml version="1.0" encoding="UTF-8"?><office:document-styles)" +
                             std::string(kNamespaces) + "><office:master-styles>" + std::string(master_styles) +
                             "</office:master-styles></office:document-styles>";
  entries.push_back(zip_entry("content.xml", content));
  // Without master styles the package has no styles.xml at all, so the tests that give none also
  // check that its absence is no error.
  if (!master_styles.empty()) entries.push_back(zip_entry("styles.xml", styles));
  return build_zip(entries);
}

// The wrapper chooses the reading: paragraphs one after another here, rows and cells with the one
// below.
std::string text_document(std::string_view inner) { return "<office:text>" + std::string(inner) + "</office:text>"; }
std::string spreadsheet(std::string_view inner) {
  return "<office:spreadsheet>" + std::string(inner) + "</office:spreadsheet>";
}

// For input that must be readable. A failure is recorded with the reader's message, and the
// placeholder returned then fails the caller's comparison too, without dereferencing a missing
// value.
std::string text_of(const std::string& bytes, const OpenDocumentCaps& caps = {}) {
  const auto text = read_both_ways(bytes, caps);
  // The streamed part is evaluated only when the check fails, so error() is not called on a result
  // that holds text.
  EXPECT_TRUE(text) << text.error();
  return text.value_or("<error>");
}

// Two tests share this text. The one comparing it with the Word reader looks for the first 脚注 and
// the first 尾注, so each must appear for the first time at the start of its note.
const std::string kTextDocumentText =
    "第一章 Chapter one\n"
    "Plain span and a link, two  spaces, a\ttab and a\nline break.\n"
    "\n"
    "列表一 item one\n列表二 item two\nnested item 嵌套\n"
    "单元格 A1\nCell B1\nsecond paragraph in B1\n"
    "Before the box after the box\n文本框 inside the box\n"
    "A note and an endnote here.\n"
    "Kept text with a comment on it.\n"
    "最后一段 last paragraph\n"
    "页眉 Header text\n页脚 Footer, page 1\n"
    "脚注 footnote text\n尾注 endnote text";

TEST(OpenDocumentReader, ReadsDocumentsWrittenByLibreOffice) {
  // In the spreadsheet an empty cell between others keeps its place, as in the row with two tabs
  // after 文本连接, and so do empty cells at a row's start, as in the last row. A cell with two
  // paragraphs breaks the line inside its row, as 第一行 does.
  const struct {
    const char* file;
    std::string text;
  } cases[] = {
      // The body (a heading, spaces as written, lists, a table cell by
      // cell, a frame after its paragraph; the deletion and the comment
      // left out), then the header and footer, then the footnote and
      // endnote: the order a Word document's text has.
      {"office/odt-libreoffice.odt", kTextDocumentText},
      // Every sheet in order, one row per line, cells as they show.
      {"office/ods-libreoffice.ods",
       "名称\t数量\t单价\t日期\n"
       "苹果 Apple\t12\t3.5\t2024-03-05\n"
       "香蕉\t7\t0.25\t2023年12月31日\n"
       "合计\t19\t43.75\t2024-02-29 14:30\n"
       "文本连接\t\t1\t12.5%\n"
       "第一行\nsecond line\t0.333333333333333\t1234567890123\t-42\t1E-20\n"
       "08:05:09\tTaband   spaces\n"
       "\t\tC1 第三列"},
      // Each page's shapes in order, a table cell by cell, groups within
      // groups, then the page's notes.
      {"office/odp-libreoffice.odp",
       "季度报告 Quarterly report\n第一段 first paragraph\nSecond\twith a tab and a\nline break\n"
       "演讲者备注 speaker notes\n"
       "表头 A\nHeader B\n单元格\ncell\n组合一 grouped one\n组合二 nested group\n最后的形状 last shape\n"
       "第二页备注\nsecond notes line\n"
       "第三页 no notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto text = read_both_ways(read_fixture(c.file));
    // ASSERT, because the next line dereferences the result; it ends the whole test, not just this
    // row.
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.text);
  }
}

// LibreOffice writes the same text as a Word document; the Word reader
// gives the same lines, but for the tab LibreOffice puts before a Word
// footnote's text.
TEST(OpenDocumentReader, GivesTheTextTheWordReaderGivesForTheSameDocument) {
  const auto word = read_docx_text(read_fixture("office/odt-libreoffice-as-word.docx"));
  ASSERT_TRUE(word) << word.error();
  std::string expected = kTextDocumentText;
  // Each search runs on the string as already changed, so the first tab does not put the second in
  // the wrong place. Both words have to be present: insert throws when given the position that
  // find returns for no match.
  for (const char* note : {"脚注", "尾注"}) expected.insert(expected.find(note), "\t");
  EXPECT_EQ(*word, expected);
}

// White space collapses across element borders: "b " followed by a span starting with " c" gives
// one space. It is dropped at the start of a paragraph and after a line break, but one space stays
// at the paragraph's end, hence "a b c ". After a tab element it stays as well. A count that is no
// number, text:c="x", means one space, and a tab character in the file is mere white space, so
// "Chapter\t1" shows as "Chapter 1".
TEST(OpenDocumentReader, ReadsParagraphsAsOpenDocumentSaysTheyShow) {
  // Text in a frame is held back until the paragraph around it ends: "out" and "!" join up first,
  // then come "box", the inner frame's text and "box end". Notes are held back to the end of the
  // document and sorted by class, so "foot 1" precedes "end 1" although the endnote stands first
  // in the paragraph.
  const struct {
    const char* what;
    const char* body;
    const char* text;
  } cases[] = {
      {"whitespace collapses, leading whitespace goes",
       "<text:p>  a \n\t b <text:span> c</text:span>\r\n</text:p>", "a b c "},
      {"spaces, tabs and breaks as elements",
       R"(<text:p>a<text:s/>b<text:s text:c="3"/>c<text:tab/> d<text:line-break/>  e<text:s text:c="x"/>f</text:p>)",
       "a b   c\t d\ne f"},
      {"references, CDATA and a comment", "<text:p>&lt;&#x4E2D;&gt;<![CDATA[ <raw> ]]><!-- no --> end</text:p>",
       "<中> <raw> end"},
      {"headings, sections, lists and empty paragraphs",
       "<text:h>H</text:h><text:section><text:p/><text:list><text:list-header><text:p>lh</text:p></text:list-header>"
       "<text:list-item><text:number>1.</text:number><text:p>li</text:p></text:list-item></text:list></text:section>",
       "H\n\nlh\nli"},
      {"a frame inside a frame follows its paragraph in order",
       "<text:p>out<draw:frame><draw:text-box><text:p>box<draw:frame><draw:text-box><text:p>inner</text:p>"
       "</draw:text-box></draw:frame></text:p><text:p>box end</text:p></draw:text-box></draw:frame>!</text:p>"
       "<text:p>next</text:p>",
       "out!\nbox\ninner\nbox end\nnext"},
      {"what is not shown",
       "<text:tracked-changes><text:changed-region><text:deletion><text:p>gone</text:p></text:deletion>"
       "</text:changed-region></text:tracked-changes><text:sequence-decls><text:sequence-decl text:name=\"x\"/>"
       "</text:sequence-decls><text:p>a<office:annotation><dc:creator>me</dc:creator><text:p>comment</text:p>"
       "</office:annotation>b<text:ruby><text:ruby-base>東京</text:ruby-base><text:ruby-text>とうきょう</text:ruby-text>"
       "</text:ruby><draw:frame><svg:title>title</svg:title><svg:desc>desc</svg:desc></draw:frame></text:p>"
       "<text:table-of-content><text:table-of-content-source><text:index-title-template>Contents</text:index-title-template>"
       "</text:table-of-content-source><text:index-body><text:p>Chapter\t1</text:p></text:index-body>"
       "</text:table-of-content>",
       "ab東京\nChapter 1"},
      {"fields show their results",
       "<text:p>Page <text:page-number>3</text:page-number> of <text:page-count>9</text:page-count>, "
       "<text:date>2024-03-05</text:date></text:p>",
       "Page 3 of 9, 2024-03-05"},
      {"notes after everything, footnotes first",
       "<text:p>x<text:note text:note-class=\"endnote\"><text:note-citation>i</text:note-citation><text:note-body>"
       "<text:p>end 1</text:p></text:note-body></text:note><text:note text:note-class=\"footnote\"><text:note-body>"
       "<text:p>foot 1</text:p><text:p>foot 1b</text:p></text:note-body></text:note>y</text:p><text:p>z</text:p>",
       "xy\nz\nfoot 1\nfoot 1b\nend 1"},
      {"text outside paragraphs is not shown", "<text:section>stray<text:p>p</text:p>stray</text:section>", "p"},
      {"no paragraphs", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // These packages have no styles.xml, so no header or footer can follow the text expected.
    EXPECT_EQ(text_of(odf_of(text_document(c.body))), c.text);
  }
}

TEST(OpenDocumentReader, AddsATextDocumentsHeadersAndFootersAfterItsBody) {
  // Master page A has its footer between two of its headers, yet the result lists its three
  // headers before that footer. The frame on page B is neither a header nor a footer, so its text
  // must not appear.
  const std::string masters =
      "<style:master-page style:name=\"A\"><style:header><text:p>head A</text:p></style:header>"
      "<style:footer><text:p>foot A</text:p></style:footer><style:header-left><text:p>head A left</text:p>"
      "</style:header-left><style:header-first><text:p>head A first</text:p></style:header-first></style:master-page>"
      "<style:master-page style:name=\"B\"><style:footer-left><text:p>foot B left</text:p></style:footer-left>"
      "<draw:frame><draw:text-box><text:p>not a header</text:p></draw:text-box></draw:frame></style:master-page>";
  EXPECT_EQ(text_of(odf_of(text_document("<text:p>body</text:p>"), masters)),
            "body\nhead A\nhead A left\nhead A first\nfoot A\nfoot B left");
  // A spreadsheet's and a presentation's master pages are not read; styles
  // that are no XML lose only the headers.
  EXPECT_EQ(text_of(odf_of(spreadsheet("<table:table><table:table-row><table:table-cell><text:p>c</text:p>"
                                       "</table:table-cell></table:table-row></table:table>"),
                           masters)),
            "c");
  // Written out by hand because odf_of always closes the elements of its styles.xml, and this case
  // needs one that is cut short.
  const std::string content = "<office:document-content" + std::string(kNamespaces) +
                              "><office:body><office:text><text:p>body</text:p></office:text></office:body>"
                              "</office:document-content>";
  // The root element of styles.xml is never closed, which in content.xml would be an error for the
  // whole document. The package has no mimetype entry either, and its body is still read.
  EXPECT_EQ(text_of(build_zip({zip_entry("content.xml", content), zip_entry("styles.xml", "<office:document-styles>")})),
            "body");
}

// Empty cells and rows cost nothing until something follows them. In the first row "ab" fills
// columns 1 and 2, columns 3 and 4 are empty and "c" is in column 5, so three tabs stand before
// "c"; the 1000 empty cells after it add none. In the same way the 1048000 empty rows leave no
// lines between "r" and "last".
TEST(OpenDocumentReader, ReadsSheetsRowByRow) {
  // A covered cell keeps its column but not its text, which is why "wide" and "c" are two tabs
  // apart. A value attribute is used where a cell has no paragraph to show.
  const struct {
    const char* what;
    const char* rows;
    const char* text;
  } cases[] = {
      {"cells repeated, and empty ones between",
       R"(<table:table-row><table:table-cell table:number-columns-repeated="2"><text:p>ab</text:p></table:table-cell>)"
       R"(<table:table-cell table:number-columns-repeated="2"/><table:table-cell><text:p>c</text:p></table:table-cell>)"
       R"(<table:table-cell table:number-columns-repeated="1000"/></table:table-row>)",
       "ab\tab\t\t\tc"},
      {"rows repeated, empty ones giving nothing",
       R"(<table:table-row table:number-rows-repeated="2"><table:table-cell><text:p>r</text:p></table:table-cell>)"
       R"(</table:table-row><table:table-row table:number-rows-repeated="1048000"><table:table-cell/></table:table-row>)"
       R"(<table:table-row><table:table-cell><text:p>last</text:p></table:table-cell></table:table-row>)",
       "r\nr\nlast"},
      {"header rows and row groups",
       R"(<table:table-header-rows><table:table-row><table:table-cell><text:p>h</text:p></table:table-cell></table:table-row>)"
       R"(</table:table-header-rows><table:table-row-group><table:table-row><table:table-cell><text:p>g</text:p>)"
       R"(</table:table-cell></table:table-row></table:table-row-group>)",
       "h\ng"},
      {"a merged cell's covered neighbours, annotations, and shapes",
       R"(<table:table-row><table:table-cell table:number-columns-spanned="2"><text:p>wide</text:p><office:annotation>)"
       R"(<text:p>note</text:p></office:annotation></table:table-cell><table:covered-table-cell><text:p>hidden</text:p>)"
       R"(</table:covered-table-cell><table:table-cell><text:p>c</text:p></table:table-cell></table:table-row>)"
       R"(<table:shapes><draw:frame><draw:text-box><text:p>shape</text:p></draw:text-box></draw:frame></table:shapes>)",
       "wide\t\tc"},
      {"values without paragraphs",
       R"(<table:table-row><table:table-cell office:value-type="float" office:value="2.5"/>)"
       R"(<table:table-cell office:value-type="string" office:string-value="s"/><table:table-cell)"
       R"( office:value-type="date" office:date-value="2024-03-05"/><table:table-cell office:value-type="boolean")"
       R"( office:boolean-value="true"/></table:table-row>)",
       "2.5\ts\t2024-03-05\ttrue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_of(odf_of(spreadsheet(std::string("<table:table>") + c.rows + "</table:table>"))), c.text);
  }
}

TEST(OpenDocumentReader, DescribesWhyADocumentCannotBeRead) {
  // The manifest marks content.xml as encrypted, and that must be noticed before the part is
  // parsed: its bytes are no XML, and the error would otherwise be about their syntax.
  const std::string encrypted = build_zip(
      {zip_entry("mimetype", "application/vnd.oasis.opendocument.text"),
       zip_entry("META-INF/manifest.xml",
                 R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">)"
                 R"(<manifest:file-entry manifest:full-path="content.xml"><manifest:encryption-data/>)"
                 "</manifest:file-entry></manifest:manifest>"),
       zip_entry("content.xml", "\x8F\x02\xA7 not xml")});
  // The signature of an OLE compound file, the container Office puts around a password-protected
  // document. The bytes alone do not tell such a file from any other compound file, so the message
  // names both possibilities.
  std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  ole.append(1024, '\0');
  // Messages are compared in full, and read_both_ways requires the same one from both ways of
  // reading. The offset in the last row counts from zero: the unclosed tag is 25 characters long,
  // so 24 is its final ">".
  const struct {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"encrypted", encrypted, "文档已加密"},
      {"an OLE compound file", ole, "文档已加密或不是 OpenDocument 文档"},
      {"no content", build_zip({zip_entry("mimetype", "application/vnd.oasis.opendocument.text")}),
       "不是 OpenDocument 文档: 缺少 content.xml"},
      {"a Word document", read_fixture("docx-three-paragraphs.docx"), "不是 OpenDocument 文档: 缺少 content.xml"},
      {"content of another kind", build_zip({zip_entry("content.xml", "<html><body>x</body></html>")}),
       "不是 OpenDocument 文档: content.xml 的根元素是 html"},
      {"content that is no XML", build_zip({zip_entry("content.xml", "<office:document-content>")}),
       "XML 格式错误: content.xml: Start-end tags mismatch at offset 24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto text = read_both_ways(c.bytes);
    // Ends the test if a text came back, since error() may be called only on a result without one;
    // the text is printed to show what was read.
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error(), c.error);
  }
}

// Repetitions and spaces a hostile file declares are bounded.
TEST(OpenDocumentReader, BoundsWhatADocumentMayCost) {
  // One short row that declares 4000000000 rows of 4000000000 cells, 1.6e19 in all. Each count
  // fits an unsigned 32-bit number but not a signed one, and the product is only just below 2 to
  // the 64th.
  const std::string row =
      R"(<table:table-row table:number-rows-repeated="4000000000"><table:table-cell)"
      R"( table:number-columns-repeated="4000000000"><text:p>x</text:p></table:table-cell></table:table-row>)";
  // Within small bounds, the repetitions stop at the last row and column.
  const std::string sheet = odf_of(spreadsheet("<table:table>" + row + "</table:table>"));
  // These two bounds cut the sheet off silently: two rows of three cells and no error, unlike the
  // bound on the text's size below.
  EXPECT_EQ(text_of(sheet, {.rows = 2, .columns = 3}), "x\tx\tx\nx\tx\tx");
  // Within the default ones, the text overflows its bound.
  auto text = read_both_ways(sheet);
  // Too much text is an error, not a shortened result. The bound in the message, 67108864 bytes,
  // is 64 MiB.
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "文档文字过多: 超过上限 67108864 字节");

  // The count is the largest unsigned 64-bit number. Adding even 1 to it wraps round to 0, so a
  // bound checked on such a sum could be passed by mistake; the expected error shows that the
  // count is held against the bound itself.
  text = read_both_ways(odf_of(text_document(R"(<text:p><text:s text:c="18446744073709551615"/></text:p>)")));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "文档文字过多: 超过上限 67108864 字节");

  // Deep nesting costs memory, not the stack.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<text:span>";
  deep += "deep";
  // Closed one by one, because an unclosed element in content.xml makes the whole document
  // unreadable, whereas HTML is repaired.
  for (int i = 0; i < 100000; ++i) deep += "</text:span>";
  // Both ways of reading have to get through the 100000 levels, as text_of runs them both.
  EXPECT_EQ(text_of(odf_of(text_document("<text:p>" + deep + "</text:p>"))), "deep");

  // Notes inside cells inside notes: every context is left as entered.
  EXPECT_EQ(text_of(odf_of(text_document("<text:p>a<text:note><text:note-body><text:p>n<table:table-cell>"
                                         "<office:body><office:spreadsheet/></office:body></table:table-cell>"
                                         "</text:p></text:note-body></text:note>b</text:p>"))),
            "ab\nn");
}

}  // namespace
}  // namespace tarnel::reader
