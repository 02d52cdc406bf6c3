// Tests of reading OLE2 compound files: files LibreOffice wrote, files built
// here in every size around the sector sizes, and files broken on purpose
// in each link the format has.
#include "reader/ole2/compound_file.h"

#include <gtest/gtest.h>

#include <string>

#include "reader/compound_file_builder.h"
#include "reader/read_fixture.h"

namespace tarnel::reader {
namespace {

using tarnel::testing::build_compound_file;
using tarnel::testing::CompoundLayout;
using tarnel::testing::fat_entry_offset;
using tarnel::testing::get32;
using tarnel::testing::kEndOfChain;
using tarnel::testing::put32;
using tarnel::testing::read_fixture;

// Bytes that differ from one place to the next, so a sector read from the
// wrong place shows.
std::string pattern(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::expected<std::string, std::string> stream_of(std::string_view file, std::string_view name) {
  auto opened = CompoundFile::open(file);
  if (!opened) return std::unexpected(opened.error());
  const auto entry = opened->find_stream(name);
  if (!entry) return std::unexpected(std::string("no stream"));
  auto bytes = opened->read_stream(*entry);
  if (!bytes) return std::unexpected(bytes.error());
  return std::string(bytes->view());
}

TEST(CompoundFile, ReadsTheStreamsOfDocumentsLibreOfficeWrote) {
  for (const char* name : {"doc-features.doc", "doc-long.doc", "doc-encrypted.doc"}) {
    SCOPED_TRACE(name);
    const std::string file = read_fixture(name);
    const auto opened = CompoundFile::open(file);
    ASSERT_TRUE(opened) << opened.error();
    const auto word_document = opened->find_stream("WordDocument");
    ASSERT_TRUE(word_document);
    const auto bytes = opened->read_stream(*word_document);
    ASSERT_TRUE(bytes) << bytes.error();
    // Every Word document's main stream starts with its identifier.
    ASSERT_GE(bytes->view().size(), 4096u);
    EXPECT_EQ(bytes->view().substr(0, 2), "\xEC\xA5");
    // Names are compared as the format does, ignoring case.
    EXPECT_EQ(opened->find_stream("worddocument"), word_document);
    EXPECT_TRUE(opened->has_entry("1TABLE"));
    EXPECT_FALSE(opened->find_stream("0Table"));
  }
}

// Every size around the mini sector (64), the sector (512) and the mini
// stream's cutoff (4096), several streams in one file, small ones in the
// mini stream and large ones in sectors of their own.
TEST(CompoundFile, ReadsStreamsOfEverySizeAroundTheSectorSizes) {
  std::vector<std::size_t> sizes;
  for (std::size_t size = 0; size <= 130; ++size) sizes.push_back(size);
  for (const std::size_t edge : {511u, 512u, 513u, 1023u, 1024u, 4095u, 4096u, 4097u, 8191u, 8192u, 70000u}) {
    sizes.push_back(edge);
  }
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string first = pattern(size, 1);
    const std::string second = pattern(size + 100, 2);
    const CompoundLayout layout = build_compound_file({{"First", first}, {"Second", second}});
    EXPECT_EQ(stream_of(layout.bytes, "First"), first);
    EXPECT_EQ(stream_of(layout.bytes, "Second"), second);
  }
}

TEST(CompoundFile, GathersAStreamWhoseSectorsAreOutOfOrder) {
  // Past the mini stream's cutoff, so in sectors of its own.
  const std::string content = pattern(9 * 512 + 100);
  CompoundLayout layout = build_compound_file({{"Big", content}});
  std::string& bytes = layout.bytes;
  const std::uint32_t first = layout.starts[0];
  // Swap the stream's second and third sectors in the file and in the
  // chain: first -> third place -> second place -> fourth.
  const auto at = [](std::uint32_t sector) { return (std::size_t{sector} + 1) * 512; };
  const std::string second = bytes.substr(at(first + 1), 512);
  bytes.replace(at(first + 1), 512, bytes.substr(at(first + 2), 512));
  bytes.replace(at(first + 2), 512, second);
  put32(bytes, fat_entry_offset(first), first + 2);
  put32(bytes, fat_entry_offset(first + 2), first + 1);
  put32(bytes, fat_entry_offset(first + 1), first + 3);
  EXPECT_EQ(stream_of(bytes, "Big"), content);
}

TEST(CompoundFile, RefusesBrokenFilesWithAReason) {
  const std::string big = pattern(5000);
  const std::string small = pattern(300);
  const CompoundLayout good = build_compound_file({{"Big", big}, {"Small", small}});
  const std::uint32_t big_start = good.starts[0];
  const std::uint32_t small_start = good.starts[1];
  const std::size_t mini_table = (std::size_t{good.mini_table_sector} + 1) * 512;

  struct Case {
    const char* what;
    std::string bytes;
    const char* stream;
    const char* error;
  };
  std::vector<Case> cases;
  const auto broken = [&](const char* what, const char* stream, const char* error, auto&& change) {
    std::string bytes = good.bytes;
    change(bytes);
    cases.push_back({what, std::move(bytes), stream, error});
  };
  broken("not a compound file", "Big", "不是 OLE2 复合文件", [](std::string& b) { b[0] = 'X'; });
  broken("header cut short", "Big", "复合文件已损坏: 文件头不完整", [](std::string& b) { b.resize(300); });
  broken("byte order", "Big", "复合文件已损坏: 字节序标记无效", [](std::string& b) { put32(b, 28, 0xFFFF); });
  broken("sector size", "Big", "复合文件已损坏: 扇区大小无效: 2^16", [](std::string& b) { b[30] = 16; });
  broken("a chain that comes back on itself", "Big", "复合文件已损坏: 扇区链成环",
         [&](std::string& b) { put32(b, fat_entry_offset(big_start + 5), big_start + 1); });
  broken("a chain that leaves the file", "Big", "复合文件已损坏: 扇区 4000000 超出文件末尾",
         [&](std::string& b) { put32(b, fat_entry_offset(big_start + 3), 4000000); });
  broken("a chain shorter than its stream", "Big", "复合文件已损坏: 流的扇区链短于其长度",
         [&](std::string& b) { put32(b, fat_entry_offset(big_start + 3), kEndOfChain); });
  broken("a file cut in a stream", "Big", "复合文件已损坏: 流的长度超出文件", [&](std::string& b) {
    b.resize((std::size_t{big_start} + 4) * 512);
  });
  broken("a mini chain that comes back on itself", "Small", "复合文件已损坏: 小扇区链成环",
         [&](std::string& b) { put32(b, mini_table + 4 * (small_start + 2), small_start); });
  broken("a mini chain that ends early", "Small", "复合文件已损坏: 小扇区链中断",
         [&](std::string& b) { put32(b, mini_table + 4 * (small_start + 2), kEndOfChain); });
  broken("a directory that comes back on itself", "Big", "复合文件已损坏: 扇区链成环",
         [&](std::string& b) { put32(b, fat_entry_offset(good.directory_sector), good.directory_sector); });
  broken("a stream longer than the file", "Big", "复合文件已损坏: 流的长度超出文件", [&](std::string& b) {
    put32(b, (std::size_t{good.directory_sector} + 1) * 512 + 128 + 120, 0x7FFFFFFF);
  });

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = stream_of(c.bytes, c.stream);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
  }
}

// Links that would make a careless reader loop or allocate without bound:
// a directory whose siblings lead back to each other, a list of table
// sectors that names itself, a header that claims millions of table
// sectors. Each is read once round and the streams are still found.
TEST(CompoundFile, ReadsEachLinkOnceWhateverTheFileSays) {
  const std::string content = pattern(700);
  const CompoundLayout good = build_compound_file({{"One", content}, {"Two", content}});
  const std::size_t directory = (std::size_t{good.directory_sector} + 1) * 512;

  std::string siblings = good.bytes;
  put32(siblings, directory + 2 * 128 + 68, 1);  // Two's left sibling is One, whose right is Two.
  EXPECT_EQ(stream_of(siblings, "Two"), content);

  // A file large enough for two table sectors, whose second is listed only
  // in a further list sector that names itself as the next.
  const std::string large = pattern(70000);
  const CompoundLayout two_tables = build_compound_file({{"One", content}, {"Large", large}});
  std::string table_list = two_tables.bytes;
  ASSERT_EQ(get32(table_list, 44), 2u);
  const auto list_sector = static_cast<std::uint32_t>(table_list.size() / 512 - 1);
  std::string list(512, '\xFF');
  put32(list, 508, list_sector);
  table_list += list;
  put32(table_list, 76 + 4, 0xFFFFFFFF);
  put32(table_list, 68, list_sector);
  put32(table_list, 72, 1);
  put32(table_list, 44, 5000000);
  EXPECT_EQ(stream_of(table_list, "One"), content);
  EXPECT_EQ(stream_of(table_list, "Large").error(), "复合文件已损坏: 分配表不完整");
}

}  // namespace
}  // namespace tarnel::reader
