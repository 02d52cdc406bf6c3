// Reading the paragraph text out of a Word (".docx") document: the package's
// relationships lead to the main part and from it to the headers, footers,
// notes and imported chunks, whose paragraphs are collected by one walk over
// each part's XML.
#include "reader/docx_reader.h"

#include <pugixml.hpp>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/ascii_case.h"
#include "reader/html_text.h"
#include "reader/symbol_font.h"
#include "reader/text_decoding.h"
#include "reader/xml_scanner.h"
#include "reader/zip_archive.h"

namespace tarnel::reader {
namespace {

// A run holding a lone space is a real word separator, so whitespace-only
// text must survive parsing. Text that opens an element is kept as the
// element's value rather than as a node of its own: a quarter fewer nodes
// to build and walk.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                                   pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata;

// Password-protected documents are stored as OLE compound files, not zips.
constexpr std::string_view kOleMagic{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

constexpr std::string_view kConventionalMainPart = "word/document.xml";

// The namespaces the reader acts on; everything else is `other`.
enum class Ns { other, word, math, compat, relationship, package_relationships };

Ns namespace_of(std::string_view uri) {
  static const std::unordered_map<std::string_view, Ns> known{
      {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", Ns::word},
      {"http://purl.oclc.org/ooxml/wordprocessingml/main", Ns::word},
      {"http://schemas.openxmlformats.org/officeDocument/2006/math", Ns::math},
      {"http://purl.oclc.org/ooxml/officeDocument/math", Ns::math},
      {"http://schemas.openxmlformats.org/markup-compatibility/2006", Ns::compat},
      {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", Ns::relationship},
      {"http://purl.oclc.org/ooxml/officeDocument/relationships", Ns::relationship},
      {"http://schemas.openxmlformats.org/package/2006/relationships", Ns::package_relationships},
  };
  const auto found = known.find(uri);
  return found == known.end() ? Ns::other : found->second;
}

// Relationship types come in a transitional and a Strict spelling that
// differ only in their base.
std::string_view relationship_kind(std::string_view type) {
  for (std::string_view base : {"http://schemas.openxmlformats.org/officeDocument/2006/relationships/",
                                "http://purl.oclc.org/ooxml/officeDocument/relationships/"}) {
    if (type.starts_with(base)) return type.substr(base.size());
  }
  return {};
}

struct Name {
  Ns ns = Ns::other;
  std::string_view local;

  // Against a literal, so that the comparison is inlined: it runs for
  // nearly every element.
  template <std::size_t N>
  bool is(Ns space, const char (&name)[N]) const {
    return ns == space && local.size() == N - 1 && std::memcmp(local.data(), name, N - 1) == 0;
  }
};

// The elements of the word namespace that the collector acts on.
enum class WordTag {
  other,
  p,
  t,
  tab,
  ptab,
  br,
  cr,
  no_break_hyphen,
  sym,
  deleted,
  move_from,
  run_properties,
  ruby_text,
  alt_chunk,
  footnote,
  endnote,
  header_reference,
  footer_reference,
};

// By length first: every element of a part is looked up here.
WordTag word_tag(std::string_view local) {
  const auto equals = [&]<std::size_t N>(const char(&name)[N]) {
    return std::memcmp(local.data(), name, N - 1) == 0;
  };
  switch (local.size()) {
    case 1:
      return local[0] == 'p' ? WordTag::p : local[0] == 't' ? WordTag::t : WordTag::other;
    case 2:
      if (equals("br")) return WordTag::br;
      if (equals("cr")) return WordTag::cr;
      if (equals("rt")) return WordTag::ruby_text;
      return WordTag::other;
    case 3:
      if (equals("tab")) return WordTag::tab;
      if (equals("sym")) return WordTag::sym;
      if (equals("del")) return WordTag::deleted;
      if (equals("rPr")) return WordTag::run_properties;
      return WordTag::other;
    case 4:
      return equals("ptab") ? WordTag::ptab : WordTag::other;
    case 7:
      return equals("endnote") ? WordTag::endnote : WordTag::other;
    case 8:
      if (equals("moveFrom")) return WordTag::move_from;
      if (equals("altChunk")) return WordTag::alt_chunk;
      if (equals("footnote")) return WordTag::footnote;
      return WordTag::other;
    case 13:
      return equals("noBreakHyphen") ? WordTag::no_break_hyphen : WordTag::other;
    case 15:
      if (equals("headerReference")) return WordTag::header_reference;
      if (equals("footerReference")) return WordTag::footer_reference;
      return WordTag::other;
    default:
      return WordTag::other;
  }
}

// Neither reader of a part's XML knows namespaces, so the prefixes in scope
// are tracked here while a walk enters and leaves elements. Documents may
// bind any prefix, so names are matched by namespace, never by prefix.
class Namespaces {
 public:
  // Where the bindings stand; `unwind` returns to it when the element that
  // was entered next is left.
  std::size_t mark() const { return log_.size(); }

  void unwind(std::size_t mark) {
    if (log_.size() <= mark) return;
    while (log_.size() > mark) {
      const Binding& binding = log_.back();
      if (binding.shadowed == kNothingShadowed) {
        in_force_.erase(binding.prefix);
      } else {
        in_force_[binding.prefix] = binding.shadowed;
      }
      log_.pop_back();
    }
    cached_ = false;
  }

  // Binds the prefixes an element declares.
  void enter(pugi::xml_node element) {
    for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
         attribute = attribute.next_attribute()) {
      if (const auto prefix = declared_prefix(attribute.name())) bind(*prefix, attribute.value());
    }
  }

  void enter(const std::vector<XmlScanner::Attribute>& attributes) {
    for (const XmlScanner::Attribute& attribute : attributes) {
      if (const auto prefix = declared_prefix(attribute.name)) bind(*prefix, attribute.value);
    }
  }

  // Forgets every prefix; needed before another part, whose buffer the
  // prefixes are kept in.
  void clear() {
    in_force_.clear();
    log_.clear();
    cached_ = false;
  }

  Name element_name(pugi::xml_node element) {
    // Names are short: one pass finds both the colon and the end.
    const char* const qualified = element.name();
    const char* colon = nullptr;
    const char* end = qualified;
    for (; *end != '\0'; ++end) {
      if (*end == ':' && colon == nullptr) colon = end;
    }
    if (colon == nullptr) return {resolve({}), std::string_view(qualified, end)};
    return {resolve(std::string_view(qualified, colon)), std::string_view(colon + 1, end)};
  }

  Name element_name(std::string_view qualified) {
    // Too short for a library search to pay.
    for (std::size_t colon = 0; colon < qualified.size(); ++colon) {
      if (qualified[colon] == ':') {
        // In bounds by the loop: no checked substr.
        return {resolve(std::string_view(qualified.data(), colon)),
                std::string_view(qualified.data() + colon + 1, qualified.size() - colon - 1)};
      }
    }
    return {resolve({}), qualified};
  }

  // Attributes without a prefix belong to no namespace, unlike elements.
  // The first that matches counts.
  std::string_view attribute(pugi::xml_node element, Ns ns, std::string_view local) {
    for (pugi::xml_attribute attribute : element.attributes()) {
      if (names(attribute.name(), ns, local)) return attribute.value();
    }
    return {};
  }

  std::string_view attribute(const std::vector<XmlScanner::Attribute>& attributes, Ns ns,
                             std::string_view local) {
    for (const XmlScanner::Attribute& attribute : attributes) {
      if (names(attribute.name, ns, local)) return attribute.value;
    }
    return {};
  }

 private:
  bool names(std::string_view qualified, Ns ns, std::string_view local) {
    const auto colon = qualified.find(':');
    if (colon == std::string_view::npos) return ns == Ns::other && qualified == local;
    return qualified.substr(colon + 1) == local && resolve(qualified.substr(0, colon)) == ns;
  }

  void bind(std::string_view prefix, std::string_view uri) {
    const auto [at, fresh] = in_force_.try_emplace(prefix, log_.size());
    const std::size_t shadowed = fresh ? kNothingShadowed : std::exchange(at->second, log_.size());
    log_.push_back({prefix, namespace_of(uri), shadowed});
    cached_ = false;
  }

  // The prefix an attribute named "xmlns" or "xmlns:prefix" binds ("" for
  // the default namespace). The first letter is tested before anything
  // else, since hardly any attribute is a declaration.
  static std::optional<std::string_view> declared_prefix(std::string_view attribute) {
    if (attribute.empty() || attribute[0] != 'x' || !attribute.starts_with("xmlns")) return std::nullopt;
    if (attribute.size() == 5) return std::string_view{};
    if (attribute[5] == ':') return attribute.substr(6);
    return std::nullopt;
  }

  // Prefixes are a letter or two: a loop beats a call to memcmp.
  bool same_prefix(std::string_view prefix) const {
    if (prefix.size() != cached_prefix_.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (prefix[i] != cached_prefix_[i]) return false;
    }
    return true;
  }

  Ns resolve(std::string_view prefix) {
    if (!cached_ || !same_prefix(prefix)) {
      const auto found = in_force_.find(prefix);
      if (found == in_force_.end()) return Ns::other;
      cached_prefix_ = found->first;
      cached_ns_ = log_[found->second].ns;
      cached_ = true;
    }
    return cached_ns_;
  }

  // Every binding in force, in the order they were made, each with the
  // one of the same prefix it hides; and for each prefix bound, where its
  // binding in force is. Unwinding restores what a binding hid, so a
  // lookup is one hash however deeply prefixes are rebound.
  static constexpr std::size_t kNothingShadowed = static_cast<std::size_t>(-1);
  struct Binding {
    std::string_view prefix;
    Ns ns;
    std::size_t shadowed;
  };
  std::vector<Binding> log_;
  std::unordered_map<std::string_view, std::size_t> in_force_;
  // Nearly every element of a part shares one prefix: the last lookup is
  // kept until the bindings change.
  bool cached_ = false;
  std::string_view cached_prefix_;
  Ns cached_ns_ = Ns::other;
};

// What a walk does below an element it has entered.
enum class Descend {
  children,
  nothing,
  // Its own text only; what it holds besides is not read.
  text,
  // Its own text, then its elements.
  text_then_children,
  // The branch of an alternative that Word shows: the first choice, else
  // the fallback. Taking both would give the text of every text box twice.
  alternative,
};

// Gathers the paragraphs of every part into one text. A paragraph that opens
// inside another (the text box of a drawing) is a paragraph of its own and
// follows the one that holds it. The text never grows past `limit` bytes:
// once it would, the collector stops and says so.
class ParagraphCollector {
 public:
  // The text of an imported chunk (w:altChunk) by its relationship id in the
  // part being walked; "" when it has none that can be read.
  using ChunkText = std::function<const std::string&(std::string_view id)>;

  ParagraphCollector(std::string& text, std::uint64_t limit) : text_(text), limit_(limit) {}

  Namespaces& namespaces() { return namespaces_; }

  // The prefixes of the last part lived in its buffer, and its chunks are
  // found through its own relationships.
  void start_part(ChunkText chunk_text) {
    namespaces_.clear();
    chunk_text_ = std::move(chunk_text);
  }

  // What a part has added so far, so that a part whose reading is given up
  // halfway can be read again from the start by the other reader.
  struct Checkpoint {
    std::size_t text_size;
    std::uint64_t produced;
    bool overflowed;
    std::size_t paragraphs;
    std::size_t header_references;
    std::size_t footer_references;
  };

  // Taken between parts, when no paragraph is open.
  Checkpoint checkpoint() const {
    return {text_.size(), produced_, overflowed_, paragraphs_, header_references_.size(),
            footer_references_.size()};
  }

  void roll_back(const Checkpoint& checkpoint) {
    text_.resize(checkpoint.text_size);
    produced_ = checkpoint.produced;
    overflowed_ = checkpoint.overflowed;
    paragraphs_ = checkpoint.paragraphs;
    header_references_.resize(checkpoint.header_references);
    footer_references_.resize(checkpoint.footer_references);
    open_.clear();
    nested_.clear();
    namespaces_.clear();
    math_run_ = MathRun::outside;
    passed_over_ = false;
  }

  bool overflowed() const { return overflowed_; }

  // The relationship ids of the header and footer references met so far.
  const std::vector<std::string>& header_references() const { return header_references_; }
  const std::vector<std::string>& footer_references() const { return footer_references_; }

  // `attribute(ns, local)` gives the value of the element's attribute.
  template <class Attribute>
  Descend enter(const Name& name, const Name& parent, const Attribute& attribute) {
    if (overflowed_) return Descend::nothing;
    if (math_run_ == MathRun::properties || math_run_ == MathRun::deleted) {
      // Nothing in a run's properties is text, and nothing in a deleted run
      // is shown.
      if (math_run_ == MathRun::properties && name.is(Ns::word, "del")) math_run_deleted_ = true;
      passed_over_ = true;
      return Descend::nothing;
    }
    if (name.is(Ns::compat, "AlternateContent")) return Descend::alternative;
    if (name.ns == Ns::math) {
      if (name.local == "r") {
        math_run_ = MathRun::open;
        math_run_deleted_ = false;
      } else if (name.local == "rPr" && parent.is(Ns::math, "r")) {
        math_run_ = MathRun::properties;
      }
      return name.local == "t" ? Descend::text_then_children : Descend::children;
    }
    if (name.ns != Ns::word) return Descend::children;
    const bool in_run = parent.is(Ns::word, "r");
    switch (word_tag(name.local)) {
      case WordTag::p:
        open_paragraph();
        break;
      case WordTag::t:
        return Descend::text;
      case WordTag::tab:
      case WordTag::ptab:
        if (in_run) append("\t");
        break;
      case WordTag::br:
      case WordTag::cr:
        if (in_run) append("\n");
        break;
      case WordTag::no_break_hyphen:
        if (in_run) append("-");
        break;
      case WordTag::sym:
        if (in_run) append_symbol(attribute(Ns::word, "font"), attribute(Ns::word, "char"));
        break;
      case WordTag::ruby_text:
        // A ruby's guide is small print over the text it reads, which is
        // kept.
        if (parent.is(Ns::word, "ruby")) return Descend::nothing;
        break;
      case WordTag::run_properties:
        // An equation's run is deleted by its properties rather than by a
        // w:del around it.
        if (!parent.is(Ns::math, "r")) return Descend::nothing;
        math_run_ = MathRun::properties;
        break;
      case WordTag::deleted:
      case WordTag::move_from:
        // Deleted content of every kind (runs, equations' runs, whatever
        // they hold) is not shown, and text moved away shows only where it
        // arrived.
        return Descend::nothing;
      case WordTag::alt_chunk:
        if (chunk_text_) append_chunk(chunk_text_(attribute(Ns::relationship, "id")));
        return Descend::nothing;
      case WordTag::footnote:
      case WordTag::endnote: {
        const std::string_view type = attribute(Ns::word, "type");
        if (type == "separator" || type == "continuationSeparator" || type == "continuationNotice") {
          return Descend::nothing;
        }
        break;
      }
      case WordTag::header_reference:
        header_references_.emplace_back(attribute(Ns::relationship, "id"));
        break;
      case WordTag::footer_reference:
        footer_references_.emplace_back(attribute(Ns::relationship, "id"));
        break;
      case WordTag::other:
        break;
    }
    return Descend::children;
  }

  void leave(const Name& name) {
    if (math_run_ != MathRun::outside) {
      if (passed_over_) {
        passed_over_ = false;
        return;
      }
      if (math_run_ == MathRun::properties) {
        math_run_ = math_run_deleted_ ? MathRun::deleted : MathRun::open;
        return;
      }
      if (name.is(Ns::math, "r")) math_run_ = MathRun::outside;
    }
    if (name.is(Ns::word, "p")) close_paragraph();
  }

  // Spaces are kept as written, xml:space="preserve" or not: an extra space
  // costs a search nothing, a lost one could join two words.
  void add_text(std::string_view text) { append(text); }

 private:
  // Every byte the text will hold, the newlines between paragraphs included,
  // is counted before it is added.
  bool charge(std::size_t bytes) {
    if (overflowed_ || bytes > limit_ - produced_) {
      overflowed_ = true;
      return false;
    }
    produced_ += bytes;
    return true;
  }

  void open_paragraph() {
    if (!charge(1)) return;
    if (open_.empty()) {
      if (paragraphs_++ > 0) text_ += '\n';
      open_.push_back(kStraightToText);
    } else {
      open_.push_back(nested_.size());
      nested_.emplace_back();
    }
  }

  void close_paragraph() {
    if (open_.empty()) return;
    open_.pop_back();
    if (!open_.empty()) return;
    for (const std::string& paragraph : nested_) {
      text_ += '\n';
      text_ += paragraph;
    }
    paragraphs_ += nested_.size();
    nested_.clear();
  }

  void append(std::string_view piece) {
    if (open_.empty() || !charge(piece.size())) return;
    const std::size_t target = open_.back();
    (target == kStraightToText ? text_ : nested_[target]) += piece;
  }

  // Only the Symbol font has a standard mapping to Unicode; the characters
  // of pictorial fonts (Wingdings, Webdings, ...) are pictures, not text.
  void append_symbol(std::string_view font, std::string_view code) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value, 16);
    if (base::ascii_lower(font) != "symbol" || code.empty() || error != std::errc() || end != code.data() + code.size()) {
      return;
    }
    const char32_t character = symbol_font_character(value);
    if (character == 0) return;
    char utf8[U8_MAX_LENGTH];
    std::size_t length = 0;
    U8_APPEND_UNSAFE(utf8, length, character);
    append({utf8, length});
  }

  // An imported chunk stands where it is referred to, each of its lines a
  // paragraph of its own.
  void append_chunk(std::string_view chunk) {
    if (chunk.empty()) return;
    while (true) {
      const auto newline = chunk.find('\n');
      open_paragraph();
      append(chunk.substr(0, newline));
      close_paragraph();
      if (newline == std::string_view::npos) break;
      chunk.remove_prefix(newline + 1);
    }
  }

  // Where the walk is in a run of an equation: its properties come first and
  // may say that the run is deleted, and then its content is passed over.
  // `passed_over_` marks an element entered there and not yet left, whose
  // leaving is its own, not the run's or its properties'.
  enum class MathRun { outside, open, properties, deleted };
  MathRun math_run_ = MathRun::outside;
  bool math_run_deleted_ = false;
  bool passed_over_ = false;

  // Marks the outermost open paragraph, which is written into the text at
  // once; nested ones wait in `nested_` until it closes.
  static constexpr std::size_t kStraightToText = static_cast<std::size_t>(-1);

  std::string& text_;
  const std::uint64_t limit_;
  std::uint64_t produced_ = 0;
  bool overflowed_ = false;
  std::size_t paragraphs_ = 0;
  std::vector<std::size_t> open_;
  std::vector<std::string> nested_;
  Namespaces namespaces_;
  ChunkText chunk_text_;
  std::vector<std::string> header_references_;
  std::vector<std::string> footer_references_;
};

pugi::xml_node next_element(pugi::xml_node node) {
  while (node && node.type() != pugi::node_element) node = node.next_sibling();
  return node;
}

// Visits the elements below a parsed part's `root` in document order. The
// stack lives on the heap, so a hostile nesting depth costs memory, not the
// thread's stack.
void walk(pugi::xml_node root, ParagraphCollector& collector) {
  struct Frame {
    Name name;
    std::size_t mark;
    pugi::xml_node next;
    bool single;
  };
  Namespaces& namespaces = collector.namespaces();
  std::vector<Frame> stack;
  const auto add_own_text = [&](pugi::xml_node element) {
    // The value holds the text that came first; any text after a CDATA
    // section or a comment is still a node.
    collector.add_text(element.value());
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) collector.add_text(child.value());
    }
  };
  const auto enter = [&](pugi::xml_node element, const Name& parent) {
    const std::size_t mark = namespaces.mark();
    namespaces.enter(element);
    const Name name = namespaces.element_name(element);
    const Descend descend = collector.enter(
        name, parent, [&](Ns ns, std::string_view local) { return namespaces.attribute(element, ns, local); });
    pugi::xml_node next = next_element(element.first_child());
    bool single = false;
    if (descend == Descend::text || descend == Descend::text_then_children) add_own_text(element);
    if (descend == Descend::alternative) {
      // The choice's own declarations do not count for its name.
      pugi::xml_node fallback;
      for (; next; next = next_element(next.next_sibling())) {
        const Name child = namespaces.element_name(next);
        if (child.is(Ns::compat, "Choice")) break;
        if (child.is(Ns::compat, "Fallback") && !fallback) fallback = next;
      }
      if (!next) next = fallback;
      single = true;
    }
    if (descend == Descend::nothing || descend == Descend::text || !next) {
      collector.leave(name);
      namespaces.unwind(mark);
      return;
    }
    stack.push_back({name, mark, next, single});
  };
  enter(root, Name{});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const pugi::xml_node child = frame.next;
    if (!child) {
      collector.leave(frame.name);
      namespaces.unwind(frame.mark);
      stack.pop_back();
      continue;
    }
    frame.next = frame.single ? pugi::xml_node() : next_element(child.next_sibling());
    const Name parent = frame.name;
    enter(child, parent);
  }
}

// The same walk straight over a part's bytes, for the parts the scanner can
// read. False when it meets something it cannot, or an order of elements
// only a parsed tree can follow (an alternative whose first element is not
// its choice; an element inside a text); the collector then holds part of
// the text and must be rolled back. `root` is the root element the part
// must have, if any: another is left to the parser, which names it.
bool scan(XmlScanner& scanner, ParagraphCollector& collector, std::optional<Name> root) {
  enum class Mode { children, first_alternative, after_alternative };
  struct Frame {
    Name name;
    std::size_t mark;
    Mode mode;
  };
  Namespaces& namespaces = collector.namespaces();
  std::vector<Frame> stack;
  std::string decoded;
  // The own text of an element just entered, up to its end tag.
  const auto add_own_text = [&]() {
    XmlScanner::Token token = scanner.next();
    if (token == XmlScanner::Token::text) {
      const std::string_view raw = scanner.text();
      if (std::memchr(raw.data(), '&', raw.size()) == nullptr && std::memchr(raw.data(), '\r', raw.size()) == nullptr) {
        collector.add_text(raw);
      } else {
        decoded.clear();
        if (!append_xml_text(raw, decoded)) return false;
        collector.add_text(decoded);
      }
      token = scanner.next();
    }
    return token == XmlScanner::Token::end;
  };
  while (true) {
    switch (scanner.next()) {
      case XmlScanner::Token::start: {
        Name parent;
        if (!stack.empty()) {
          Frame& frame = stack.back();
          if (frame.mode == Mode::after_alternative) {
            if (!scanner.skip_element()) return false;
            continue;
          }
          if (frame.mode == Mode::first_alternative) {
            if (!namespaces.element_name(scanner.name()).is(Ns::compat, "Choice")) return false;
            frame.mode = Mode::after_alternative;
          }
          parent = frame.name;
        }
        const std::size_t mark = namespaces.mark();
        namespaces.enter(scanner.attributes());
        const Name name = namespaces.element_name(scanner.name());
        if (stack.empty() && root && !(name.ns == root->ns && name.local == root->local)) return false;
        const Descend descend = collector.enter(name, parent, [&](Ns ns, std::string_view local) {
          return namespaces.attribute(scanner.attributes(), ns, local);
        });
        if (descend == Descend::children || descend == Descend::alternative) {
          stack.push_back({name, mark, descend == Descend::alternative ? Mode::first_alternative : Mode::children});
          continue;
        }
        if (descend == Descend::nothing ? !scanner.skip_element() : !add_own_text()) return false;
        collector.leave(name);
        namespaces.unwind(mark);
        if (stack.empty()) return scanner.next() == XmlScanner::Token::done;
        continue;
      }
      case XmlScanner::Token::end: {
        const Frame frame = stack.back();
        stack.pop_back();
        collector.leave(frame.name);
        namespaces.unwind(frame.mark);
        if (stack.empty()) return scanner.next() == XmlScanner::Token::done;
        continue;
      }
      case XmlScanner::Token::text:
        continue;
      case XmlScanner::Token::done:
      case XmlScanner::Token::unsupported:
        return false;
    }
  }
}

// The attributes of one relationship that the reader uses, by their exact
// names (they have no prefix).
struct RelationshipAttributes {
  std::string_view id;
  std::string_view type;
  std::string_view target;
  std::string_view target_mode;
};

// Reads every relationship of a relationships part with the scanner, giving
// each to `add` in order. False when the scanner cannot read the part; some
// may have been given by then.
template <class Add>
bool scan_relationships(XmlScanner& scanner, const Add& add) {
  if (scanner.next() != XmlScanner::Token::start) return false;
  Namespaces namespaces;
  namespaces.enter(scanner.attributes());
  while (true) {
    switch (scanner.next()) {
      case XmlScanner::Token::text:
        continue;
      case XmlScanner::Token::end:
        return scanner.next() == XmlScanner::Token::done;
      case XmlScanner::Token::start:
        break;
      case XmlScanner::Token::done:
      case XmlScanner::Token::unsupported:
        return false;
    }
    const std::size_t mark = namespaces.mark();
    namespaces.enter(scanner.attributes());
    if (namespaces.element_name(scanner.name()).is(Ns::package_relationships, "Relationship")) {
      RelationshipAttributes attributes;
      // The first of a name counts, as with the parser.
      for (auto at = scanner.attributes().rbegin(); at != scanner.attributes().rend(); ++at) {
        if (at->name == "Id") attributes.id = at->value;
        if (at->name == "Type") attributes.type = at->value;
        if (at->name == "Target") attributes.target = at->value;
        if (at->name == "TargetMode") attributes.target_mode = at->value;
      }
      add(attributes);
    }
    namespaces.unwind(mark);
    if (!scanner.skip_element()) return false;
  }
}

// A part's XML, parsed in place over its inflated bytes.
struct ParsedPart {
  std::string bytes;
  pugi::xml_document document;
};

std::expected<void, std::string> parse_part(std::string_view name, ParsedPart& part) {
  const pugi::xml_parse_result result =
      part.document.load_buffer_inplace(part.bytes.data(), part.bytes.size(), kParseOptions);
  if (result) return {};
  if (result.status == pugi::status_out_of_memory) throw std::bad_alloc();
  return std::unexpected("XML 格式错误: " + std::string(name) + ": " + result.description() +
                         " at offset " + std::to_string(result.offset));
}

struct Relationship {
  std::string id;
  std::string kind;
  std::string part;
};

// The internal relationships of one part, in their order, with their ids
// hashed: a section may refer to thousands of them.
struct Relationships {
  std::vector<Relationship> list;
  std::unordered_multimap<std::string, std::size_t> by_id;
};

using SharedRelationships = std::shared_ptr<const Relationships>;

// What a part without relationships (or with unreadable ones) has.
const SharedRelationships& no_relationships() {
  static const SharedRelationships kNone = std::make_shared<const Relationships>();
  return kNone;
}

// The relationships parts read last, each by its bytes and the folder its
// targets are resolved against. A package's own relationships, and often a
// body's, recur byte for byte in every document one program writes, and
// reading them again costs a small document as much as its body does. The
// reading threads share it; it is never destroyed, as a thread may still be
// reading at exit.
class RecentRelationships {
 public:
  static RecentRelationships& shared() {
    static RecentRelationships* const recent = new RecentRelationships;
    return *recent;
  }

  SharedRelationships find(std::string_view folder, std::string_view bytes) {
    const std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_) {
      if (entry.relationships && entry.folder == folder && entry.bytes == bytes) return entry.relationships;
    }
    return nullptr;
  }

  void add(std::string_view folder, std::string_view bytes, SharedRelationships relationships) {
    if (bytes.size() > kMaxBytes) return;
    const std::lock_guard lock(mutex_);
    Entry& entry = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    entry.folder.assign(folder);
    entry.bytes.assign(bytes);
    entry.relationships = std::move(relationships);
  }

 private:
  static constexpr std::size_t kMaxBytes = 16 * 1024;
  struct Entry {
    std::string folder;
    std::string bytes;
    SharedRelationships relationships;
  };

  std::mutex mutex_;
  std::array<Entry, 8> entries_;
  std::size_t next_ = 0;
};

std::string percent_decoded(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i] == '\\' ? '/' : text[i];
    }
  }
  return decoded;
}

// The part name a relationship target stands for: relative to `folder` (the
// source part's folder, "" for the package), or to the package root when it
// starts with "/"; "." and ".." segments are resolved, and "\" is a "/" as in
// the entry names older producers wrote. None for a target that decodes to a
// NUL, which would name one entry under many names.
std::optional<std::string> resolve_target(std::string_view folder, std::string_view target) {
  const std::string decoded = percent_decoded(target);
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  std::string_view rest = decoded;
  std::vector<std::string_view> segments;
  if (rest.starts_with('/')) {
    rest.remove_prefix(1);
  } else {
    for (std::string_view base = folder; !base.empty();) {
      const auto slash = base.find('/');
      if (slash != 0) segments.push_back(base.substr(0, slash));
      if (slash == std::string_view::npos) break;
      base.remove_prefix(slash + 1);
    }
  }
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string part;
  for (const std::string_view segment : segments) {
    if (!part.empty()) part += '/';
    part += segment;
  }
  return part;
}

std::string_view folder_of(std::string_view part) {
  const auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : part.substr(0, slash);
}

// The relationships part that belongs to `part`: "word/document.xml" has
// "word/_rels/document.xml.rels".
std::string relationships_part_of(std::string_view part) {
  const std::string_view folder = folder_of(part);
  const std::string_view file = folder.empty() ? part : part.substr(folder.size() + 1);
  return (folder.empty() ? std::string() : std::string(folder) + "/") + "_rels/" + std::string(file) +
         ".rels";
}

// The local part of a name whose prefix does not matter.
std::string_view local_name(pugi::xml_node element) {
  const std::string_view name = element.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The kinds of imported chunk whose text is read.
enum class ChunkKind { other, html, plain_text };

ChunkKind chunk_kind_of(std::string_view content_type) {
  std::string type = base::ascii_lower(content_type.substr(0, content_type.find(';')));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  if (type == "text/html" || type == "application/xhtml+xml") return ChunkKind::html;
  if (type == "text/plain") return ChunkKind::plain_text;
  return ChunkKind::other;
}

// The content types of the package's parts, from [Content_Types].xml: named
// per part, else per file extension.
struct ContentTypes {
  std::unordered_map<std::string, std::string> by_part;
  std::unordered_map<std::string, std::string> by_extension;

  std::string_view of(std::string_view part) const {
    const std::string lower = base::ascii_lower(part);
    if (const auto found = by_part.find(lower); found != by_part.end()) return found->second;
    const std::string_view file = std::string_view(lower).substr(lower.rfind('/') + 1);
    const auto dot = file.rfind('.');
    if (dot == std::string_view::npos) return {};
    const auto found = by_extension.find(std::string(file.substr(dot + 1)));
    return found == by_extension.end() ? std::string_view{} : std::string_view(found->second);
  }
};

// Reads a whole Word document, each zip entry at most once as a part.
class DocumentReader {
 public:
  DocumentReader(const ZipArchive& archive, std::uint64_t file_size, DocxReading reading, const DocxCaps& caps)
      : archive_(archive),
        reading_(reading),
        part_limit_(caps.part_bytes),
        chunk_limit_(caps.chunk_bytes),
        inflate_limit_(std::max(caps.min_inflated_bytes, caps.inflated_per_file_byte * file_size)),
        inflate_budget_(inflate_limit_),
        chunk_budget_(std::max(caps.min_chunk_total_bytes, caps.chunk_total_per_file_byte * file_size)),
        text_limit_(std::max(caps.min_text_bytes, caps.text_per_file_byte * file_size)),
        collector_(text_, text_limit_) {}

  std::expected<std::string, std::string> read() {
    auto main_part = find_main_part();
    if (!main_part) return std::unexpected(std::move(main_part.error()));
    const auto main_index = archive_.locate(*main_part);
    if (!main_index) return std::unexpected("缺少文档主体部件: " + *main_part);
    parts_read_.insert(*main_index);
    // The body does not depend on its relationships: when they cannot be
    // read, only the parts they lead to are lost.
    const SharedRelationships found = read_relationships(*main_part).value_or(no_relationships());
    const Relationships& relationships = *found;

    {
      ParsedPart part;
      auto content = read_entry(*main_index);
      if (!content) return std::unexpected(std::move(content.error().message));
      part.bytes = std::move(*content);
      collector_.start_part([&](std::string_view id) -> const std::string& {
        return chunk_text(relationships, id);
      });
      if (!scanned(part.bytes, Name{Ns::word, "document"})) {
        if (auto parsed = parse_part(*main_part, part); !parsed) return std::unexpected(parsed.error());
        const pugi::xml_node root = part.document.document_element();
        Namespaces& namespaces = collector_.namespaces();
        const std::size_t mark = namespaces.mark();
        namespaces.enter(root);
        const bool is_document = namespaces.element_name(root).is(Ns::word, "document");
        namespaces.unwind(mark);
        if (!is_document) {
          return std::unexpected("不是 Word 文档: 主体部件 " + *main_part + " 的根元素是 " + root.name());
        }
        walk(root, collector_);
      }
    }

    // Then the parts around the body: all headers, then all footers, each in
    // the order the sections refer to them; then footnotes and endnotes.
    std::vector<std::string_view> parts;
    const auto add_referenced = [&](const std::vector<std::string>& ids, std::string_view kind) {
      std::unordered_set<std::string_view> seen;
      for (const std::string& id : ids) {
        if (!seen.insert(id).second) continue;
        const auto [first, last] = relationships.by_id.equal_range(id);
        for (auto at = first; at != last; ++at) {
          const Relationship& relationship = relationships.list[at->second];
          if (relationship.kind == kind) parts.push_back(relationship.part);
        }
      }
    };
    add_referenced(collector_.header_references(), "header");
    add_referenced(collector_.footer_references(), "footer");
    for (std::string_view kind : {"footnotes", "endnotes"}) {
      for (const Relationship& relationship : relationships.list) {
        if (relationship.kind == kind) parts.push_back(relationship.part);
      }
    }
    for (const std::string_view part : parts) {
      if (collector_.overflowed()) break;
      collect_secondary_part(part);
    }
    if (collector_.overflowed()) {
      return std::unexpected("文档文字过多: 超过上限 " + std::to_string(text_limit_) + " 字节");
    }
    return std::move(text_);
  }

 private:
  // Reads the entry at `index`, at most `max_size` bytes of it (a part's cap
  // when none is given), charging what it inflates to the document.
  std::expected<std::string, ZipReadError> read_entry(std::uint64_t index,
                                                      std::optional<std::uint64_t> max_size = std::nullopt) {
    const std::uint64_t limit = max_size.value_or(part_limit_);
    const std::uint64_t cap = std::min(limit, inflate_budget_);
    auto content = archive_.read_at(index, cap);
    if (content) {
      inflate_budget_ -= content->size();
    } else if (content.error().kind == ZipReadError::Kind::too_large && cap < limit) {
      content.error().message = "文档解压后超过上限 " + std::to_string(inflate_limit_) + " 字节";
    }
    return content;
  }

  // A missing relationships part simply has none.
  std::expected<SharedRelationships, std::string> read_relationships(std::string_view part_name) {
    const std::string rels_part = relationships_part_of(part_name);
    const auto index = archive_.locate(rels_part);
    if (!index) return no_relationships();
    ParsedPart part;
    auto bytes = read_entry(*index);
    if (!bytes) return std::unexpected(std::move(bytes.error().message));
    part.bytes = std::move(*bytes);

    const std::string_view source_folder = folder_of(part_name);
    auto relationships = std::make_shared<Relationships>();
    const auto add = [&](const RelationshipAttributes& attributes) {
      if (attributes.target_mode == "External") return;
      if (auto target = resolve_target(source_folder, attributes.target)) {
        relationships->by_id.emplace(attributes.id, relationships->list.size());
        relationships->list.push_back(
            {std::string(attributes.id), std::string(relationship_kind(attributes.type)), std::move(*target)});
      }
    };
    if (reading_ == DocxReading::fast_first) {
      RecentRelationships& recent = RecentRelationships::shared();
      if (SharedRelationships known = recent.find(source_folder, part.bytes)) return known;
      XmlScanner scanner(part.bytes);
      if (scan_relationships(scanner, add)) {
        recent.add(source_folder, part.bytes, relationships);
        return relationships;
      }
      *relationships = {};
    }

    if (auto parsed = parse_part(rels_part, part); !parsed) return std::unexpected(parsed.error());
    Namespaces namespaces;
    const pugi::xml_node root = part.document.document_element();
    namespaces.enter(root);
    for (pugi::xml_node child = next_element(root.first_child()); child;
         child = next_element(child.next_sibling())) {
      const std::size_t mark = namespaces.mark();
      namespaces.enter(child);
      if (namespaces.element_name(child).is(Ns::package_relationships, "Relationship")) {
        add({child.attribute("Id").value(), child.attribute("Type").value(), child.attribute("Target").value(),
             child.attribute("TargetMode").value()});
      }
      namespaces.unwind(mark);
    }
    return relationships;
  }

  std::expected<std::string, std::string> find_main_part() {
    // The package's relationships have no source part: "" stands for it.
    auto relationships = read_relationships("");
    if (!relationships) return std::unexpected(relationships.error());
    for (const Relationship& relationship : (*relationships)->list) {
      if (relationship.kind == "officeDocument") return relationship.part;
    }
    // Without package relationships at all, the usual place is worth a try.
    if ((*relationships)->list.empty()) return std::string(kConventionalMainPart);
    return std::unexpected(std::string("缺少文档主体部件"));
  }

  // Collects the paragraphs of a part around the body. One that is missing,
  // already read, damaged or not XML is left out: the body and the other
  // parts are worth more than a failed header.
  void collect_secondary_part(std::string_view name) {
    const auto index = archive_.locate(name);
    if (!index || !parts_read_.insert(*index).second) return;
    ParsedPart part;
    auto bytes = read_entry(*index);
    if (!bytes) return;
    part.bytes = std::move(*bytes);
    // Its own relationships are read only if it imports a chunk.
    SharedRelationships relationships;
    collector_.start_part([&, name](std::string_view id) -> const std::string& {
      if (!relationships) relationships = read_relationships(name).value_or(no_relationships());
      return chunk_text(*relationships, id);
    });
    if (!scanned(part.bytes, std::nullopt) && parse_part(name, part)) {
      walk(part.document.document_element(), collector_);
    }
    collector_.start_part({});
  }

  // Collects a part's paragraphs with the scanner, which needs no tree, when
  // the scanner can read all of it; otherwise the collector is left as it
  // was, for the parser to read the part.
  bool scanned(std::string_view bytes, std::optional<Name> root) {
    if (reading_ != DocxReading::fast_first) return false;
    const ParagraphCollector::Checkpoint checkpoint = collector_.checkpoint();
    XmlScanner scanner(bytes);
    if (scan(scanner, collector_, root)) return true;
    collector_.roll_back(checkpoint);
    return false;
  }

  // The text of the chunk that relationship `id` imports. Each entry is read
  // once; a chunk of a kind not read, or one that cannot be read, has none.
  const std::string& chunk_text(const Relationships& relationships, std::string_view id) {
    static const std::string kNone;
    const auto [first, last] = relationships.by_id.equal_range(std::string(id));
    const auto chunk = std::find_if(first, last, [&](const auto& entry) {
      return relationships.list[entry.second].kind == "aFChunk";
    });
    if (chunk == last) return kNone;
    const std::string& name = relationships.list[chunk->second].part;
    const auto index = archive_.locate(name);
    if (!index) return kNone;
    const auto [cached, fresh] = chunks_.try_emplace(*index);
    if (!fresh) return cached->second;

    const ChunkKind kind = chunk_kind_of(content_types().of(name));
    if (kind == ChunkKind::other) return kNone;
    auto bytes = read_entry(*index, std::min(chunk_limit_, chunk_budget_));
    if (!bytes) return kNone;
    chunk_budget_ -= bytes->size();
    if (kind == ChunkKind::html) {
      cached->second = html_text(*bytes);
    } else {
      auto text = decode_text(*bytes, TextEncoding::utf8);
      if (!text) return kNone;
      constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
      if (text->starts_with(kByteOrderMark)) text->erase(0, kByteOrderMark.size());
      if (text->ends_with('\n')) text->pop_back();
      cached->second = std::move(*text);
    }
    return cached->second;
  }

  // Read on the first imported chunk; a package without them never needs it.
  const ContentTypes& content_types() {
    if (content_types_) return *content_types_;
    content_types_.emplace();
    ParsedPart part;
    const auto index = archive_.locate("[Content_Types].xml");
    if (!index) return *content_types_;
    auto bytes = read_entry(*index);
    if (!bytes) return *content_types_;
    part.bytes = std::move(*bytes);
    if (!parse_part("[Content_Types].xml", part)) return *content_types_;
    for (pugi::xml_node child = next_element(part.document.document_element().first_child()); child;
         child = next_element(child.next_sibling())) {
      const std::string_view local = local_name(child);
      const std::string type = child.attribute("ContentType").value();
      if (local == "Override") {
        if (auto part_name = resolve_target("", child.attribute("PartName").value())) {
          content_types_->by_part.emplace(base::ascii_lower(*part_name), type);
        }
      } else if (local == "Default") {
        content_types_->by_extension.emplace(base::ascii_lower(child.attribute("Extension").value()), type);
      }
    }
    return *content_types_;
  }

  const ZipArchive& archive_;
  const DocxReading reading_;
  const std::uint64_t part_limit_;
  const std::uint64_t chunk_limit_;
  const std::uint64_t inflate_limit_;
  std::uint64_t inflate_budget_;
  std::uint64_t chunk_budget_;
  const std::uint64_t text_limit_;
  std::string text_;
  ParagraphCollector collector_;
  std::unordered_set<std::uint64_t> parts_read_;
  std::unordered_map<std::uint64_t, std::string> chunks_;
  std::optional<ContentTypes> content_types_;
};

std::expected<std::string, std::string> read_document(std::string_view bytes, DocxReading reading,
                                                       const DocxCaps& caps) {
  if (bytes.starts_with(kOleMagic)) return std::unexpected(std::string("文档已加密或不是 Word 文档"));
  auto archive = ZipArchive::open(bytes, reading == DocxReading::fast_first ? ZipReading::directory_first
                                                                            : ZipReading::library_only);
  if (!archive) return std::unexpected(std::move(archive.error()));
  return DocumentReader(*archive, bytes.size(), reading, caps).read();
}

}  // namespace

std::expected<std::string, std::string> read_docx_text(std::string_view bytes, DocxReading reading,
                                                        const DocxCaps& caps) {
  try {
    return read_document(bytes, reading, caps);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("内存不足"));
  }
}

}  // namespace tarnel::reader
