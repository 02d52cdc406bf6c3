// HTML text through libxml2's forgiving HTML parser, driven by events so that
// no tree is built: a document of millions of tiny elements costs its text,
// not a node for each element.
#include "reader/html_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii_case.h"
#include "reader/text_decoding.h"

namespace tarnel::reader {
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

std::size_t find_folded(std::string_view text, std::string_view lower_word) {
  for (std::size_t at = 0; at + lower_word.size() <= text.size(); ++at) {
    if (base::starts_with_folded(text.substr(at), lower_word)) return at;
  }
  return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The value after `attribute` in a tag's text ("charset=gbk",
// "encoding='GB2312'"), or nothing.
std::optional<std::string> value_after(std::string_view tag, std::string_view attribute) {
  const std::size_t at = find_folded(tag, attribute);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = tag.substr(at + attribute.size());
  while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  if (!rest.starts_with('=')) return std::nullopt;
  rest.remove_prefix(1);
  while (!rest.empty() && (is_space(rest.front()) || rest.front() == '"' || rest.front() == '\'')) rest.remove_prefix(1);
  std::string name;
  for (const char c : rest) {
    const bool name_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == ':';
    if (!name_char) break;
    name += base::ascii_lower(c);
  }
  if (name.empty()) return std::nullopt;
  return name;
}

// The encoding the document declares for itself, in lower case: the first
// <meta> naming a charset before the body, or the XML declaration's.
std::optional<std::string> declared_encoding(std::string_view bytes) {
  if (base::starts_with_folded(bytes, "<?xml")) {
    const std::string_view declaration = bytes.substr(0, bytes.find('>'));
    if (auto name = value_after(declaration, "encoding")) return name;
  }
  // The search goes on after the end of each <meta>, so that no byte is
  // looked at twice, however many tags a hostile document opens.
  for (std::size_t at = bytes.find('<'); at != std::string_view::npos; at = bytes.find('<', at + 1)) {
    const std::string_view from = bytes.substr(at + 1);
    if (base::starts_with_folded(from, "body")) break;
    if (!base::starts_with_folded(from, "meta") || from.size() < 5 || !(is_space(from[4]) || from[4] == '/')) continue;
    const std::size_t tag_end = from.find('>');
    if (auto name = value_after(from.substr(0, tag_end), "charset")) return name;
    if (tag_end == std::string_view::npos) break;
    at += tag_end;
  }
  return std::nullopt;
}

// The converter for a declared encoding, with the labels browsers treat as
// another encoding mapped as they map them: GB2312 pages are GBK, Latin-1
// and ASCII pages are Windows-1252, and a UTF-16 label on bytes without a
// byte-order mark is UTF-8.
std::string converter_for(const std::string& label) {
  static constexpr std::string_view kGbk[] = {"gb2312", "gbk", "x-gbk", "gb_2312-80", "gb_2312", "chinese",
                                              "csgb2312", "iso-ir-58", "cp936", "windows-936"};
  static constexpr std::string_view kWindows1252[] = {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1",
                                                      "us-ascii", "ascii", "cp1252", "x-cp1252", "cp819"};
  static constexpr std::string_view kUtf8[] = {"utf-8", "utf8", "unicode-1-1-utf-8", "utf-16", "utf-16le", "utf-16be"};
  const auto among = [&](const auto& labels) { return std::ranges::find(labels, label) != std::end(labels); };
  if (among(kGbk)) return "GBK";
  if (among(kWindows1252)) return "windows-1252";
  if (among(kUtf8)) return "UTF-8";
  return label;
}

struct ConverterClose {
  void operator()(UConverter* converter) const noexcept { ucnv_close(converter); }
};

// `bytes` from the named encoding into UTF-8, each byte that is no
// character becoming U+FFFD as a browser shows it; nothing when the
// encoding is unknown. ICU does this rather than libxml2, whose converters
// depend on how it was built.
std::optional<std::string> to_utf8(std::string_view bytes, const std::string& encoding) {
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UConverter, ConverterClose> converter(ucnv_open(encoding.c_str(), &status));
  if (U_FAILURE(status)) {
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    return std::nullopt;
  }
  ucnv_setSubstString(converter.get(), u"\uFFFD", 1, &status);
  std::string text;
  text.reserve(bytes.size());
  if (!convert_with_icu(bytes, converter.get(), text)) return std::nullopt;
  return text;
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

  // A byte-order mark decides, and is no text; then the encoding the
  // document declares; then UTF-8 when the bytes are UTF-8, which nearly
  // every chunk is written in; else Latin-1. Anything but those three and
  // UTF-16 is turned into UTF-8 here, and the parser is told to ignore the
  // declarations, so that every build of libxml2 reads a chunk alike.
  xmlCharEncoding encoding = XML_CHAR_ENCODING_8859_1;
  std::optional<std::string> converted;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    encoding = XML_CHAR_ENCODING_UTF8;
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    encoding = XML_CHAR_ENCODING_UTF16LE;
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    encoding = XML_CHAR_ENCODING_UTF16BE;
    bytes.remove_prefix(2);
  } else {
    const std::optional<std::string> declared = declared_encoding(bytes);
    const std::string converter = declared ? converter_for(*declared) : std::string();
    if (!converter.empty() && converter != "UTF-8" && (converted = to_utf8(bytes, converter))) {
      bytes = *converted;
      encoding = XML_CHAR_ENCODING_UTF8;
    } else if (converter == "UTF-8" || is_well_formed_utf8(bytes)) {
      encoding = XML_CHAR_ENCODING_UTF8;
    }
  }
  Parse parse;
  std::unique_ptr<htmlParserCtxt, ContextFree> context(
      htmlCreatePushParserCtxt(&events, &parse, nullptr, 0, nullptr, encoding));
  if (!context) throw std::bad_alloc();
  parse.parser = context.get();
  htmlCtxtUseOptions(context.get(),
                     HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER |
                         HTML_PARSE_IGNORE_ENC);
  do {
    const std::size_t size = std::min(bytes.size(), kPiece);
    htmlParseChunk(context.get(), bytes.data(), static_cast<int>(size), size == bytes.size() ? 1 : 0);
    bytes.remove_prefix(size);
  } while (!bytes.empty() && !parse.out_of_memory);
  if (parse.out_of_memory) throw std::bad_alloc();
  return parse.layout.finish();
}

}  // namespace tarnel::reader
