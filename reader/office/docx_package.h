// A Word document's package: its zip entries, read within the document's
// caps; the relationships that lead from part to part; the content types of
// its parts.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reader/office/docx_reader.h"
#include "reader/zip_archive.h"

namespace tarnel::reader {

struct Relationship {
  std::string id;
  // The relationship type without its base: "officeDocument", "header", ...
  std::string kind;
  // The part it leads to, resolved against the package root.
  std::string part;
};

// The internal relationships of one part, in their order, with their ids
// hashed: a section may refer to thousands of them.
struct Relationships {
  std::vector<Relationship> list;
  std::unordered_multimap<std::string, std::size_t> by_id;
};

using SharedRelationships = std::shared_ptr<const Relationships>;

// What a part without relationships (or with unreadable ones) has.
const SharedRelationships& no_relationships();

class DocxPackage {
 public:
  // `archive` must outlive the package.
  DocxPackage(const ZipArchive& archive, std::uint64_t file_size, DocxReading reading, const DocxCaps& caps);

  // Whether a part's XML is read by the scanner where it can be.
  bool scanner_first() const { return reading_ == DocxReading::fast_first; }

  std::optional<std::uint64_t> locate(std::string_view part) const { return archive_.locate(part); }

  // Reads the entry at `index`, at most `max_size` bytes of it (a part's cap
  // when none is given), charging what it inflates to the document.
  std::expected<std::string, ZipReadError> read_entry(std::uint64_t index,
                                                      std::optional<std::uint64_t> max_size = std::nullopt);

  // The relationships of `part` ("" for the package's own). A part without
  // a relationships part simply has none; one that cannot be read is an
  // error.
  std::expected<SharedRelationships, std::string> relationships_of(std::string_view part);

  // The main part, which the package's relationships name.
  std::expected<std::string, std::string> main_part();

  // The content type of `part`, from [Content_Types].xml, which is read the
  // first time; "" when it names none.
  std::string_view content_type_of(std::string_view part);

 private:
  struct ContentTypes {
    std::unordered_map<std::string, std::string> by_part;
    std::unordered_map<std::string, std::string> by_extension;
  };
  ContentTypes load_content_types();

  const ZipArchive& archive_;
  const DocxReading reading_;
  const std::uint64_t part_limit_;
  const std::uint64_t inflate_limit_;
  std::uint64_t inflate_budget_;
  std::optional<ContentTypes> content_types_;
};

}  // namespace tarnel::reader
