// Tests of reading the text of PowerPoint presentations: a real one written
// by LibreOffice (tests/data/pptx-libreoffice.pptx, see
// make-office-fixtures.sh), and packages built here for what LibreOffice
// never writes or what a hostile file would.
#include "reader/office/pptx_reader.h"

#include <gtest/gtest.h>

#include "reader/office_test_support.h"
#include "reader/zip_builder.h"

namespace tarnel::reader {
namespace {

using tarnel::testing::build_zip;
using tarnel::testing::read_fixture;
using tarnel::testing::Rel;
using tarnel::testing::rels_xml;
using tarnel::testing::zip_entry;
using tarnel::testing::ZipEntry;

// Runs read_pptx_text on presentations held in memory and compares the text or the error message.
// Small builders nest from the inside out: a paragraph goes into a shape, shapes into a tree, the
// tree into a part, and pptx_of zips the parts with the relationships that link them. This wrapper
// binds the caps and lets the shared helper pass the reading mode; text_of adds the check that
// reading succeeded. Tests that need odd links or shared parts assemble their zip by hand.
std::expected<std::string, std::string> read_both_ways(std::string_view bytes, const PptxCaps& caps = {}) {
  // The qualified name is needed: the bare one finds this wrapper, which takes bytes first and not
  // a callable.
  return tarnel::testing::read_both_ways(
      [&](std::string_view input, OfficeReading reading) { return read_pptx_text(input, reading, caps); }, bytes);
}

// Declares the prefixes a, p, mc and r once on the root, so the fragments of the other builders
// can use them undeclared. The root is given without its prefix: "sld" opens and closes p:sld. The
// inner text is pasted in as it is and must be balanced XML.
std::string part(std::string_view root, std::string_view inner) {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:)" + std::string(root) +
         R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
         R"( xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")"
         R"( xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")"
         R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)" +
         std::string(inner) + "</p:" + std::string(root) + ">";
}

// The placeholder lands in the shape's properties, apart from its text, where a reader finds the
// shape's role. Empty paragraphs give a text body without any text, as the slide image on a notes
// page has.
std::string shape(std::string_view paragraphs, std::string_view placeholder = "") {
  return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr>" + std::string(placeholder) +
         "</p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/>" + std::string(paragraphs) +
         "</p:txBody></p:sp>";
}

// The text is not escaped here, so a caller who wants angle brackets or ampersands in it passes
// entities.
std::string paragraph(std::string_view text) { return "<a:p><a:r><a:t>" + std::string(text) + "</a:t></a:r></a:p>"; }

std::string tree(std::string_view shapes) {
  return "<p:cSld><p:spTree><p:nvGrpSpPr/><p:grpSpPr/>" + std::string(shapes) + "</p:spTree></p:cSld>";
}

// Empty notes mean that the slide gets neither a notes part nor a relationships file of its own.
struct Page {
  std::string slide;
  std::string notes = {};
};

// A presentation of slides ppt/slides/slideN.xml listed in order, each with
// its notes page when it has one.
std::string pptx_of(const std::vector<Page>& pages) {
  // The same for every presentation built here, so it is made once and kept.
  static const std::string package_rels = rels_xml({{"rId1", "officeDocument", "ppt/presentation.xml"}});
  std::string list;
  std::vector<Rel> rels;
  std::vector<std::pair<std::string, std::string>> parts;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // Names count from 1 while the index counts from 0: the third slide has i = 2, the id 258, the
    // relationship s3 and the part ppt/slides/slide3.xml.
    const std::string n = std::to_string(i + 1);
    list += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"s" + n + "\"/>";
    // Relative to the folder of ppt/presentation.xml, hence no leading ppt/. The notes target
    // below is relative to ppt/slides and so has to climb one folder first.
    rels.push_back({"s" + n, "slide", "slides/slide" + n + ".xml"});
    parts.emplace_back("ppt/slides/slide" + n + ".xml", part("sld", tree(pages[i].slide)));
    if (!pages[i].notes.empty()) {
      parts.emplace_back("ppt/slides/_rels/slide" + n + ".xml.rels",
                         rels_xml({{"n", "notesSlide", "../notesSlides/notesSlide" + n + ".xml"}}));
      parts.emplace_back("ppt/notesSlides/notesSlide" + n + ".xml", part("notes", tree(pages[i].notes)));
    }
  }
  parts.emplace_back("ppt/presentation.xml", part("presentation", "<p:sldIdLst>" + list + "</p:sldIdLst>"));
  parts.emplace_back("ppt/_rels/presentation.xml.rels", rels_xml(rels));
  // Entries are made only once parts has stopped growing, so no reallocation can move a string
  // that an entry may still refer to.
  std::vector<ZipEntry> entries{zip_entry("_rels/.rels", package_rels)};
  for (const auto& [name, content] : parts) entries.push_back(zip_entry(name, content));
  return build_zip(entries);
}

// A failed reading is reported with its message and then yields a marker, so the caller's
// comparison fails too and a loop over cases goes on. The message is evaluated only on failure,
// which matters because error() must not be called on a result that holds a value.
std::string text_of(const std::string& bytes, const PptxCaps& caps = {}) {
  const auto text = read_both_ways(bytes, caps);
  EXPECT_TRUE(text) << text.error();
  return text.value_or("<error>");
}

TEST(PptxReader, ReadsAPresentationWrittenByLibreOffice) {
  // Each slide's title, text box, table cells and grouped shapes in the
  // shape tree's order, then its notes; the third slide has none.
  const auto text = read_both_ways(read_fixture("office/pptx-libreoffice.pptx"));
  // Has to stop the test, since the next check dereferences the result.
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "季度报告 Quarterly report\n第一段 first paragraph\nSecond\twith a tab and a\nline break\n"
            "演讲者备注 speaker notes\n"
            "表头 A\nHeader B\n单元格\ncell\n组合一 grouped one\n组合二 nested group\n最后的形状 last shape\n"
            "第二页备注\nsecond notes line\n"
            "第三页 no notes");
}

TEST(PptxReader, ReadsTheTextOfEveryShape) {
  // In the first row the field's stored "3" is read like a run, the break gives one newline, and
  // the spaces and tab around "next" survive. The empty paragraph then gives an empty line, which
  // makes two newlines before the last paragraph. Paragraphs are joined by newlines, with none
  // after the last.
  const struct {
    const char* what;
    std::string shapes;
    const char* text;
  } cases[] = {
      {"runs, fields, breaks and empty paragraphs",
       shape("<a:p><a:r><a:rPr lang=\"zh-CN\"><a:latin typeface=\"x\"/></a:rPr><a:t>页 </a:t></a:r>"
             "<a:fld id=\"{1}\" type=\"slidenum\"><a:rPr/><a:t>3</a:t></a:fld><a:br><a:rPr/></a:br>"
             "<a:r><a:t xml:space=\"preserve\"> next\t</a:t></a:r><a:endParaRPr/></a:p><a:p/>" +
             paragraph("&lt;end&gt;")),
       "页 3\n next\t\n\n<end>"},
      {"a table, cell by cell",
       "<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tblPr/><a:tr><a:tc><a:txBody>" + paragraph("a1") +
           "</a:txBody><a:tcPr/></a:tc><a:tc><a:txBody>" + paragraph("b1") + paragraph("b1 again") +
           "</a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>",
       "a1\nb1\nb1 again"},
      {"groups within groups, in order",
       shape(paragraph("1")) + "<p:grpSp><p:grpSpPr/>" + shape(paragraph("2")) + "<p:grpSp>" +
           shape(paragraph("3")) + "</p:grpSp></p:grpSp>" + shape(paragraph("4")),
       "1\n2\n3\n4"},
      {"the choice of an alternative, not its fallback",
       "<mc:AlternateContent><mc:Choice Requires=\"p14\">" + shape(paragraph("choice")) + "</mc:Choice>" +
           "<mc:Fallback>" + shape(paragraph("fallback")) + "</mc:Fallback></mc:AlternateContent>",
       "choice"},
      {"text outside paragraphs, and what no shape shows",
       "<a:t>stray</a:t>" + shape(paragraph("kept")) + "<p:pic><p:blipFill/></p:pic><p:cxnSp/>", "kept"},
      {"placeholders of a slide are its text", shape(paragraph("7"), "<p:ph type=\"sldNum\"/>"), "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row becomes a presentation of one slide without notes, so all the text that comes back
    // is from the row's shapes.
    EXPECT_EQ(text_of(pptx_of({{c.shapes}})), c.text);
  }
}

TEST(PptxReader, ReadsEachSlidesNotesAfterIt) {
  // The image placeholder has no paragraph and must not leave an empty line. The last shape has no
  // placeholder at all and is still read, so text is dropped by named role, not kept by it.
  const std::string notes = shape("", "<p:ph type=\"sldImg\"/>") + shape(paragraph("note 1"), "<p:ph type=\"body\"/>") +
                            shape(paragraph("1"), "<p:ph type=\"sldNum\"/>") +
                            shape(paragraph("date"), "<p:ph type=\"dt\"/>") + shape(paragraph("note 2"));
  // The number, date, header and footer of a notes page are left out.
  EXPECT_EQ(text_of(pptx_of({{shape(paragraph("slide 1")), notes}, {shape(paragraph("slide 2"))}})),
            "slide 1\nnote 1\nnote 2\nslide 2");
}

TEST(PptxReader, FollowsThePresentationsList) {
  const std::string one = part("sld", tree(shape(paragraph("one"))));
  const std::string two = part("sld", tree(shape(paragraph("two"))));
  // The entries carry only r:id and no id, so the order and the targets come from the
  // relationships they name. "gone" has no relationship, and "m" leads to a master.
  const std::string presentation =
      part("presentation", R"(<p:sldMasterIdLst><p:sldMasterId r:id="m"/></p:sldMasterIdLst><p:sldIdLst>)"
                           R"(<p:sldId r:id="b"/><p:sldId r:id="gone"/><p:sldId r:id="m"/><p:sldId r:id="a"/>)"
                           R"(<p:sldId r:id="a2"/><p:sldId r:id="bad"/></p:sldIdLst>)");
  // Slide b is given by an absolute target. a and a2 are spelled differently but resolve to one
  // part, so a repeat has to be recognised by the resolved path, not by the id or the target as
  // written.
  const std::string rels = rels_xml({{"a", "slide", "slides/one.xml"},
                                     {"b", "slide", "/ppt/slides/two.xml"},
                                     {"a2", "slide", "slides/../slides/one.xml"},
                                     {"m", "slideMaster", "master.xml"},
                                     {"bad", "slide", "slides/bad.xml"}});
  const std::string package_rels = rels_xml({{"rId1", "officeDocument", "ppt/presentation.xml"}});
  // The master exists and holds text, so following its relationship by mistake would show up in
  // the result.
  const std::string master = part("sldMaster", tree(shape(paragraph("Click to edit"))));
  const std::string bytes = build_zip(
      {zip_entry("_rels/.rels", package_rels), zip_entry("ppt/presentation.xml", presentation),
       zip_entry("ppt/_rels/presentation.xml.rels", rels), zip_entry("ppt/slides/one.xml", one),
       zip_entry("ppt/slides/two.xml", two), zip_entry("ppt/master.xml", master),
       zip_entry("ppt/slides/bad.xml", "<p:sld><p:cSld>")});
  // In the list's order; a master, a missing slide, a slide listed twice and
  // one that is no XML add nothing.
  EXPECT_EQ(text_of(bytes), "two\none");
}

TEST(PptxReader, DescribesWhyAPresentationCannotBeRead) {
  // 1032 bytes that are no zip, so the reader must answer before it looks for any part.
  std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  ole.append(1024, '\0');
  const std::string package_rels = rels_xml({{"rId1", "officeDocument", "ppt/presentation.xml"}});
  // Messages are compared whole. The workbook is a sound package, so its main part is opened and
  // refused by its root element; the last package has a relationship to a main part that it
  // doesn't contain.
  const struct {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"encrypted, or a binary presentation", ole, "文档已加密或不是 PowerPoint 演示文稿"},
      {"a workbook", read_fixture("office/xlsx-libreoffice.xlsx"),
       "不是 PowerPoint 演示文稿: 主体部件 xl/workbook.xml 的根元素是 workbook"},
      {"no presentation part", build_zip({zip_entry("_rels/.rels", package_rels)}),
       "缺少文档主体部件: ppt/presentation.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto text = read_both_ways(c.bytes);
    // Ends the whole test at the first case that reads, as error() has no meaning on a result with
    // a value.
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error(), c.error);
  }
}

TEST(PptxReader, BoundsWhatAPresentationMayCost) {
  // The cap is inclusive: three slides pass at 3. At 2 the reading fails as a whole and does not
  // return the first two slides.
  const std::vector<Page> three(3, Page{shape(paragraph("x"))});
  EXPECT_EQ(text_of(pptx_of(three), {.slides = 3}), "x\nx\nx");
  const auto too_many = read_both_ways(pptx_of(three), {.slides = 2});
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), "幻灯片过多: 超过上限 2 张");

  // One notes page behind every slide is read once, after the first.
  std::vector<ZipEntry> entries;
  std::vector<Rel> slide_rels;
  std::string list;
  const std::string slide = part("sld", tree(shape(paragraph("s"))));
  const std::string notes = part("notes", tree(shape(paragraph("n"))));
  // From ppt/slides this resolves to ppt/notes.xml, the one notes part that all three slides link
  // to.
  const std::string to_notes = rels_xml({{"n", "notesSlide", "../notes.xml"}});
  std::vector<std::string> names;
  // The names are complete before any is given to an entry, so growth of the vector can't
  // invalidate one in use; the same holds for rels_names.
  for (int i = 0; i < 3; ++i) names.push_back("ppt/slides/slide" + std::to_string(i) + ".xml");
  for (int i = 0; i < 3; ++i) {
    list += "<p:sldId r:id=\"s" + std::to_string(i) + "\"/>";
    slide_rels.push_back({"s" + std::to_string(i), "slide", "slides/slide" + std::to_string(i) + ".xml"});
  }
  std::vector<std::string> rels_names;
  for (int i = 0; i < 3; ++i) rels_names.push_back("ppt/slides/_rels/slide" + std::to_string(i) + ".xml.rels");
  for (int i = 0; i < 3; ++i) {
    entries.push_back(zip_entry(names[i], slide));
    entries.push_back(zip_entry(rels_names[i], to_notes));
  }
  const std::string shared_presentation = part("presentation", "<p:sldIdLst>" + list + "</p:sldIdLst>");
  const std::string shared_rels = rels_xml(slide_rels);
  const std::string main_rels = rels_xml({{"rId1", "officeDocument", "ppt/presentation.xml"}});
  entries.push_back(zip_entry("_rels/.rels", main_rels));
  entries.push_back(zip_entry("ppt/presentation.xml", shared_presentation));
  entries.push_back(zip_entry("ppt/_rels/presentation.xml.rels", shared_rels));
  entries.push_back(zip_entry("ppt/notes.xml", notes));
  // The three slides have equal content but separate parts, and each is read, while the shared
  // notes page appears once: repeats are judged by part, not by content.
  EXPECT_EQ(text_of(build_zip(entries)), "s\nn\ns\ns");

  // A mebibyte of text repeated by a small file stops at the bound.
  ZipEntry big = zip_entry("ppt/slides/slide1.xml", R"(<p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><p:cSld><p:spTree>)");
  const std::string letters(1 << 20, 'x');
  const std::string text_paragraph = "<a:p><a:r><a:t>" + letters + "</a:t></a:r></a:p>";
  // 70 pieces of 1048576 letters make 73400320 bytes, past the bound of 67108864, which 64 of them
  // would already fill.
  for (int i = 0; i < 70; ++i) big.pieces.push_back(text_paragraph);
  big.pieces.push_back("</p:spTree></p:cSld></p:sld>");
  const std::string presentation = part("presentation", R"(<p:sldIdLst><p:sldId r:id="s"/></p:sldIdLst>)");
  const std::string rels = rels_xml({{"s", "slide", "slides/slide1.xml"}});
  const std::string bomb = build_zip({zip_entry("_rels/.rels", main_rels), zip_entry("ppt/presentation.xml", presentation),
                                      zip_entry("ppt/_rels/presentation.xml.rels", rels), big});
  // Keeps the case meaningful: the package itself is under a mebibyte, so the error comes from the
  // text it unfolds to and not from the size of the input.
  ASSERT_LT(bomb.size(), 1u << 20);
  const auto text = read_both_ways(bomb);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "文档文字过多: 超过上限 67108864 字节");
}

}  // namespace
}  // namespace tarnel::reader
