// Tests of reading the text of RTF documents: LibreOffice's RTF of its own
// Word documents (which must read as the Word documents do), Chinese saved
// by a RichEdit control in code page 936, and small documents written here
// for each rule of the format.
#include "reader/rtf/rtf_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "reader/ole2/doc_reader.h"
#include "reader/read_fixture.h"

namespace tarnel::reader {
namespace {

using tarnel::testing::read_fixture;

// Reads RTF source through read_rtf_text and compares the resulting UTF-8 with what a document
// should show. Inputs that must read go through text_of, which records a failure carrying the
// reader's error and returns "<error>" in place of text, so the caller's comparison fails as well
// and the run goes on. Inputs that must be refused call read_rtf_text directly and look at its
// error. The tables pair a piece of RTF with its text, and SCOPED_TRACE names the row that failed.
std::string text_of(std::string_view bytes, const RtfCaps& caps = {}) {
  const auto text = read_rtf_text(bytes, caps);
  EXPECT_TRUE(text) << text.error();
  return text.value_or("<error>");
}

// LibreOffice saves each of its Word documents as RTF: the footnotes,
// comments and text boxes inside the paragraphs that hold them, the headers
// before the text, fields with their codes, Chinese as \uN with fallbacks in
// another code page. Read, each gives what the Word document gives.
TEST(RtfReader, ReadsAWordDocumentSavedAsRtfAsTheDocumentItself) {
  // The expected text is what read_doc_text makes of the matching .doc, not a literal, so a change
  // in the output of either reader alone fails here.
  for (const char* name : {"doc-features", "doc-nested-table"}) {
    SCOPED_TRACE(name);
    const auto word = read_doc_text(read_fixture(std::string(name) + ".doc"));
    ASSERT_TRUE(word) << word.error();
    EXPECT_EQ(text_of(read_fixture(std::string(name) + ".rtf")), *word);
  }
}

TEST(RtfReader, ReadsGbkBytePairsInCodePage936) {
  // The RichEdit control writes the text's final line break as an empty
  // last paragraph.
  EXPECT_EQ(text_of(read_fixture("rtf-gbk.rtf")),
            "中文段落：简体汉字与标点。\nEnglish and 中文 mixed 混排\n全角数字１２３ and ASCII 123\n");
  // Every length of text around the byte pairs, so no pair is ever cut.
  const std::string pair = "\\'d6\\'d0";
  // Each third item is a single letter and the others are eight-character escapes, so three items
  // take 17 source bytes. That odd step moves the pairs across all alignments as the text grows. A
  // count of 4 gives 中中a中.
  for (std::size_t count = 0; count <= 70; ++count) {
    SCOPED_TRACE(count);
    std::string rtf = "{\\rtf1\\ansi\\ansicpg936 ";
    std::string expected;
    for (std::size_t i = 0; i < count; ++i) {
      rtf += i % 3 == 2 ? "a" : pair;
      expected += i % 3 == 2 ? "a" : "中";
    }
    EXPECT_EQ(text_of(rtf + "}"), expected);
  }
}

TEST(RtfReader, DecodesEachFontInItsOwnCodePage) {
  // The string ends with the \rtf1 group still open; each case adds its body and the closing
  // brace. Font 1 has its own name in byte escapes, so the cases also show that font names do not
  // leak into the text.
  const std::string fonts =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\fnil\\fcharset134 "
      "\\'cb\\'ce\\'cc\\'e5;}{\\f2\\fnil\\fcharset136 MingLiU;}{\\f3\\fnil\\fcharset128 MS Gothic;}"
      "{\\f4\\froman\\fcharset2 Symbol;}{\\f5\\fnil\\fcharset2 Wingdings;}{\\f6\\fnil\\fcharset1\\cpg1251 Any;}"
      "{\\f7\\fnil\\fcharset204 Cyr;}}";
  const struct {
    const char* what;
    std::string body;
    std::string expected;
  } cases[] = {
      {"the default font", "caf\\'e9", "café"},
      {"GB2312 (936)", "\\f1 \\'d6\\'d0\\'ce\\'c4", "中文"},
      {"Big5 (950)", "\\f2 \\'a4\\'a4\\'a4\\'e5", "中文"},
      {"Shift-JIS (932)", "\\f3 \\'93\\'fa\\'96\\'7b", "日本"},
      {"Symbol, as places in the font", "\\f4 a\\'b3", "α≥"},
      {"Symbol, written in the private use area", "\\f4\\u-3999 ?", "α"},
      {"a pictograph font shows nothing", "x{\\f5 J\\'4a}y", "xy"},
      {"a code page given with \\cpg", "\\f6 \\'c4\\'e0", "Да"},
      {"a group keeps its font", "{\\f1 \\'d6\\'d0}\\'e9", "中é"},
      {"\\plain goes back to the default font", "\\f1\\'d6\\'d0\\plain \\'e9", "中é"},
      {"raw 8-bit bytes", "\\f7 \xc4\xe0", "Да"},
      {"a byte pair cut by a change of font", "\\f1 \\'d6\\f0 x", "\uFFFDx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_of(fonts + c.body + "}"), c.expected);
  }
}

TEST(RtfReader, ReadsUnicodeCharactersAndSkipsTheirFallbacks) {
  const struct {
    const char* what;
    std::string rtf;
    std::string expected;
  } cases[] = {
      {"one fallback character by default", "{\\rtf1 \\u20013?\\u25991?}", "中文"},
      {"\\uc2 with a byte pair", "{\\rtf1\\ansicpg936\\uc2 \\u20013\\'d6\\'d0\\u25991\\'ce\\'c4 ok}", "中文 ok"},
      {"\\uc0", "{\\rtf1\\uc0 \\u20013 x}", "中x"},
      {"a control word is one fallback character", "{\\rtf1 \\u8212\\emdash x}", "—x"},
      {"a group ends the fallback", "{\\rtf1\\uc3 \\u20013{a}b}", "中ab"},
      {"\\uc is kept by its group", "{\\rtf1{\\uc2 \\u20013??}\\u20013?x}", "中中x"},
      {"negative values", "{\\rtf1 \\u-3913?}", "\uF0B7"},
      {"a surrogate pair", "{\\rtf1 \\u-10179?\\u-8704?}", "😀"},
      {"a lone surrogate", "{\\rtf1 \\u-8704?x}", "\uFFFDx"},
      {"\\upr's Unicode half", "{\\rtf1{\\upr{ansi text}{\\*\\ud{unicode \\u20013?}}}}", "unicode 中"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_of(c.rtf), c.expected);
  }
}

TEST(RtfReader, LeavesOutGroupsThatShowNothing) {
  // The \bin4 case skips exactly the four bytes "}{{}" after the space; the next brace then closes
  // the picture. Counting those bytes as braces would unbalance the groups and lose the b. The
  // case with control bytes passes its length, 14, because a NUL inside the literal would
  // otherwise end the string.
  const struct {
    const char* what;
    std::string rtf;
    std::string expected;
  } cases[] = {
      {"tables of fonts, colours, styles and the document's information",
       "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0;}{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}}text}",
       "text"},
      {"an unknown group after \\*", "{\\rtf1 a{\\*\\unknownthing hidden {nested} text}b}", "ab"},
      {"a known group after \\*", "{\\rtf1 a{\\*\\footnote note}b}", "ab\nnote"},
      {"a picture, braces inside \\bin included",
       "{\\rtf1 a{\\pict\\pngblip 89504e47\\bin4 }{{}}b}", "ab"},
      {"\\bin outside a picture", "{\\rtf1 a\\bin3 xyzb}", "ab"},
      {"a field's code, not its result", "{\\rtf1 see {\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}} here}",
       "see link here"},
      {"list numbers written out", "{\\rtf1{\\listtext 1.\\tab}item{\\pntext 2.}}", "item"},
      {"a shape's result and pictures", "{\\rtf1{\\shp{\\*\\shpinst{\\sp{\\sn t}{\\sv v}}{\\shptxt boxed}}"
       "{\\shprslt old}}{\\*\\shppict pic}{\\nonshppict pic}x}", "x\nboxed"},
      {"deleted revisions", "{\\rtf1 kept {\\deleted gone\\par}text\\par {\\deleted0 shown}}", "kept text\nshown"},
      {"escaped characters", "{\\rtf1 a\\\\b\\{c\\}d\\~e\\_f\\-g}", "a\\b{c}d\u00A0e-fg"},
      {"control bytes in the text, a tab aside", std::string("{\\rtf1 a\x01\0b\tc}", 14), "ab\tc"},
      {"text after the last brace", "{\\rtf1 a}b", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_of(c.rtf), c.expected);
  }
}

TEST(RtfReader, EndsLinesAtParagraphsCellsAndBreaks) {
  // Line ends separate lines, so one that closes the text adds nothing: "two\par" at the end gives
  // "two" without a newline. In the nested table the outer \cell still ends an empty line, which
  // is why that text ends in one newline. The last case fixes the order of the parts: body,
  // footnotes, headers, comments, endnotes, text boxes, wherever their groups stood.
  const struct {
    const char* what;
    std::string rtf;
    std::string expected;
  } cases[] = {
      {"paragraphs, empty ones kept, the last without a mark", "{\\rtf1 one\\par\\par three\\par four}",
       "one\n\nthree\nfour"},
      {"line breaks in the source are nothing", "{\\rtf1 one\r\ntwo\\par\r\n}", "onetwo"},
      {"an escaped line break is a paragraph", "{\\rtf1 one\\\ntwo}", "one\ntwo"},
      {"line, page, section, tab", "{\\rtf1 a\\line b\\page c\\sect d\\tab e}", "a\nb\nc\nd\te"},
      {"a table's cells, an empty one kept", "{\\rtf1\\trowd A\\cell\\cell C\\cell\\row D\\cell\\row after}",
       "A\n\nC\nD\nafter"},
      {"nested cells", "{\\rtf1 A\\cell in\\nestcell{\\*\\nesttableprops\\nestrow}{\\nonesttables x}\\cell\\row}",
       "A\nin\n"},
      {"named characters", "{\\rtf1\\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote}", "—–•‘’“”"},
      {"the parts in Word's order",
       "{\\rtf1{\\header head\\par}body{\\footnote foot}{\\footnote\\ftnalt end}{\\*\\annotation comment}"
       "{\\shp{\\*\\shpinst{\\shptxt box}}}\\par more}",
       "body\nmore\nfoot\nhead\ncomment\nend\nbox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_of(c.rtf), c.expected);
  }
}

TEST(RtfReader, ReadsDamagedAndHostileDocumentsWithinBounds) {
  EXPECT_EQ(read_rtf_text("plain text").error(), "不是 RTF 文档");
  EXPECT_EQ(read_rtf_text("").error(), "不是 RTF 文档");
  // Cut short anywhere, the text so far.
  EXPECT_EQ(text_of("{\\rtf1 one\\par two {\\b bold"), "one\ntwo bold");
  // An escape cut off by the end of input is dropped, not shown as a stray character.
  EXPECT_EQ(text_of("{\\rtf1 a\\'d"), "a");
  EXPECT_EQ(text_of("{\\rtf1 a\\"), "a");
  // A \bin length beyond the end takes whatever is left, closing brace included.
  EXPECT_EQ(text_of("{\\rtf1 a\\bin999999 bc}"), "a");
  // The first brace closes the document, so surplus braces and the text behind them are ignored.
  EXPECT_EQ(text_of("{\\rtf1 a}}}}b"), "a");
  // Parameters and names past any sensible length.
  EXPECT_EQ(text_of("{\\rtf1{\\uc99999999999999 \\u99999999999999999}x\\" + std::string(100, 'a') + " y}"),
            "\uFFFDxy");

  // Groups nested past the bound are passed over, text and all.
  const std::string deep = std::string(5000, '{') + "deep" + std::string(5000, '}');
  EXPECT_EQ(text_of("{\\rtf1 a" + deep + "b}"), "ab");
  // The \rtf1 group counts as depth 1. Here x sits at depth 4 and is dropped, while the b after it
  // proves that the skipped braces were still matched. The next line puts x at depth 3, exactly on
  // the bound, and keeps it.
  EXPECT_EQ(text_of("{\\rtf1 a{{{x}}}b}", RtfCaps{.max_depth = 3}), "ab");
  EXPECT_EQ(text_of("{\\rtf1 a{{x}}b}", RtfCaps{.max_depth = 3}), "axb");

  // With no allowance for the file's size, the limit is the fixed 10 bytes. Ten bytes of text
  // pass; the eleventh refuses the whole document instead of cutting it.
  const RtfCaps small{.min_text_bytes = 10, .text_per_file_byte = 0};
  EXPECT_EQ(read_rtf_text("{\\rtf1 0123456789}", small), "0123456789");
  EXPECT_EQ(read_rtf_text("{\\rtf1 0123456789X}", small).error(), "文档文字过多: 超过上限 10 字节");
}

}  // namespace
}  // namespace tarnel::reader
