// Reading the paragraph text out of a Word (".docx") document: the package's
// relationships lead to the main part and from it to the headers, footers and
// notes, whose paragraphs are collected by one walk over each part's XML.
#include "index/docx_reader.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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

constexpr std::string_view kPackageRelationships = "_rels/.rels";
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
// follows the one that holds it.
class ParagraphCollector {
 public:
  explicit ParagraphCollector(std::string& text) : text_(text) {}

  Namespaces& namespaces() { return namespaces_; }

  // The prefixes of the last part lived in its buffer.
  void start_part() { namespaces_.clear(); }

  // The relationship ids of the header and footer references met so far.
  const std::vector<std::string>& header_references() const { return header_references_; }
  const std::vector<std::string>& footer_references() const { return footer_references_; }

  Descend enter(pugi::xml_node element, const Name& name, const Name& parent) {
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
    } else if (local == "moveFrom" || local == "rPr") {
      // Text moved away from here shows only where it arrived.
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

  void open_paragraph() {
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
    if (open_.empty()) return;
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

  // Marks the outermost open paragraph, which is written into the text at
  // once; nested ones wait in `nested_` until it closes.
  static constexpr std::size_t kStraightToText = static_cast<std::size_t>(-1);

  std::string& text_;
  std::size_t paragraphs_ = 0;
  std::vector<std::size_t> open_;
  std::vector<std::string> nested_;
  Namespaces namespaces_;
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
      decoded += text[i];
    }
  }
  return decoded;
}

// The part name a relationship target stands for: relative to `folder` (the
// source part's folder, "" for the package), or to the package root when it
// starts with "/"; "." and ".." segments are resolved.
std::string resolve_target(std::string_view folder, std::string_view target) {
  const std::string decoded = percent_decoded(target);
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

// The internal relationships of one relationships part, in its order; a
// missing relationships part simply has none.
std::expected<std::vector<Relationship>, std::string> read_relationships(
    const ZipArchive& archive, std::string_view rels_part, std::string_view source_folder) {
  std::vector<Relationship> relationships;
  ParsedPart part;
  auto bytes = archive.read(rels_part, kMaxPartSize);
  if (!bytes) {
    if (bytes.error().kind == ZipReadError::Kind::missing) return relationships;
    return std::unexpected(std::move(bytes.error().message));
  }
  part.bytes = std::move(*bytes);
  if (auto parsed = parse_part(rels_part, part); !parsed) return std::unexpected(parsed.error());

  Namespaces namespaces;
  const pugi::xml_node root = part.document.document_element();
  namespaces.enter(root);
  for (pugi::xml_node child = next_element(root.first_child()); child;
       child = next_element(child.next_sibling())) {
    namespaces.enter(child);
    if (namespaces.element_name(child).is(Ns::package_relationships, "Relationship") &&
        std::string_view(child.attribute("TargetMode").value()) != "External") {
      relationships.push_back({child.attribute("Id").value(),
                               std::string(relationship_kind(child.attribute("Type").value())),
                               resolve_target(source_folder, child.attribute("Target").value())});
    }
    namespaces.leave(child);
  }
  return relationships;
}

std::expected<std::string, std::string> find_main_part(const ZipArchive& archive) {
  auto relationships = read_relationships(archive, kPackageRelationships, {});
  if (!relationships) return std::unexpected(relationships.error());
  for (const Relationship& relationship : *relationships) {
    if (relationship.kind == "officeDocument") return relationship.part;
  }
  // Without package relationships at all, the usual place is worth a try.
  if (relationships->empty()) return std::string(kConventionalMainPart);
  return std::unexpected(std::string("缺少文档主体部件"));
}

// Collects the paragraphs of one part; a part that does not exist is skipped.
std::expected<void, std::string> collect_part(const ZipArchive& archive, std::string_view name,
                                              ParagraphCollector& collector) {
  ParsedPart part;
  auto bytes = archive.read(name, kMaxPartSize);
  if (!bytes) {
    if (bytes.error().kind == ZipReadError::Kind::missing) return {};
    return std::unexpected(std::move(bytes.error().message));
  }
  part.bytes = std::move(*bytes);
  if (auto parsed = parse_part(name, part); !parsed) return parsed;
  collector.start_part();
  walk(part.document.document_element(), collector);
  return {};
}

std::expected<std::string, std::string> read_document(std::string_view bytes) {
  if (bytes.starts_with(kOleMagic)) return std::unexpected(std::string("文档已加密或不是 Word 文档"));
  auto archive = ZipArchive::open(bytes);
  if (!archive) return std::unexpected(std::move(archive.error()));
  auto main_part = find_main_part(*archive);
  if (!main_part) return std::unexpected(std::move(main_part.error()));
  auto relationships =
      read_relationships(*archive, relationships_part_of(*main_part), folder_of(*main_part));
  if (!relationships) return std::unexpected(std::move(relationships.error()));

  std::string text;
  ParagraphCollector collector(text);
  {
    ParsedPart part;
    auto content = archive->read(*main_part, kMaxPartSize);
    if (!content) {
      if (content.error().kind == ZipReadError::Kind::missing) {
        return std::unexpected("缺少文档主体部件: " + *main_part);
      }
      return std::unexpected(std::move(content.error().message));
    }
    part.bytes = std::move(*content);
    if (auto parsed = parse_part(*main_part, part); !parsed) return std::unexpected(parsed.error());
    const pugi::xml_node root = part.document.document_element();
    Namespaces& namespaces = collector.namespaces();
    namespaces.enter(root);
    const bool is_document = namespaces.element_name(root).is(Ns::word, "document");
    namespaces.leave(root);
    if (!is_document) {
      return std::unexpected("不是 Word 文档: 主体部件 " + *main_part + " 的根元素是 " + root.name());
    }
    walk(root, collector);
  }

  // Then the parts around the body: all headers, then all footers, each in
  // the order the sections refer to them; then footnotes and endnotes.
  std::vector<std::string> parts;
  const auto add = [&](const std::string& part) {
    if (std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(part);
  };
  const auto add_referenced = [&](const std::vector<std::string>& ids, std::string_view kind) {
    for (const std::string& id : ids) {
      for (const Relationship& relationship : *relationships) {
        if (relationship.id == id && relationship.kind == kind) add(relationship.part);
      }
    }
  };
  add_referenced(collector.header_references(), "header");
  add_referenced(collector.footer_references(), "footer");
  for (std::string_view kind : {"footnotes", "endnotes"}) {
    for (const Relationship& relationship : *relationships) {
      if (relationship.kind == kind) add(relationship.part);
    }
  }
  for (const std::string& part : parts) {
    if (auto collected = collect_part(*archive, part, collector); !collected) {
      return std::unexpected(collected.error());
    }
  }
  return text;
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
