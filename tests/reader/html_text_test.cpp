// Tests of the text taken from imported HTML chunks.
#include "reader/html_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel::reader {
namespace {

// Each row goes from raw bytes to text, so it covers the choice of encoding as well as the layout.
// In the br row, "b" is followed by two breaks and so by one empty line, while the break after "c"
// adds nothing at the end.
TEST(HtmlText, LaysOutTextAsABrowserShowsIt) {
  // `html` is a std::string because the UTF-16 rows hold NUL bytes and give their lengths: the
  // mark and five units make 2 + 5 * 2 = 12 bytes, the mark and four units make 10. In the row
  // with the unknown label, the lone E9 makes the whole input invalid UTF-8, so C3 A9 before it is
  // read as two Windows-1252 characters.
  const struct {
    const char* what;
    std::string html;
    const char* text;
  } cases[] = {
      {"blocks are lines, inline elements are not", "<p>a <b>bold</b> word</p><div>next<span>!</span></div>",
       "a bold word\nnext!"},
      {"white space runs are one space, none at line ends", "<p>  one \n\t two  </p>\n\n<p>\nthree\n</p>", "one two\nthree"},
      {"<br> breaks the line, twice for an empty one", "a<br>b<br/><br>c<br>", "a\nb\n\nc"},
      {"preformatted text keeps its spaces and lines", "<pre>x  =  1\r\n  y</pre>after", "x  =  1\n  y\nafter"},
      {"head, title, scripts and styles are not shown",
       "<html><head><title>T</title><style>p{}</style><script>var a = '<p>no</p>';</script></head>"
       "<body><script>alert(1)</script><p>shown</p><template><p>not yet</p></template></body></html>",
       "shown"},
      {"lists and table cells are lines", "<ul><li>one</li><li>two</li></ul><table><tr><td>c1</td><th>c2</th></tr></table>",
       "one\ntwo\nc1\nc2"},
      {"entities and character references", "<p>&amp; &lt;tag&gt; &eacute;t&#233; &#x4E2D;&nbsp;&copy;</p>",
       "& <tag> été 中\u00a0©"},
      {"broken markup is repaired, not refused", "<p>open <b>bold <i>both</p><p>next</b> <div>x", "open bold both\nnext\nx"},
      {"XHTML", "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>x<br/>y</p></body></html>",
       "x\ny"},
      {"UTF-8 without any declaration", "<p>中文 ünï</p>", "中文 ünï"},
      {"the encoding a meta names", "<meta charset=\"windows-1252\"><p>caf\xE9 \x80</p>", "café €"},
      {"a charset in http-equiv content", "<meta http-equiv=Content-Type content='text/html; Charset = GBK'>\xD6\xD0",
       "中"},
      {"a GB2312 label reads as GBK, as browsers read it", "<meta charset=gb2312><p>\x81\x40\xD6\xD0</p>", "丂中"},
      {"Latin-1 and ASCII labels read as Windows-1252", "<META CHARSET=\"ISO-8859-1\"><p>\x80\xE9</p>", "€é"},
      {"the XML declaration's encoding", "<?xml version='1.0' encoding='GBK'?><html><p>\xCE\xC4</p></html>", "文"},
      {"bytes that are no character in the declared encoding", "<meta charset=gbk><p>a\x81" "/b</p>", "a\uFFFD/b"},
      {"a meta inside the body declares nothing", "<body><meta charset=gbk><p>\xC3\xA9</p></body>", "é"},
      {"an unknown label is as if none were given", "<meta charset=no-such-code><p>\xC3\xA9 caf\xE9</p>", "Ã© café"},
      {"a UTF-8 label", "<meta charset=utf-8><p>\xE4\xB8\xAD</p>", "中"},
      {"Latin-1 when it is not UTF-8 and nothing is declared", "<p>caf\xE9</p>", "café"},
      {"UTF-16 by its byte-order mark", std::string("\xFF\xFE<\0p\0>\0h\0i\0", 12), "hi"},
      {"big-endian UTF-16", std::string("\xFE\xFF\0<\0p\0>\x4E\x2D", 10), "中"},
      {"UTF-8 by its byte-order mark", "\xEF\xBB\xBF<p>\xC3\xA9</p>", "é"},
      {"comments and doctypes", "<!DOCTYPE html><!-- <p>gone</p> --><p>kept</p>", "kept"},
      {"nothing", "", ""},
      {"no markup at all", "plain words", "plain words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // EXPECT rather than ASSERT, so one wrong row does not hide the ones after it.
    EXPECT_EQ(html_text(c.html), c.text);
  }
}

// Every encoding a browser reads by its label, multi-byte and single-byte,
// reads the same in every build: none may be missing from the converters a
// build carries.
TEST(HtmlText, ReadsEveryEncodingBrowsersRead) {
  // Some literals are split, as in "\x95" "2", because a hex escape takes in every hex digit that
  // follows it.
  const struct {
    const char* label;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"gb18030", "\xD6\xD0\xCE\xC4\x95" "2\x82" "6", "中文𠀀"},
      {"big5", "\xA4\xA4\xA4\xE5", "中文"},
      {"euc-jp", "\xC6\xFC\xCB\xDC\xB8\xEC", "日本語"},
      {"shift_jis", "\x93\xFA\x96{\x8C\xEA", "日本語"},
      {"iso-2022-jp", "\x1B$BF|K\x5C" "8l\x1B(B", "日本語"},
      {"euc-kr", "\xC7\xD1\xB1\xB9\xBE\xEE", "한국어"},
      {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"koi8-u", "\xBD\xC1\xCE\xCF\xCB", "Ґанок"},
      {"ibm866", "\x8F\xE0\xA8\xA2\xA5\xE2", "Привет"},
      {"iso-8859-2", "\xA3\xF3" "d\xBC", "Łódź"},
      {"iso-8859-7", "\xC5\xEB\xEB\xDC\xE4\xE1", "Ελλάδα"},
      {"iso-8859-10", "\xAF\xBB", "Ŋŧ"},
      {"iso-8859-13", "\xC0\xFE", "Ąž"},
      {"iso-8859-14", "\xD0\xFE", "Ŵŷ"},
      {"iso-8859-15", "\xA4\xA6", "€Š"},
      {"macintosh", "Caf\x8E\xAA", "Café™"},
      {"x-mac-cyrillic", "\x8F\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"windows-874", "\xC0\xD2\xC9\xD2\xE4\xB7\xC2", "ภาษาไทย"},
      {"windows-1256", "\xDA\xD1\xC8\xED", "عربي"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The markup around the bytes is ASCII and is decoded along with them. The iso-2022-jp row
    // therefore ends by switching back to ASCII; without that, the closing tag would be read as
    // double-byte characters.
    EXPECT_EQ(html_text(std::string("<meta charset=") + c.label + "><p>" + c.bytes + "</p>"), c.text);
  }
}

// Characters beyond the Basic Multilingual Plane are two UTF-16 units, and
// the conversion goes in batches of units: a pair cut by a batch's end must
// come out whole. Both parities of the text before them are tried.
TEST(HtmlText, KeepsSupplementaryCharactersWholeAcrossBatches) {
  std::string expected;
  std::string encoded;
  // Each character takes four bytes in either encoding and two UTF-16 units, which makes 80000
  // bytes and 40000 units.
  for (int i = 0; i < 20000; ++i) {
    expected += "\xF0\xA0\x80\x80";    // U+20000
    encoded += "\x95\x32\x82\x36";
  }
  // The single "x" moves each pair along by one unit, so a batch end that falls between pairs in
  // one run falls inside a pair in the other.
  for (const std::string before : {"<p>", "<p>x"}) {
    SCOPED_TRACE(before);
    const std::string text = html_text("<meta charset=gb18030>" + before + encoded + "</p>");
    // Dropping the three characters of the opening tag leaves "" or "x", the text that must come
    // before the pairs.
    EXPECT_EQ(text, before.substr(3) + expected);
  }
}

TEST(HtmlText, CopesWithHostileShapes) {
  constexpr int kDepth = 100000;
  std::string deep;
  // Gives 200000 elements nested in one another; a walk that called itself for each level could
  // run out of stack. None of the empty blocks may leave a line of its own.
  for (int i = 0; i < kDepth; ++i) deep += "<div><span>";
  deep += "deep";
  EXPECT_EQ(html_text(deep), "deep");

  std::string many;
  // A new p closes the one before it, so these lie side by side instead of nested: many siblings,
  // where the input above had many levels.
  for (int i = 0; i < kDepth; ++i) many += "<p>";
  many += "end";
  EXPECT_EQ(html_text(many), "end");

  // Looking for a declared encoding costs one pass, however many tags are
  // left open or closed.
  std::string open_tags;
  std::string closed_tags;
  for (int i = 0; i < kDepth; ++i) {
    // Never closed, so the first tag runs on to the ">" of the final p and takes the other 99999
    // in as attributes. Searching for the end afresh from each of them would read up to 1.3 MB
    // every time.
    open_tags += "<meta name=a ";
    closed_tags += "<meta name=a>";
  }
  EXPECT_EQ(html_text(open_tags + "\n<p>end"), "end");
  EXPECT_EQ(html_text(closed_tags + "<p>end"), "end");

  // Larger than one piece handed to the parser, with a comment across the
  // boundary.
  std::string long_text = "<p>start</p><!--" + std::string(5 << 20, '-') + "x--><p>";
  long_text += std::string(3 << 20, 'y') + "</p>";
  // The comment of 5 MiB leaves no trace, and the 3 MiB paragraph comes out as one line, with no
  // break where one piece ended and the next began.
  EXPECT_EQ(html_text(long_text), "start\n" + std::string(3 << 20, 'y'));
}

}  // namespace
}  // namespace tarnel::reader
