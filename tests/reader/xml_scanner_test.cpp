// The XML scanner: the tokens it gives for the subset it reads, where it
// gives up, and, for everything it accepts, agreement with pugixml (the
// parser the Word reader falls back to) on the elements, attributes and text.
#include "reader/xml_scanner.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "reader/zip_archive.h"

namespace tarnel::reader {
namespace {

// Empty text counts as blank too, since nothing is found in it. Only the four whitespace
// characters of XML are listed, so a no-break space is kept as text.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The tokens as one line: <name a=v>, "text" (decoded), </name>, then "."
// for the end of the document or "!" where the scanner gave up.
std::string scanned(std::string_view xml) {
  // An empty element comes out as a start and an end, so <a/> and <a></a> give the same line. What
  // was read before the scanner gave up stays in front of the "!", and the tests use this to check
  // how far it got.
  XmlScanner scanner(xml);
  std::string out;
  while (true) {
    switch (scanner.next()) {
      case XmlScanner::Token::start:
        out += "<" + std::string(scanner.name());
        for (const auto& attribute : scanner.attributes()) {
          out += " " + std::string(attribute.name) + "=" + std::string(attribute.value);
        }
        out += ">";
        break;
      case XmlScanner::Token::end:
        out += "</" + std::string(scanner.name()) + ">";
        break;
      case XmlScanner::Token::text: {
        std::string text;
        // The scanner hands text over raw. References and line ends are resolved only here, so an
        // unknown reference such as &nbsp; shows up at this point and counts as giving up, just
        // like an unsupported token.
        if (!append_xml_text(scanner.text(), text)) return out + "!";
        if (!is_blank(text)) out += "\"" + text + "\"";
        break;
      }
      case XmlScanner::Token::done:
        return out + ".";
      case XmlScanner::Token::unsupported:
        return out + "!";
    }
  }
}

// The same line from pugixml's tree, parsed with the Word reader's options.
// Blank text is left out of both: the parser keeps it only in places.
std::string parsed(std::string xml) {
  pugi::xml_document document;
  const auto result =
      document.load_buffer_inplace(xml.data(), xml.size(),
                                   pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                                       pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata);
  // Returned as the line itself, so that the comparison fails and shows the parser's reason.
  if (!result) return std::string("parse error: ") + result.description();
  std::string out;
  const auto text = [&](std::string_view value) {
    if (!is_blank(value)) out += "\"" + std::string(value) + "\"";
  };
  // A lambda cannot call itself by name, so it is passed in as self. The return type has to be
  // written out, because it could not be deduced while the recursive call is being compiled.
  const auto render = [&](const auto& self, pugi::xml_node element) -> void {
    out += "<" + std::string(element.name());
    for (pugi::xml_attribute attribute : element.attributes()) {
      out += " " + std::string(attribute.name()) + "=" + attribute.value();
    }
    out += ">";
    // The embedded text comes before all children in the document, so it is written before them.
    // Without this line, the text of an element such as <t>x</t> would be lost.
    text(element.value());
    for (pugi::xml_node child : element.children()) {
      if (child.type() == pugi::node_element) self(self, child);
      if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text(child.value());
    }
    out += "</" + std::string(element.name()) + ">";
  };
  render(render, document.document_element());
  return out + ".";
}

// Scanner and parser are each held against the same written line, so a failure tells which of the
// two departs from it. In the references case &#x4E2D; and &#20013; are one character, and both
// \r\n and a lone \r become one \n. The last case has near misses of xml:space="preserve", a
// longer value and a longer name, which must come through as ordinary attributes.
TEST(XmlScanner, ReadsThePlainSubsetAsTheParserDoes) {
  const struct {
    const char* what;
    std::string xml;
    std::string tokens;
  } cases[] = {
      {"empty element", "<a/>", "<a></a>."},
      {"declaration, mark and prefixes",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
       "<w:a xmlns:w=\"u\" b='2'>x<c />y</w:a>\n",
       "<w:a xmlns:w=u b=2>\"x\"<c></c>\"y\"</w:a>."},
      {"declaration naming no encoding", "<?xml version='1.0'?><a></a>", "<a></a>."},
      {"lower-case encoding", "<?xml version='1.0' encoding = 'utf-8'?><a/>", "<a></a>."},
      {"spaces inside tags", "<a\n\tx = \"1\"\r\ny='>'></a \t>", "<a x=1 y=>></a>."},
      {"references and line ends", "<t>a&amp;b&lt;&#x4E2D;&#20013;\r\nc\rd</t>", "<t>\"a&b<中中\nc\nd\"</t>."},
      {"names of every allowed kind", "<_a:b-c.d9 é=\"1\"/>", "<_a:b-c.d9 é=1></_a:b-c.d9>."},
      {"nesting", "<a><b><c>x</c></b><b/></a>", "<a><b><c>\"x\"</c></b><b></b></a>."},
      {"kept spaces, as word processors mark them",
       "<a><t xml:space=\"preserve\"> x</t><t xml:space=\"preserve\"/><t xml:space=\"preserved\" "
       "xml:space2=\"preserve\"/><t  xml:space='preserve' b=\"1\">y</t></a>",
       "<a><t xml:space=preserve>\" x\"</t><t xml:space=preserve></t><t xml:space=preserved xml:space2=preserve></t>"
       "<t xml:space=preserve b=1>\"y\"</t></a>."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(scanned(c.xml), c.tokens);
    EXPECT_EQ(parsed(c.xml), c.tokens);
  }
}

// The parser is not asked here, since it accepts some of these, such as comments and CDATA. A lone
// "!" means that not even the root's start tag was given. The two inputs with NUL bytes need their
// lengths spelled out, or the string would end at the first NUL; the one with a NUL after <a>
// still expects a lone "!", so it must be refused before the first token.
TEST(XmlScanner, GivesUpWhereTheParserCouldReadOtherwise) {
  const struct {
    const char* what;
    std::string xml;
    std::string tokens;
  } cases[] = {
      {"nothing", "", "!"},
      {"only spaces", " \n", "!"},
      {"unclosed", "<a>", "<a>!"},
      {"text at the end", "<a>text", "<a>!"},
      {"wrong end tag", "<a></b>", "<a>!"},
      {"longer end tag", "<a></ab>", "<a>!"},
      {"second root", "<a/><b/>", "<a></a>!"},
      {"text before the root", "x<a/>", "!"},
      {"text after the root", "<a/>x", "<a></a>!"},
      {"comment", "<a><!--c--></a>", "<a>!"},
      {"comment before the root", "<!--c--><a/>", "!"},
      {"CDATA", "<a><![CDATA[x]]></a>", "<a>!"},
      {"processing instruction", "<a><?pi x?></a>", "<a>!"},
      {"DOCTYPE", "<!DOCTYPE a><a/>", "!"},
      {"Latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "!"},
      {"GBK declared", "<?xml version=\"1.0\" encoding=\"GBK\"?><a/>", "!"},
      {"unterminated declaration", "<?xml version=\"1.0\"<a/>", "!"},
      {"stylesheet instruction first", "<?xml-stylesheet href=\"x\"?><a/>", "!"},
      {"attributes run together", "<a x='1'y='2'/>", "!"},
      {"kept spaces run into the next attribute", "<a xml:space=\"preserve\"y='2'/>", "!"},
      {"kept spaces at the very end", "<a xml:space=\"preserve\"", "!"},
      {"unquoted value", "<a x=1/>", "!"},
      {"attribute without value", "<a x/>", "!"},
      {"reference in a value", "<a x='&amp;'/>", "!"},
      {"carriage return in a value", "<a x='1\r\n2'/>", "!"},
      {"unclosed value", "<a x='1/>", "!"},
      {"space inside the empty-element mark", "<a / >", "!"},
      {"space before the name", "< a/>", "!"},
      {"name starting with a digit", "<1a/>", "!"},
      {"bad character after a name", "<a$/>", "!"},
      {"NUL inside", std::string("<a>\0</a>", 8), "!"},
      {"UTF-16", std::string("\xFF\xFE<\0a\0/\0>\0", 10), "!"},
      {"unknown reference", "<a>&nbsp;</a>", "<a>!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(scanned(c.xml), c.tokens);
  }
}

// The numeric cases sit on the edges of what a character may be: 10FFFF passes and 110000 does
// not, and 0 and the surrogate D800 are refused. The number of twenty digits is too big for 64
// bits, so a sum left to wrap could end up looking valid. In the line-end case the final \n\r\r\n
// is three line ends, not four.
TEST(XmlScanner, ResolvesOnlyTheReferencesItKnows) {
  const struct {
    std::string_view raw;
    bool read;
    std::string text;
  } cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"&lt;&gt;&amp;&quot;&apos;", true, "<>&\"'"},
      {"&#65;&#x41;&#x4e2D;&#0065;", true, "AA中A"},
      {"&#x1F600;&#x10FFFF;", true, "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"a\r\nb\rc\n\r\r\n", true, "a\nb\nc\n\n\n"},
      {"&foo;", false, ""},
      {"&amp", false, ""},
      {"&#;", false, ""},
      {"&#x;", false, ""},
      {"&#X41;", false, ""},
      {"&#0;", false, ""},
      {"&#xD800;", false, ""},
      {"&#x110000;", false, ""},
      {"&#99999999999999999999;", false, ""},
      {"&#12a;", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    std::string text;
    EXPECT_EQ(append_xml_text(c.raw, text), c.read);
    // What the string holds after a refusal is left open, so callers must not use it.
    if (c.read) {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST(XmlScanner, SkipsAnElementWithAllItHolds) {
  XmlScanner scanner("<a><b x='1'><c>t</c><d/></b><e/></a>");
  ASSERT_EQ(scanner.next(), XmlScanner::Token::start);
  ASSERT_EQ(scanner.next(), XmlScanner::Token::start);
  // Called right after the start of b. It also consumes b's end tag, so no end token for b follows
  // and the next token is the start of e.
  EXPECT_TRUE(scanner.skip_element());
  ASSERT_EQ(scanner.next(), XmlScanner::Token::start);
  EXPECT_EQ(scanner.name(), "e");
  // An empty element still has its end to come, and skipping takes that as well. The end that
  // follows is therefore the one of a.
  EXPECT_TRUE(scanner.skip_element());
  EXPECT_EQ(scanner.next(), XmlScanner::Token::end);
  EXPECT_EQ(scanner.next(), XmlScanner::Token::done);

  XmlScanner broken("<a><b><c></b></a>");
  ASSERT_EQ(broken.next(), XmlScanner::Token::start);
  ASSERT_EQ(broken.next(), XmlScanner::Token::start);
  // The end tag of b arrives while c is still open, so skipping checks that tags match and does
  // not merely count them.
  EXPECT_FALSE(broken.skip_element());

  // The values of what is passed over are read by no one: references and
  // carriage returns in them pass, as the parser takes them; a "<" does
  // not. Read, the same values end the scan.
  const char* const held = "<a><b><f n=\"&apos;x&apos; &bogus; \r\"/></b><e m='&amp;'/></a>";
  XmlScanner passed(held);
  ASSERT_EQ(passed.next(), XmlScanner::Token::start);
  ASSERT_EQ(passed.next(), XmlScanner::Token::start);
  EXPECT_TRUE(passed.skip_element());
  // Only now is e read as a token of its own, and the reference in its value stops the scan that
  // skipping let pass in f.
  EXPECT_EQ(passed.next(), XmlScanner::Token::unsupported);
  XmlScanner lt("<a><b><f n='a<b'/></b></a>");
  ASSERT_EQ(lt.next(), XmlScanner::Token::start);
  ASSERT_EQ(lt.next(), XmlScanner::Token::start);
  EXPECT_FALSE(lt.skip_element());
}

// The parts that word processors wrote are what the scanner is for: each
// one of the fixtures must be read to its end, as the parser reads it.
TEST(XmlScanner, ReadsThePartsWordProcessorsWrite) {
  const char* const files[] = {"docx-libreoffice-features.docx", "docx-libreoffice-textbox.docx",
                               "docx-pandoc-notes.docx", "docx-ruby.docx", "docx-symbol.docx",
                               "docx-three-paragraphs.docx"};
  // Not every document has all of these parts; those that cannot be read from the archive are
  // passed over below.
  const char* const parts[] = {"_rels/.rels", "word/_rels/document.xml.rels", "word/document.xml",
                               "word/footnotes.xml", "word/endnotes.xml", "word/header1.xml",
                               "word/footer1.xml"};
  int read = 0;
  for (const char* file : files) {
    std::ifstream in(std::string(TARNEL_TEST_DATA_DIR) + "/" + file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive) << file;
    for (const char* part : parts) {
      const auto xml = archive->read(part, 64 << 20);
      if (!xml) continue;
      SCOPED_TRACE(std::string(file) + ": " + part);
      const std::string tokens = scanned(*xml);
      // On failure prints only the last 200 characters, where the scan stopped. The size is
      // checked first because the subtraction is unsigned and would wrap for a shorter line.
      EXPECT_TRUE(tokens.ends_with(".")) << tokens.substr(tokens.size() > 200 ? tokens.size() - 200 : 0);
      EXPECT_EQ(tokens, parsed(*xml));
      ++read;
    }
  }
  // Parts that are passed over fail nothing, so without this minimum the test could succeed having
  // compared hardly any. Replacing or removing fixtures may call for a new number.
  EXPECT_GE(read, 15);
}

}  // namespace
}  // namespace tarnel::reader
