// HTML text through libxml2's forgiving HTML parser, driven by events so that
// no tree is built: a document of millions of tiny elements costs its text,
// not a node for each element.
#include "index/html_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

namespace tarnel::index {
namespace {

// Feeding the parser a piece at a time keeps its own copy of the input small.
constexpr std::size_t kPiece = std::size_t{4} << 20;

std::string_view name_of(const xmlChar* name) { return reinterpret_cast<const char*>(name); }

bool is_hidden(std::string_view name) {
  return name == "head" || name == "script" || name == "style" || name == "title" || name == "template";
}

bool is_block(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {
      "address", "article", "aside",  "blockquote", "body",   "caption", "center", "dd",    "details",
      "dialog",  "dir",     "div",    "dl",         "dt",     "fieldset", "figcaption", "figure", "footer",
      "form",    "h1",      "h2",     "h3",         "h4",     "h5",      "h6",     "header", "hgroup",
      "hr",      "html",    "legend", "li",         "main",   "menu",    "nav",    "ol",    "p",
      "pre",     "section", "summary", "table",     "tbody",  "td",      "tfoot",  "th",    "thead",
      "tr",      "ul"};
  return std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks);
}

class TextLayout {
 public:
  void start(std::string_view name) {
    if (hidden_ > 0 || is_hidden(name)) {
      ++hidden_;
      return;
    }
    if (name == "br") {
      text_ += '\n';
      space_ = false;
      return;
    }
    if (name == "pre") ++preformatted_;
    if (is_block(name)) end_line();
  }

  void end(std::string_view name) {
    if (hidden_ > 0) {
      --hidden_;
      return;
    }
    if (name == "pre" && preformatted_ > 0) --preformatted_;
    if (is_block(name)) end_line();
  }

  void characters(std::string_view text) {
    if (hidden_ > 0) return;
    for (const char c : text) {
      if (preformatted_ > 0) {
        if (c != '\r') text_ += c;
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        space_ = !text_.empty() && text_.back() != '\n';
      } else {
        if (space_) text_ += ' ';
        space_ = false;
        text_ += c;
      }
    }
  }

  std::string finish() {
    if (text_.ends_with('\n')) text_.pop_back();
    return std::move(text_);
  }

 private:
  void end_line() {
    if (!text_.empty() && text_.back() != '\n') text_ += '\n';
    space_ = false;
  }

  std::string text_;
  // Depth inside elements whose content is not shown.
  int hidden_ = 0;
  int preformatted_ = 0;
  bool space_ = false;
};

// What the parser calls. An exception must not unwind through the parser's
// C frames: running out of memory stops the parse instead, and is thrown
// again once the parser is out of the way.
struct Parse {
  TextLayout layout;
  htmlParserCtxtPtr parser = nullptr;
  bool out_of_memory = false;
};

template <class Step>
void guarded(void* context, Step step) {
  Parse& parse = *static_cast<Parse*>(context);
  if (parse.out_of_memory) return;
  try {
    step(parse.layout);
  } catch (const std::bad_alloc&) {
    parse.out_of_memory = true;
    xmlStopParser(parse.parser);
  }
}

void on_start(void* context, const xmlChar* name, const xmlChar**) {
  guarded(context, [&](TextLayout& layout) { layout.start(name_of(name)); });
}
void on_end(void* context, const xmlChar* name) {
  guarded(context, [&](TextLayout& layout) { layout.end(name_of(name)); });
}
void on_characters(void* context, const xmlChar* text, int length) {
  guarded(context, [&](TextLayout& layout) {
    layout.characters({reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)});
  });
}
// Broken markup is the rule in HTML, not a reason to write anything anywhere.
void on_error(void*, xmlError*) {}

bool is_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::int64_t length = static_cast<std::int64_t>(bytes.size());
  for (std::int64_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

struct ContextFree {
  void operator()(htmlParserCtxtPtr context) const noexcept { htmlFreeParserCtxt(context); }
};

}  // namespace

std::string html_text(std::string_view bytes) {
  // Sets up libxml2's shared tables once, before any thread parses.
  static const bool initialised = (xmlInitParser(), true);
  (void)initialised;

  htmlSAXHandler events{};
  events.startElement = on_start;
  events.endElement = on_end;
  events.characters = on_characters;
  events.ignorableWhitespace = on_characters;
  events.cdataBlock = on_characters;
  events.serror = on_error;
  events.initialized = XML_SAX2_MAGIC;

  // A byte-order mark decides, and is no text. Left to itself the parser
  // takes undeclared bytes for Latin-1, which would garble the UTF-8 nearly
  // every chunk is written in; a <meta> charset still has the last word.
  xmlCharEncoding encoding = XML_CHAR_ENCODING_NONE;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    encoding = XML_CHAR_ENCODING_UTF8;
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    encoding = XML_CHAR_ENCODING_UTF16LE;
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    encoding = XML_CHAR_ENCODING_UTF16BE;
    bytes.remove_prefix(2);
  } else if (is_utf8(bytes)) {
    encoding = XML_CHAR_ENCODING_UTF8;
  }
  Parse parse;
  std::unique_ptr<htmlParserCtxt, ContextFree> context(
      htmlCreatePushParserCtxt(&events, &parse, nullptr, 0, nullptr, encoding));
  if (!context) throw std::bad_alloc();
  parse.parser = context.get();
  htmlCtxtUseOptions(context.get(),
                     HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER);
  do {
    const std::size_t size = std::min(bytes.size(), kPiece);
    htmlParseChunk(context.get(), bytes.data(), static_cast<int>(size), size == bytes.size() ? 1 : 0);
    bytes.remove_prefix(size);
  } while (!bytes.empty() && !parse.out_of_memory);
  if (parse.out_of_memory) throw std::bad_alloc();
  return parse.layout.finish();
}

}  // namespace tarnel::index
