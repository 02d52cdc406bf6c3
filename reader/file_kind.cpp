// The table of known kinds, choosing among them, and finding a name's kind.
#include "reader/file_kind.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/ascii_case.h"

namespace tarnel::reader {
namespace {

// Turns a written list of extensions into an ordered set of kinds, and matches file names against
// that set. The order of rows here matters: it fixes the order of the known kinds in a set however
// the list was written, and the first two rows are the default set, so a new row belongs after
// them. from_list splits and lower-cases the text, takes the known rows, then appends unknown
// extensions as plain text. The place kind_of returns is an index into that one set, not into this
// table.
constexpr std::array kKnownKinds{
    KnownKind{"txt", KindGroup::text, "纯文本", FileFormat::plain_text, false},
    KnownKind{"docx", KindGroup::word, "Word 文档", FileFormat::docx, false},
    KnownKind{"md", KindGroup::text, "Markdown", FileFormat::plain_text, false},
    KnownKind{"csv", KindGroup::text, "逗号分隔值", FileFormat::plain_text, false},
    KnownKind{"tsv", KindGroup::text, "制表符分隔值", FileFormat::plain_text, false},
    KnownKind{"log", KindGroup::text, "日志", FileFormat::plain_text, false},
    KnownKind{"ini", KindGroup::text, "配置文件", FileFormat::plain_text, false},
    KnownKind{"json", KindGroup::text, "JSON", FileFormat::plain_text, false},
    KnownKind{"xml", KindGroup::text, "XML", FileFormat::plain_text, false},
    KnownKind{"html", KindGroup::text, "网页（按文本读取）", FileFormat::plain_text, false},
    KnownKind{"htm", KindGroup::text, "网页（按文本读取）", FileFormat::plain_text, false},
    KnownKind{"epub", KindGroup::other, "EPUB 电子书", FileFormat::epub, true},
    KnownKind{"doc", KindGroup::word, "Word 97–2003 文档", FileFormat::doc, true},
    KnownKind{"wps", KindGroup::word, "WPS 文字", FileFormat::doc, true},
    KnownKind{"rtf", KindGroup::word, "RTF 文档", FileFormat::rtf, true},
    KnownKind{"odt", KindGroup::word, "OpenDocument 文本", FileFormat::opendocument, true},
    KnownKind{"xlsx", KindGroup::spreadsheet, "Excel 工作簿", FileFormat::xlsx, true},
    KnownKind{"xlsm", KindGroup::spreadsheet, "Excel 启用宏的工作簿", FileFormat::xlsx, true},
    KnownKind{"et", KindGroup::spreadsheet, "WPS 表格", FileFormat::xlsx, true},
    KnownKind{"ods", KindGroup::spreadsheet, "OpenDocument 电子表格", FileFormat::opendocument, true},
    KnownKind{"pptx", KindGroup::presentation, "PowerPoint 演示文稿", FileFormat::pptx, true},
    KnownKind{"dps", KindGroup::presentation, "WPS 演示", FileFormat::pptx, true},
    KnownKind{"odp", KindGroup::presentation, "OpenDocument 演示文稿", FileFormat::opendocument, true},
    // A file named ".pdf" goes to the PDF reader whatever it holds, which
    // tells one that is no PDF; its bytes stay out of this process.
    KnownKind{"pdf", KindGroup::other, "PDF 文档", FileFormat::pdf, false},
};

// What a file's last ending may be: no dot (it would not be the last), no
// separator or wildcard, no control character.
bool is_extension(std::string_view text) {
  if (text.empty()) return false;
  return std::ranges::none_of(text, [](char c) {
    // Where char is signed, a UTF-8 byte from 0x80 up would be negative and pass for a control
    // character; the cast keeps non-ASCII extensions acceptable.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || std::string_view("./\\*?:<>|\"").find(c) != std::string_view::npos;
  });
}

// `length` is in bytes and is set only on a match: 1 for ",", 3 for "，" in UTF-8. The caller skips
// that many, so no part of a wide separator leaks into the next item.
bool is_separator(std::string_view list, std::size_t at, std::size_t& length) {
  for (const std::string_view separator : {",", ";", " ", "\t", "\n", "\r", "，", "；", "　"}) {
    if (list.substr(at).starts_with(separator)) {
      length = separator.size();
      return true;
    }
  }
  return false;
}

std::vector<std::string> split_list(std::string_view list) {
  std::vector<std::string> items;
  std::size_t start = 0;
  std::size_t at = 0;
  // The extra round at the end of the list closes the last item, which has no separator after it.
  // "*.TXT; .md" gives "txt", an empty item between ";" and the space, which is dropped, and "md".
  while (at <= list.size()) {
    std::size_t length = 0;
    if (at == list.size() || is_separator(list, at, length)) {
      std::string_view item = list.substr(start, at - start);
      // The star has to go before the dot for "*.md" to become "md". One of each is removed at
      // most, so "*.*" leaves "*", which is_extension then turns down.
      if (item.starts_with("*")) item.remove_prefix(1);
      if (item.starts_with(".")) item.remove_prefix(1);
      if (!item.empty()) items.push_back(base::ascii_lower(item));
      if (at == list.size()) break;
      at += length;
      start = at;
    } else {
      ++at;
    }
  }
  return items;
}

FileKind kind_from(const KnownKind& known) {
  return FileKind{std::string(known.extension), known.format, known.by_content};
}

bool same_ending(std::string_view ending, std::string_view extension) {
#ifdef _WIN32
  return base::equals_folded(ending, extension);
#else
  // Stored extensions are in lower case, so here "A.TXT" is not of kind "txt".
  return ending == extension;
#endif
}

}  // namespace

std::span<const KnownKind> known_kinds() { return kKnownKinds; }

FileKinds::FileKinds() : kinds_{kind_from(kKnownKinds[0]), kind_from(kKnownKinds[1])} {}

std::optional<FileKinds> FileKinds::from_list(std::string_view list) {
  std::vector<std::string> items = split_list(list);
  std::vector<FileKind> kinds;
  // Walking the table rather than the items gives table order and drops repeats: "md,txt,md"
  // yields txt, then md.
  for (const KnownKind& known : kKnownKinds) {
    if (std::ranges::find(items, known.extension) != items.end()) kinds.push_back(kind_from(known));
  }
  for (std::string& item : items) {
    const bool known = std::ranges::find(kKnownKinds, item, &KnownKind::extension) != kKnownKinds.end();
    // `kinds` grows during this loop, so an unknown extension given twice is kept once, at its
    // first place.
    const bool taken = std::ranges::find(kinds, item, &FileKind::extension) != kinds.end();
    if (!known && !taken && is_extension(item)) kinds.push_back(FileKind{std::move(item), FileFormat::plain_text, false});
  }
  if (kinds.empty()) return std::nullopt;
  return FileKinds(std::move(kinds));
}

FileKinds FileKinds::all_known() {
  std::vector<FileKind> kinds;
  for (const KnownKind& known : kKnownKinds) kinds.push_back(kind_from(known));
  return FileKinds(std::move(kinds));
}

std::string FileKinds::to_list() const {
  std::string list;
  for (const FileKind& kind : kinds_) {
    if (!list.empty()) list += ',';
    list += kind.extension;
  }
  return list;
}

std::optional<std::size_t> FileKinds::kind_of(std::string_view name) const {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // A name ending in "." gives an empty ending, which matches nothing, since no stored extension
  // is empty; "a.tar.gz" gives "gz", and ".txt" alone counts as "txt".
  const std::string_view ending = name.substr(dot + 1);
  for (std::size_t at = 0; at < kinds_.size(); ++at) {
    if (same_ending(ending, kinds_[at].extension)) return at;
  }
  return std::nullopt;
}

// The comparison is exact on every platform, unlike kind_of: pass lower case without the dot.
bool FileKinds::contains(std::string_view extension) const {
  return std::ranges::find(kinds_, extension, &FileKind::extension) != kinds_.end();
}

}  // namespace tarnel::reader
