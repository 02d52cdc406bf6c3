// The package's parts and relationships, read through the zip archive.
#include "reader/office/office_package.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "base/ascii_case.h"
#include "reader/office/part_name.h"
#include "reader/office/xml_tokens.h"

namespace tarnel::reader {
namespace {

// Relationship types come in a transitional and a Strict spelling that
// differ only in their base.
std::string_view relationship_kind(std::string_view type) {
  for (std::string_view base : {"http://schemas.openxmlformats.org/officeDocument/2006/relationships/",
                                "http://purl.oclc.org/ooxml/officeDocument/relationships/"}) {
    if (type.starts_with(base)) return type.substr(base.size());
  }
  return {};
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

// The relationships part that belongs to `part`: "word/document.xml" has
// "word/_rels/document.xml.rels".
std::string relationships_part_of(std::string_view part) {
  const std::string_view folder = folder_of(part);
  const std::string_view file = folder.empty() ? part : part.substr(folder.size() + 1);
  return (folder.empty() ? std::string() : std::string(folder) + "/") + "_rels/" + std::string(file) +
         ".rels";
}

// Reads every relationship of a relationships part, giving each to `add` in
// order: its id, type, target and target mode, by their exact names. False
// when the tokens cannot be read; some may have been given by then.
template <class Tokens, class Add>
bool read_relationship_list(Tokens& tokens, const Add& add) {
  if (tokens.next() != XmlToken::start) return false;
  Namespaces namespaces;
  namespaces.enter(tokens.attributes());
  while (true) {
    switch (tokens.next()) {
      case XmlToken::text:
        continue;
      case XmlToken::end:
        return tokens.next() == XmlToken::done;
      case XmlToken::start:
        break;
      case XmlToken::done:
      case XmlToken::unsupported:
        return false;
    }
    const std::size_t mark = namespaces.mark();
    const auto attributes = tokens.attributes();
    namespaces.enter(attributes);
    if (namespaces.element_name(tokens.name()).is(Ns::package_relationships, "Relationship")) {
      add(attribute_named(attributes, "Id"), attribute_named(attributes, "Type"),
          attribute_named(attributes, "Target"), attribute_named(attributes, "TargetMode"));
    }
    namespaces.unwind(mark);
    if (!tokens.skip_element()) return false;
  }
}

// Gives each Override and Default of a content types part to `add`: its
// local name (the prefix does not matter) and its attributes.
template <class Tokens, class Add>
bool read_content_types(Tokens& tokens, const Add& add) {
  if (tokens.next() != XmlToken::start) return false;
  while (true) {
    switch (tokens.next()) {
      case XmlToken::text:
        continue;
      case XmlToken::end:
        return tokens.next() == XmlToken::done;
      case XmlToken::start:
        break;
      case XmlToken::done:
      case XmlToken::unsupported:
        return false;
    }
    const std::string_view name = tokens.name();
    add(name.substr(name.find(':') + 1), tokens.attributes());
    if (!tokens.skip_element()) return false;
  }
}

}  // namespace

const SharedRelationships& no_relationships() {
  static const SharedRelationships kNone = std::make_shared<const Relationships>();
  return kNone;
}

const std::string* first_part_of_kind(const Relationships& relationships, std::string_view kind) {
  for (const Relationship& relationship : relationships.list) {
    if (relationship.kind == kind) return &relationship.part;
  }
  return nullptr;
}

OfficePackage::OfficePackage(const ZipArchive& archive, OfficeReading reading, const PackageLimits& limits)
    : archive_(archive),
      reading_(reading),
      part_limit_(limits.part_bytes),
      inflate_limit_(limits.inflated_bytes),
      inflate_budget_(inflate_limit_) {}

std::expected<std::string, ZipReadError> OfficePackage::read_entry(std::uint64_t index,
                                                                 std::optional<std::uint64_t> max_size) {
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

std::expected<SharedRelationships, std::string> OfficePackage::relationships_of(std::string_view part_name) {
  const std::string rels_part = relationships_part_of(part_name);
  const auto index = archive_.locate(rels_part);
  if (!index) return no_relationships();
  auto bytes = read_entry(*index);
  if (!bytes) return std::unexpected(std::move(bytes.error().message));

  const std::string_view source_folder = folder_of(part_name);
  RecentRelationships& recent = RecentRelationships::shared();
  if (scanner_first()) {
    if (SharedRelationships known = recent.find(source_folder, *bytes)) return known;
  }
  auto relationships = std::make_shared<Relationships>();
  const auto add = [&](std::string_view id, std::string_view type, std::string_view target,
                       std::string_view target_mode) {
    if (target_mode == "External") return;
    if (auto resolved = resolve_target(source_folder, target)) {
      relationships->by_id.emplace(id, relationships->list.size());
      relationships->list.push_back({std::string(id), std::string(relationship_kind(type)), std::move(*resolved)});
    }
  };
  const auto read = read_xml(rels_part, *bytes, scanner_first(), [&](auto& tokens) {
    if (read_relationship_list(tokens, add)) return true;
    *relationships = {};
    return false;
  });
  if (!read) return std::unexpected(read.error());
  // The parser reads in place: only bytes the scanner read are as they came.
  if (*read == XmlRead::scanned) recent.add(source_folder, *bytes, relationships);
  return relationships;
}

std::expected<std::string, std::string> OfficePackage::main_part(std::string_view conventional) {
  // The package's relationships have no source part: "" stands for it.
  auto relationships = relationships_of("");
  if (!relationships) return std::unexpected(relationships.error());
  for (const Relationship& relationship : (*relationships)->list) {
    if (relationship.kind == "officeDocument") return relationship.part;
  }
  // Without package relationships at all, the usual place is worth a try.
  if ((*relationships)->list.empty()) return std::string(conventional);
  return std::unexpected(std::string("缺少文档主体部件"));
}

// Named per part, else per file extension.
std::string_view OfficePackage::content_type_of(std::string_view part) {
  if (!content_types_) content_types_ = load_content_types();
  const std::string lower = base::ascii_lower(part);
  if (const auto found = content_types_->by_part.find(lower); found != content_types_->by_part.end()) {
    return found->second;
  }
  const std::string_view file = std::string_view(lower).substr(lower.rfind('/') + 1);
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos) return {};
  const auto found = content_types_->by_extension.find(std::string(file.substr(dot + 1)));
  return found == content_types_->by_extension.end() ? std::string_view{} : std::string_view(found->second);
}

// A package that names no content types, or whose content types cannot be
// read, has none.
OfficePackage::ContentTypes OfficePackage::load_content_types() {
  ContentTypes types;
  const auto index = archive_.locate("[Content_Types].xml");
  if (!index) return types;
  auto bytes = read_entry(*index);
  if (!bytes) return types;
  const auto add = [&](std::string_view local, const auto& attributes) {
    const std::string type(attribute_named(attributes, "ContentType"));
    if (local == "Override") {
      if (auto part_name = resolve_target("", attribute_named(attributes, "PartName"))) {
        types.by_part.emplace(base::ascii_lower(*part_name), type);
      }
    } else if (local == "Default") {
      types.by_extension.emplace(base::ascii_lower(attribute_named(attributes, "Extension")), type);
    }
  };
  // Whatever was read before a failure is cleared, so a part the parser
  // cannot read either has none.
  (void)read_xml("[Content_Types].xml", *bytes, scanner_first(), [&](auto& tokens) {
    if (read_content_types(tokens, add)) return true;
    types = {};
    return false;
  });
  return types;
}

}  // namespace tarnel::reader
