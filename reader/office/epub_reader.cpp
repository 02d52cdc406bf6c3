// Reading an EPUB: the container names the package document, whose manifest
// lists the book's files and whose spine orders the chapters; each chapter
// is HTML, read as the reader of imported HTML reads it.
#include "reader/office/epub_reader.h"

#include <pugixml.hpp>

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/ascii_case.h"
#include "reader/html_text.h"
#include "reader/office/part_name.h"
#include "reader/zip_archive.h"

namespace tarnel::reader {
namespace {

// Turns a book's bytes into its chapters' text: read_epub_text opens the archive, and
// BookReader::read goes from container to package document to manifest to spine, then inflates,
// converts and joins one chapter after another. The XML is matched by local name, so a book may
// use whatever prefixes it likes. Failures travel back as std::expected messages, except running
// out of memory, which is thrown and becomes a message at the entry point. A BookReader is meant
// for one call of read, because the HTML budget it holds is spent as chapters are inflated.
constexpr std::string_view kContainer = "META-INF/container.xml";
constexpr std::string_view kEncryption = "META-INF/encryption.xml";

// "opf:item" gives "item"; a name without a colon is returned whole. The view points into the
// node's own name, so the document must outlive it.
std::string_view local_name(const pugi::xml_node node) {
  const std::string_view name = node.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Gives each element below `node` (itself included) whose local name is
// `name` to `visit`, in document order, until it returns false. Walked
// without recursion, so no nesting can exhaust the stack.
template <class Visit>
void each_element(pugi::xml_node node, std::string_view name, const Visit& visit) {
  for (pugi::xml_node at = node; at;) {
    if (at.type() == pugi::node_element && local_name(at) == name && !visit(at)) return;
    if (pugi::xml_node child = at.first_child()) {
      at = child;
      continue;
    }
    while (at && at != node && !at.next_sibling()) at = at.parent();
    // Climbing has come back to the start, so the subtree is done; taking a sibling of `node` here
    // would leave it.
    if (!at || at == node) return;
    at = at.next_sibling();
  }
}

// The media types whose files are HTML a browser shows.
bool is_html(std::string_view media_type) {
  // Without a ';' find gives npos and the whole type is kept. "Text/HTML ; charset=utf-8" becomes
  // "text/html " here, and the loop below drops the space.
  std::string type = base::ascii_lower(media_type.substr(0, media_type.find(';')));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  return type == "application/xhtml+xml" || type == "text/html" || type == "text/x-oeb1-document";
}

// A manifest reference without its fragment.
std::optional<std::string> resolve_href(std::string_view folder, std::string_view href) {
  return resolve_target(folder, href.substr(0, href.find('#')));
}

struct ManifestItem {
  std::string part;
  bool html = false;
};

class BookReader {
 public:
  // With the default caps a 1 MiB file may inflate 32 MiB of HTML, while a 100 KiB file gets the
  // 16 MiB floor. The archive and the caps are kept by reference and must outlive the reader.
  BookReader(const ZipArchive& archive, std::uint64_t file_size, const EpubCaps& caps)
      : archive_(archive),
        caps_(caps),
        html_limit_(std::max(caps.min_html_bytes, caps.html_per_file_byte * file_size)),
        html_budget_(html_limit_),
        text_limit_(std::max(caps.min_text_bytes, caps.text_per_file_byte * file_size)) {}

  std::expected<std::string, std::string> read() {
    pugi::xml_document container;
    if (auto parsed = parse(kContainer, container); !parsed) return std::unexpected(std::move(parsed.error()));
    std::string package_name;
    each_element(container, "rootfile", [&](pugi::xml_node rootfile) {
      package_name = rootfile.attribute("full-path").value();
      // True keeps the walk going, so a rootfile without a path is passed over and the first one
      // with a path wins.
      return package_name.empty();
    });
    if (package_name.empty()) return std::unexpected(std::string("不是 EPUB 电子书: container.xml 未指明内容文件"));

    pugi::xml_document package;
    if (auto parsed = parse(package_name, package); !parsed) return std::unexpected(std::move(parsed.error()));
    const std::string_view folder = folder_of(package_name);
    std::unordered_map<std::string, ManifestItem> manifest;
    each_element(package, "item", [&](pugi::xml_node item) {
      if (auto part = resolve_href(folder, item.attribute("href").value())) {
        // When two items share an id the first stays, as try_emplace leaves an existing entry
        // alone.
        manifest.try_emplace(item.attribute("id").value(),
                             ManifestItem{std::move(*part), is_html(item.attribute("media-type").value())});
      }
      return true;
    });
    // Pointers to the map's values stay valid because the manifest is not changed after this.
    std::vector<const ManifestItem*> spine;
    bool too_many = false;
    each_element(package, "itemref", [&](pugi::xml_node itemref) {
      // Only entries kept below count towards the cap, and an itemref met once the spine is full
      // fails the book instead of cutting it short.
      if (spine.size() == caps_.chapters) {
        too_many = true;
        return false;
      }
      const auto item = manifest.find(itemref.attribute("idref").value());
      // An idref that names no item, or one that is not HTML, such as an image, is skipped without
      // an error.
      if (item != manifest.end() && item->second.html) spine.push_back(&item->second);
      return true;
    });
    if (too_many) return std::unexpected("电子书章节过多: 超过上限 " + std::to_string(caps_.chapters) + " 个");

    const std::unordered_set<std::string> encrypted = encrypted_parts();
    std::string text;
    std::optional<std::string> first_failure;
    std::size_t chapters_read = 0;
    std::unordered_set<std::uint64_t> parts_read;
    for (const ManifestItem* chapter : spine) {
      // Only spine chapters are looked up, so a book whose fonts alone are encrypted is still
      // read.
      if (encrypted.contains(chapter->part)) return std::unexpected(std::string("电子书已加密"));
      const std::optional<std::uint64_t> index = archive_.locate(chapter->part);
      if (!index) {
        if (!first_failure) first_failure = "缺少部件: " + chapter->part;
        continue;
      }
      // A chapter the spine names twice is read once.
      if (!parts_read.insert(*index).second) continue;
      auto html = archive_.read_at(*index, html_budget_);
      if (!html) {
        // The cap was what is left of the budget, so this ends the whole book rather than skipping
        // a chapter; the message names the full limit, not the remainder.
        if (html.error().kind == ZipReadError::Kind::too_large) {
          return std::unexpected("电子书解压后超过上限 " + std::to_string(html_limit_) + " 字节");
        }
        if (!first_failure) first_failure = std::move(html.error().message);
        continue;
      }
      html_budget_ -= html->size();
      // Counted before the text is looked at: a book whose chapters hold no text gives "" and not
      // an error.
      ++chapters_read;
      const std::string chapter_text = html_text(*html);
      if (chapter_text.empty()) continue;
      // The 1 is for the newline. With a limit of 10 and 4 bytes so far, a chapter of 5 fits and
      // one of 6 is refused.
      if (text.size() + chapter_text.size() + 1 > text_limit_) {
        return std::unexpected("文档文字过多: 超过上限 " + std::to_string(text_limit_) + " 字节");
      }
      if (!text.empty()) text += '\n';
      text += chapter_text;
    }
    // A failure matters only when no chapter could be read; an empty spine has none and gives "".
    if (chapters_read == 0 && first_failure) return std::unexpected(std::move(*first_failure));
    return text;
  }

 private:
  // Parses one of the package's own parts into `document`.
  std::expected<void, std::string> parse(std::string_view name, pugi::xml_document& document) {
    auto bytes = archive_.read(name, caps_.package_bytes);
    if (!bytes) {
      if (bytes.error().kind == ZipReadError::Kind::missing) {
        return std::unexpected("不是 EPUB 电子书: 缺少 " + std::string(name));
      }
      return std::unexpected(std::move(bytes.error().message));
    }
    // load_buffer parses a copy, so `bytes` may go when this returns while `document` lives on.
    const pugi::xml_parse_result result = document.load_buffer(bytes->data(), bytes->size());
    // Thrown so that it is reported as lack of memory and not as malformed XML.
    if (result.status == pugi::status_out_of_memory) throw std::bad_alloc();
    if (!result) {
      return std::unexpected("XML 格式错误: " + std::string(name) + ": " + result.description() + " at offset " +
                             std::to_string(result.offset));
    }
    return {};
  }

  // The parts the container says are encrypted (by a book's DRM, or fonts
  // obfuscated as the standard allows); their bytes are no text.
  std::unordered_set<std::string> encrypted_parts() {
    std::unordered_set<std::string> parts;
    if (!archive_.locate(kEncryption)) return parts;
    pugi::xml_document encryption;
    if (!parse(kEncryption, encryption)) return parts;
    each_element(encryption, "CipherReference", [&](pugi::xml_node reference) {
      // These URIs start at the archive's root, not at the package document's folder; resolved so,
      // they compare equal to the manifest's part names.
      if (auto part = resolve_href("", reference.attribute("URI").value())) parts.insert(std::move(*part));
      return true;
    });
    return parts;
  }

  const ZipArchive& archive_;
  const EpubCaps& caps_;
  // Declared before html_budget_, which is initialised from it.
  const std::uint64_t html_limit_;
  std::uint64_t html_budget_;
  const std::uint64_t text_limit_;
};

}  // namespace

std::expected<std::string, std::string> read_epub_text(std::string_view bytes, const EpubCaps& caps) {
  try {
    auto archive = ZipArchive::open(bytes);
    if (!archive) return std::unexpected(std::move(archive.error()));
    return BookReader(*archive, bytes.size(), caps).read();
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("内存不足"));
  }
}

}  // namespace tarnel::reader
