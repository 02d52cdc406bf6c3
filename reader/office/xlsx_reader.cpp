// Reading the text out of an Excel workbook: the package's relationships
// lead to the workbook, whose list gives the sheets in order; the shared
// strings and the cell formats come first, then each sheet's rows are
// written one per line as they are walked.
#include "reader/office/xlsx_reader.h"

#include <unicode/utf8.h>

#include <charconv>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "reader/office/bounded_text.h"
#include "reader/office/office_package.h"
#include "reader/office/part_walk.h"
#include "reader/office/spreadsheet_dates.h"
#include "reader/zip_archive.h"

namespace tarnel::reader {
namespace {

// Excel's last column, XFD.
constexpr std::uint32_t kColumns = 16384;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit that "_xHHHH_" at the start of `text` stands for.
std::optional<char16_t> escaped_unit(std::string_view text) {
  if (text.size() < 7 || text[0] != '_' || text[1] != 'x' || text[6] != '_') return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<char16_t>(value);
}

// Appends a string as Excel shows it: Open XML writes characters XML
// cannot hold (and "_x" itself, as "_x005F_x") as "_xHHHH_", UTF-16 units
// in hexadecimal. A lone surrogate becomes U+FFFD.
void append_unescaped(std::string_view text, std::string& out) {
  for (std::size_t at = 0; at < text.size();) {
    const auto underscore = text.find("_x", at);
    if (underscore == std::string_view::npos) {
      out.append(text.substr(at));
      return;
    }
    out.append(text.substr(at, underscore - at));
    at = underscore;
    const auto unit = escaped_unit(text.substr(at));
    if (!unit) {
      out += '_';
      ++at;
      continue;
    }
    at += 7;
    char32_t character = *unit;
    if (U16_IS_LEAD(*unit)) {
      const auto trail = escaped_unit(text.substr(at));
      if (trail && U16_IS_TRAIL(*trail)) {
        character = U16_GET_SUPPLEMENTARY(*unit, *trail);
        at += 7;
      } else {
        character = 0xFFFD;
      }
    } else if (U16_IS_TRAIL(*unit)) {
      character = 0xFFFD;
    }
    char utf8[U8_MAX_LENGTH];
    std::size_t length = 0;
    U8_APPEND_UNSAFE(utf8, length, character);
    out.append(utf8, length);
  }
}

template <class Integer>
std::optional<Integer> integer_of(std::string_view text) {
  Integer value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The column of a cell reference ("C7" is 2); none past Excel's last
// column or for anything that is no reference.
std::optional<std::uint32_t> column_of(std::string_view reference) {
  std::uint32_t column = 0;
  std::size_t letters = 0;
  for (; letters < reference.size(); ++letters) {
    const char c = reference[letters];
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper < 'A' || upper > 'Z') break;
    column = column * 26 + static_cast<std::uint32_t>(upper - 'A' + 1);
    if (column > kColumns) return std::nullopt;
  }
  if (letters == 0) return std::nullopt;
  return column - 1;
}

// Whether an OOXML boolean attribute is set.
bool is_true(std::string_view value) { return value == "1" || value == "true"; }

// The workbook part: its sheets in order, and its calendar.
class WorkbookVisitor {
 public:
  explicit WorkbookVisitor(std::uint64_t max_sheets) : max_sheets_(max_sheets) {}

  template <class Attribute>
  Descend enter(const Name& name, const Name& parent, const Attribute& attribute) {
    if (name.ns != Ns::spreadsheet) return Descend::nothing;
    if (name.is(Ns::spreadsheet, "workbook") || name.is(Ns::spreadsheet, "sheets")) return Descend::children;
    if (name.is(Ns::spreadsheet, "sheet") && parent.is(Ns::spreadsheet, "sheets")) {
      if (sheet_ids.size() >= max_sheets_) {
        too_many = true;
      } else {
        sheet_ids.emplace_back(attribute(Ns::relationship, "id"));
      }
    } else if (name.is(Ns::spreadsheet, "workbookPr")) {
      date1904 = is_true(attribute(Ns::other, "date1904"));
    }
    return Descend::nothing;
  }
  void leave(const Name&) {}
  void own_text(std::string_view) {}
  int checkpoint() const { return 0; }
  void roll_back(int) {
    sheet_ids.clear();
    date1904 = false;
    too_many = false;
  }

  std::vector<std::string> sheet_ids;
  bool date1904 = false;
  bool too_many = false;

 private:
  const std::uint64_t max_sheets_;
};

// The shared strings, each its text as shown, held in one buffer.
class SharedStringsVisitor {
 public:
  explicit SharedStringsVisitor(std::uint64_t max_strings) : max_strings_(max_strings) {}

  template <class Attribute>
  Descend enter(const Name& name, const Name& parent, const Attribute&) {
    if (name.ns != Ns::spreadsheet) return Descend::nothing;
    if (name.is(Ns::spreadsheet, "sst")) return Descend::children;
    if (name.is(Ns::spreadsheet, "si") && parent.is(Ns::spreadsheet, "sst")) {
      if (ends_.size() >= max_strings_) {
        too_many = true;
        return Descend::nothing;
      }
      in_string_ = true;
      piece_.clear();
      return Descend::children;
    }
    if (!in_string_) return Descend::nothing;
    // A run holds text; phonetic guides (rPh) and run properties do not.
    if (name.is(Ns::spreadsheet, "r")) return Descend::children;
    if (name.is(Ns::spreadsheet, "t")) return Descend::text;
    return Descend::nothing;
  }
  void leave(const Name& name) {
    if (!in_string_ || !name.is(Ns::spreadsheet, "si")) return;
    in_string_ = false;
    append_unescaped(piece_, pool_);
    ends_.push_back(pool_.size());
  }
  void own_text(std::string_view text) { piece_ += text; }
  int checkpoint() const { return 0; }
  void roll_back(int) {
    pool_.clear();
    ends_.clear();
    in_string_ = false;
    too_many = false;
  }

  // The string at `index`; "" past the table.
  std::string_view at(std::uint64_t index) const {
    if (index >= ends_.size()) return {};
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(pool_).substr(begin, ends_[index] - begin);
  }

  bool too_many = false;

 private:
  const std::uint64_t max_strings_;
  std::string pool_;
  std::vector<std::size_t> ends_;
  std::string piece_;
  bool in_string_ = false;
};

// The cell formats (cellXfs), as the date format each shows, if any.
class StylesVisitor {
 public:
  explicit StylesVisitor(std::uint64_t max_formats) : max_formats_(max_formats) {}

  template <class Attribute>
  Descend enter(const Name& name, const Name& parent, const Attribute& attribute) {
    if (name.ns != Ns::spreadsheet) return Descend::nothing;
    if (name.is(Ns::spreadsheet, "styleSheet") || name.is(Ns::spreadsheet, "numFmts") ||
        name.is(Ns::spreadsheet, "cellXfs")) {
      return Descend::children;
    }
    if (name.is(Ns::spreadsheet, "numFmt") && parent.is(Ns::spreadsheet, "numFmts")) {
      if (const auto id = integer_of<std::uint32_t>(attribute(Ns::other, "numFmtId"))) {
        codes_.insert_or_assign(*id, std::string(attribute(Ns::other, "formatCode")));
      }
    } else if (name.is(Ns::spreadsheet, "xf") && parent.is(Ns::spreadsheet, "cellXfs") &&
               cell_formats_.size() < max_formats_) {
      cell_formats_.push_back(integer_of<std::uint32_t>(attribute(Ns::other, "numFmtId")).value_or(0));
    }
    return Descend::nothing;
  }
  void leave(const Name&) {}
  void own_text(std::string_view) {}
  int checkpoint() const { return 0; }
  void roll_back(int) {
    codes_.clear();
    cell_formats_.clear();
  }

  // Each cell format's date format, by the index a cell's "s" gives.
  std::vector<std::optional<DateFormat>> date_formats() const {
    std::unordered_map<std::uint32_t, std::optional<DateFormat>> by_id;
    std::vector<std::optional<DateFormat>> formats;
    formats.reserve(cell_formats_.size());
    for (const std::uint32_t id : cell_formats_) {
      auto [at, fresh] = by_id.try_emplace(id);
      if (fresh) {
        const auto code = codes_.find(id);
        at->second = DateFormat::of(id, code == codes_.end() ? std::string_view{} : std::string_view(code->second));
      }
      formats.push_back(at->second);
    }
    return formats;
  }

 private:
  const std::uint64_t max_formats_;
  std::unordered_map<std::uint32_t, std::string> codes_;
  std::vector<std::uint32_t> cell_formats_;
};

// What a workbook's sheets need to show their cells.
struct CellContext {
  const SharedStringsVisitor& strings;
  const std::vector<std::optional<DateFormat>>& date_formats;
  bool date1904;
};

// One sheet, its rows written to the text as they are walked: a row
// without text gives no line, and the cells before a cell with text are
// tabs, however many.
class SheetVisitor {
 public:
  SheetVisitor(const CellContext& context, BoundedText& text) : context_(context), text_(text) {}

  template <class Attribute>
  Descend enter(const Name& name, const Name& parent, const Attribute& attribute) {
    if (name.ns != Ns::spreadsheet) return Descend::nothing;
    switch (name.local.size()) {
      case 1:
        if (name.local[0] == 'c' && parent.is(Ns::spreadsheet, "row")) {
          start_cell(attribute(Ns::other, "r"), attribute(Ns::other, "t"), attribute(Ns::other, "s"));
          return Descend::children;
        }
        if (name.local[0] == 'v' && in_cell_) return Descend::text;
        if (name.local[0] == 't' && in_inline_string_) return Descend::text;
        if (name.local[0] == 'r' && in_inline_string_) return Descend::children;
        return Descend::nothing;
      case 2:
        if (name.local == "is" && in_cell_) {
          in_inline_string_ = true;
          return Descend::children;
        }
        return Descend::nothing;
      case 3:
        if (name.local == "row" && parent.is(Ns::spreadsheet, "sheetData")) {
          row_started_ = false;
          last_column_ = -1;
          return Descend::children;
        }
        return Descend::nothing;
      default:
        return name.local == "worksheet" || name.local == "sheetData" ? Descend::children : Descend::nothing;
    }
  }

  void leave(const Name& name) {
    if (name.local.size() > 2 || name.ns != Ns::spreadsheet) return;
    if (name.local == "is") in_inline_string_ = false;
    if (name.local == "c" && in_cell_) end_cell();
  }

  void own_text(std::string_view text) { value_ += text; }

  BoundedText::Checkpoint checkpoint() const { return text_.checkpoint(); }
  void roll_back(const BoundedText::Checkpoint& checkpoint) {
    text_.roll_back(checkpoint);
    in_cell_ = false;
    in_inline_string_ = false;
  }

 private:
  enum class CellType { number, shared_string, inline_string, string, boolean, other };

  void start_cell(std::string_view reference, std::string_view type, std::string_view style) {
    in_cell_ = true;
    value_.clear();
    column_ = column_of(reference);
    type_ = type.empty() || type == "n"  ? CellType::number
            : type == "s"                ? CellType::shared_string
            : type == "inlineStr"        ? CellType::inline_string
            : type == "str"              ? CellType::string
            : type == "b"                ? CellType::boolean
                                         : CellType::other;
    style_ = style.empty() ? 0 : integer_of<std::size_t>(style).value_or(0);
  }

  void end_cell() {
    in_cell_ = false;
    in_inline_string_ = false;
    shown_.clear();
    switch (type_) {
      case CellType::shared_string:
        if (const auto index = integer_of<std::uint64_t>(value_)) shown_ = context_.strings.at(*index);
        break;
      case CellType::inline_string:
      case CellType::string:
        append_unescaped(value_, shown_);
        break;
      case CellType::boolean:
        shown_ = value_ == "1" ? "TRUE" : value_ == "0" ? "FALSE" : value_;
        break;
      case CellType::number:
        if (!append_date()) shown_ = value_;
        break;
      case CellType::other:
        shown_ = value_;
        break;
    }
    // A cell without a reference follows the one before it; one out of
    // order, or past the last column, too.
    std::int64_t column = column_ ? static_cast<std::int64_t>(*column_) : last_column_ + 1;
    if (column <= last_column_) column = last_column_ + 1;
    if (shown_.empty()) return;
    if (!row_started_) {
      text_.start_line();
      row_started_ = true;
    }
    text_.add_repeated('\t', static_cast<std::uint64_t>(column - (last_column_ < 0 ? 0 : last_column_)));
    text_.add(shown_);
    last_column_ = column;
  }

  // A number in a cell whose format shows a date.
  bool append_date() {
    if (style_ >= context_.date_formats.size() || !context_.date_formats[style_]) return false;
    double serial = 0;
    const auto [end, error] = std::from_chars(value_.data(), value_.data() + value_.size(), serial);
    if (error != std::errc() || end != value_.data() + value_.size()) return false;
    return context_.date_formats[style_]->append(serial, context_.date1904, shown_);
  }

  const CellContext& context_;
  BoundedText& text_;
  bool row_started_ = false;
  std::int64_t last_column_ = -1;
  bool in_cell_ = false;
  bool in_inline_string_ = false;
  std::optional<std::uint32_t> column_;
  CellType type_ = CellType::number;
  std::size_t style_ = 0;
  std::string value_;
  std::string shown_;
};

class WorkbookReader {
 public:
  WorkbookReader(const ZipArchive& archive, std::uint64_t file_size, OfficeReading reading, const XlsxCaps& caps)
      : caps_(caps), package_(archive, reading, package_limits(caps, file_size)), text_(text_limit(caps, file_size)) {}

  std::expected<std::string, std::string> read() {
    auto main_part = package_.main_part("xl/workbook.xml");
    if (!main_part) return std::unexpected(std::move(main_part.error()));
    const auto main_index = package_.locate(*main_part);
    if (!main_index) return std::unexpected("缺少文档主体部件: " + *main_part);
    package_.first_visit(*main_index);

    WorkbookVisitor workbook(caps_.sheets);
    std::string root;
    const auto read = walk_package_part(package_, *main_part, Name{Ns::spreadsheet, "workbook"}, workbook, &root);
    if (!read) return std::unexpected(read.error());
    if (!*read) return std::unexpected("不是 Excel 工作簿: 主体部件 " + *main_part + " 的根元素是 " + root);
    if (workbook.too_many) return std::unexpected("工作表过多: 超过上限 " + std::to_string(caps_.sheets) + " 个");

    // Without its relationships a workbook has no sheets to read.
    const SharedRelationships found = package_.relationships_of(*main_part).value_or(no_relationships());
    const Relationships& relationships = *found;

    // The strings are most of a workbook's text: without them it cannot
    // be read. Its formats only decide how dates show.
    SharedStringsVisitor strings(caps_.shared_strings);
    if (const std::string* part = first_part_of_kind(relationships, "sharedStrings")) {
      const auto strings_read = walk_secondary_part(*part, strings);
      if (!strings_read) return std::unexpected(strings_read.error());
      if (strings.too_many) {
        return std::unexpected("共享字符串过多: 超过上限 " + std::to_string(caps_.shared_strings) + " 个");
      }
    }
    StylesVisitor styles(caps_.cell_formats);
    if (const std::string* part = first_part_of_kind(relationships, "styles")) {
      (void)walk_secondary_part(*part, styles);
    }
    const std::vector<std::optional<DateFormat>> date_formats = styles.date_formats();

    // A sheet that cannot be read is left out, as a damaged header is
    // from a Word document; the others still are.
    const CellContext context{strings, date_formats, workbook.date1904};
    for (const std::string& id : workbook.sheet_ids) {
      const auto [first, last] = relationships.by_id.equal_range(id);
      for (auto at = first; at != last; ++at) {
        const Relationship& relationship = relationships.list[at->second];
        if (relationship.kind != "worksheet") continue;
        SheetVisitor sheet(context, text_);
        (void)walk_secondary_part(relationship.part, sheet, Name{Ns::spreadsheet, "worksheet"});
        break;
      }
      if (text_.overflowed()) return std::unexpected(text_overflow_error(text_.limit()));
    }
    return text_.take();
  }

 private:
  // Walks a part other than the workbook, each entry once however many
  // names lead to it; one already read counts as read.
  template <class Visitor>
  std::expected<bool, std::string> walk_secondary_part(std::string_view name, Visitor& visitor,
                                                       std::optional<Name> root = std::nullopt) {
    const auto index = package_.locate(name);
    if (index && !package_.first_visit(*index)) return true;
    return walk_package_part(package_, name, root, visitor);
  }

  const XlsxCaps& caps_;
  OfficePackage package_;
  BoundedText text_;
};

}  // namespace

std::expected<std::string, std::string> read_xlsx_text(std::string_view bytes, OfficeReading reading,
                                                        const XlsxCaps& caps) {
  return read_zip_document(bytes, reading, "文档已加密或不是 Excel 工作簿", [&](const ZipArchive& archive) {
    return WorkbookReader(archive, bytes.size(), reading, caps).read();
  });
}

}  // namespace tarnel::reader
