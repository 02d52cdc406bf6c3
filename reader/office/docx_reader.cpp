// Reading the paragraph text out of a Word (".docx") document: the package's
// relationships lead to the main part and from it to the headers, footers,
// notes and imported chunks, whose paragraphs are collected by one walk over
// each part's XML.
#include "reader/office/docx_reader.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/ascii_case.h"
#include "reader/office/bounded_text.h"
#include "reader/office/office_package.h"
#include "reader/html_text.h"
#include "reader/office/paragraph_collector.h"
#include "reader/text_decoding.h"
#include "reader/office/xml_tokens.h"
#include "reader/zip_archive.h"

namespace tarnel::reader {
namespace {

// Password-protected documents are stored as OLE compound files, not zips.
constexpr std::string_view kOleMagic{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

// The kinds of imported chunk whose text is read.
enum class ChunkKind { other, html, plain_text };

ChunkKind chunk_kind_of(std::string_view content_type) {
  std::string type = base::ascii_lower(content_type.substr(0, content_type.find(';')));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  if (type == "text/html" || type == "application/xhtml+xml") return ChunkKind::html;
  if (type == "text/plain") return ChunkKind::plain_text;
  return ChunkKind::other;
}

// Reads a whole Word document, each zip entry at most once as a part.
class DocumentReader {
 public:
  DocumentReader(const ZipArchive& archive, std::uint64_t file_size, OfficeReading reading, const DocxCaps& caps)
      : package_(archive, reading, package_limits(caps, file_size)),
        chunk_limit_(caps.chunk_bytes),
        chunk_budget_(std::max(caps.min_chunk_total_bytes, caps.chunk_total_per_file_byte * file_size)),
        text_limit_(text_limit(caps, file_size)),
        collector_(text_, text_limit_) {}

  std::expected<std::string, std::string> read() {
    auto main_part = package_.main_part("word/document.xml");
    if (!main_part) return std::unexpected(std::move(main_part.error()));
    const auto main_index = package_.locate(*main_part);
    if (!main_index) return std::unexpected("缺少文档主体部件: " + *main_part);
    parts_read_.insert(*main_index);
    // The body does not depend on its relationships: when they cannot be
    // read, only the parts they lead to are lost.
    const SharedRelationships found = package_.relationships_of(*main_part).value_or(no_relationships());
    const Relationships& relationships = *found;

    {
      auto bytes = package_.read_entry(*main_index);
      if (!bytes) return std::unexpected(std::move(bytes.error().message));
      collector_.start_part([&](std::string_view id) -> const std::string& {
        return chunk_text(relationships, id);
      });
      std::string root;
      const auto read = collect(*main_part, *bytes, Name{Ns::word, "document"}, root);
      if (!read) return std::unexpected(read.error());
      if (*read == XmlRead::refused) {
        return std::unexpected("不是 Word 文档: 主体部件 " + *main_part + " 的根元素是 " + root);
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
      return std::unexpected(text_overflow_error(text_limit_));
    }
    return std::move(text_);
  }

 private:
  // Collects the paragraphs of part `name`, whose root element must be
  // `root` if one is given; when it is another, the part is refused and
  // `other_root` names it. A part read no way leaves the text as it was.
  std::expected<XmlRead, std::string> collect(std::string_view name, std::string& bytes, std::optional<Name> root,
                                              std::string& other_root) {
    return read_xml(name, bytes, package_.scanner_first(), [&](auto& tokens) {
      const ParagraphCollector::Checkpoint checkpoint = collector_.checkpoint();
      const PartWalk walk = collector_.walk(tokens, root);
      if (walk == PartWalk::whole) return true;
      collector_.roll_back(checkpoint);
      if (walk == PartWalk::other_root) other_root = tokens.name();
      return false;
    });
  }

  // Collects the paragraphs of a part around the body. One that is missing,
  // already read, damaged or not XML is left out: the body and the other
  // parts are worth more than a failed header.
  void collect_secondary_part(std::string_view name) {
    const auto index = package_.locate(name);
    if (!index || !parts_read_.insert(*index).second) return;
    auto bytes = package_.read_entry(*index);
    if (!bytes) return;
    // Its own relationships are read only if it imports a chunk.
    SharedRelationships relationships;
    collector_.start_part([&, name](std::string_view id) -> const std::string& {
      if (!relationships) relationships = package_.relationships_of(name).value_or(no_relationships());
      return chunk_text(*relationships, id);
    });
    std::string unused;
    (void)collect(name, *bytes, std::nullopt, unused);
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
    const auto index = package_.locate(name);
    if (!index) return kNone;
    const auto [cached, fresh] = chunks_.try_emplace(*index);
    if (!fresh) return cached->second;

    const ChunkKind kind = chunk_kind_of(package_.content_type_of(name));
    if (kind == ChunkKind::other) return kNone;
    auto bytes = package_.read_entry(*index, std::min(chunk_limit_, chunk_budget_));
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

  OfficePackage package_;
  const std::uint64_t chunk_limit_;
  std::uint64_t chunk_budget_;
  const std::uint64_t text_limit_;
  std::string text_;
  ParagraphCollector collector_;
  std::unordered_set<std::uint64_t> parts_read_;
  std::unordered_map<std::uint64_t, std::string> chunks_;
};

std::expected<std::string, std::string> read_document(std::string_view bytes, OfficeReading reading,
                                                       const DocxCaps& caps) {
  if (bytes.starts_with(kOleMagic)) return std::unexpected(std::string("文档已加密或不是 Word 文档"));
  auto archive = ZipArchive::open(bytes, reading == OfficeReading::fast_first ? ZipReading::directory_first
                                                                            : ZipReading::library_only);
  if (!archive) return std::unexpected(std::move(archive.error()));
  return DocumentReader(*archive, bytes.size(), reading, caps).read();
}

}  // namespace

std::expected<std::string, std::string> read_docx_text(std::string_view bytes, OfficeReading reading,
                                                        const DocxCaps& caps) {
  try {
    return read_document(bytes, reading, caps);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("内存不足"));
  }
}

}  // namespace tarnel::reader
