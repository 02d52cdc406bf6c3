// Reading the text out of a PowerPoint presentation: the package's
// relationships lead to the presentation, whose list gives the slides in
// order; each slide's relationships lead to its notes. Every DrawingML
// paragraph of a slide's shape tree is a line.
#include "reader/office/pptx_reader.h"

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

// The presentation part: its slides in order.
class PresentationVisitor {
 public:
  explicit PresentationVisitor(std::uint64_t max_slides) : max_slides_(max_slides) {}

  template <class Attribute>
  Descend enter(const Name& name, const Name& parent, const Attribute& attribute) {
    if (name.is(Ns::presentation, "presentation") || name.is(Ns::presentation, "sldIdLst")) return Descend::children;
    if (name.is(Ns::presentation, "sldId") && parent.is(Ns::presentation, "sldIdLst")) {
      if (slide_ids.size() >= max_slides_) {
        too_many = true;
      } else {
        slide_ids.emplace_back(attribute(Ns::relationship, "id"));
      }
    }
    return Descend::nothing;
  }
  void leave(const Name&) {}
  void own_text(std::string_view) {}
  int checkpoint() const { return 0; }
  void roll_back(int) {
    slide_ids.clear();
    too_many = false;
  }

  std::vector<std::string> slide_ids;
  bool too_many = false;

 private:
  const std::uint64_t max_slides_;
};

// The placeholders of a notes page that repeat what every page has (its
// number, date, header and footer) rather than the notes themselves.
bool is_page_furniture(std::string_view placeholder_type) {
  return placeholder_type == "sldNum" || placeholder_type == "dt" || placeholder_type == "hdr" ||
         placeholder_type == "ftr";
}

// A slide or a notes page, its paragraphs written to the text as they are
// walked.
class SlideVisitor {
 public:
  enum class Page { slide, notes };

  SlideVisitor(BoundedText& text, Page page) : text_(text), page_(page) {}

  template <class Attribute>
  Descend enter(const Name& name, const Name& parent, const Attribute& attribute) {
    if (name.ns == Ns::drawing) {
      if (name.is(Ns::drawing, "p")) {
        if (shapes_skipped_ > 0) return Descend::nothing;
        text_.start_line();
        in_paragraph_ = true;
        return Descend::children;
      }
      if (name.is(Ns::drawing, "t")) return in_paragraph_ ? Descend::text : Descend::nothing;
      if (name.is(Ns::drawing, "br")) {
        if (in_paragraph_) text_.add("\n");
        return Descend::nothing;
      }
      // Properties and styles hold no text, and are most of a slide.
      if (name.local.ends_with("Pr") || name.is(Ns::drawing, "lstStyle") || name.is(Ns::drawing, "xfrm")) {
        return Descend::nothing;
      }
      return Descend::children;
    }
    if (name.ns == Ns::presentation) {
      if (name.is(Ns::presentation, "sp")) {
        shape_skipped_.push_back(false);
        return Descend::children;
      }
      if (name.is(Ns::presentation, "ph") && page_ == Page::notes && parent.is(Ns::presentation, "nvPr") &&
          !shape_skipped_.empty() && !shape_skipped_.back() && is_page_furniture(attribute(Ns::other, "type"))) {
        shape_skipped_.back() = true;
        ++shapes_skipped_;
        return Descend::nothing;
      }
      if (name.is(Ns::presentation, "spPr") || name.is(Ns::presentation, "style") ||
          name.is(Ns::presentation, "timing") || name.is(Ns::presentation, "transition") ||
          name.is(Ns::presentation, "extLst")) {
        return Descend::nothing;
      }
      return Descend::children;
    }
    if (name.is(Ns::compat, "AlternateContent")) return Descend::alternative;
    return Descend::children;
  }

  void leave(const Name& name) {
    if (name.is(Ns::drawing, "p")) {
      in_paragraph_ = false;
    } else if (name.is(Ns::presentation, "sp") && !shape_skipped_.empty()) {
      if (shape_skipped_.back()) --shapes_skipped_;
      shape_skipped_.pop_back();
    }
  }

  void own_text(std::string_view text) { text_.add(text); }

  BoundedText::Checkpoint checkpoint() const { return text_.checkpoint(); }
  void roll_back(const BoundedText::Checkpoint& checkpoint) {
    text_.roll_back(checkpoint);
    in_paragraph_ = false;
    shape_skipped_.clear();
    shapes_skipped_ = 0;
  }

 private:
  BoundedText& text_;
  const Page page_;
  bool in_paragraph_ = false;
  // For each shape open, whether its text is left out; how many are.
  std::vector<bool> shape_skipped_;
  std::size_t shapes_skipped_ = 0;
};

class PresentationReader {
 public:
  PresentationReader(const ZipArchive& archive, std::uint64_t file_size, OfficeReading reading, const PptxCaps& caps)
      : caps_(caps), package_(archive, reading, package_limits(caps, file_size)), text_(text_limit(caps, file_size)) {}

  std::expected<std::string, std::string> read() {
    auto main_part = package_.main_part("ppt/presentation.xml");
    if (!main_part) return std::unexpected(std::move(main_part.error()));
    const auto main_index = package_.locate(*main_part);
    if (!main_index) return std::unexpected("缺少文档主体部件: " + *main_part);
    package_.first_visit(*main_index);

    PresentationVisitor presentation(caps_.slides);
    std::string root;
    const auto read =
        walk_package_part(package_, *main_part, Name{Ns::presentation, "presentation"}, presentation, &root);
    if (!read) return std::unexpected(read.error());
    if (!*read) return std::unexpected("不是 PowerPoint 演示文稿: 主体部件 " + *main_part + " 的根元素是 " + root);
    if (presentation.too_many) {
      return std::unexpected("幻灯片过多: 超过上限 " + std::to_string(caps_.slides) + " 张");
    }

    // A slide or notes page that cannot be read is left out, as a damaged
    // header is from a Word document; the others still are.
    const SharedRelationships found = package_.relationships_of(*main_part).value_or(no_relationships());
    for (const std::string& id : presentation.slide_ids) {
      const auto [first, last] = found->by_id.equal_range(id);
      for (auto at = first; at != last; ++at) {
        const Relationship& relationship = found->list[at->second];
        if (relationship.kind != "slide") continue;
        read_page(relationship.part);
        break;
      }
      if (text_.overflowed()) return std::unexpected(text_overflow_error(text_.limit()));
    }
    return text_.take();
  }

 private:
  // A slide, then its notes.
  void read_page(const std::string& slide) {
    if (!walk(slide, SlideVisitor::Page::slide, Name{Ns::presentation, "sld"})) return;
    const SharedRelationships relationships = package_.relationships_of(slide).value_or(no_relationships());
    if (const std::string* notes = first_part_of_kind(*relationships, "notesSlide")) {
      walk(*notes, SlideVisitor::Page::notes, Name{Ns::presentation, "notes"});
    }
  }

  // Whether the part was walked now.
  bool walk(const std::string& part, SlideVisitor::Page page, Name root) {
    const auto index = package_.locate(part);
    if (!index || !package_.first_visit(*index)) return false;
    SlideVisitor visitor(text_, page);
    const auto walked = walk_package_part(package_, part, root, visitor);
    return walked && *walked;
  }

  const PptxCaps& caps_;
  OfficePackage package_;
  BoundedText text_;
};

}  // namespace

std::expected<std::string, std::string> read_pptx_text(std::string_view bytes, OfficeReading reading,
                                                        const PptxCaps& caps) {
  return read_zip_document(bytes, reading, "文档已加密或不是 PowerPoint 演示文稿", [&](const ZipArchive& archive) {
    return PresentationReader(archive, bytes.size(), reading, caps).read();
  });
}

}  // namespace tarnel::reader
