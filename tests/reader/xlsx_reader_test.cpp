// Tests of reading the text of Excel workbooks: real workbooks written by
// LibreOffice and openpyxl (tests/data/xlsx-*.xlsx, see
// make-office-fixtures.sh), and packages built here for what those tools
// never write or what a hostile file would.
#include "reader/office/xlsx_reader.h"

#include <gtest/gtest.h>

#include "reader/office/spreadsheet_dates.h"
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

// Binds caps to the reader so that the shared helper has only the bytes and the OfficeReading to
// choose. The lambda holds caps by reference, and the default argument is a temporary that ends
// with the caller's full expression, so the lambda must not be kept beyond this call.
std::expected<std::string, std::string> read_both_ways(std::string_view bytes, const XlsxCaps& caps = {}) {
  return tarnel::testing::read_both_ways(
      [&](std::string_view input, OfficeReading reading) { return read_xlsx_text(input, reading, caps); }, bytes);
}

// The namespace part() declares unless a test passes another, as the Strict Open XML case does.
constexpr std::string_view kSheetNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Puts inner into the root as it stands, with nothing escaped, so callers write finished markup:
// part("sst", "<si/>") gives a declaration and then an sst element holding <si/>. The r prefix is
// bound to the same relationships namespace whatever ns is, so r:id can be used in a workbook of
// either kind.
std::string part(std::string_view root, std::string_view inner, std::string_view ns = kSheetNs) {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><)" + std::string(root) + " xmlns=\"" +
         std::string(ns) + R"(" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)" +
         std::string(inner) + "</" + std::string(root) + ">";
}

// Takes whole <row> elements. A test that needs a broken sheet or another root must bypass this
// and hand its own string to Workbook.
std::string sheet(std::string_view rows) { return part("worksheet", "<sheetData>" + std::string(rows) + "</sheetData>"); }

// The pieces xlsx_of() assembles. Each string is a complete piece of XML taken verbatim, malformed
// ones included, which is how tests plant parts that cannot be parsed. The defaults let a test
// name only the fields it cares about.
struct Workbook {
  std::vector<std::string> sheets = {};
  // Empty means that the part is absent: neither the entry nor its relationship is written. An
  // empty table therefore has to be spelled out as part("sst", "").
  std::string shared_strings = {};
  std::string styles = {};
  // A whole <workbookPr> element, not just its attributes; it is placed ahead of <sheets>.
  std::string workbook_pr = {};
};

// A workbook of sheets xl/worksheets/sheetN.xml listed in order, with its
// shared strings and styles when given.
std::string xlsx_of(const Workbook& book, std::vector<ZipEntry> more = {}) {
  // The strings made in this function stay alive until build_zip() has returned, so it makes no
  // difference whether an entry copies its name and data or only refers to them.
  static const std::string package_rels = rels_xml({{"rId1", "officeDocument", "xl/workbook.xml"}});
  std::string list;
  std::vector<Rel> rels;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    // The r:id here and the relationship's id below must be spelled alike, for that is the only
    // link from a listed sheet to its part: sheet 1 is "rS1" in both and leads to
    // worksheets/sheet1.xml, which is relative to xl/.
    list += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rS" + n + "\"/>";
    rels.push_back({"rS" + n, "worksheet", "worksheets/sheet" + n + ".xml"});
    names.push_back("xl/worksheets/sheet" + n + ".xml");
  }
  // The same conditions guard the entries further down. Both places must agree, or the workbook
  // would point to a part that is not in the package, or hold one that nothing points to.
  if (!book.shared_strings.empty()) rels.push_back({"rSS", "sharedStrings", "sharedStrings.xml"});
  if (!book.styles.empty()) rels.push_back({"rST", "styles", "styles.xml"});
  const std::string workbook = part("workbook", book.workbook_pr + "<sheets>" + list + "</sheets>");
  const std::string workbook_rels = rels_xml(rels);
  std::vector<ZipEntry> entries{zip_entry("_rels/.rels", package_rels), zip_entry("xl/workbook.xml", workbook),
                                zip_entry("xl/_rels/workbook.xml.rels", workbook_rels)};
  // A second loop, run only once names is complete: a push_back could move the strings already in
  // the vector, and with them what an entry made earlier was given.
  for (std::size_t i = 0; i < book.sheets.size(); ++i) entries.push_back(zip_entry(names[i], book.sheets[i]));
  if (!book.shared_strings.empty()) entries.push_back(zip_entry("xl/sharedStrings.xml", book.shared_strings));
  if (!book.styles.empty()) entries.push_back(zip_entry("xl/styles.xml", book.styles));
  for (ZipEntry& entry : more) entries.push_back(std::move(entry));
  return build_zip(entries);
}

// For workbooks that must be readable. ASSERT_TRUE cannot be used in a function that returns a
// value, so a failure is recorded here and "<error>" returned; the caller's comparison then fails
// too, and no missing value is read.
std::string text_of(const std::string& bytes, const XlsxCaps& caps = {}) {
  const auto text = read_both_ways(bytes, caps);
  EXPECT_TRUE(text) << text.error();
  return text.value_or("<error>");
}

// The expected texts show the layout the other tests rely on: tabs between cells, a newline
// between rows and between sheets, no tabs after a row's last filled cell and no newline at the
// end.
TEST(XlsxReader, ReadsWorkbooksWrittenByRealTools) {
  const struct {
    const char* file;
    std::string text;
  } cases[] = {
      // Every sheet in order, the empty one giving nothing; strings shared
      // and rich, numbers and formulas' results as stored, dates in the
      // cells' own formats. A cell of two paragraphs keeps its line break;
      // a cell not written is a tab.
      {"office/xlsx-libreoffice.xlsx",
       "名称\t数量\t单价\t日期\n"
       "苹果 Apple\t12\t3.5\t2024-03-05\n"
       "香蕉\t7\t0.25\t2023年12月31日\n"
       "合计\t19\t43.75\t2024-02-29 14:30\n"
       "文本连接\t\t1\t0.125\n"
       "第一行\nsecond line\t0.333333333333333\t1234567890123\t-42\t1E-020\n"
       "08:05:09\tTaband   spaces\n"
       "\t\tC1 第三列"},
      // Inline strings; Excel's built-in date formats by number alone as
      // ISO dates, its built-in times as Excel shows them; booleans; a
      // formula without a cached result shows nothing.
      {"office/xlsx-openpyxl.xlsx",
       "名称 Name\t数量\t日期\t\t末列 last column\n"
       "甲 alpha\t3\t2024-03-05\t2023年12月31日\n"
       "乙 beta\t0.1\t2024-02-29 14:30\tTuesday, January 9, 2024\n"
       "\t-2.5\t8:05:09\n"
       "真假\tTRUE\tFALSE\n"
       "\t第二张表 second sheet\n"
       "1234567.125"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto text = read_both_ways(read_fixture(c.file));
    // Must stop the test, since *text below is undefined when there is no value. The error is only
    // asked for when the check fails.
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.text);
  }
}

TEST(XlsxReader, ShowsEachKindOfCellAsExcelDoes) {
  // The rows below pick these by position, counting from 0, so new strings belong at the end. In
  // string 2, _x005F_ stands for the underscore and the x0041_ after it is not read again as an
  // escape, which leaves _x0041_, while the last _x0041_ becomes A. In string 3, the two halves
  // D83D and DE00 join into one character, the lone D800 becomes U+FFFD, and _x12G4_ stays because
  // G is no hex digit.
  const std::string strings = part(
      "sst",
      "<si><t>plain</t></si>"
      "<si><r><rPr><b/></rPr><t>ri</t></r><r><t xml:space=\"preserve\">ch </t></r><rPh sb=\"0\" eb=\"1\"><t>ふり</t></rPh>"
      "<phoneticPr fontId=\"1\"/></si>"
      "<si><t>a_x000D_b_x005F_x0041_c_x0041_</t></si>"
      "<si><t>_xD83D__xDE00_ lone _xD800_ bad _x12G4_</t></si>"
      "<si><t/></si>");
  // A reference fixes how many tabs come before a cell: B3 is column 2 and gets one, d3 is column
  // 4 and gets two more, AA3 is column 27 and gets 23 more. A reference that would go backwards
  // (A1 after column D) or past the last column (XFE, one beyond XFD) is ignored, and the cell
  // takes the next column instead. Values that do not fit their type differ: a bad string index
  // gives an empty cell, while a boolean of 2 is shown as stored.
  const struct {
    const char* what;
    const char* row;
    const char* text;
  } cases[] = {
      {"shared strings, plain and rich, phonetic guides left out",
       R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>)", "plain\trich "},
      {"escaped characters, and an escaped escape", R"(<row><c t="s"><v>2</v></c></row>)", "a\rb_x0041_cA"},
      {"escaped surrogates in pairs and alone", R"(<row><c t="s"><v>3</v></c></row>)", "😀 lone \uFFFD bad _x12G4_"},
      {"an index past the table, and not a number", R"(<row><c t="s"><v>99</v></c><c t="s"><v>x</v></c></row>)", ""},
      {"an empty string is an empty cell", R"(<row><c r="A1" t="s"><v>4</v></c><c r="B1"><v>2</v></c></row>)", "\t2"},
      {"inline strings, plain and rich",
       R"(<row><c t="inlineStr"><is><t>in</t></is></c><c t="inlineStr"><is><r><t>li</t></r><r><t>ne</t></r>)"
       R"(<rPh><t>x</t></rPh></is></c></row>)",
       "in\tline"},
      {"formulas give their cached results, of every type",
       R"(<row><c><f>1+1</f><v>2</v></c><c t="str"><f>"a"&amp;"b"</f><v>ab</v></c><c t="b"><f>TRUE()</f><v>1</v></c>)"
       R"(<c t="e"><f>1/0</f><v>#DIV/0!</v></c><c><f>A1</f></c><c t="str"><f>""</f><v></v></c></row>)",
       "2\tab\tTRUE\t#DIV/0!"},
      {"numbers exactly as stored", R"(<row><c><v>0.1</v></c><c t="n"><v>-1.5E-7</v></c><c><v>007</v></c></row>)",
       "0.1\t-1.5E-7\t007"},
      {"booleans", R"(<row><c t="b"><v>0</v></c><c t="b"><v>1</v></c><c t="b"><v>2</v></c></row>)", "FALSE\tTRUE\t2"},
      {"cells placed by their references, lower case too",
       R"(<row r="3"><c r="B3"><v>1</v></c><c r="d3"><v>2</v></c><c r="AA3"><v>3</v></c></row>)",
       "\t1\t\t2\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t3"},
      {"cells without references follow the one before",
       R"(<row><c r="C1"><v>1</v></c><c><v>2</v></c><c r="A1"><v>3</v></c><c r="XFE1"><v>4</v></c></row>)",
       "\t\t1\t2\t3\t4"},
      {"empty cells and empty rows give nothing",
       R"(<row r="1"><c r="A1"/><c r="B1" s="1"/></row><row r="2"/><row r="7"><c r="E7"><v>x</v></c><c r="F7"/></row>)",
       "\t\t\t\tx"},
      {"a cell's text, however it is nested, only from its value",
       R"(<row><c><v>1</v><extLst><ext><v>no</v></ext></extLst></c><x:c xmlns:x="urn:other"><v>9</v></x:c></row>)",
       "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row is read with the same string table, whether it uses it or not. A wrong result does
    // not end the loop, so one run reports all the cases that fail.
    EXPECT_EQ(text_of(xlsx_of({.sheets = {sheet(c.row)}, .shared_strings = strings})), c.text);
  }
}

TEST(XlsxReader, ShowsDatesThroughTheirCellsFormats) {
  // A cell's s attribute counts the xf elements of cellXfs from 0, so s="1" is format 14 and s="4"
  // is format 22. The xf in cellStyleXfs must not be counted: it would shift the rest by one,
  // s="1" would become General and 45356 would stay a number. Format 14 is given a code of its own
  // here, m/d/yyyy, yet the dates expected below are in ISO form: for a built-in date the number
  // decides, not the code.
  const std::string styles = part(
      "styleSheet",
      R"(<numFmts count="3"><numFmt numFmtId="164" formatCode="yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;"/>)"
      R"(<numFmt numFmtId="165" formatCode="0.00%"/><numFmt numFmtId="14" formatCode="m/d/yyyy"/></numFmts>)"
      R"(<cellStyleXfs><xf numFmtId="22"/></cellStyleXfs>)"
      R"(<cellXfs count="5"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="165"/>)"
      R"(<xf numFmtId="22" applyNumberFormat="1"/></cellXfs>)");
  // The two calendars lie 1462 days apart, so 43894 counted from 1904 and 45356 counted from 1900
  // are both 2024-03-05. The fraction is the time of day: 0.75 of 24 hours is 18:00. 2958466 is
  // one past the serial of 9999-12-31 and so stays as stored. Styles 9 and 99 lie beyond the five
  // formats and an empty s names none, so those numbers are shown unformatted as well.
  const struct {
    const char* what;
    std::string workbook_pr;
    const char* row;
    const char* text;
  } cases[] = {
      {"built-in, custom, a percentage and General", "",
       R"(<row><c s="1"><v>45356</v></c><c s="2"><v>45356</v></c><c s="3"><v>0.5</v></c><c s="0"><v>45356</v></c>)"
       R"(<c s="4"><v>45356.75</v></c></row>)",
       "2024-03-05\t2024年3月5日\t0.5\t45356\t2024-03-05 18:00"},
      {"the 1904 calendar", R"(<workbookPr date1904="1"/>)", R"(<row><c s="1"><v>0</v></c><c s="1"><v>43894</v></c></row>)",
       "1904-01-01\t2024-03-05"},
      {"the 1904 calendar, written as true", R"(<workbookPr date1904="true"/>)", R"(<row><c s="1"><v>1</v></c></row>)",
       "1904-01-02"},
      {"numbers no date can show stay numbers", "",
       R"(<row><c s="1"><v>-1</v></c><c s="1"><v>2958466</v></c><c s="1"><v>abc</v></c><c s="9"><v>45356</v></c></row>)",
       "-1\t2958466\tabc\t45356"},
      {"a style past the formats, and none", "", R"(<row><c s="99"><v>1</v></c><c s=""><v>2</v></c></row>)", "1\t2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_of(xlsx_of({.sheets = {sheet(c.row)}, .styles = styles, .workbook_pr = c.workbook_pr})), c.text);
  }
}

// The 1900 calendar counts a 29 February 1900 that never existed: serial 59 is the 28th, 60 is
// that day and 61 is 1 March. Serial 0 is shown as day 00 of January. Any change to the conversion
// has to keep both sides of this gap right, as well as the upper end at 2958465.
TEST(DateFormat, ShowsSerialsAsTheirCodesSay) {
  // Times are rounded before they are split into fields. 0.999999 of a day is 86399.9 seconds,
  // which rounds to a full day and shows 0:00, not 23:59; with a date in the code the carry
  // reaches it, so 45351.99999999 shows 1 March and not 29 February. Where the code asks for
  // fractions they are kept: 0.000123 is 10.6272 seconds, shown as 10.63. Brackets lift the limit
  // of a unit: 2.5 days are 60 hours, 0.1 of a day is 144 minutes and 0.01 is 864 seconds.
  const struct {
    std::uint32_t id;
    // Left empty for the built-in formats, which the id alone selects.
    const char* code;
    double serial;
    const char* text;
  } cases[] = {
      // Built-in: dates in ISO form, times as Excel's own codes.
      {14, "", 1, "1900-01-01"},
      {15, "", 59, "1900-02-28"},
      {16, "", 60, "1900-02-29"},
      {17, "", 61, "1900-03-01"},
      {14, "", 0, "1900-01-00"},
      {14, "", 2958465, "9999-12-31"},
      {22, "", 45351.604340277778, "2024-02-29 14:30"},
      {18, "", 0.75, "6:00 PM"},
      {19, "", 0.5, "12:00:00 PM"},
      {19, "", 1.0 / 24, "1:00:00 AM"},
      {20, "", 0.999999, "0:00"},
      {21, "", 0.3369097222222222, "8:05:09"},
      {45, "", 0.3369097222222222, "05:09"},
      {46, "", 2.5, "60:00:00"},
      {47, "", 0.00001, "0000.9"},
      {31, "", 45356, "2024-03-05"},
      {32, "", 0.5, "12时00分"},
      {35, "", 0.75, "下午6时00分00秒"},
      // Custom codes: escapes, quotes, names, minutes beside hours and
      // seconds, elapsed time, fractions, locales and colours.
      {164, "yyyy\\年m\\月d\\日", 45291, "2023年12月31日"},
      {164, "yy/mm/dd", 45356, "24/03/05"},
      {164, "dddd, mmmm d, yyyy", 45300, "Tuesday, January 9, 2024"},
      {164, "ddd d mmm yy", 45356, "Tue 5 Mar 24"},
      {164, "mmmmm", 45356, "M"},
      {164, "[$-804]yyyy\"年\"m\"月\"d\"日\" aaaa", 45356, "2024年3月5日 星期二"},
      {164, "aaa", 45357, "三"},
      {164, "h:mm AM/PM;@", 0.25, "6:00 AM"},
      {164, "hh:mm a/p", 0.9, "09:36 p"},
      {164, "mm:ss.00", 0.000123, "00:10.63"},
      {164, "[mm]:ss", 0.1, "144:00"},
      {164, "[Red][ss]", 0.01, "864"},
      {164, "h:mm", 0.99999999, "0:00"},
      {164, "m/d/yyyy h:mm:ss", 45351.99999999, "3/1/2024 0:00:00"},
      {164, "General yyyy", 45356, " 2024"},
      {164, "yyyy_)-mm", 45356, "2024 -03"},
      {164, "*-yyyy", 45356, "2024"},
      {164, "e", 45356, "2024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + c.code + " " + std::to_string(c.serial));
    // Yields nothing for a format that shows no date, so it must be checked before it is
    // dereferenced.
    const auto format = DateFormat::of(c.id, c.code);
    ASSERT_TRUE(format);
    std::string text;
    // The second argument selects the 1904 calendar. The text is added at the end of the string,
    // which is why each case starts with a fresh one.
    EXPECT_TRUE(format->append(c.serial, false, text));
    EXPECT_EQ(text, c.text);
  }
}

TEST(DateFormat, KnowsWhichFormatsShowNoDate) {
  // Several codes hold letters that would mean a date elsewhere: the E of an exponent, the d in
  // [Red] and in a quoted "d", the M of AM/PM standing alone. Looking for such letters without
  // regard to quotes, brackets and neighbours would turn plain numbers into dates.
  for (const auto& [id, code] : std::vector<std::pair<std::uint32_t, const char*>>{
           {0, ""}, {2, ""}, {10, ""}, {49, ""}, {164, "General"}, {164, "0.00E+00"}, {164, "#,##0.00\"元\""},
           {164, "[Red]0.0%"}, {164, "\"d\"0"}, {164, "@"}, {164, "AM/PM"}}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(DateFormat::of(id, code));
  }
  // A date shows nothing for what no date can be.
  const auto iso = DateFormat::of(14, "");
  ASSERT_TRUE(iso);
  std::string text;
  // NaN compares false with everything, so a check that only asks whether the serial is below or
  // above its bounds lets it through. Infinity and 1e300 must be refused before any conversion to
  // an integer, which is undefined for values out of range.
  for (const double serial : {-0.5, 2958466.0, 1e300, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(iso->append(serial, false, text)) << serial;
  }
  // The upper bound moves with the calendar: 2957004 plus the 1462 days between the two is
  // 2958466, one past the last day.
  EXPECT_FALSE(iso->append(2957004, true, text));
  // The string was shared by all the refused calls, so this also proves that none of them left
  // part of a date behind.
  EXPECT_EQ(text, "");
}

TEST(XlsxReader, FollowsTheWorkbooksListAndRelationships) {
  const std::string a = sheet(R"(<row><c t="inlineStr"><is><t>first</t></is></c></row>)");
  const std::string b = sheet(R"(<row><c t="inlineStr"><is><t>second</t></is></c></row>)");
  // The chart stands before A and its relationship leads to the same part. It has to be dropped
  // for its kind without marking that part as read, or "first" would be missing from the text.
  const std::string workbook =
      part("workbook", R"(<sheets><sheet name="B" r:id="b"/><sheet name="gone" r:id="x"/><sheet name="chart" r:id="c"/>)"
                       R"(<sheet name="A" r:id="a"/><sheet name="again" r:id="a2"/></sheets>)");
  // Three ways to write a target: "/xl/one.xml" counts from the package root, "sub/../two.xml"
  // from the workbook's folder and comes to xl/two.xml, and "ONE.xml" is the same part as one.xml,
  // since part names are compared without regard to case. No relationship has the id "x" that the
  // list asks for.
  const std::string rels = rels_xml({{"a", "worksheet", "/xl/one.xml"},
                                     {"b", "worksheet", "sub/../two.xml"},
                                     {"c", "chartsheet", "one.xml"},
                                     {"a2", "worksheet", "ONE.xml"}});
  const std::string package_rels = rels_xml({{"rId1", "officeDocument", "xl/book.xml"}});
  const std::string bytes = build_zip({zip_entry("_rels/.rels", package_rels), zip_entry("xl/book.xml", workbook),
                                       zip_entry("xl/_rels/book.xml.rels", rels), zip_entry("xl/one.xml", a),
                                       zip_entry("xl/two.xml", b)});
  // In the list's order; a sheet of another kind, a missing one, and one
  // part listed twice add nothing.
  EXPECT_EQ(text_of(bytes), "second\nfirst");

  // Strict Open XML, and no package relationships at all.
  const std::string strict_ns = "http://purl.oclc.org/ooxml/spreadsheetml/main";
  const std::string strict_book = part("workbook", R"(<sheets><sheet r:id="s"/></sheets>)", strict_ns);
  const std::string strict_sheet =
      part("worksheet", R"(<sheetData><row><c><v>5</v></c></row></sheetData>)", strict_ns);
  // With no _rels/.rels to name the main part, the reader has to fall back to xl/workbook.xml, so
  // the workbook must have that name here.
  EXPECT_EQ(text_of(build_zip({zip_entry("xl/workbook.xml", strict_book),
                               zip_entry("xl/_rels/workbook.xml.rels", rels_xml({{"s", "worksheet", "s.xml"}})),
                               zip_entry("xl/s.xml", strict_sheet)})),
            "5");
}

TEST(XlsxReader, LeavesOutSheetsThatCannotBeRead) {
  const std::string good = sheet(R"(<row><c><v>1</v></c></row>)");
  // The second sheet breaks off in the middle and the third has the root of another kind of sheet,
  // although its relationship calls it a worksheet. The good sheet after them shows that reading
  // goes on, and the single newline that skipped sheets leave no empty line.
  std::string bytes = xlsx_of({.sheets = {good, "<worksheet><sheetData>", part("chartsheet", ""), good}});
  EXPECT_EQ(text_of(bytes), "1\n1");
  // A sheet whose data fails its check.
  const std::string damaged = xlsx_of({.sheets = {sheet(R"(<row><c><v>1234567890</v></c></row>)"), good}});
  std::string broken = damaged;
  // The changed bytes lie 20 into the entry's data. XOR with a value other than zero is sure to
  // change each of them, and as no byte is added or removed, the rest of the archive keeps its
  // offsets and the second sheet can still be found.
  const std::size_t data = tarnel::testing::entry_data_offset(broken, "xl/worksheets/sheet1.xml") + 20;
  for (std::size_t i = 0; i < 4; ++i) broken[data + i] ^= 0x5A;
  EXPECT_EQ(text_of(broken), "1");
  // Styles that are no XML only lose the dates.
  EXPECT_EQ(text_of(xlsx_of({.sheets = {sheet(R"(<row><c s="1"><v>45356</v></c></row>)")}, .styles = "<styleSheet"})),
            "45356");
}

TEST(XlsxReader, DescribesWhyAWorkbookCannotBeRead) {
  std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  ole.append(1024, '\0');
  const std::string package_rels = rels_xml({{"rId1", "officeDocument", "xl/workbook.xml"}});
  const std::string word = read_fixture("docx-three-paragraphs.docx");
  // The errors are compared in full. The ends of the XML messages are pugixml's own descriptions
  // with its offsets, so a change of that library can alter them; both offsets of 8 are the last
  // byte of a nine-byte part.
  const struct {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"encrypted, or a binary workbook", ole, "文档已加密或不是 Excel 工作簿"},
      {"a Word document", word, "不是 Excel 工作簿: 主体部件 word/document.xml 的根元素是 w:document"},
      {"no workbook part", build_zip({zip_entry("_rels/.rels", package_rels)}), "缺少文档主体部件: xl/workbook.xml"},
      {"a workbook that is no XML",
       build_zip({zip_entry("_rels/.rels", package_rels), zip_entry("xl/workbook.xml", "<workbook")}),
       "XML 格式错误: xl/workbook.xml: Error parsing start element tag at offset 8"},
      {"shared strings that are no XML", xlsx_of({.sheets = {sheet("")}, .shared_strings = "<sst><si>"}),
       "XML 格式错误: xl/sharedStrings.xml: Start-end tags mismatch at offset 8"},
      {"not a zip", "plain text", "不是有效的 ZIP 文件: Not a zip archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto text = read_both_ways(c.bytes);
    // Ends the test if a text came back, and prints it, because error() may only be called when
    // there is no value.
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error(), c.error);
  }
}

// Counts a hostile workbook declares or repeats are bounded.
TEST(XlsxReader, BoundsWhatAWorkbookMayCost) {
  std::string many_strings;
  // Eleven strings have the indexes 0 to 10, and the row below uses the last. A limit of 11 must
  // therefore still load string 10, while a limit of 10 is exceeded by one. No count attribute is
  // written, so the limit has to work on the strings themselves.
  for (int i = 0; i < 11; ++i) many_strings += "<si><t>" + std::to_string(i) + "</t></si>";
  const std::string strings = part("sst", many_strings);
  const std::string row = R"(<row><c t="s"><v>10</v></c></row>)";
  EXPECT_EQ(text_of(xlsx_of({.sheets = {sheet(row)}, .shared_strings = strings}), {.shared_strings = 11}), "10");
  auto text = read_both_ways(xlsx_of({.sheets = {sheet(row)}, .shared_strings = strings}), {.shared_strings = 10});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "共享字符串过多: 超过上限 10 个");

  const std::vector<std::string> three(3, sheet(row));
  EXPECT_EQ(text_of(xlsx_of({.sheets = three, .shared_strings = strings}), {.sheets = 3}), "10\n10\n10");
  // Too many sheets fail the workbook as a whole; the first two are not returned in place of all
  // three, so a reader of the text is never given a silently shortened one.
  text = read_both_ways(xlsx_of({.sheets = three, .shared_strings = strings}), {.sheets = 2});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "工作表过多: 超过上限 2 个");

  // One shared string of a mebibyte in every cell of a small file: the text
  // stops at its bound.
  const std::string big = part("sst", "<si><t>" + std::string(1 << 20, 'x') + "</t></si>");
  std::string cells;
  // The limit is 64 MiB, or 67108864 bytes. The first 64 strings reach exactly that and the tabs
  // between them go beyond it, so 70 cells are enough and the limit is met well before the row
  // ends.
  for (int i = 0; i < 70; ++i) cells += R"(<c t="s"><v>0</v></c>)";
  const std::string bomb = xlsx_of({.sheets = {sheet("<row>" + cells + "</row>")}, .shared_strings = big});
  // Keeps the case honest: if the archive were not compressed, the mebibyte of x would make the
  // file large in itself, and the test would no longer show a small file growing.
  ASSERT_LT(bomb.size(), 64u << 10);
  text = read_both_ways(bomb);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "文档文字过多: 超过上限 67108864 字节");

  // Cells far apart cost their tabs, no more.
  const std::string far = sheet(R"(<row><c r="A1"><v>1</v></c><c r="XFD1"><v>2</v></c></row>)");
  // XFD is column 16384, the last one, so 16383 tabs lie between it and column 1.
  EXPECT_EQ(text_of(xlsx_of({.sheets = {far}})), "1" + std::string(16383, '\t') + "2");
}

}  // namespace
}  // namespace tarnel::reader
