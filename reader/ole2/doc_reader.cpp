// Reading a Word 97–2003 document: the compound file's WordDocument stream
// starts with the file information block (FIB), which gives the length of
// each story and where the table stream keeps the piece table, the header
// story boundaries and the formatting's bin tables; the stories are then
// read in the order they follow each other in the text.
#include "reader/ole2/doc_reader.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <utility>

#include "reader/little_endian.h"
#include "reader/ole2/compound_file.h"
#include "reader/ole2/piece_table.h"
#include "reader/ole2/story_text.h"
#include "reader/ole2/word_formatting.h"

namespace tarnel::reader {
namespace {

// Files of Word for DOS and of Word 1 and 2 for Windows, which were not
// compound files.
constexpr std::string_view kWordForDosMagic{"\x31\xBE\x00\x00\x00\xAB", 6};
constexpr std::string_view kWord2Magic{"\xDB\xA5", 2};

constexpr std::uint16_t kWordIdent = 0xA5EC;
// Word 6 and Word 95 marked their files with this ident or wrote FIB
// versions in this range, whatever their ident; Word 97 wrote 0xC1.
constexpr std::uint16_t kWord6Ident = 0xA5DC;
constexpr std::uint16_t kFirstWord6Version = 0x65;
constexpr std::uint16_t kLastWord95Version = 0x68;

// Entries of the FIB's array of lengths (fibRgLw).
enum Length : std::size_t {
  kMainLength = 3,
  kFootnotesLength,
  kHeadersLength,
  kMacrosLength,
  kCommentsLength,
  kEndnotesLength,
  kTextBoxesLength,
  kHeaderTextBoxesLength,
  kLengthCount
};

// Entries of the FIB's array of (offset, size) pairs in the table stream.
enum Table : std::size_t {
  kHeaderStories = 11,
  kCharacterBins = 12,
  kParagraphBins = 13,
  kPieceTable = 33,
};

// The first six header stories are the note separators and continuation
// notices, which show no text of the document's.
constexpr std::size_t kNoteSeparatorStories = 6;

std::string too_old(std::string_view which) { return "文档格式早于 Word 97 (" + std::string(which) + "), 无法读取"; }

const std::string kEncrypted = "文档已加密";

// The parts of the file information block the text needs.
class FileInformation {
 public:
  static std::expected<FileInformation, std::string> read(std::string_view stream) {
    const std::string short_block = "文档已损坏: 文件信息块不完整";
    if (stream.size() < 34) return std::unexpected(short_block);
    const std::uint16_t ident = le16(stream, 0);
    const std::uint16_t version = le16(stream, 2);
    if (ident == kWord6Ident || (version >= kFirstWord6Version && version <= kLastWord95Version)) {
      return std::unexpected(too_old("Word 6.0/95"));
    }
    if (ident != kWordIdent) return std::unexpected(std::string("不是 Word 文档: 文件信息块的标识无效"));
    FileInformation fib;
    const std::uint16_t flags = le16(stream, 10);
    if ((flags & 0x0100) != 0) return std::unexpected(kEncrypted);
    fib.table_stream_ = (flags & 0x0200) != 0 ? "1Table" : "0Table";
    // Three arrays follow the fixed start, each after its count: of 16-bit
    // values, of 32-bit lengths and of (offset, size) pairs.
    std::size_t at = 34 + 2 * std::size_t{le16(stream, 32)};
    if (stream.size() < at + 2) return std::unexpected(short_block);
    const std::size_t length_count = le16(stream, at);
    at += 2;
    if (length_count < kLengthCount || stream.size() < at + 4 * length_count + 2) {
      return std::unexpected(short_block);
    }
    for (std::size_t i = 0; i < kLengthCount; ++i) fib.lengths_[i] = le32(stream, at + 4 * i);
    at += 4 * length_count;
    const std::size_t pair_count = le16(stream, at);
    at += 2;
    fib.pairs_ = stream.substr(at, std::min(stream.size() - at, 8 * pair_count));
    return fib;
  }

  std::string_view table_stream() const { return table_stream_; }
  std::uint32_t length(Length which) const { return lengths_[which]; }

  // The bytes of the table stream that pair `which` points at; empty when
  // it points nowhere or outside the stream.
  std::string_view in_table(Table which, std::string_view table) const {
    if (pairs_.size() < 8 * (which + 1)) return {};
    const std::uint32_t offset = le32(pairs_, 8 * which);
    const std::uint32_t size = le32(pairs_, 8 * which + 4);
    if (offset > table.size() || table.size() - offset < size) return {};
    return table.substr(offset, size);
  }

 private:
  std::string_view table_stream_;
  std::array<std::uint32_t, kLengthCount> lengths_{};
  std::string_view pairs_;
};

// The stories of the header document that hold text: every section's
// headers and footers, past the note separators. Empty when its table is
// missing: the whole header document is then one story.
std::vector<std::pair<std::uint32_t, std::uint32_t>> header_stories(std::string_view table, std::uint32_t begin,
                                                                     std::uint32_t end) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stories;
  const std::size_t count = table.size() / 4;
  // Stories never overlap, whatever the table says, so none is read twice.
  std::uint64_t read_to = begin;
  for (std::size_t i = kNoteSeparatorStories; i + 1 < count; ++i) {
    const std::uint64_t from = std::max<std::uint64_t>(std::uint64_t{begin} + le32(table, 4 * i), read_to);
    const std::uint64_t to = std::min<std::uint64_t>(std::uint64_t{begin} + le32(table, 4 * (i + 1)), end);
    if (from >= to) continue;
    stories.emplace_back(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to));
    read_to = to;
  }
  return stories;
}

std::expected<std::string, std::string> read_document(std::string_view bytes, const DocCaps& caps) {
  if (bytes.starts_with(kWordForDosMagic) || bytes.starts_with(kWord2Magic)) {
    return std::unexpected(too_old("Word 2.0 或更早"));
  }
  if (!bytes.starts_with(kCompoundFileMagic)) return std::unexpected(std::string("不是 Word 文档: 不是 OLE2 复合文件"));
  auto file = CompoundFile::open(bytes);
  if (!file) return std::unexpected(std::move(file.error()));
  const std::optional<std::uint32_t> main_entry = file->find_stream("WordDocument");
  if (!main_entry) {
    // An Office package saved with a password is a compound file holding it encrypted.
    if (file->has_entry("EncryptedPackage")) return std::unexpected(kEncrypted);
    // Files are renamed, and WPS saves its workbooks and presentations in
    // these forms under its own endings: say what the file is.
    if (file->find_stream("Workbook") || file->find_stream("Book")) {
      return std::unexpected(std::string("Excel 97–2003 二进制工作簿, 暂不支持读取"));
    }
    if (file->find_stream("PowerPoint Document")) {
      return std::unexpected(std::string("PowerPoint 97–2003 二进制演示文稿, 暂不支持读取"));
    }
    return std::unexpected(std::string("不是 Word 文档: 复合文件中没有 WordDocument 流"));
  }
  auto main_stream = file->read_stream(*main_entry);
  if (!main_stream) return std::unexpected(std::move(main_stream.error()));
  const std::string_view word_document = main_stream->view();
  auto fib = FileInformation::read(word_document);
  if (!fib) return std::unexpected(std::move(fib.error()));

  const std::optional<std::uint32_t> table_entry = file->find_stream(fib->table_stream());
  if (!table_entry) return std::unexpected("文档已损坏: 缺少 " + std::string(fib->table_stream()) + " 流");
  auto table_stream = file->read_stream(*table_entry);
  if (!table_stream) return std::unexpected(std::move(table_stream.error()));
  const std::string_view table = table_stream->view();

  auto pieces = PieceTable::parse(fib->in_table(kPieceTable, table), word_document);
  if (!pieces) return std::unexpected(std::move(pieces.error()));
  const WordFormatting formatting = read_word_formatting(word_document, fib->in_table(kCharacterBins, table),
                                                         fib->in_table(kParagraphBins, table));

  // The stories follow each other in the text, each as long as the FIB
  // says, cut where the pieces end.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stories;
  std::uint64_t at = 0;
  for (std::size_t which = kMainLength; which < kLengthCount; ++which) {
    const std::uint64_t end = std::min<std::uint64_t>(at + fib->length(static_cast<Length>(which)), pieces->end());
    const auto from = static_cast<std::uint32_t>(std::min<std::uint64_t>(at, end));
    at += fib->length(static_cast<Length>(which));
    if (which == kMacrosLength || from >= end) continue;
    if (which == kHeadersLength) {
      auto headers = header_stories(fib->in_table(kHeaderStories, table), from, static_cast<std::uint32_t>(end));
      if (!headers.empty() || fib->in_table(kHeaderStories, table).size() >= 4 * (kNoteSeparatorStories + 1)) {
        stories.insert(stories.end(), headers.begin(), headers.end());
        continue;
      }
    }
    stories.emplace_back(from, static_cast<std::uint32_t>(end));
  }

  const std::uint64_t limit = std::max(caps.min_text_bytes, caps.text_per_file_byte * bytes.size());
  std::uint64_t characters = 0;
  for (const auto& [from, to] : stories) characters += to - from;
  const std::string too_much = "文档文字过多: 超过上限 " + std::to_string(limit) + " 字节";
  if (characters > limit) return std::unexpected(too_much);
  TextLines text;
  std::uint64_t bound = 0;
  for (const auto& [from, to] : stories) bound += pieces->utf8_bound(from, to) + 1;
  text.reserve(static_cast<std::size_t>(std::min(bound, limit)));
  StoryText lines(*pieces, formatting, text, limit);
  for (const auto& [from, to] : stories) {
    lines.add_story(from, to, /*empty_lines=*/from < fib->length(kMainLength));
  }
  if (lines.overflowed()) return std::unexpected(too_much);
  return std::move(text.text());
}

}  // namespace

std::expected<std::string, std::string> read_doc_text(std::string_view bytes, const DocCaps& caps) {
  try {
    return read_document(bytes, caps);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("内存不足"));
  }
}

}  // namespace tarnel::reader
