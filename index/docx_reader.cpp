// Reading the paragraph text out of a Word (".docx") document: the package's
// relationships lead to the main part and from it to the headers, footers,
// notes and imported chunks, whose paragraphs are collected by one walk over
// each part's XML.
#include "index/docx_reader.h"

#include <pugixml.hpp>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "index/html_text.h"
#include "index/symbol_font.h"
#include "index/text_decoding.h"
#include "index/zip_archive.h"

namespace tarnel::index {
namespace {

// No genuine part comes near this; a part that inflates beyond it is a zip
// bomb or junk, and reading on would only exhaust memory.
constexpr std::uint64_t kMaxPartSize = std::uint64_t{512} << 20;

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

  bool is(Ns space, std::string_view name) const { return ns == space && local == name; }
};

// pugixml does not know namespaces, so the prefixes in scope are tracked
// here while a walk enters and leaves elements. Documents may bind any
// prefix, so names are matched by namespace, never by prefix.
class Namespaces {
 public:
  Namespaces() = default;
  // The cached lookup points into the object itself.
  Namespaces(const Namespaces&) = delete;
  Namespaces& operator=(const Namespaces&) = delete;

  // Binds the prefixes `element` declares. Returns whether it declared any:
  // only those elements need a `leave`, and they are few (mostly the root).
  bool enter(pugi::xml_node element) {
    bool declared = false;
    for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
         attribute = attribute.next_attribute()) {
      if (const auto prefix = declared_prefix(attribute.name())) {
        bindings_[*prefix].push_back(namespace_of(attribute.value()));
        declared = true;
      }
    }
    return declared;
  }

  void leave(pugi::xml_node element) {
    for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
         attribute = attribute.next_attribute()) {
      if (const auto prefix = declared_prefix(attribute.name())) bindings_[*prefix].pop_back();
    }
  }

  // Forgets every prefix; needed before another part, whose buffer the
  // prefixes are kept in.
  void clear() {
    bindings_.clear();
    cached_ = nullptr;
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

  // Attributes without a prefix belong to no namespace, unlike elements.
  std::string_view attribute(pugi::xml_node element, Ns ns, std::string_view local) {
    for (pugi::xml_attribute attribute : element.attributes()) {
      const std::string_view qualified = attribute.name();
      const auto colon = qualified.find(':');
      if (colon == std::string_view::npos) {
        if (ns == Ns::other && qualified == local) return attribute.value();
      } else if (qualified.substr(colon + 1) == local && resolve(qualified.substr(0, colon)) == ns) {
        return attribute.value();
      }
    }
    return {};
  }

 private:
  // Tested before any length is taken, since hardly any attribute is a
  // declaration.
  static std::optional<std::string_view> declared_prefix(const char* attribute) {
    constexpr std::string_view xmlns = "xmlns";
    for (std::size_t i = 0; i < xmlns.size(); ++i) {
      // Stops at the end of a shorter name too, since '\0' differs.
      if (attribute[i] != xmlns[i]) return std::nullopt;
    }
    if (attribute[5] == '\0') return std::string_view{};
    if (attribute[5] == ':') return std::string_view(attribute + 6);
    return std::nullopt;
  }

  Ns resolve(std::string_view prefix) {
    // Nearly every element of a part shares one prefix; the map's nodes are
    // stable, so the last lookup can be kept.
    if (cached_ == nullptr || prefix != cached_prefix_) {
      const auto found = bindings_.find(prefix);
      if (found == bindings_.end()) return Ns::other;
      cached_prefix_ = found->first;
      cached_ = &found->second;
    }
    return cached_->empty() ? Ns::other : cached_->back();
  }

  std::unordered_map<std::string_view, std::vector<Ns>> bindings_;
  std::string_view cached_prefix_;
  const std::vector<Ns>* cached_ = nullptr;
};

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// What a walk does below an element it has entered.
struct Descend {
  enum class Kind { children, nothing, one_child };
  Kind kind = Kind::children;
  pugi::xml_node only;
};

pugi::xml_node next_element(pugi::xml_node node) {
  while (node && node.type() != pugi::node_element) node = node.next_sibling();
  return node;
}

// Visits the elements below `root` in document order. The stack lives on the
// heap, so a hostile nesting depth costs memory, not the thread's stack.
template <class Visitor>
void walk(pugi::xml_node root, Visitor& visitor) {
  struct Frame {
    pugi::xml_node element;
    Name name;
    pugi::xml_node next;
    bool single;
    bool declares;
  };
  Namespaces& namespaces = visitor.namespaces();
  std::vector<Frame> stack;
  const auto enter = [&](pugi::xml_node element, const Name& parent) {
    const bool declares = namespaces.enter(element);
    const Name name = namespaces.element_name(element);
    const Descend descend = visitor.enter(element, name, parent);
    if (descend.kind == Descend::Kind::nothing) {
      visitor.leave(name);
      if (declares) namespaces.leave(element);
      return;
    }
    const bool single = descend.kind == Descend::Kind::one_child;
    stack.push_back(
        {element, name, single ? descend.only : next_element(element.first_child()), single, declares});
  };
  enter(root, Name{});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const pugi::xml_node child = frame.next;
    if (!child) {
      visitor.leave(frame.name);
      if (frame.declares) namespaces.leave(frame.element);
      stack.pop_back();
      continue;
    }
    frame.next = frame.single ? pugi::xml_node() : next_element(child.next_sibling());
    const Name parent = frame.name;
    enter(child, parent);
  }
}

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

  bool overflowed() const { return overflowed_; }

  // The relationship ids of the header and footer references met so far.
  const std::vector<std::string>& header_references() const { return header_references_; }
  const std::vector<std::string>& footer_references() const { return footer_references_; }

  Descend enter(pugi::xml_node element, const Name& name, const Name& parent) {
    if (overflowed_) return {Descend::Kind::nothing, {}};
    if (name.ns == Ns::compat && name.local == "AlternateContent") return choose_alternative(element);
    if (name.ns == Ns::math) {
      if (name.local == "t") append_text(element);
      return {};
    }
    if (name.ns != Ns::word) return {};
    const std::string_view local = name.local;
    const bool in_run = parent.is(Ns::word, "r");
    if (local == "p") {
      open_paragraph();
    } else if (local == "t") {
      append_text(element);
      return {Descend::Kind::nothing, {}};
    } else if (in_run && (local == "tab" || local == "ptab")) {
      append("\t");
    } else if (in_run && (local == "br" || local == "cr")) {
      append("\n");
    } else if (in_run && local == "noBreakHyphen") {
      append("-");
    } else if (in_run && local == "sym") {
      append_symbol(element);
    } else if (local == "moveFrom" || local == "rPr" || (local == "rt" && parent.is(Ns::word, "ruby"))) {
      // Text moved away from here shows only where it arrived; a ruby's
      // guide is small print over the text it reads, which is kept.
      return {Descend::Kind::nothing, {}};
    } else if (local == "altChunk") {
      if (chunk_text_) append_chunk(chunk_text_(namespaces_.attribute(element, Ns::relationship, "id")));
      return {Descend::Kind::nothing, {}};
    } else if (local == "footnote" || local == "endnote") {
      const std::string_view type = namespaces_.attribute(element, Ns::word, "type");
      if (type == "separator" || type == "continuationSeparator" || type == "continuationNotice") {
        return {Descend::Kind::nothing, {}};
      }
    } else if (local == "headerReference" || local == "footerReference") {
      auto& references = local == "headerReference" ? header_references_ : footer_references_;
      references.emplace_back(namespaces_.attribute(element, Ns::relationship, "id"));
    }
    return {};
  }

  void leave(const Name& name) {
    if (name.is(Ns::word, "p")) close_paragraph();
  }

 private:
  // Word shows one branch: the first choice, else the fallback. Taking both
  // would give the text of every text box twice.
  Descend choose_alternative(pugi::xml_node element) {
    pugi::xml_node fallback;
    for (pugi::xml_node child = next_element(element.first_child()); child;
         child = next_element(child.next_sibling())) {
      const Name name = namespaces_.element_name(child);
      if (name.is(Ns::compat, "Choice")) return {Descend::Kind::one_child, child};
      if (name.is(Ns::compat, "Fallback") && !fallback) fallback = child;
    }
    if (!fallback) return {Descend::Kind::nothing, {}};
    return {Descend::Kind::one_child, fallback};
  }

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

  // Spaces are kept as written, xml:space="preserve" or not: an extra space
  // costs a search nothing, a lost one could join two words.
  void append_text(pugi::xml_node element) {
    // The value holds the text that came first; any text after a CDATA
    // section or a comment is still a node.
    append(element.value());
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) append(child.value());
    }
  }

  // Only the Symbol font has a standard mapping to Unicode; the characters
  // of pictorial fonts (Wingdings, Webdings, ...) are pictures, not text.
  void append_symbol(pugi::xml_node element) {
    const std::string_view font = namespaces_.attribute(element, Ns::word, "font");
    const std::string_view code = namespaces_.attribute(element, Ns::word, "char");
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value, 16);
    if (ascii_lower(font) != "symbol" || code.empty() || error != std::errc() || end != code.data() + code.size()) {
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
  std::string type = ascii_lower(content_type.substr(0, content_type.find(';')));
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
    const std::string lower = ascii_lower(part);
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
  DocumentReader(const ZipArchive& archive, std::uint64_t file_size)
      : archive_(archive),
        inflate_limit_(std::max(kMinInflateLimit, kInflatePerFileByte * file_size)),
        inflate_budget_(inflate_limit_),
        chunk_budget_(std::max(kMinChunkBudget, kChunkPerFileByte * file_size)),
        text_limit_(std::max(kMinTextLimit, kTextPerFileByte * file_size)),
        collector_(text_, text_limit_) {}

  std::expected<std::string, std::string> read() {
    auto main_part = find_main_part();
    if (!main_part) return std::unexpected(std::move(main_part.error()));
    const auto main_index = archive_.locate(*main_part);
    if (!main_index) return std::unexpected("缺少文档主体部件: " + *main_part);
    parts_read_.insert(*main_index);
    // The body does not depend on its relationships: when they cannot be
    // read, only the parts they lead to are lost.
    const Relationships relationships = read_relationships(*main_part).value_or(Relationships{});

    {
      ParsedPart part;
      auto content = read_entry(*main_index);
      if (!content) return std::unexpected(std::move(content.error().message));
      part.bytes = std::move(*content);
      if (auto parsed = parse_part(*main_part, part); !parsed) return std::unexpected(parsed.error());
      const pugi::xml_node root = part.document.document_element();
      collector_.start_part([&](std::string_view id) -> const std::string& {
        return chunk_text(relationships, id);
      });
      Namespaces& namespaces = collector_.namespaces();
      namespaces.enter(root);
      const bool is_document = namespaces.element_name(root).is(Ns::word, "document");
      namespaces.leave(root);
      if (!is_document) {
        return std::unexpected("不是 Word 文档: 主体部件 " + *main_part + " 的根元素是 " + root.name());
      }
      walk(root, collector_);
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
  // What one document may cost, whatever its headers say: the text it gives
  // and the bytes inflated for it grow with the file, with a floor no real
  // document comes near. Entries that share their compressed data, or a
  // part referred to under many names, cannot multiply either.
  static constexpr std::uint64_t kMinTextLimit = std::uint64_t{64} << 20;
  static constexpr std::uint64_t kTextPerFileByte = 16;
  static constexpr std::uint64_t kMinInflateLimit = 2 * kMaxPartSize;
  static constexpr std::uint64_t kInflatePerFileByte = 64;

  // Reads the entry at `index`, charging what it inflates to the document.
  std::expected<std::string, ZipReadError> read_entry(std::uint64_t index,
                                                      std::uint64_t max_size = kMaxPartSize) {
    const std::uint64_t cap = std::min(max_size, inflate_budget_);
    auto content = archive_.read_at(index, cap);
    if (content) {
      inflate_budget_ -= content->size();
    } else if (content.error().kind == ZipReadError::Kind::too_large && cap < max_size) {
      content.error().message = "文档解压后超过上限 " + std::to_string(inflate_limit_) + " 字节";
    }
    return content;
  }

  // A missing relationships part simply has none.
  std::expected<Relationships, std::string> read_relationships(std::string_view part_name) {
    Relationships relationships;
    const std::string rels_part = relationships_part_of(part_name);
    const auto index = archive_.locate(rels_part);
    if (!index) return relationships;
    ParsedPart part;
    auto bytes = read_entry(*index);
    if (!bytes) return std::unexpected(std::move(bytes.error().message));
    part.bytes = std::move(*bytes);
    if (auto parsed = parse_part(rels_part, part); !parsed) return std::unexpected(parsed.error());

    const std::string_view source_folder = folder_of(part_name);
    Namespaces namespaces;
    const pugi::xml_node root = part.document.document_element();
    namespaces.enter(root);
    for (pugi::xml_node child = next_element(root.first_child()); child;
         child = next_element(child.next_sibling())) {
      namespaces.enter(child);
      if (namespaces.element_name(child).is(Ns::package_relationships, "Relationship") &&
          std::string_view(child.attribute("TargetMode").value()) != "External") {
        if (auto target = resolve_target(source_folder, child.attribute("Target").value())) {
          relationships.by_id.emplace(child.attribute("Id").value(), relationships.list.size());
          relationships.list.push_back({child.attribute("Id").value(),
                                        std::string(relationship_kind(child.attribute("Type").value())),
                                        std::move(*target)});
        }
      }
      namespaces.leave(child);
    }
    return relationships;
  }

  std::expected<std::string, std::string> find_main_part() {
    // The package's relationships have no source part: "" stands for it.
    auto relationships = read_relationships("");
    if (!relationships) return std::unexpected(relationships.error());
    for (const Relationship& relationship : relationships->list) {
      if (relationship.kind == "officeDocument") return relationship.part;
    }
    // Without package relationships at all, the usual place is worth a try.
    if (relationships->list.empty()) return std::string(kConventionalMainPart);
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
    if (!parse_part(name, part)) return;
    // Its own relationships are read only if it imports a chunk.
    std::optional<Relationships> relationships;
    collector_.start_part([&, name](std::string_view id) -> const std::string& {
      if (!relationships) relationships = read_relationships(name).value_or(Relationships{});
      return chunk_text(*relationships, id);
    });
    walk(part.document.document_element(), collector_);
    collector_.start_part({});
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
    auto bytes = read_entry(*index, std::min(kMaxChunkSize, chunk_budget_));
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
          content_types_->by_part.emplace(ascii_lower(*part_name), type);
        }
      } else if (local == "Default") {
        content_types_->by_extension.emplace(ascii_lower(child.attribute("Extension").value()), type);
      }
    }
    return *content_types_;
  }

  // No imported chunk of HTML or text comes near this; its parse may need a
  // copy of it.
  static constexpr std::uint64_t kMaxChunkSize = std::uint64_t{64} << 20;
  // HTML costs the parser about a microsecond per element, so the chunks of
  // one document together get a share of its size rather than the whole
  // inflation allowance: a small file cannot buy a minute of parsing.
  static constexpr std::uint64_t kMinChunkBudget = std::uint64_t{4} << 20;
  static constexpr std::uint64_t kChunkPerFileByte = 16;

  const ZipArchive& archive_;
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

std::expected<std::string, std::string> read_document(std::string_view bytes) {
  if (bytes.starts_with(kOleMagic)) return std::unexpected(std::string("文档已加密或不是 Word 文档"));
  auto archive = ZipArchive::open(bytes);
  if (!archive) return std::unexpected(std::move(archive.error()));
  return DocumentReader(*archive, bytes.size()).read();
}

}  // namespace

std::expected<std::string, std::string> read_docx_text(std::string_view bytes) {
  try {
    return read_document(bytes);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("内存不足"));
  }
}

}  // namespace tarnel::index
