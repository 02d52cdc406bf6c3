// Tests of the bounded, in-memory zip entry reader.
#include "index/zip_archive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>

#include "reader/zip_builder.h"

// The largest single allocation made while `tracking` is set: what a read
// sets aside up front shows here, whatever the entry turns out to hold.
namespace {
std::atomic<bool> tracking{false};
std::atomic<std::size_t> largest{0};
}  // namespace

void* operator new(std::size_t size) {
  if (tracking) {
    std::size_t seen = largest;
    while (size > seen && !largest.compare_exchange_weak(seen, size)) {
    }
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// GCC takes the free() of memory from this very operator new for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace tarnel::index {
namespace {

using tarnel::testing::build_zip;
using tarnel::testing::set_declared_compressed_size;
using tarnel::testing::set_declared_crc;
using tarnel::testing::set_declared_size;
using tarnel::testing::zip_entry;

std::string pattern(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i % 23);
  return text;
}

TEST(ZipArchive, FindsEntriesByExactNameThenIgnoringCase) {
  const std::string bytes =
      build_zip({zip_entry("word/document.xml", "main"), zip_entry("Word/Document.XML", "other"),
                 zip_entry("docProps/App.xml", "app")});
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive) << archive.error();

  EXPECT_EQ(archive->read("word/document.xml", 100).value(), "main");
  EXPECT_EQ(archive->read("Word/Document.XML", 100).value(), "other");
  EXPECT_EQ(archive->read("DOCPROPS/app.xml", 100).value(), "app");

  const auto missing = archive->read("word/styles.xml", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ZipReadError::Kind::missing);
  EXPECT_EQ(missing.error().message, "缺少部件: word/styles.xml");
}

TEST(ZipArchive, NamesEntriesOneWayWhateverTheSpelling) {
  const std::string bytes = build_zip({zip_entry("word\\document.xml", "main"), zip_entry("word/a.xml", "first"),
                                       zip_entry("Word/A.xml", "case twin"), zip_entry("Notes.xml", "notes")});
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive) << archive.error();
  const struct {
    std::string name;
    std::optional<std::uint64_t> index;
  } cases[] = {
      {"word/document.xml", 0}, {"word\\document.xml", 0}, {"WORD/Document.xml", 0},
      {"word/a.xml", 1},        {"Word/A.xml", 2},          {"WORD/A.XML", 1},
      {"notes.xml", 3},         {"NOTES.xml", 3},           {std::string("Notes.xml\0N", 11), std::nullopt},
      {std::string("notes.xml\0", 10), std::nullopt},     {"notes", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(archive->locate(c.name), c.index);
  }
  EXPECT_EQ(archive->read("word/document.xml", 100).value(), "main");
  EXPECT_EQ(archive->read_at(0, 100).value(), "main");
  const auto damaged = archive->read_at(0, 2);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message, "部件 word/document.xml 解压后超过 2 字节");
}

// A declared size is only a word: what is set aside before inflating is
// bounded by the bytes the archive really has.
TEST(ZipArchive, SetsAsideNoMoreThanTheCompressedBytesCouldHold) {
  constexpr std::uint32_t kDeclared = 512u << 20;
  const std::string content = pattern(300);
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases;
  {
    std::string deflated = build_zip({zip_entry("part.xml", content)});
    set_declared_size(deflated, "part.xml", kDeclared);
    cases.push_back({"deflated", deflated});
  }
  {
    auto entry = zip_entry("part.xml", content);
    entry.compress = false;
    std::string stored = build_zip({entry});
    set_declared_size(stored, "part.xml", kDeclared);
    set_declared_compressed_size(stored, "part.xml", kDeclared);
    cases.push_back({"stored, compressed size a lie too", stored});
  }
  if (zip_compression_method_supported(ZIP_CM_BZIP2, 1)) {
    auto entry = zip_entry("part.xml", content);
    entry.method = ZIP_CM_BZIP2;
    std::string bzip2 = build_zip({entry});
    set_declared_size(bzip2, "part.xml", kDeclared);
    cases.push_back({"bzip2", bzip2});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LT(c.bytes.size(), 1000u);
    auto archive = ZipArchive::open(c.bytes);
    ASSERT_TRUE(archive) << archive.error();
    largest = 0;
    tracking = true;
    const auto read = archive->read("part.xml", std::uint64_t{1} << 30);
    tracking = false;
    EXPECT_LT(largest, 1u << 20);
    if (read) {
      EXPECT_EQ(*read, content);
    } else {
      EXPECT_EQ(read.error().kind, ZipReadError::Kind::damaged) << read.error().message;
    }
  }
}

// The cap holds whatever the headers claim: only the bytes that really come
// out of the inflater count.
TEST(ZipArchive, NeverInflatesMoreThanTheCap) {
  struct Case {
    const char* what;
    std::size_t actual;
    std::optional<std::uint32_t> declared;  // unset: the true size
    bool compress;
    std::uint64_t cap;
    bool fits;
  };
  const Case cases[] = {
      {"exactly the cap", 10000, {}, true, 10000, true},
      {"one byte over the cap", 10000, {}, true, 9999, false},
      {"stored, over the cap", 10000, {}, false, 4096, false},
      {"declared small, really larger, within the cap", 200000, 100, true, 300000, true},
      {"declared small, really over the cap", 200000, 100, true, 150000, false},
      {"declared zero, really over the cap", 200000, 0, true, 1000, false},
      {"declared larger than it is", 10, 5000, true, 10000, true},
      {"empty entry, zero cap", 0, {}, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string content = pattern(c.actual);
    auto entry = zip_entry("part.xml", content);
    entry.compress = c.compress;
    std::string bytes = build_zip({entry});
    if (c.declared) set_declared_size(bytes, "part.xml", *c.declared);
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive) << archive.error();

    const auto read = archive->read("part.xml", c.cap);
    if (c.fits) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, content);
    } else {
      ASSERT_FALSE(read) << "read " << read->size() << " bytes";
      EXPECT_EQ(read.error().kind, ZipReadError::Kind::too_large);
      EXPECT_EQ(read.error().message, "部件 part.xml 解压后超过 " + std::to_string(c.cap) + " 字节");
    }
  }
}

TEST(ZipArchive, RefusesWhatIsNotAZip) {
  const std::string real = build_zip({zip_entry("word/document.xml", pattern(5000))});
  const struct {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"empty", "", "不是有效的 ZIP 文件: 文件为空"},
      {"plain text", "just some text, no archive here", "不是有效的 ZIP 文件: Not a zip archive"},
      {"cut short", real.substr(0, real.size() / 2), "ZIP 文件已截断或损坏: Not a zip archive"},
      {"end missing", real.substr(0, real.size() - 4), "ZIP 文件已截断或损坏: Not a zip archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto archive = ZipArchive::open(c.bytes);
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error(), c.error);
  }
}

TEST(ZipArchive, ReportsDamagedAndEncryptedEntries) {
  const std::string content = pattern(4000);
  auto stored = zip_entry("part.xml", content);
  stored.compress = false;
  std::string bytes = build_zip({stored});
  bytes[tarnel::testing::entry_data_offset(bytes, "part.xml") + 2000] ^= 0x55;
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive) << archive.error();
  const auto damaged = archive->read("part.xml", 1 << 20);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, ZipReadError::Kind::damaged);
  EXPECT_EQ(damaged.error().message, "部件 part.xml 已损坏: CRC error");

  // Deflated entries are first inflated in one call; whatever that finds
  // wrong, the entry is reported as the general reading reports it.
  const std::string deflated = build_zip({zip_entry("part.xml", content)});
  const std::size_t data = tarnel::testing::entry_data_offset(deflated, "part.xml");
  const struct {
    const char* what;
    std::string bytes;
    const char* error;  // null: any damage
  } deflated_cases[] = {
      {"a CRC that does not match", [&] {
         std::string bytes = deflated;
         set_declared_crc(bytes, "part.xml", 0x12345678);
         return bytes;
       }(), "部件 part.xml 已损坏: CRC error"},
      {"a damaged stream", [&] {
         std::string bytes = deflated;
         for (std::size_t at = data + 4; at < data + 12; ++at) bytes[at] = static_cast<char>(~bytes[at]);
         return bytes;
       }(), nullptr},
  };
  for (const auto& c : deflated_cases) {
    SCOPED_TRACE(c.what);
    auto opened = ZipArchive::open(c.bytes);
    ASSERT_TRUE(opened) << opened.error();
    const auto read = opened->read("part.xml", 1 << 20);
    ASSERT_FALSE(read) << "read " << read->size() << " bytes";
    EXPECT_EQ(read.error().kind, ZipReadError::Kind::damaged);
    if (c.error != nullptr) {
      EXPECT_EQ(read.error().message, c.error);
    } else {
      EXPECT_TRUE(read.error().message.starts_with("部件 part.xml 已损坏: ")) << read.error().message;
    }
  }

  if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1)) GTEST_SKIP() << "libzip cannot encrypt";
  auto secret = zip_entry("part.xml", content);
  secret.password = "secret";
  const std::string locked = build_zip({secret});
  auto locked_archive = ZipArchive::open(locked);
  ASSERT_TRUE(locked_archive) << locked_archive.error();
  const auto encrypted = locked_archive->read("part.xml", 1 << 20);
  ASSERT_FALSE(encrypted);
  EXPECT_EQ(encrypted.error().kind, ZipReadError::Kind::damaged);
  EXPECT_EQ(encrypted.error().message, "部件 part.xml 已加密");
}

}  // namespace
}  // namespace tarnel::index
