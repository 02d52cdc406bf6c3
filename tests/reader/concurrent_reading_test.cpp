// Office documents read by several threads at once, as the indexing
// threads read them. The zip reader's recent entries and the Open XML
// readers' recent relationships are shared between those threads; no thread
// may be handed a part of another document, or a relationship resolved
// against another folder.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reader/office/docx_reader.h"
#include "reader/office/opendocument_reader.h"
#include "reader/office/pptx_reader.h"
#include "reader/office/xlsx_reader.h"
#include "reader/zip_builder.h"

namespace tarnel::reader {
namespace {

using tarnel::testing::build_zip;
using tarnel::testing::zip_entry;

constexpr std::string_view kRelTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string relationships(std::string_view id, std::string_view type, std::string_view target) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)"
                     R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                     R"(<Relationship Id=")") +
         std::string(id) + R"(" Type=")" + std::string(kRelTypes) + std::string(type) + R"(" Target=")" +
         std::string(target) + R"("/></Relationships>)";
}

std::string main_part(std::string_view body_text) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                     R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
                     R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><w:body>)"
                     "<w:p><w:r><w:t>") +
         std::string(body_text) + R"(</w:t></w:r></w:p><w:altChunk r:id="c"/></w:body></w:document>)";
}

using Reader = std::function<std::expected<std::string, std::string>(std::string_view, OfficeReading)>;

struct Document {
  std::string bytes;
  std::string text;  // as the reader must give it; empty for a fixture
  Reader read = [](std::string_view bytes, OfficeReading reading) { return read_docx_text(bytes, reading); };
};

// Documents in three folders whose body relationships are the same bytes
// everywhere, so that the same bytes name a different chunk in each folder;
// each folder's parts are also the same bytes from one document to the next,
// as a producer's are. Then the real documents of tests/data, of every
// kind.
std::vector<Document> documents() {
  const std::string types =
      R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      R"(<Default Extension="txt" ContentType="text/plain"/></Types>)";
  const std::string body_relationships = relationships("c", "aFChunk", "chunk.txt");
  const std::string folders[] = {"word", "other", "deep/er"};
  std::vector<Document> result;
  for (int i = 0; i < 60; ++i) {
    const std::string& folder = folders[i % 3];
    const std::string package_relationships = relationships("rId1", "officeDocument", folder + "/document.xml");
    const std::string body = "body " + std::to_string(i);
    const std::string document = main_part(body);
    const std::string chunk = "chunk in " + folder;
    result.push_back({build_zip({zip_entry("_rels/.rels", package_relationships),
                                 zip_entry("[Content_Types].xml", types),
                                 zip_entry(folder + "/document.xml", document),
                                 zip_entry(folder + "/_rels/document.xml.rels", body_relationships),
                                 zip_entry(folder + "/chunk.txt", chunk)}),
                      body + "\n" + chunk});
  }
  for (const char* name : {"docx-three-paragraphs.docx", "docx-libreoffice-features.docx",
                           "docx-libreoffice-textbox.docx", "docx-pandoc-notes.docx", "docx-altchunk.docx",
                           "docx-backslash-names.docx", "docx-damaged-parts.docx"}) {
    std::ifstream in(std::string(TARNEL_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    result.push_back({{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}, ""});
  }
  const std::pair<const char*, Reader> others[] = {
      {"office/xlsx-libreoffice.xlsx", [](std::string_view b, OfficeReading r) { return read_xlsx_text(b, r); }},
      {"office/xlsx-openpyxl.xlsx", [](std::string_view b, OfficeReading r) { return read_xlsx_text(b, r); }},
      {"office/pptx-libreoffice.pptx", [](std::string_view b, OfficeReading r) { return read_pptx_text(b, r); }},
      {"office/odt-libreoffice.odt", [](std::string_view b, OfficeReading r) { return read_opendocument_text(b, r); }},
      {"office/ods-libreoffice.ods", [](std::string_view b, OfficeReading r) { return read_opendocument_text(b, r); }},
      {"office/odp-libreoffice.odp", [](std::string_view b, OfficeReading r) { return read_opendocument_text(b, r); }},
  };
  for (const auto& [name, read] : others) {
    std::ifstream in(std::string(TARNEL_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    result.push_back({{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}, "", read});
  }
  return result;
}

TEST(ConcurrentReading, EveryThreadReadsWhatOneThreadReads) {
  const std::vector<Document> docs = documents();
  // The reference: one thread, libzip and the parser alone, which remember
  // nothing from one document to the next.
  std::vector<std::expected<std::string, std::string>> reference;
  for (const Document& doc : docs) {
    reference.push_back(doc.read(doc.bytes, OfficeReading::libraries_only));
    ASSERT_TRUE(reference.back()) << reference.back().error();
    if (!doc.text.empty()) {
      ASSERT_EQ(*reference.back(), doc.text);
    }
  }

  // Each thread goes through every document several times, starting at a
  // different one and with a different stride, so that threads meet on the
  // same parts and on different folders' parts at the same time.
  constexpr int kThreads = 8;
  constexpr int kRounds = 4;
  std::mutex mutex;
  std::vector<std::string> wrong;
  std::atomic<int> reads = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::size_t n = docs.size();
      const std::size_t stride = t % 2 == 0 ? 1 : n - 1;
      for (int round = 0; round < kRounds; ++round) {
        std::size_t at = static_cast<std::size_t>(t) * 7 % n;
        for (std::size_t k = 0; k < n; ++k, at = (at + stride) % n) {
          const auto text = docs[at].read(docs[at].bytes, OfficeReading::fast_first);
          ++reads;
          if (text != reference[at]) {
            const std::lock_guard lock(mutex);
            wrong.push_back("document " + std::to_string(at) + " on thread " + std::to_string(t) + ": " +
                            (text ? *text : "error " + text.error()));
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(reads, kThreads * kRounds * static_cast<int>(docs.size()));
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, the first " << wrong.front();
}

}  // namespace
}  // namespace tarnel::reader
