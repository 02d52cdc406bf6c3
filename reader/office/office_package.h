// An office document's package: its zip entries, read within the
// document's caps; and for the Open XML formats (Word, Excel, PowerPoint)
// the relationships that lead from part to part and the content types of
// its parts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "reader/office/office_reading.h"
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

// The part the first relationship of `kind` leads to; none without one.
const std::string* first_part_of_kind(const Relationships& relationships, std::string_view kind);

// What a package may inflate: one part, and all its parts together.
struct PackageLimits {
  std::uint64_t part_bytes;
  std::uint64_t inflated_bytes;
};

// The limits a format's caps (DocxCaps and its kin, which share these
// members) give a file of `file_size` bytes: the inflation allowance grows
// with the file, from a floor.
template <class Caps>
PackageLimits package_limits(const Caps& caps, std::uint64_t file_size) {
  return {caps.part_bytes, std::max(caps.min_inflated_bytes, caps.inflated_per_file_byte * file_size)};
}

// Likewise the text a document may give.
template <class Caps>
std::uint64_t text_limit(const Caps& caps, std::uint64_t file_size) {
  return std::max(caps.min_text_bytes, caps.text_per_file_byte * file_size);
}

class OfficePackage {
 public:
  // `archive` must outlive the package.
  OfficePackage(const ZipArchive& archive, OfficeReading reading, const PackageLimits& limits);

  // Whether a part's XML is read by the scanner where it can be.
  bool scanner_first() const { return reading_ == OfficeReading::fast_first; }

  std::optional<std::uint64_t> locate(std::string_view part) const { return archive_.locate(part); }

  // Whether the entry at `index` is met for the first time as a part: each
  // is read once, however many names or relationships lead to it.
  bool first_visit(std::uint64_t index) { return visited_.insert(index).second; }

  // Reads the entry at `index`, at most `max_size` bytes of it (a part's cap
  // when none is given), charging what it inflates to the document.
  std::expected<std::string, ZipReadError> read_entry(std::uint64_t index,
                                                      std::optional<std::uint64_t> max_size = std::nullopt);

  // The relationships of `part` ("" for the package's own). A part without
  // a relationships part simply has none; one that cannot be read is an
  // error.
  std::expected<SharedRelationships, std::string> relationships_of(std::string_view part);

  // The main part, which the package's relationships name; `conventional`
  // when the package has no relationships at all.
  std::expected<std::string, std::string> main_part(std::string_view conventional);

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
  const OfficeReading reading_;
  const std::uint64_t part_limit_;
  const std::uint64_t inflate_limit_;
  std::uint64_t inflate_budget_;
  std::optional<ContentTypes> content_types_;
  std::unordered_set<std::uint64_t> visited_;
};

// Reads an Open XML document: opens its zip (refusing an OLE compound
// file, which is what an encrypted document or one of the older binary
// formats is, with `ole_error`) and gives it to `read`. Running out of
// memory is an error like any other.
template <class Read>
std::expected<std::string, std::string> read_zip_document(std::string_view bytes, OfficeReading reading,
                                                          std::string_view ole_error, const Read& read) {
  constexpr std::string_view kOleMagic{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};
  try {
    if (bytes.starts_with(kOleMagic)) return std::unexpected(std::string(ole_error));
    auto archive = ZipArchive::open(bytes, reading == OfficeReading::fast_first ? ZipReading::directory_first
                                                                                : ZipReading::library_only);
    if (!archive) return std::unexpected(std::move(archive.error()));
    return read(*archive);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("内存不足"));
  }
}

}  // namespace tarnel::reader
