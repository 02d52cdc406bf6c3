// What the tests of the spreadsheet, presentation and OpenDocument readers
// share: their fixtures, relationships parts, and reading every input both
// ways.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "reader/office/office_reading.h"
#include "reader/read_fixture.h"

namespace tarnel::testing {

inline constexpr std::string_view kRelTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

struct Rel {
  std::string id;
  // The relationship type without its base: "worksheet", "slide", ...
  std::string kind;
  std::string target;
};

inline std::string rels_xml(const std::vector<Rel>& rels) {
  std::string xml =
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (const Rel& rel : rels) {
    xml += R"(<Relationship Id=")" + rel.id + R"(" Type=")" + std::string(kRelTypes) + rel.kind + R"(" Target=")" +
           rel.target + R"("/>)";
  }
  return xml + "</Relationships>";
}

// Reads `bytes` the fast ways where they can be taken (the zip directory
// read directly, the XML scanner) and with libzip and the parser alone; the
// two must give the same text or the same error.
template <class Read>
std::expected<std::string, std::string> read_both_ways(const Read& read, std::string_view bytes) {
  auto fast = read(bytes, reader::OfficeReading::fast_first);
  const auto libraries = read(bytes, reader::OfficeReading::libraries_only);
  EXPECT_EQ(fast, libraries);
  return fast;
}

}  // namespace tarnel::testing
