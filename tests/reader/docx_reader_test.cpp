// Tests of reading the paragraph text of Word documents: real documents
// written by LibreOffice and pandoc (tests/data/docx-*.docx, see
// make-fixtures.sh), and packages built here for what those tools never write.
#include "reader/office/docx_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "reader/zip_builder.h"

namespace tarnel::reader {
namespace {

using tarnel::testing::build_zip;
using tarnel::testing::set_declared_size;
using tarnel::testing::zip_entry;
using tarnel::testing::ZipEntry;

// Every document here is read both ways, the fast ways where they can be
// taken (the zip directory read directly, the XML scanner) and with libzip
// and the parser alone; the two must give the same text or the same error.
std::expected<std::string, std::string> read_both_ways(std::string_view bytes, const DocxCaps& caps = {}) {
  auto scanned = read_docx_text(bytes, OfficeReading::fast_first, caps);
  const auto parsed = read_docx_text(bytes, OfficeReading::libraries_only, caps);
  EXPECT_EQ(scanned, parsed);
  return scanned;
}

constexpr std::string_view kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kStrictWordNs = "http://purl.oclc.org/ooxml/wordprocessingml/main";
constexpr std::string_view kRelTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view kStrictRelTypes = "http://purl.oclc.org/ooxml/officeDocument/relationships/";

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(TARNEL_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A main part with the usual prefixes bound and `body` inside w:body.
std::string document_xml(std::string_view body) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") +
         R"(<w:document xmlns:w=")" + std::string(kWordNs) +
         R"(" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
         R"( xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")"
         R"( xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math")"
         R"( xmlns:v="urn:schemas-microsoft-com:vml")"
         R"( xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">)"
         "<w:body>" +
         std::string(body) + "</w:body></w:document>";
}

struct Rel {
  std::string id;
  std::string type;  // the full relationship type
  std::string target;
};

std::string rels_xml(const std::vector<Rel>& rels) {
  std::string xml =
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (const Rel& rel : rels) {
    xml += R"(<Relationship Id=")" + rel.id + R"(" Type=")" + rel.type + R"(" Target=")" + rel.target + R"("/>)";
  }
  return xml + "</Relationships>";
}

std::string package_rels(std::string_view main_target = "word/document.xml",
                         std::string_view types = kRelTypes) {
  return rels_xml({{"rId1", std::string(types) + "officeDocument", std::string(main_target)}});
}

// A package of `_rels/.rels`, word/document.xml and `more`; the strings must
// outlive the call only until the zip is built.
std::string docx_of(const std::string& document, std::vector<ZipEntry> more = {}) {
  static const std::string rels = package_rels();
  std::vector<ZipEntry> entries{zip_entry("_rels/.rels", rels), zip_entry("word/document.xml", document)};
  for (ZipEntry& entry : more) entries.push_back(std::move(entry));
  return build_zip(entries);
}

std::string text_of(const std::string& bytes) {
  const auto text = read_both_ways(bytes);
  EXPECT_TRUE(text) << text.error();
  return text.value_or("<error>");
}

TEST(DocxReader, ReadsDocumentsWrittenByRealTools) {
  const struct {
    const char* file;
    std::string text;
  } cases[] = {
      {"docx-three-paragraphs.docx", "first\n\nthird"},
      // Body (a table's cells are paragraphs), then header, footer (a field
      // shows its result, not its code) and the footnote, which LibreOffice
      // starts with a tab.
      {"docx-libreoffice-features.docx",
       "Tab\tseparated and a\nline break\n\nCell A1\n单元格 B1\nBody with a note inside\n"
       "最后一段 last paragraph\nHeader text 页眉\nFooter text 页脚 page 1\n\tFootnote text 脚注"},
      // The text frame is written twice (drawing and legacy fallback) but
      // read once, after its paragraph; the tracked deletion is left out.
      {"docx-libreoffice-textbox.docx", "Before the box after the box\nInside the box 文本框\nKept text"},
      // pandoc gives each single space a run of its own.
      {"docx-pandoc-notes.docx",
       "Pandoc paragraph with a footnote and a\nhard line break.\nName\n名称\none\n一\nFinal paragraph.\n"
       " Pandoc footnote 注释."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto text = read_both_ways(read_fixture(c.file));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.text);
  }
}

// The smallest packages that show what those tools never write, built entry
// by entry by make-fixtures.sh.
TEST(DocxReader, ReadsWhatOtherProducersWrite) {
  const struct {
    const char* file;
    std::string text;
  } cases[] = {
      // A header that fails its CRC, a footer that is no XML and a chunk
      // whose relationships are broken are left out; the rest is read.
      {"docx-damaged-parts.docx", "Body survives 正文\nHeader kept\nNote kept"},
      // The guides over 東京 and 北京 are not part of the line.
      {"docx-ruby.docx", "東京に住む北京"},
      // Symbol-font β, minus, π, infinity; the Wingdings smiley is a picture.
      {"docx-symbol.docx", "xβ\u2212π∞y"},
      {"docx-backslash-names.docx", "Backslash names\nHeader too"},
      // HTML and text chunks stand where they are imported; RTF is not read.
      {"docx-altchunk.docx",
       "Before\nHTML heading\nFirst bold word & more\nitem 1\n项目 2\nline\nbreak\nBetween\n"
       "Plain text chunk\n纯文本第二行\nAfter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto text = read_both_ways(read_fixture(c.file));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.text);
  }
}

TEST(DocxReader, FormsParagraphTextAsWordShowsIt) {
  const struct {
    const char* what;
    const char* body;
    const char* text;
  } cases[] = {
      {"runs are joined", "<w:p><w:r><w:t>Hel</w:t></w:r><w:r><w:t>lo</w:t></w:r></w:p>", "Hello"},
      {"tab, breaks of every kind and carriage return",
       R"(<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:br w:type="page"/>)"
       "<w:t>d</w:t><w:cr/><w:t>e</w:t><w:ptab/><w:noBreakHyphen/></w:r></w:p>",
       "a\tb\nc\nd\ne\t-"},
      {"tab stops are no text",
       R"(<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr><w:r><w:t>x</w:t></w:r></w:p>)",
       "x"},
      {"deleted text and field codes are left out, field results kept",
       R"(<w:p><w:r><w:t xml:space="preserve">keep </w:t></w:r><w:del w:id="1"><w:r><w:delText>gone </w:delText></w:r></w:del>)"
       R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r>)"
       R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>7</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)"
       R"(<w:del w:id="2"><w:r><w:delInstrText>DATE</w:delInstrText></w:r></w:del></w:p>)",
       "keep 7"},
      {"deleted runs leave none of their tabs, breaks, symbols or hyphens",
       "<w:p><w:r><w:t>a</w:t></w:r><w:del w:id=\"1\"><w:r><w:tab/><w:br/><w:noBreakHyphen/>"
       "<w:sym w:font=\"Symbol\" w:char=\"F061\"/><w:delText>x</w:delText></w:r></w:del><w:r><w:t>b</w:t></w:r></w:p>",
       "ab"},
      {"inserted text stays, text moved away does not",
       "<w:p><w:ins><w:r><w:t>new</w:t></w:r></w:ins><w:moveFrom><w:r><w:t>old</w:t></w:r></w:moveFrom>"
       "<w:moveTo><w:r><w:t>!</w:t></w:r></w:moveTo></w:p>",
       "new!"},
      {"whitespace-only runs are kept",
       R"(<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t xml:space="preserve"> </w:t></w:r><w:r><w:t>b</w:t></w:r>)"
       "<w:r><w:t> </w:t></w:r><w:r><w:t>c</w:t></w:r><w:r><w:t>\t</w:t></w:r></w:p>",
       "a b c\t"},
      {"references and CDATA", "<w:p><w:r><w:t>&lt;a &amp; b&gt; &#x4E2D;</w:t><w:t><![CDATA[<raw>]]></w:t></w:r></w:p>",
       "<a & b> 中<raw>"},
      {"tables, nested tables, content controls and hyperlinks",
       "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>A</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>inner</w:t></w:r></w:p>"
       "</w:tc></w:tr></w:tbl></w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>"
       R"(<w:sdt><w:sdtPr><w:alias w:val="x"/></w:sdtPr><w:sdtContent><w:p><w:hyperlink r:id="rId9">)"
       "<w:r><w:t>link</w:t></w:r></w:hyperlink><w:sdt><w:sdtContent><w:r><w:t>!</w:t></w:r></w:sdtContent></w:sdt>"
       "</w:p></w:sdtContent></w:sdt>",
       "A\ninner\n\nlink!"},
      {"two empty paragraphs", "<w:p/><w:p><w:r/></w:p>", "\n"},
      {"one empty paragraph", "<w:p/>", ""},
      {"no paragraphs", "<w:sectPr/>", ""},
      {"text outside a paragraph is no paragraph", "<w:r><w:t>stray</w:t></w:r><w:p><w:r><w:t>p</w:t></w:r></w:p>", "p"},
      {"a text box follows its paragraph, first choice only",
       "<w:p><w:r><w:t>before</w:t></w:r><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wps:txbx>"
       "<w:txbxContent><w:p><w:r><w:t>box 1</w:t></w:r></w:p><w:p><w:r><w:t>box 2</w:t></w:r></w:p></w:txbxContent>"
       "</wps:txbx></w:drawing></mc:Choice><mc:Choice Requires=\"v\"><w:r><w:t>second choice</w:t></w:r></mc:Choice>"
       "<mc:Fallback><w:pict><v:textbox><w:txbxContent><w:p><w:r><w:t>fallback</w:t></w:r></w:p></w:txbxContent>"
       "</v:textbox></w:pict></mc:Fallback></mc:AlternateContent></w:r><w:r><w:t xml:space=\"preserve\"> after</w:t>"
       "</w:r></w:p><w:p><w:r><w:t>next</w:t></w:r></w:p>",
       "before after\nbox 1\nbox 2\nnext"},
      {"a text box in a text box",
       "<w:p><w:r><w:t>outer</w:t><w:pict><v:textbox><w:txbxContent><w:p><w:r><w:t>box</w:t><w:pict><v:textbox>"
       "<w:txbxContent><w:p><w:r><w:t>inner box</w:t></w:r></w:p></w:txbxContent></v:textbox></w:pict></w:r></w:p>"
       "<w:p><w:r><w:t>box end</w:t></w:r></w:p></w:txbxContent></v:textbox></w:pict></w:r></w:p>",
       "outer\nbox\ninner box\nbox end"},
      {"the fallback when there is no choice",
       "<w:p><mc:AlternateContent><mc:Fallback><w:r><w:t>fb</w:t></w:r></mc:Fallback></mc:AlternateContent></w:p>",
       "fb"},
      {"a fallback before the choice, and an alternative inside the branch taken",
       "<w:p><w:r><w:t>a</w:t></w:r><mc:AlternateContent><mc:Fallback><w:r><w:t>fb</w:t></w:r></mc:Fallback>"
       "<mc:Choice Requires=\"wps\"><w:r><w:t>b</w:t></w:r><mc:AlternateContent><mc:Choice Requires=\"v\"><w:r><w:t>c</w:t>"
       "</w:r></mc:Choice><mc:Fallback><w:r><w:t>x</w:t></w:r></mc:Fallback></mc:AlternateContent></mc:Choice>"
       "<mc:Choice Requires=\"v\"><w:r><w:t>second</w:t></w:r></mc:Choice></mc:AlternateContent><w:r><w:t>d</w:t></w:r></w:p>",
       "abcd"},
      {"an alternative with neither choice nor fallback gives nothing",
       "<w:p><mc:AlternateContent><w:r><w:t>x</w:t></w:r></mc:AlternateContent><w:r><w:t>y</w:t></w:r></w:p>", "y"},
      {"a text's own text around an element in it; an equation's, then its elements",
       "<w:p><w:r><w:t>a<w:b/>b</w:t></w:r><m:oMath><m:r><m:t>x<m:r><m:t>y</m:t></m:r>z</m:t></m:r></m:oMath></w:p>",
       "abxzy"},
      {"math", "<w:p><w:r><w:t xml:space=\"preserve\">so </w:t></w:r><m:oMath><m:r><m:t>x=1</m:t></m:r></m:oMath></w:p>",
       "so x=1"},
      {"ruby keeps its base, not its guide",
       "<w:p><w:r><w:ruby><w:rubyPr/><w:rt><w:r><w:t>とう</w:t></w:r><w:r><w:t>きょう</w:t></w:r></w:rt><w:rubyBase><w:r>"
       "<w:t>東</w:t></w:r><w:r><w:t>京</w:t></w:r></w:rubyBase></w:ruby></w:r><w:r><w:rt/><w:t>!</w:t></w:r></w:p>",
       "東京!"},
      {"Symbol-font characters by place or by place in the Private Use Area",
       "<w:p><w:r><w:sym w:font=\"Symbol\" w:char=\"F061\"/><w:sym w:font=\"SYMBOL\" w:char=\"0b1\"/>"
       "<w:sym w:font=\"Symbol\" w:char=\"F0E6\"/><w:sym w:font=\"Symbol\" w:char=\"a0\"/></w:r></w:p>",
       "α±⎛€"},
      {"characters of other fonts, or none, are left out",
       "<w:p><w:r><w:t>[</w:t><w:sym w:font=\"Wingdings\" w:char=\"F04A\"/><w:sym w:char=\"F061\"/>"
       "<w:sym w:font=\"Symbol\" w:char=\"F1061\"/><w:sym w:font=\"Symbol\" w:char=\"zz\"/><w:sym w:font=\"Symbol\" w:char=\"\"/>"
       "<w:sym w:font=\"Symbol\" w:char=\"F060\"/><w:sym w:font=\"Symbol\" w:char=\"7F\"/><w:t>]</w:t></w:r>"
       "<w:sym w:font=\"Symbol\" w:char=\"F061\"/></w:p>",
       "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_of(docx_of(document_xml(c.body))), c.text);
  }
}

// Tracked changes in an equation, as Word writes them: a deleted run of an
// equation is wrapped in w:del like any other (its text is m:t, not
// w:delText), or marked deleted by its own properties; an inserted one is
// wrapped in w:ins. The equation is A=πr²+1 with π deleted and +1 inserted.
TEST(DocxReader, LeavesOutTextDeletedFromEquations) {
  const std::string rpr = R"(<w:rPr><w:rFonts w:ascii="Cambria Math" w:hAnsi="Cambria Math"/></w:rPr>)";
  const std::string change = R"(w:author="Li Wei" w:date="2024-03-01T10:00:00Z")";
  const auto run = [&](std::string_view text) { return "<m:r>" + rpr + "<m:t>" + std::string(text) + "</m:t></m:r>"; };
  const auto equation = [&](const std::string& deleted_pi) {
    return R"(<w:p w:rsidR="00A1" w:rsidRDefault="00A1"><w:pPr><w:jc w:val="center"/></w:pPr>)"
           R"(<w:r><w:t xml:space="preserve">Area: </w:t></w:r><m:oMathPara><m:oMath>)" +
           run("A=") + deleted_pi +
           "<m:sSup><m:sSupPr><m:ctrlPr><w:del w:id=\"2\" " + change +
           R"(><w:rPr><w:rFonts w:ascii="Cambria Math" w:hAnsi="Cambria Math"/><w:i/></w:rPr></w:del></m:ctrlPr>)"
           "</m:sSupPr><m:e>" + run("r") + "</m:e><m:sup>" + run("2") + "</m:sup></m:sSup>"
           "<w:ins w:id=\"3\" " + change + ">" + run("+1") + "</w:ins></m:oMath></m:oMathPara></w:p>" +
           "<w:p><w:r><w:t>after</w:t></w:r></w:p>";
  };
  const struct {
    const char* what;
    std::string deleted_pi;
  } cases[] = {
      {"wrapped in w:del", "<w:del w:id=\"1\" " + change + ">" + run("π") + "</w:del>"},
      {"marked by its Word properties",
       R"(<m:r><w:rPr><w:rFonts w:ascii="Cambria Math" w:hAnsi="Cambria Math"/><w:del w:id="1" )" + change +
           R"(/></w:rPr><m:t>π</m:t></m:r>)"},
      {"marked by its math properties",
       R"(<m:r><m:rPr><m:sty m:val="p"/><w:del w:id="1" )" + change + "/></m:rPr>" + rpr + "<m:t>π</m:t></m:r>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string document = document_xml(equation(c.deleted_pi));
    const std::string types =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Default Extension="xml" ContentType="application/xml"/>)"
        R"(<Override PartName="/word/document.xml" )"
        R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
    EXPECT_EQ(text_of(docx_of(document, {zip_entry("[Content_Types].xml", types)})), "Area: A=r2+1\nafter");
  }

  // The same runs undeleted are read, so it is the deletion that removes π.
  EXPECT_EQ(text_of(docx_of(document_xml(equation(run("π"))))), "Area: A=πr2+1\nafter");
}

// pugixml sees prefixes only; what counts is the namespace they are bound to.
TEST(DocxReader, MatchesElementsByNamespaceNotPrefix) {
  const std::string w(kWordNs);
  const struct {
    const char* what;
    std::string document;
    const char* text;
  } cases[] = {
      {"another prefix",
       "<x:document xmlns:x=\"" + w + "\"><x:body><x:p><x:r><x:t>a</x:t><x:tab/><x:t>b</x:t></x:r></x:p></x:body></x:document>",
       "a\tb"},
      {"the default namespace",
       "<document xmlns=\"" + w + "\"><body><p><r><t>plain</t></r></p><p/></body></document>", "plain\n"},
      {"Strict",
       "<w:document xmlns:w=\"" + std::string(kStrictWordNs) + "\"><w:body><w:p><w:r><w:t>strict</w:t></w:r></w:p></w:body></w:document>",
       "strict"},
      {"w: bound elsewhere for a while",
       "<w:document xmlns:w=\"" + w + "\"><w:body><w:p><w:r><w:t>a</w:t></w:r><o:x xmlns:o=\"urn:o\" xmlns:w=\"urn:other\">"
       "<w:r><w:t>hidden</w:t></w:r><w:p><w:r><w:t>no paragraph</w:t></w:r></w:p></o:x><w:r><w:t>b</w:t></w:r></w:p></w:body></w:document>",
       "ab"},
      {"the main namespace declared below the root",
       "<w:document xmlns:w=\"" + w + "\"><w:body><q:p xmlns:q=\"" + w + "\"><q:r><q:t>q</q:t></q:r></q:p><q:p><q:r><q:t>gone</q:t></q:r></q:p></w:body></w:document>",
       "q"},
      {"markup compatibility under another prefix",
       "<w:document xmlns:w=\"" + w + "\" xmlns:alt=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><w:body><w:p>"
       "<alt:AlternateContent><alt:Choice Requires=\"w\"><w:r><w:t>once</w:t></w:r></alt:Choice><alt:Fallback><w:r><w:t>twice</w:t></w:r>"
       "</alt:Fallback></alt:AlternateContent></w:p></w:body></w:document>",
       "once"},
      {"the default namespace bound elsewhere for a while",
       "<document xmlns=\"" + w + "\"><body><p><r><t>a</t></r><x xmlns=\"urn:other\"><r><t>hidden</t></r></x>"
       "<r><t>b</t></r></p></body></document>",
       "ab"},
      {"attributes that only look like declarations",
       "<w:document xmlns:w=\"" + w + "\"><w:body><w:p xmlnsw=\"urn:o\" xmln=\"urn:o\" xmlns_=\"urn:o\"><w:r><w:t>kept</w:t>"
       "</w:r></w:p></w:body></w:document>",
       "kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_of(docx_of(c.document)), c.text);
  }
}

TEST(DocxReader, AddsHeadersFootersAndNotesAfterTheBody) {
  const std::string t(kRelTypes);
  const std::string document = document_xml(
      R"(<w:p><w:r><w:t>body 1</w:t></w:r></w:p>)"
      R"(<w:p><w:pPr><w:sectPr><w:headerReference w:type="default" r:id="rIdH1"/>)"
      R"(<w:footerReference w:type="default" r:id="rIdF"/></w:sectPr></w:pPr><w:r><w:t>body 2</w:t></w:r></w:p>)"
      R"(<w:sectPr><w:headerReference w:type="first" r:id="rIdH2"/><w:headerReference w:type="default" r:id="rIdH1"/>)"
      R"(<w:headerReference w:type="even" r:id="rIdGone"/><w:footerReference w:type="even" r:id="rIdH3"/></w:sectPr>)");
  const auto part = [](std::string_view root, std::string_view inner) {
    return "<w:" + std::string(root) + " xmlns:w=\"" + std::string(kWordNs) + "\">" + std::string(inner) + "</w:" +
           std::string(root) + ">";
  };
  const std::string rels = rels_xml({
      {"rIdF", t + "footer", "footer1.xml"},
      {"rIdH3", t + "header", "header3.xml"},
      {"rIdH2", t + "header", "header2.xml"},
      {"rIdE", t + "endnotes", "endnotes.xml"},
      {"rIdH1", t + "header", "header1.xml"},
      {"rIdN", t + "footnotes", "footnotes.xml"},
      {"rIdGone", t + "header", "header9.xml"},
      {"rIdU", t + "header", "unused.xml"},
  });
  const std::string header1 = part("hdr", "<w:p><w:r><w:t>header 1</w:t></w:r></w:p>");
  const std::string header2 = part("hdr", "<w:p><w:r><w:t>header 2</w:t></w:r></w:p>");
  const std::string header3 = part("hdr", "<w:p><w:r><w:t>header 3</w:t></w:r></w:p>");
  const std::string unused = part("hdr", "<w:p><w:r><w:t>unused</w:t></w:r></w:p>");
  const std::string footer = part("ftr", "<w:p><w:r><w:t>footer</w:t></w:r></w:p>");
  const std::string footnotes = part(
      "footnotes",
      R"(<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:t>sep</w:t></w:r></w:p></w:footnote>)"
      R"(<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:t>cont</w:t></w:r></w:p></w:footnote>)"
      R"(<w:footnote w:type="continuationNotice" w:id="1"><w:p><w:r><w:t>notice</w:t></w:r></w:p></w:footnote>)"
      R"(<w:footnote w:id="2"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t>note 1</w:t></w:r></w:p></w:footnote>)"
      R"(<w:footnote w:type="normal" w:id="3"><w:p><w:r><w:t>note 2</w:t></w:r></w:p><w:p/></w:footnote>)");
  const std::string endnotes =
      part("endnotes", R"(<w:endnote w:type="separator" w:id="0"><w:p/></w:endnote><w:endnote w:id="1"><w:p><w:r><w:t>end</w:t></w:r></w:p></w:endnote>)");

  const std::string bytes = docx_of(
      document, {zip_entry("word/_rels/document.xml.rels", rels), zip_entry("word/header1.xml", header1),
                 zip_entry("word/header2.xml", header2), zip_entry("word/header3.xml", header3),
                 zip_entry("word/unused.xml", unused), zip_entry("word/footer1.xml", footer),
                 zip_entry("word/footnotes.xml", footnotes), zip_entry("word/endnotes.xml", endnotes)});
  // Headers in the order the sections refer to them, each once; a reference
  // of the wrong kind, to a missing part or to nothing at all adds nothing.
  EXPECT_EQ(text_of(bytes), "body 1\nbody 2\nheader 1\nheader 2\nfooter\nnote 1\nnote 2\n\nend");
}

// The main part is wherever the package relationships say, and every
// relationship target is resolved against its source part's folder.
TEST(DocxReader, FindsPartsThroughRelationships) {
  const std::string header = "<w:hdr xmlns:w=\"" + std::string(kWordNs) + "\"><w:p><w:r><w:t>head</w:t></w:r></w:p></w:hdr>";
  const std::string notes =
      "<w:footnotes xmlns:w=\"" + std::string(kWordNs) + "\"><w:footnote w:id=\"1\"><w:p><w:r><w:t>note</w:t></w:r></w:p></w:footnote></w:footnotes>";
  const auto relationships = [](std::string_view types, std::string header_target, std::string notes_target) {
    return rels_xml({{"h", std::string(types) + "header", std::move(header_target)},
                     {"n", std::string(types) + "footnotes", std::move(notes_target)}});
  };
  const std::string document =
      document_xml(R"(<w:p><w:r><w:t>body</w:t></w:r></w:p><w:sectPr><w:headerReference r:id="h"/></w:sectPr>)");
  const std::string strict_document =
      "<w:document xmlns:w=\"" + std::string(kStrictWordNs) +
      "\" xmlns:r=\"http://purl.oclc.org/ooxml/officeDocument/relationships\"><w:body><w:p><w:r><w:t>body</w:t></w:r></w:p>"
      "<w:sectPr><w:headerReference r:id=\"h\"/></w:sectPr></w:body></w:document>";

  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
  } cases[] = {
      {"main part in another folder, targets relative and absolute",
       {{"_rels/.rels", package_rels("/content/main.xml")},
        {"content/main.xml", document},
        {"content/_rels/main.xml.rels", relationships(kRelTypes, "../shared/./head.xml", "/content/notes.xml")},
        {"shared/head.xml", header},
        {"content/notes.xml", notes}}},
      {"Strict relationship types and namespaces",
       {{"_rels/.rels", package_rels("word/document.xml", kStrictRelTypes)},
        {"word/document.xml", strict_document},
        {"word/_rels/document.xml.rels", relationships(kStrictRelTypes, "header1.xml", "footnotes.xml")},
        {"word/header1.xml", header},
        {"word/footnotes.xml", notes}}},
      {"part names differ in case, targets are percent-encoded",
       {{"_rels/.rels", package_rels("Word/Document.xml")},
        {"word/document.xml", document},
        {"word/_rels/document.xml.rels", relationships(kRelTypes, "my%20header.xml", "Notes.XML")},
        {"word/my header.xml", header},
        {"word/notes.xml", notes}}},
      {"main part at a root without a folder",
       {{"_rels/.rels", package_rels("main.xml")},
        {"main.xml", document},
        {"_rels/main.xml.rels", relationships(kRelTypes, "h.xml", "n/notes.xml")},
        {"h.xml", header},
        {"n/notes.xml", notes}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ZipEntry> entries;
    for (const auto& [name, content] : c.entries) entries.push_back(zip_entry(name, content));
    EXPECT_EQ(text_of(build_zip(entries)), "body\nhead\nnote");
  }

  // Without any package relationships the usual place is tried.
  const std::string bare = build_zip({zip_entry("word/document.xml", document)});
  EXPECT_EQ(text_of(bare), "body");
}

TEST(DocxReader, DescribesWhyADocumentCannotBeRead) {
  const std::string good = read_fixture("docx-three-paragraphs.docx");
  const std::string document = document_xml("<w:p><w:r><w:t>x</w:t></w:r></w:p>");
  const std::string rels = package_rels();
  const std::string no_main_rels = rels_xml({{"rId1", std::string(kRelTypes) + "styles", "word/styles.xml"}});
  std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  ole.append(4096, '\0');
  std::string corrupt = docx_of(document);
  // Flip bits in the middle of the deflated main part.
  const std::size_t data = tarnel::testing::entry_data_offset(corrupt, "word/document.xml") + 40;
  for (std::size_t i = 0; i < 8; ++i) corrupt[data + i] ^= 0x5A;

  const struct {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"empty file", "", "不是有效的 ZIP 文件: 文件为空"},
      {"plain text", "hello, I am not a document\r\n", "不是有效的 ZIP 文件: Not a zip archive"},
      {"password-protected (OLE compound file)", ole, "文档已加密或不是 Word 文档"},
      {"cut short", good.substr(0, good.size() * 2 / 3), "ZIP 文件已截断或损坏: Not a zip archive"},
      {"a zip of something else", build_zip({zip_entry("notes.txt", "hello")}), "缺少文档主体部件: word/document.xml"},
      {"main part named but absent", build_zip({zip_entry("_rels/.rels", rels)}), "缺少文档主体部件: word/document.xml"},
      {"no main part relationship",
       build_zip({zip_entry("_rels/.rels", no_main_rels), zip_entry("word/document.xml", document)}),
       "缺少文档主体部件"},
      {"malformed main part", docx_of(document_xml("<w:p><w:r><w:t>x</w:r></w:p>")),
       "XML 格式错误: word/document.xml: Start-end tags mismatch at offset "},
      {"empty main part", docx_of(""), "XML 格式错误: word/document.xml: No document element found at offset 0"},
      {"malformed relationships", build_zip({zip_entry("_rels/.rels", "<Relationships"), zip_entry("word/document.xml", document)}),
       "XML 格式错误: _rels/.rels: "},
      {"a spreadsheet", docx_of(R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"/>)"),
       "不是 Word 文档: 主体部件 word/document.xml 的根元素是 workbook"},
      {"damaged main part", corrupt, "部件 word/document.xml 已损坏: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto text = read_both_ways(c.bytes);
    ASSERT_FALSE(text) << "read: " << *text;
    EXPECT_TRUE(text.error().starts_with(c.error)) << text.error();
  }
}

TEST(DocxReader, SurvivesDeepNesting) {
  constexpr int kDepth = 100000;
  std::string body = "<w:p><w:r><w:t>top</w:t></w:r></w:p>";
  for (int i = 0; i < kDepth; ++i) body += "<w:sdt><w:sdtContent>";
  body += "<w:p><w:r><w:t>deep</w:t></w:r></w:p>";
  for (int i = 0; i < kDepth; ++i) body += "</w:sdtContent></w:sdt>";
  // Foreign elements nested as deep, each binding a prefix of its own.
  for (int i = 0; i < kDepth; ++i) body += "<o:x xmlns:o=\"urn:o\">";
  for (int i = 0; i < kDepth; ++i) body += "</o:x>";
  body += "<w:p><w:r><w:t>after</w:t></w:r></w:p>";
  EXPECT_EQ(text_of(docx_of(document_xml(body))), "top\ndeep\nafter");
}

// A small archive that inflates beyond any real document part: refused with
// a clear message whether its headers tell the truth or not.
// A package whose body is one paragraph of `mebibytes` MiB of spaces (and a
// little markup), which deflate to almost nothing; `lying` headers declare
// the body 1000 bytes.
std::string spaces_bomb(int mebibytes, bool lying) {
  const std::string empty = document_xml("");
  const std::string head = empty.substr(0, empty.find("</w:body>")) + "<w:p><w:r><w:t>";
  const std::string tail = "</w:t></w:r></w:p>" + empty.substr(empty.find("</w:body>"));
  static const std::string spaces(1 << 20, ' ');
  static const std::string rels = package_rels();
  auto bomb = zip_entry("word/document.xml", head);
  for (int i = 0; i < mebibytes; ++i) bomb.pieces.push_back(spaces);
  bomb.pieces.push_back(tail);
  std::string bytes = build_zip({zip_entry("_rels/.rels", rels), bomb});
  EXPECT_LT(bytes.size(), std::size_t(mebibytes) * 8192 + 4096);
  if (lying) set_declared_size(bytes, "word/document.xml", 1000);
  return bytes;
}

// A body a MiB past the cap on one part is refused however its size is
// declared, and the cap is the one the caps give.
void expect_part_refused(const DocxCaps& caps, const std::string& error) {
  const int mebibytes = static_cast<int>(caps.part_bytes >> 20) + 1;
  for (const bool lying : {false, true}) {
    SCOPED_TRACE(lying ? "lying headers" : "honest headers");
    const auto text = read_both_ways(spaces_bomb(mebibytes, lying), caps);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), error);
  }
}

TEST(DocxReader, RefusesAPartThatInflatesBeyondTheCap) {
  expect_part_refused({.part_bytes = 1 << 20}, "部件 word/document.xml 解压后超过 1 MiB");
  expect_part_refused({.part_bytes = 300000}, "部件 word/document.xml 解压后超过 300000 字节");

  // Within the cap, the same body is read.
  for (const bool lying : {false, true}) {
    SCOPED_TRACE(lying ? "lying headers" : "honest headers");
    const auto text = read_both_ways(spaces_bomb(2, lying), {.part_bytes = (2 << 20) + 4096});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, std::string(2 << 20, ' '));
  }
}

// The cap a document is read with, at its full size: half a minute of
// inflating, so it runs as a test of its own (ctest -L slow).
TEST(DocxReaderSlow, RefusesAPartThatInflatesBeyondTheFullCap) {
  expect_part_refused({}, "部件 word/document.xml 解压后超过 512 MiB");
}

std::string part_xml(std::string_view root, std::string_view inner) {
  return "<w:" + std::string(root) + " xmlns:w=\"" + std::string(kWordNs) +
         "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" + std::string(inner) +
         "</w:" + std::string(root) + ">";
}

std::string paragraph(std::string_view text) { return "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>"; }

// Flips bytes in the middle of an entry's data, which the entry's CRC or
// its inflater then refuses.
void damage_entry(std::string& archive, std::string_view name, std::size_t at) {
  const std::size_t data = tarnel::testing::entry_data_offset(archive, name) + at;
  for (std::size_t i = 0; i < 4; ++i) archive[data + i] ^= 0x5A;
}

// A part around the body that cannot be read costs only itself.
TEST(DocxReader, LeavesOutSecondaryPartsThatCannotBeRead) {
  const std::string t(kRelTypes);
  const std::string document = document_xml(paragraph("body") +
                                            R"(<w:sectPr><w:headerReference r:id="h1"/><w:headerReference r:id="h2"/>)"
                                            R"(<w:footerReference r:id="f"/></w:sectPr>)");
  const std::string rels = rels_xml({{"h1", t + "header", "header1.xml"},
                                     {"h2", t + "header", "header2.xml"},
                                     {"f", t + "footer", "footer1.xml"},
                                     {"n", t + "footnotes", "footnotes.xml"}});
  std::string header_text;
  for (int i = 0; i < 200; ++i) header_text += "header one, long enough to be deflated into several blocks ";
  const std::string header1 = part_xml("hdr", paragraph(header_text));
  const std::string header2 = part_xml("hdr", paragraph("header 2"));
  const std::string footer = part_xml("ftr", paragraph("footer"));
  const std::string notes = part_xml("footnotes", "<w:footnote w:id=\"1\">" + paragraph("note") + "</w:footnote>");
  const auto package = [&](std::vector<ZipEntry> replaced) {
    std::vector<ZipEntry> entries{zip_entry("word/_rels/document.xml.rels", rels), zip_entry("word/header1.xml", header1),
                                  zip_entry("word/header2.xml", header2), zip_entry("word/footer1.xml", footer),
                                  zip_entry("word/footnotes.xml", notes)};
    for (ZipEntry& entry : replaced) {
      for (ZipEntry& old : entries) {
        if (old.name == entry.name) old = std::move(entry);
      }
    }
    return docx_of(document, std::move(entries));
  };
  const std::string all = "body\n" + header_text + "\nheader 2\nfooter\nnote";
  EXPECT_EQ(text_of(package({})), all);

  auto stored = zip_entry("word/header1.xml", header1);
  stored.compress = false;
  std::string bad_crc = package({stored});
  damage_entry(bad_crc, "word/header1.xml", 100);
  std::string bad_deflate = package({});
  damage_entry(bad_deflate, "word/header1.xml", 20);
  std::string bad_footer_crc = package({});
  damage_entry(bad_footer_crc, "word/footer1.xml", 10);
  // Declares more than any part may hold.
  std::string huge = package({});
  tarnel::testing::set_declared_size(huge, "word/footnotes.xml", 600u << 20);

  const struct {
    const char* what;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"a header that fails its CRC", bad_crc, "body\nheader 2\nfooter\nnote"},
      {"a header whose deflated data is damaged", bad_deflate, "body\nheader 2\nfooter\nnote"},
      {"a footer that fails its CRC", bad_footer_crc, "body\n" + header_text + "\nheader 2\nnote"},
      {"a header that is no XML", package({zip_entry("word/header2.xml", "<w:hdr><w:p>")}),
       "body\n" + header_text + "\nfooter\nnote"},
      {"footnotes larger than any part", huge, "body\n" + header_text + "\nheader 2\nfooter"},
      {"the body's relationships are no XML", package({zip_entry("word/_rels/document.xml.rels", "<Relationships>")}),
       "body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_of(c.bytes), c.text);
  }
}

std::string content_types_xml(std::string_view inner) {
  return R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
         R"(<Default Extension="xml" ContentType="application/xml"/>)" +
         std::string(inner) + "</Types>";
}

// A relationships part that recurs byte for byte from one document to the
// next is read once, yet its targets still resolve against the folder of the
// part it belongs to in each document.
TEST(DocxReader, ResolvesRecurringRelationshipsAgainstTheirOwnFolder) {
  const std::string t(kRelTypes);
  const std::string types = content_types_xml(R"(<Default Extension="txt" ContentType="text/plain"/>)");
  const std::string rels = rels_xml({{"c", t + "aFChunk", "chunk.txt"}});
  const std::string document = document_xml(R"(<w:altChunk r:id="c"/>)");
  const std::string word_main = package_rels("word/document.xml");
  const std::string other_main = package_rels("other/document.xml");
  const auto package = [&](const std::string& folder, const std::string& main_rels, std::string_view chunk) {
    return build_zip({zip_entry("_rels/.rels", main_rels), zip_entry("[Content_Types].xml", types),
                      zip_entry(folder + "/document.xml", document),
                      zip_entry(folder + "/_rels/document.xml.rels", rels), zip_entry(folder + "/chunk.txt", chunk)});
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(text_of(package("word", word_main, "in word")), "in word");
    EXPECT_EQ(text_of(package("other", other_main, "in other")), "in other");
  }
}

// An imported chunk (w:altChunk) shows its text where it stands, when its
// content type is HTML, XHTML or plain text.
TEST(DocxReader, ReadsImportedChunksInPlace) {
  const std::string t(kRelTypes);
  const std::string document =
      document_xml(paragraph("before") + R"(<w:altChunk r:id="c"/>)" + paragraph("after") +
                   R"(<w:sectPr><w:headerReference r:id="h"/></w:sectPr>)");
  const auto package = [&](std::string types, std::string target, std::string_view chunk) {
    const std::string rels = rels_xml({{"c", t + "aFChunk", target}});
    return docx_of(document, {zip_entry("[Content_Types].xml", types), zip_entry("word/_rels/document.xml.rels", rels),
                              zip_entry("word/" + target, chunk)});
  };
  const std::string html_override = content_types_xml(R"(<Override PartName="/word/chunk.htm" ContentType="text/html"/>)");
  const std::string by_extension =
      content_types_xml(R"(<Default Extension="XHTML" ContentType="Application/XHTML+XML; charset=utf-8"/>)"
                        R"(<Default Extension="txt" ContentType="text/plain"/><Default Extension="mht" ContentType="message/rfc822"/>)");
  const std::string chunk_rels = rels_xml({{"c", t + "aFChunk", "c.htm"}});
  const std::string image_rels = rels_xml({{"c", t + "image", "chunk.htm"}});
  const std::string gbk_html = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\"></head>"
                               "<body><p>\xD6\xD0\xCE\xC4</p></body></html>";

  const struct {
    const char* what;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"HTML named by its part", package(html_override, "chunk.htm", "<p>one</p><p>two</p>"), "before\none\ntwo\nafter"},
      {"XHTML by its extension, type written in capitals with a parameter",
       package(by_extension, "c.xhtml", "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><div>x</div></body></html>"),
       "before\nx\nafter"},
      {"HTML in the encoding its meta names", package(html_override, "chunk.htm", gbk_html), "before\n中文\nafter"},
      {"plain text, every line a paragraph", package(by_extension, "c.txt", "l1\r\n\r\nl3\rl4\n"),
       "before\nl1\n\nl3\nl4\nafter"},
      {"plain text with a byte-order mark", package(by_extension, "c.txt", "\xEF\xBB\xBFl1"), "before\nl1\nafter"},
      {"plain text that is not UTF-8", package(by_extension, "c.txt", "caf\xE9"), "before\nafter"},
      {"an empty chunk", package(html_override, "chunk.htm", ""), "before\nafter"},
      {"a kind not read", package(by_extension, "c.mht", "MIME-Version: 1.0\r\n\r\nmail"), "before\nafter"},
      {"no content type for it", package(content_types_xml(""), "chunk.htm", "<p>x</p>"), "before\nafter"},
      {"no content types at all", docx_of(document, {zip_entry("word/_rels/document.xml.rels", chunk_rels),
                                                     zip_entry("word/c.htm", "<p>x</p>")}),
       "before\nafter"},
      {"content types that are no XML", package("<Types", "chunk.htm", "<p>x</p>"), "before\nafter"},
      {"the chunk is missing", package(html_override, "elsewhere.htm", "<p>x</p>"), "before\nafter"},
      {"the id names another kind of part",
       docx_of(document, {zip_entry("[Content_Types].xml", html_override),
                          zip_entry("word/_rels/document.xml.rels", image_rels),
                          zip_entry("word/chunk.htm", "<p>x</p>")}),
       "before\nafter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_of(c.bytes), c.text);
  }

  // The chunks of a small document share a few megabytes of HTML: this one
  // inflates to more.
  std::string spaces(5 << 20, ' ');
  const auto large_chunk = [&](std::string_view text) {
    ZipEntry chunk = zip_entry("word/chunk.htm", "<p>");
    chunk.pieces.push_back(spaces);
    chunk.pieces.push_back(text);
    const std::string chunk_rels = rels_xml({{"c", t + "aFChunk", "chunk.htm"}});
    return docx_of(document, {zip_entry("[Content_Types].xml", html_override),
                              zip_entry("word/_rels/document.xml.rels", chunk_rels), chunk});
  };
  const std::string too_large = large_chunk("large");
  ASSERT_LT(too_large.size(), 64u << 10);
  EXPECT_EQ(text_of(too_large), "before\nafter");
  spaces.resize(3 << 20);
  EXPECT_EQ(text_of(large_chunk("within")), "before\nwithin\nafter");

  // In a header, through the header's own relationships; one chunk imported
  // twice shows twice.
  const std::string header = part_xml("hdr", paragraph("head") + R"(<w:altChunk r:id="x"/><w:altChunk r:id="x"/>)");
  const std::string main_rels = rels_xml({{"c", t + "aFChunk", "chunk.htm"}, {"h", t + "header", "h.xml"}});
  const std::string header_rels = rels_xml({{"x", t + "aFChunk", "/word/chunk.htm"}});
  const std::string with_header = docx_of(
      document, {zip_entry("[Content_Types].xml", html_override),
                 zip_entry("word/_rels/document.xml.rels", main_rels),
                 zip_entry("word/_rels/h.xml.rels", header_rels),
                 zip_entry("word/chunk.htm", "<p>chunk</p>"), zip_entry("word/h.xml", header)});
  EXPECT_EQ(text_of(with_header), "before\nchunk\nafter\nhead\nchunk\nchunk");
}

// Hostile packages found by fuzzing. Each must come out as its real text or
// a clear error, in a fraction of a second and a few megabytes.
TEST(DocxReader, ReadsEachEntryOnceWhateverItIsCalled) {
  const std::string t(kRelTypes);
  const std::string notes = part_xml("footnotes", "<w:footnote w:id=\"1\">" + paragraph("note") + "</w:footnote>");
  std::vector<Rel> rels{{"h", t + "header", "notes.xml"}};
  const char* aliases[] = {"notes.xml", "NOTES.xml", "./Notes.XML", "../word/notes.xml", "/word/notes.xml",
                           "notes%2Exml", "notes.xml%00N", "notes.xml%00", "..\\word\\notes.xml"};
  for (int i = 0; i < 2000; ++i) {
    for (const char* alias : aliases) rels.push_back({"n" + std::to_string(rels.size()), t + "footnotes", alias});
  }
  // The body itself, as a header and as notes.
  rels.push_back({"d", t + "footnotes", "document.xml"});
  const std::string document = document_xml(paragraph("body") + R"(<w:sectPr><w:headerReference r:id="h"/></w:sectPr>)");
  const std::string bytes =
      docx_of(document, {zip_entry("word/_rels/document.xml.rels", rels_xml(rels)), zip_entry("word/notes.xml", notes)});
  EXPECT_EQ(text_of(bytes), "body\nnote");
}

TEST(DocxReader, CostsLittleForManyReferencesAndRelationships) {
  const std::string t(kRelTypes);
  constexpr int kCount = 60000;
  // Every section refers to every header, most of them missing, and the
  // references come as many times again.
  std::string sections;
  std::vector<Rel> rels;
  for (int i = 0; i < kCount; ++i) {
    sections += "<w:headerReference r:id=\"h" + std::to_string(i % (kCount / 2)) + "\"/>";
    rels.push_back({"h" + std::to_string(i), t + "header", "header" + std::to_string(i) + ".xml"});
  }
  const std::string header = part_xml("hdr", paragraph("the one header"));
  const std::string document = document_xml(paragraph("body") + "<w:sectPr>" + sections + "</w:sectPr>");
  const std::string many_references =
      docx_of(document, {zip_entry("word/_rels/document.xml.rels", rels_xml(rels)), zip_entry("word/header7.xml", header)});
  EXPECT_EQ(text_of(many_references), "body\nthe one header");

  // Ten thousand missing headers in a package of a hundred thousand entries.
  constexpr int kEntries = 100000;
  std::vector<std::string> names;
  for (int i = 0; i < kEntries; ++i) names.push_back("word/media/filler" + std::to_string(i));
  const std::string some_rels = rels_xml({rels.begin(), rels.begin() + 10000});
  std::vector<ZipEntry> entries{zip_entry("word/_rels/document.xml.rels", some_rels)};
  for (const std::string& name : names) entries.push_back(zip_entry(name, ""));
  entries.push_back(zip_entry("word/header7.xml", header));
  std::string ten_thousand;
  for (int i = 0; i < 10000; ++i) ten_thousand += "<w:headerReference r:id=\"h" + std::to_string(i) + "\"/>";
  const std::string crowded = docx_of(document_xml(paragraph("body") + "<w:sectPr>" + ten_thousand + "</w:sectPr>"),
                                      std::move(entries));
  EXPECT_EQ(text_of(crowded), "body\nthe one header");
}

// Shapes that were always harmless stay so.
TEST(DocxReader, ReadsOddButHarmlessPackages) {
  // Two entries of one name: the first is the part, as libzip finds it.
  std::string twins = docx_of(document_xml(paragraph("first")), {zip_entry("word/documenX.xml", document_xml(paragraph("second")))});
  for (std::size_t at = twins.find("word/documenX.xml"); at != std::string::npos; at = twins.find("word/documenX.xml", at)) {
    twins[at + 15] = 't';
  }
  EXPECT_EQ(text_of(twins), "first");

  // Entities declared in the document are not expanded, however they nest.
  std::string laughs = R"(<?xml version="1.0"?><!DOCTYPE w:document [<!ENTITY l0 "ha">)";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]>" + document_xml(paragraph("&l9;&amp;")).substr(std::string_view(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)").size());
  EXPECT_EQ(text_of(docx_of(laughs)), "&l9;&");
}

// The text one document gives is bounded by its size, however its parts
// repeat one another.
TEST(DocxReader, RefusesADocumentWhoseTextOutgrowsItsSize) {
  const std::string t(kRelTypes);
  // Each header: 8 MiB of text from a few kilobytes.
  const std::string head = "<w:hdr xmlns:w=\"" + std::string(kWordNs) + "\"><w:p><w:r><w:t>";
  const std::string letters(1 << 20, 'x');
  auto header_entry = [&](std::string name) {
    ZipEntry entry = zip_entry(std::move(name), head);
    for (int i = 0; i < 8; ++i) entry.pieces.push_back(letters);
    entry.pieces.push_back("</w:t></w:r></w:p></w:hdr>");
    return entry;
  };
  std::string sections;
  std::vector<Rel> rels;
  std::vector<ZipEntry> entries;
  std::vector<std::string> names;
  for (int i = 0; i < 9; ++i) names.push_back("h" + std::to_string(i) + ".xml");
  for (int i = 0; i < 9; ++i) {
    sections += "<w:headerReference r:id=\"h" + std::to_string(i) + "\"/>";
    rels.push_back({"h" + std::to_string(i), t + "header", names[i]});
  }
  const std::string rels_part = rels_xml(rels);
  entries.push_back(zip_entry("word/_rels/document.xml.rels", rels_part));
  for (const std::string& name : names) entries.push_back(header_entry("word/" + name));
  const std::string bytes = docx_of(document_xml(paragraph("body") + "<w:sectPr>" + sections + "</w:sectPr>"), entries);
  ASSERT_LT(bytes.size(), 1u << 20);
  const auto text = read_both_ways(bytes);
  ASSERT_FALSE(text) << "read " << text->size() << " bytes";
  EXPECT_EQ(text.error(), "文档文字过多: 超过上限 67108864 字节");

  // Seven of them stay within the bound.
  entries.pop_back();
  entries.pop_back();
  const std::string fits = docx_of(document_xml(paragraph("body") + "<w:sectPr>" + sections + "</w:sectPr>"), entries);
  const auto seven = read_both_ways(fits);
  ASSERT_TRUE(seven) << seven.error();
  EXPECT_EQ(seven->size(), 4 + 7 * (1 + (8u << 20)));
}

}  // namespace
}  // namespace tarnel::reader
