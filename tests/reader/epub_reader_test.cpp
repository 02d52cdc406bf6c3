// The EPUB reader: a book LibreOffice wrote, then books built here for what
// a producer may do (spine and manifest in other orders, folders, encoded
// names, encrypted and missing chapters) and for what a hostile file may.
#include "reader/office/epub_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reader/zip_builder.h"

namespace tarnel::reader {
namespace {

using testing::ZipEntry;
using testing::zip_entry;

// The text, or the reason there is none, for failures to show.
std::string shown(const std::expected<std::string, std::string>& text) {
  // The prefix keeps a value apart from a failure whose message reads the same, so one EXPECT_EQ
  // on the string checks both the outcome and its wording.
  return text ? "text: " + *text : "error: " + text.error();
}

// A file that cannot be opened gives an empty string, not a failure, so a caller has to check for
// that itself. Binary mode matters because newline translation on Windows would damage the ZIP
// bytes.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TARNEL_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(EpubReaderTest, ChaptersOfALibreOfficeBookInSpineOrder) {
  const std::string book = fixture("epub-libreoffice-chapters.epub");
  // Stops here when the fixture is missing; otherwise the empty bytes would show up below as a
  // reader error.
  ASSERT_FALSE(book.empty());
  // Fixes the layout of the text: headings, paragraphs and table cells each take a line, and no
  // newline follows the last one.
  EXPECT_EQ(shown(read_epub_text(book)),
            "text: 第一章 开始\nFirst chapter paragraph 第一段。\nSecond paragraph, spaces kept once.\n"
            "第二章 Table\n单元格 A\nCell B\nLast paragraph 最后一段");
}

// The full-path must stay the name under which book() stores the package document. Its folder,
// OEBPS/, is also the base against which the manifest's hrefs resolve.
constexpr std::string_view kContainer =
    R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">)"
    R"(<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>)"
    R"(</rootfiles></container>)";

// The head holds the word "Title", which none of the expected texts contain, so a reader that let
// the head through would fail these tests. The body goes in unescaped and must be well-formed.
std::string chapter(std::string_view body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>Title</title>)"
         R"(</head><body>)" + std::string(body) + "</body></html>";
}

std::string package(std::string_view manifest, std::string_view spine) {
  return R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata/><manifest>)" +
         std::string(manifest) + "</manifest><spine>" + std::string(spine) + "</spine></package>";
}

// A book: the container, the package document at OEBPS/content.opf, and
// `more` entries.
std::string book(const std::string& opf, std::vector<ZipEntry> more) {
  // The EPUB container format wants the mimetype entry first in the archive, so the entries of
  // `more` go after these three.
  std::vector<ZipEntry> entries{{"mimetype", {"application/epub+zip"}, false}, zip_entry("META-INF/container.xml", kContainer),
                                zip_entry("OEBPS/content.opf", opf)};
  for (ZipEntry& entry : more) entries.push_back(std::move(entry));
  return testing::build_zip(entries);
}

TEST(EpubReaderTest, SpineDecidesOrderAndNamesResolveAsLinks) {
  const std::string one = chapter("<p>one 一</p>");
  const std::string two = chapter("<h1>two</h1><p>二</p>");
  const std::string cover = chapter(R"(<div><img src="c.png"/></div>)");
  const std::string notes = chapter("<p>notes</p>");
  // The manifest's order is neither the spine's nor the archive's. From OEBPS/,
  // "../notes/n%C3%A9.xhtml" climbs out and decodes to notes/né.xhtml, "text/two.xhtml#top" loses
  // its fragment, and "one%20a" becomes "one a". The charset parameter on c1's media type must not
  // stop it from counting as a chapter.
  const std::string opf = package(
      R"(<item id="n" href="../notes/n%C3%A9.xhtml" media-type="application/xhtml+xml"/>)"
      R"(<item id="c2" href="text/two.xhtml#top" media-type="application/xhtml+xml"/>)"
      R"(<item id="img" href="c.png" media-type="image/png"/>)"
      R"(<item id="cover" href="./cover.html" media-type="text/html"/>)"
      R"(<item id="c1" href="text/one%20a.xhtml" media-type="application/xhtml+xml; charset=utf-8"/>)"
      R"(<item id="svg" href="p.svg" media-type="image/svg+xml"/>)",
      // The cover has no text; the image and the picture are no chapters;
      // a chapter listed twice and one that is not linear are read once, in
      // their place.
      R"(<itemref idref="cover"/><itemref idref="c1"/><itemref idref="img"/><itemref idref="svg"/>)"
      R"(<itemref idref="c2"/><itemref idref="c1"/><itemref idref="n" linear="no"/><itemref idref="none"/>)");
  // The archive holds two before one, so the right order cannot come from it. The SVG is stored
  // with text of its own, so reading it by mistake would show as "picture" in the result.
  const std::string bytes = book(opf, {zip_entry("OEBPS/text/two.xhtml", two), zip_entry("OEBPS/cover.html", cover),
                                       zip_entry("OEBPS/text/one a.xhtml", one), zip_entry("notes/né.xhtml", notes),
                                       zip_entry("OEBPS/p.svg", "<svg><text>picture</text></svg>")});
  // The cover adds not even a blank line, the second c1 adds nothing, and "none", which no
  // manifest item has as its id, is passed over without an error.
  EXPECT_EQ(shown(read_epub_text(bytes)), "text: one 一\ntwo\n二\nnotes");
}

TEST(EpubReaderTest, PrefixedElementsAndAContainerWithSeveralRenditions) {
  const std::string opf =
      R"(<?xml version="1.0"?><opf:package xmlns:opf="http://www.idpf.org/2007/opf"><opf:manifest>)"
      R"(<opf:item id="a" href="a.xhtml" media-type="application/xhtml+xml"/></opf:manifest>)"
      R"(<opf:spine><opf:itemref idref="a"/></opf:spine></opf:package>)";
  // The rootfile with the empty path has to be skipped and book.opf taken. No other.opf is stored,
  // so a reader that chose the last rootfile would find nothing.
  const std::string container =
      R"(<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>)"
      R"(<rootfile full-path="" media-type="application/oebps-package+xml"/>)"
      R"(<rootfile full-path="book.opf" media-type="application/oebps-package+xml"/>)"
      R"(<rootfile full-path="other.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)";
  // Here the package document lies at the archive's root, so "a.xhtml" resolves without a folder.
  // There is no mimetype entry either, and the book must still read.
  const std::string bytes = testing::build_zip({zip_entry("META-INF/container.xml", container), zip_entry("book.opf", opf),
                                                zip_entry("a.xhtml", chapter("<p>first rendition</p>"))});
  EXPECT_EQ(shown(read_epub_text(bytes)), "text: first rendition");
}

TEST(EpubReaderTest, AMissingOrDamagedChapterIsLeftOutAndTheRestRead) {
  const std::string opf = package(R"(<item id="a" href="a.xhtml" media-type="application/xhtml+xml"/>)"
                                  R"(<item id="b" href="b.xhtml" media-type="application/xhtml+xml"/>)"
                                  R"(<item id="c" href="c.xhtml" media-type="application/xhtml+xml"/>)",
                                  R"(<itemref idref="a"/><itemref idref="b"/><itemref idref="c"/>)");
  const std::string locked_chapter = chapter("<p>locked</p>");
  // Of the three chapters in the spine, a is not stored at all, b is locked with a ZIP password
  // the reader is not given, and c alone can be read.
  ZipEntry locked = zip_entry("OEBPS/b.xhtml", locked_chapter);
  locked.password = "secret";
  EXPECT_EQ(shown(read_epub_text(book(opf, {zip_entry("OEBPS/c.xhtml", chapter("<p>kept</p>")), locked}))), "text: kept");
  // With no chapter left, the first failure is the reason.
  EXPECT_EQ(shown(read_epub_text(book(opf, {}))), "error: 缺少部件: OEBPS/a.xhtml");
}

TEST(EpubReaderTest, EncryptedChaptersMakeTheBookUnreadableObfuscatedFontsDoNot) {
  const std::string opf = package(R"(<item id="a" href="a.xhtml" media-type="application/xhtml+xml"/>)",
                                  R"(<itemref idref="a"/>)");
  // The algorithm is the font one in both uses and just the URI changes, so what decides is which
  // entry is named. The URI counts from the archive's root, not from META-INF/.
  const auto encryption = [](std::string_view uri) {
    return R"(<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" xmlns:enc="http://www.w3.org/2001/04/xmlenc#">)"
           R"(<enc:EncryptedData><enc:EncryptionMethod Algorithm="http://www.idpf.org/2008/embedding"/>)"
           R"(<enc:CipherData><enc:CipherReference URI=")" + std::string(uri) + R"("/></enc:CipherData></enc:EncryptedData></encryption>)";
  };
  const std::string readable = chapter("<p>readable</p>");
  // The chapter is stored in the clear in both books, so the error below comes from encryption.xml
  // alone. A ZIP-locked chapter, by contrast, is merely left out.
  const ZipEntry text = zip_entry("OEBPS/a.xhtml", readable);
  EXPECT_EQ(shown(read_epub_text(book(opf, {text, zip_entry("META-INF/encryption.xml", encryption("OEBPS/fonts/f.otf"))}))),
            "text: readable");
  EXPECT_EQ(shown(read_epub_text(book(opf, {text, zip_entry("META-INF/encryption.xml", encryption("OEBPS/a.xhtml"))}))),
            "error: 电子书已加密");
}

struct BrokenCase {
  // Also the suffix of the test's name, so it must be unique and hold just letters, digits and
  // underscores, as GoogleTest requires.
  const char* name;
  std::string bytes;
  std::string error;  // how the reason begins
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in BrokenCase's namespace.
// Without it a failure would dump the struct's raw bytes.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenBooks : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenBooks, AreUnreadableWithTheReason) {
  const auto text = read_epub_text(GetParam().bytes);
  // Must be an ASSERT: the next line calls error(), which is undefined when there is a value.
  ASSERT_FALSE(text) << *text;
  EXPECT_TRUE(text.error().starts_with(GetParam().error)) << text.error();
}

// The cases stop the reader at different steps: opening the ZIP, finding the container, parsing
// it, finding a rootfile in it, finding the package document and parsing that.
INSTANTIATE_TEST_SUITE_P(
    Books, BrokenBooks,
    ::testing::Values(
        BrokenCase{"not_a_zip", "plain words", "不是有效的 ZIP 文件"},
        BrokenCase{"no_container", testing::build_zip({zip_entry("a.xhtml", "x")}),
                   "不是 EPUB 电子书: 缺少 META-INF/container.xml"},
        BrokenCase{"container_names_nothing",
                   testing::build_zip({zip_entry("META-INF/container.xml", "<container><rootfiles/></container>")}),
                   "不是 EPUB 电子书: container.xml 未指明内容文件"},
        BrokenCase{"no_package_document", testing::build_zip({zip_entry("META-INF/container.xml", kContainer)}),
                   "不是 EPUB 电子书: 缺少 OEBPS/content.opf"},
        BrokenCase{"package_document_not_xml", book("<package><manifest>", {}), "XML 格式错误: OEBPS/content.opf"},
        BrokenCase{"container_not_xml", testing::build_zip({zip_entry("META-INF/container.xml", "<<<")}),
                   "XML 格式错误: META-INF/container.xml"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EpubReaderTest, CapsHoldWhateverTheBookDeclares) {
  std::string manifest;
  std::string spine;
  std::vector<ZipEntry> chapters;
  const std::string text = chapter("<p>" + std::string(1000, 'x') + "</p>");
  for (int i = 0; i < 3; ++i) {
    const std::string id = "c" + std::to_string(i);
    manifest += R"(<item id=")" + id + R"(" href=")" + id + R"(.xhtml" media-type="application/xhtml+xml"/>)";
    spine += R"(<itemref idref=")" + id + R"("/>)";
    chapters.push_back(zip_entry("OEBPS/" + id + ".xhtml", text));
  }
  const std::string bytes = book(package(manifest, spine), chapters);
  // The book reads under the default caps, so each error below is due to the one cap changed
  // there.
  ASSERT_TRUE(read_epub_text(bytes));

  EpubCaps chapters_cap;
  chapters_cap.chapters = 2;
  EXPECT_EQ(shown(read_epub_text(bytes, chapters_cap)), "error: 电子书章节过多: 超过上限 2 个");

  // The chapters inflate past what the file's size buys.
  EpubCaps html_cap;
  // With nothing granted per file byte the limit is exactly 2500. A chapter is 1141 bytes, 1000 of
  // text and 141 of markup: two make 2282 and fit, the third brings 3423.
  html_cap.min_html_bytes = 2500;
  html_cap.html_per_file_byte = 0;
  EXPECT_EQ(shown(read_epub_text(bytes, html_cap)), "error: 电子书解压后超过上限 2500 字节");

  EpubCaps text_cap;
  // Two chapters and the newline between them are 1000 + 1 + 1000 = 2001 characters, just at the
  // limit, so it is the third that goes over.
  text_cap.min_text_bytes = 2001;
  text_cap.text_per_file_byte = 0;
  EXPECT_EQ(shown(read_epub_text(bytes, text_cap)), "error: 文档文字过多: 超过上限 2001 字节");
  // The whole text is 3 × 1000 plus two newlines, 3002, which shows that a text exactly as long as
  // the cap is accepted.
  text_cap.min_text_bytes = 3002;
  EXPECT_TRUE(read_epub_text(bytes, text_cap));

  EpubCaps package_cap;
  // The container is longer than 100 bytes and is read before the package document, so it is the
  // part the error has to name.
  package_cap.package_bytes = 100;
  const auto refused = read_epub_text(bytes, package_cap);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("META-INF/container.xml"), std::string::npos) << refused.error();
}

// A spine naming one large chapter again and again reads it once.
TEST(EpubReaderTest, AChapterNamedManyTimesCostsOnce) {
  std::string spine;
  // Read anew for each itemref, the 4 MiB chapter would come to about 39 GiB of text.
  for (int i = 0; i < 10'000; ++i) spine += R"(<itemref idref="a"/>)";
  const std::string big(4 << 20, 'w');
  const std::string bytes =
      book(package(R"(<item id="a" href="a.xhtml" media-type="application/xhtml+xml"/>)", spine),
           {ZipEntry{"OEBPS/a.xhtml", {"<html><body><p>", big, "</p></body></html>"}}});
  const auto text = read_epub_text(bytes);
  ASSERT_TRUE(text) << text.error();
  // Equal sizes mean that the repeats left nothing behind, not even separators.
  EXPECT_EQ(text->size(), big.size());
}

}  // namespace
}  // namespace tarnel::reader
