// Reading the text out of an OpenDocument file: one walk over content.xml,
// whose body says which of the three kinds it is, and for a text document
// one over styles.xml for the headers and footers. Paragraphs mix text and
// elements, so the walk takes the text between elements in order, with
// whitespace collapsed as OpenDocument says.
#include "reader/office/opendocument_reader.h"

#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reader/office/bounded_text.h"
#include "reader/office/office_package.h"
#include "reader/office/part_walk.h"
#include "reader/zip_archive.h"

namespace tarnel::reader {
namespace {

// Where a paragraph's line goes once the paragraph is closed: nowhere for
// what the styles hold besides headers and footers.
enum class Place { body, cell, footnotes, endnotes, page_notes, headers, footers, nowhere };
constexpr std::size_t kHeldPlaces = 8;

// Lines kept apart until their place in the text comes. Their bytes have
// been counted against the text's limit already.
struct HeldLines {
  std::string text;
  std::size_t lines = 0;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_header(std::string_view local) {
  return local == "header" || local == "header-left" || local == "header-first";
}
bool is_footer(std::string_view local) {
  return local == "footer" || local == "footer-left" || local == "footer-first";
}

std::uint64_t count_of(std::string_view value, std::uint64_t if_none) {
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
  return error == std::errc() && end == value.data() + value.size() ? count : if_none;
}

// One part's walk. Paragraphs are built where they stand; a paragraph
// inside another (a frame's) follows it; a note's, a cell's, a page's
// notes' and a header's go to lines held for their place.
class DocumentVisitor {
 public:
  // `place` is where the part's own paragraphs go: the body for the
  // content, nowhere for the styles.
  DocumentVisitor(BoundedText& text, const OpenDocumentCaps& caps, Place place)
      : text_(text), caps_(caps), place_(place) {
    reset();
  }

  template <class Attribute>
  Descend enter(const Name& name, const Name& parent, const Attribute& attribute) {
    if (text_.overflowed()) return Descend::nothing;
    switch (name.ns) {
      case Ns::odf_text:
        return enter_text(name.local, attribute);
      case Ns::odf_table:
        return spreadsheet_ ? enter_sheet(name.local, attribute) : Descend::children;
      case Ns::odf_office:
        // The body's first element says what kind of document it is.
        if (parent.is(Ns::odf_office, "body")) {
          if (name.local == "text") text_document_ = true;
          if (name.local == "spreadsheet") spreadsheet_ = true;
        }
        return name.local == "annotation" || name.local == "annotation-end" || name.local == "forms" ||
                       name.local == "event-listeners" || name.local == "scripts" ||
                       name.local == "font-face-decls" || name.local == "automatic-styles" || name.local == "styles"
                   ? Descend::nothing
                   : Descend::children;
      case Ns::odf_draw:
        return name.local == "page-thumbnail" || name.local == "enhanced-geometry" || name.local == "object" ||
                       name.local == "object-ole" || name.local == "glue-point"
                   ? Descend::nothing
                   : Descend::children;
      case Ns::odf_presentation:
        if (name.local != "notes") return Descend::nothing;
        push_context(Place::page_notes);
        return Descend::children;
      case Ns::odf_style:
        if (name.local == "master-page") return Descend::children;
        if (is_header(name.local) || is_footer(name.local)) {
          push_context(is_header(name.local) ? Place::headers : Place::footers);
          return Descend::children;
        }
        return Descend::nothing;
      case Ns::odf_svg:
        // A shape's title and description are for screen readers.
        return Descend::nothing;
      default:
        return Descend::children;
    }
  }

  // Every element is left, whatever entering it did; an element entered
  // after the text overflowed did nothing.
  void leave(const Name& name) {
    if (text_.overflowed()) return;
    switch (name.ns) {
      case Ns::odf_text:
        if (name.local == "p" || name.local == "h") {
          close_paragraph();
        } else if (name.local == "note-body") {
          pop_context();
        }
        return;
      case Ns::odf_table:
        if (!spreadsheet_) return;
        if (name.local == "table-cell" && contexts_.back().place == Place::cell) {
          end_cell();
        } else if (name.local == "table-row") {
          end_row();
        }
        return;
      case Ns::odf_presentation:
        if (name.local == "notes") pop_context();
        return;
      case Ns::odf_draw:
        if (name.local == "page") flush(Place::page_notes);
        return;
      case Ns::odf_style:
        if (is_header(name.local) || is_footer(name.local)) pop_context();
        return;
      default:
        return;
    }
  }

  void own_text(std::string_view) {}

  // Text between elements: inside a paragraph every run of whitespace is
  // one space, and none opens a paragraph or follows a line break.
  void text(std::string_view piece) {
    if (!in_paragraph()) return;
    OpenParagraph& paragraph = paragraphs_.back();
    std::string& line = line_of(paragraph);
    const std::size_t before = line.size();
    for (const char c : piece) {
      if (!is_space(c)) {
        line += c;
        paragraph.after_space = false;
      } else if (!paragraph.after_space) {
        line += ' ';
        paragraph.after_space = true;
      }
    }
    if (!text_.charge(line.size() - before)) line.resize(before);
  }

  BoundedText::Checkpoint checkpoint() const { return text_.checkpoint(); }
  void roll_back(const BoundedText::Checkpoint& checkpoint) {
    text_.roll_back(checkpoint);
    reset();
  }

  bool text_document() const { return text_document_; }

  // The lines held for `place`, after the text so far.
  void flush(Place place) {
    HeldLines& held = held_[static_cast<std::size_t>(place)];
    if (held.lines == 0) return;
    text_.start_line();
    text_.add_counted(held.text);
    held = {};
  }

 private:
  struct OpenParagraph {
    // Its context, and its line among the context's lines.
    std::size_t context;
    std::size_t slot;
    bool after_space;
  };
  struct Context {
    Place place;
    // Its outermost open paragraph's line, then those of the paragraphs
    // opened inside it.
    std::vector<std::string> lines;
  };

  void reset() {
    paragraphs_.clear();
    contexts_.clear();
    contexts_.push_back({place_, {}});
    for (HeldLines& held : held_) held = {};
    note_place_ = Place::footnotes;
    text_document_ = false;
    spreadsheet_ = false;
    row_.clear();
    cell_fallback_.clear();
    rows_seen_ = 0;
    rows_repeated_ = 1;
    column_ = 0;
    last_written_ = -1;
    columns_repeated_ = 1;
  }

  template <class Attribute>
  Descend enter_text(std::string_view local, const Attribute& attribute) {
    if (local == "p" || local == "h") {
      open_paragraph();
      return Descend::children;
    }
    if (local == "s") {
      add_spaces(count_of(attribute(Ns::odf_text, "c"), 1));
      return Descend::nothing;
    }
    if (local == "tab") {
      add_to_paragraph("\t", false);
      return Descend::nothing;
    }
    if (local == "line-break") {
      add_to_paragraph("\n", true);
      return Descend::nothing;
    }
    if (local == "note") {
      note_place_ = attribute(Ns::odf_text, "note-class") == "endnote" ? Place::endnotes : Place::footnotes;
      return Descend::children;
    }
    if (local == "note-body") {
      push_context(note_place_);
      return Descend::children;
    }
    // What is not shown: the citation a note's body already follows,
    // deleted text, a ruby's guide, list numbers (which Word documents do
    // not give either), and the templates and declarations of indexes and
    // fields.
    if (local == "note-citation" || local == "tracked-changes" || local == "ruby-text" || local == "number" ||
        local.ends_with("-source") || local.ends_with("-decls")) {
      return Descend::nothing;
    }
    return Descend::children;
  }

  template <class Attribute>
  Descend enter_sheet(std::string_view local, const Attribute& attribute) {
    if (local == "table") {
      rows_seen_ = 0;
      return Descend::children;
    }
    if (local == "table-row") {
      row_.clear();
      column_ = 0;
      last_written_ = -1;
      // Rows past the last show nothing, and the row's end adds none.
      rows_repeated_ = 0;
      if (rows_seen_ >= caps_.rows) return Descend::nothing;
      rows_repeated_ = std::min(std::max<std::uint64_t>(count_of(attribute(Ns::odf_table, "number-rows-repeated"), 1), 1),
                                caps_.rows - rows_seen_);
      return Descend::children;
    }
    if (local == "table-cell" || local == "covered-table-cell") {
      columns_repeated_ = std::max<std::uint64_t>(count_of(attribute(Ns::odf_table, "number-columns-repeated"), 1), 1);
      // A merged cell's covered neighbours show nothing.
      if (local == "covered-table-cell") {
        column_ += columns_repeated_;
        return Descend::nothing;
      }
      cell_fallback_ = fallback_value(attribute);
      push_context(Place::cell);
      return Descend::children;
    }
    if (local == "table-header-rows" || local == "table-row-group" || local == "table-rows") return Descend::children;
    return Descend::nothing;
  }

  // What a cell holds when no paragraph shows it, as some programs write.
  template <class Attribute>
  static std::string fallback_value(const Attribute& attribute) {
    for (const std::string_view name : {"string-value", "value", "date-value", "time-value", "boolean-value"}) {
      const std::string_view value = attribute(Ns::odf_office, name);
      if (!value.empty()) return std::string(value);
    }
    return {};
  }

  // Whether a paragraph of the current context is open.
  bool in_paragraph() const { return !paragraphs_.empty() && paragraphs_.back().context == contexts_.size() - 1; }
  std::string& line_of(const OpenParagraph& paragraph) { return contexts_[paragraph.context].lines[paragraph.slot]; }

  void open_paragraph() {
    Context& context = contexts_.back();
    paragraphs_.push_back({contexts_.size() - 1, context.lines.size(), true});
    context.lines.emplace_back();
  }

  void close_paragraph() {
    if (!in_paragraph()) return;
    paragraphs_.pop_back();
    if (in_paragraph()) return;
    Context& context = contexts_.back();
    for (const std::string& line : context.lines) deliver(context.place, line);
    context.lines.clear();
  }

  void push_context(Place place) { contexts_.push_back({place, {}}); }

  // A context is never left while a paragraph of its own is open (which
  // only a hostile nesting of elements would make), so every open
  // paragraph's line stays where it is. The body is never left.
  void pop_context() {
    if (contexts_.size() > 1 && !in_paragraph()) contexts_.pop_back();
  }

  void add_to_paragraph(std::string_view piece, bool then_space_is_leading) {
    if (!in_paragraph() || !text_.charge(piece.size())) return;
    OpenParagraph& paragraph = paragraphs_.back();
    line_of(paragraph) += piece;
    paragraph.after_space = then_space_is_leading;
  }

  void add_spaces(std::uint64_t count) {
    if (!in_paragraph() || !text_.charge(count)) return;
    OpenParagraph& paragraph = paragraphs_.back();
    line_of(paragraph).append(static_cast<std::size_t>(count), ' ');
    paragraph.after_space = false;
  }

  void deliver(Place place, std::string_view line) {
    if (place == Place::nowhere) return;
    if (place == Place::body) {
      text_.start_line();
      text_.add_counted(line);
      return;
    }
    HeldLines& held = held_[static_cast<std::size_t>(place)];
    if (held.lines++ > 0 && text_.charge(1)) held.text += '\n';
    held.text += line;
  }

  // A cell's text goes into its row as many times as it repeats, each
  // after the tabs that place it.
  void end_cell() {
    pop_context();
    HeldLines& cell = held_[static_cast<std::size_t>(Place::cell)];
    std::string shown = std::move(cell.text);
    cell = {};
    bool counted = true;
    if (shown.empty() && !cell_fallback_.empty()) {
      shown = std::move(cell_fallback_);
      counted = false;
    }
    const std::uint64_t repeated =
        column_ >= caps_.columns ? 0 : std::min(columns_repeated_, caps_.columns - column_);
    if (!shown.empty()) {
      for (std::uint64_t i = 0; i < repeated; ++i) {
        const std::uint64_t column = column_ + i;
        const std::uint64_t tabs = last_written_ < 0 ? column : column - static_cast<std::uint64_t>(last_written_);
        if (!text_.charge(tabs) || (!(counted && i == 0) && !text_.charge(shown.size()))) return;
        row_.append(static_cast<std::size_t>(tabs), '\t');
        row_ += shown;
        last_written_ = static_cast<std::int64_t>(column);
      }
    }
    column_ += columns_repeated_;
  }

  void end_row() {
    if (!row_.empty()) {
      for (std::uint64_t i = 0; i < rows_repeated_; ++i) {
        text_.start_line();
        if (i == 0) {
          text_.add_counted(row_);
        } else if (!text_.add(row_)) {
          break;
        }
      }
    }
    rows_seen_ += rows_repeated_;
  }

  BoundedText& text_;
  const OpenDocumentCaps& caps_;
  const Place place_;
  std::vector<OpenParagraph> paragraphs_;
  std::vector<Context> contexts_;
  HeldLines held_[kHeldPlaces];
  Place note_place_ = Place::footnotes;
  bool text_document_ = false;
  bool spreadsheet_ = false;
  std::string row_;
  std::string cell_fallback_;
  std::uint64_t rows_seen_ = 0;
  std::uint64_t rows_repeated_ = 1;
  std::uint64_t column_ = 0;
  std::int64_t last_written_ = -1;
  std::uint64_t columns_repeated_ = 1;
};

// An encrypted document's manifest says so; its content is no XML then.
bool is_encrypted(OfficePackage& package) {
  const auto index = package.locate("META-INF/manifest.xml");
  if (!index) return false;
  const auto manifest = package.read_entry(*index);
  return manifest && manifest->find("encryption-data") != std::string::npos;
}

std::expected<std::string, std::string> read_document(const ZipArchive& archive, std::uint64_t file_size,
                                                       OfficeReading reading, const OpenDocumentCaps& caps) {
  OfficePackage package(archive, reading, package_limits(caps, file_size));
  if (!package.locate("content.xml")) return std::unexpected(std::string("不是 OpenDocument 文档: 缺少 content.xml"));
  BoundedText text(text_limit(caps, file_size));
  DocumentVisitor content(text, caps, Place::body);
  std::string root;
  const auto walked = walk_package_part(package, "content.xml", Name{Ns::odf_office, "document-content"}, content,
                                        &root, XmlText::in_order);
  if (!walked) {
    if (is_encrypted(package)) return std::unexpected(std::string("文档已加密"));
    return std::unexpected(walked.error());
  }
  if (!*walked) return std::unexpected("不是 OpenDocument 文档: content.xml 的根元素是 " + root);

  // A text document's headers and footers live with its styles; when those
  // cannot be read, only they are lost.
  DocumentVisitor styles(text, caps, Place::nowhere);
  if (content.text_document() && package.locate("styles.xml")) {
    (void)walk_package_part(package, "styles.xml", Name{Ns::odf_office, "document-styles"}, styles, nullptr,
                            XmlText::in_order);
  }
  // After the body, as in a Word document: headers, footers, notes.
  styles.flush(Place::headers);
  styles.flush(Place::footers);
  content.flush(Place::footnotes);
  content.flush(Place::endnotes);
  if (text.overflowed()) return std::unexpected(text_overflow_error(text.limit()));
  return text.take();
}

}  // namespace

std::expected<std::string, std::string> read_opendocument_text(std::string_view bytes, OfficeReading reading,
                                                                const OpenDocumentCaps& caps) {
  return read_zip_document(bytes, reading, "文档已加密或不是 OpenDocument 文档", [&](const ZipArchive& archive) {
    return read_document(archive, bytes.size(), reading, caps);
  });
}

}  // namespace tarnel::reader
