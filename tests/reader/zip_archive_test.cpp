// Tests of the bounded, in-memory zip entry reader.
#include "index/zip_archive.h"

#include <gtest/gtest.h>

#include <optional>

#include "reader/zip_builder.h"

namespace tarnel::index {
namespace {

using tarnel::testing::build_zip;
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
