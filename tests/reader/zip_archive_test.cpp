// Tests of the bounded, in-memory zip entry reader.
#include "reader/zip_archive.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "reader/zip_builder.h"

// The largest single allocation made while `tracking` is set: what a read
// sets aside up front shows here, whatever the entry turns out to hold.
namespace {
// Atomic because the replaced operator new below serves whichever thread allocates. Both variables
// are constant-initialized, so allocations made by other static initializers before main already
// find them ready.
std::atomic<bool> tracking{false};
// Holds a maximum, not a sum: many small allocations leave it low. Whoever measures sets it back
// to 0 first, then sets `tracking`.
std::atomic<std::size_t> largest{0};
}  // namespace

// Replaces the global operator new for the whole test program; the standard array and nothrow
// forms end up here too unless they are replaced themselves. Memory that C code takes straight
// from malloc does not pass through here and is not counted.
void* operator new(std::size_t size) {
  if (tracking) {
    std::size_t seen = largest;
    // A failed exchange reloads `seen` with the current value, so the loop ends once a larger size
    // is recorded. With size 300 and seen 100, if another thread stores 500 first, the exchange
    // fails, seen becomes 500 and the loop stops without lowering it.
    while (size > seen && !largest.compare_exchange_weak(seen, size)) {
    }
  }
  // malloc(0) may return null, which would look like exhausted memory here, while operator new
  // must give a non-null pointer even for size 0. Hence at least one byte is asked for.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// GCC takes the free() of memory from this very operator new for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
// The sized form has to match the malloc above just as the plain one does; free() needs no size.
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace tarnel::reader {
namespace {

using tarnel::testing::build_zip;
using tarnel::testing::set_declared_compressed_size;
using tarnel::testing::set_declared_crc;
using tarnel::testing::set_declared_size;
using tarnel::testing::zip_entry;

// Every test below reads its archives both ways: the directory read
// directly where the archive is plain, and libzip alone.
class ZipArchiveTest : public ::testing::TestWithParam<ZipReading> {};

// Runs each TEST_P of the fixture once per value, so a case that holds in only one way of reading
// fails under that way's name.
INSTANTIATE_TEST_SUITE_P(BothWays, ZipArchiveTest,
                         ::testing::Values(ZipReading::directory_first, ZipReading::library_only),
                         [](const ::testing::TestParamInfo<ZipReading>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and they must differ from one another.
                           return info.param == ZipReading::directory_first ? "directory_first" : "library_only";
                         });

// Repeats the letters a to w, so index 23 is 'a' again. The text is the same on every run, and
// being periodic it deflates to far less than its size.
std::string pattern(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i % 23);
  return text;
}

TEST_P(ZipArchiveTest, FindsEntriesByExactNameThenIgnoringCase) {
  const std::string bytes =
      build_zip({zip_entry("word/document.xml", "main"), zip_entry("Word/Document.XML", "other"),
                 zip_entry("docProps/App.xml", "app")});
  auto archive = ZipArchive::open(bytes, GetParam());
  ASSERT_TRUE(archive) << archive.error();

  EXPECT_EQ(archive->read("word/document.xml", 100).value(), "main");
  EXPECT_EQ(archive->read("Word/Document.XML", 100).value(), "other");
  // No entry has this exact spelling, so the lookup falls back to ignoring case; the two reads
  // before it show that an exact match wins over a case twin.
  EXPECT_EQ(archive->read("DOCPROPS/app.xml", 100).value(), "app");

  const auto missing = archive->read("word/styles.xml", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ZipReadError::Kind::missing);
  // The message repeats the name as the caller asked for it.
  EXPECT_EQ(missing.error().message, "缺少部件: word/styles.xml");
}

// Expects the caller's archive to begin with its four named entries in a fixed order, since the
// table holds their indices. It returns void because the ASSERT macros leave by a bare return;
// such a failure ends this helper, not the calling test.
void expect_names_one_way(const std::string& bytes, ZipReading reading) {
  auto archive = ZipArchive::open(bytes, reading);
  ASSERT_TRUE(archive) << archive.error();
  // Backslash and slash count as the same, and an exact spelling beats one that differs in case.
  // "WORD/A.XML" fits entries 1 and 2 only when case is ignored, and the lower index wins. Names
  // holding a NUL are built with an explicit length, as the constructor would otherwise stop at
  // the NUL; they must match nothing rather than be cut to "notes.xml".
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
  // "main" is 4 bytes, over the cap of 2. The message spells the name with a slash although the
  // archive was built with a backslash.
  const auto damaged = archive->read_at(0, 2);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message, "部件 word/document.xml 解压后超过 2 字节");
}

// A small archive is searched entry by entry, a larger one through maps
// built once: the same table of names holds for both.
TEST_P(ZipArchiveTest, NamesEntriesOneWayWhateverTheSpelling) {
  // Gives archives of 4 and 44 entries, to reach both ways of searching.
  for (const std::size_t fillers : {0, 40}) {
    SCOPED_TRACE(std::to_string(fillers) + " more entries");
    std::vector<tarnel::testing::ZipEntry> entries{zip_entry("word\\document.xml", "main"),
                                                   zip_entry("word/a.xml", "first"),
                                                   zip_entry("Word/A.xml", "case twin"), zip_entry("Notes.xml", "notes")};
    // Fillers go after the named entries, so indices 0 to 3 stay what the table expects.
    for (std::size_t i = 0; i < fillers; ++i) entries.push_back(zip_entry("filler/" + std::to_string(i), "x"));
    expect_names_one_way(build_zip(entries), GetParam());
  }
}


// A declared size is only a word: what is set aside before inflating is
// bounded by the bytes the archive really has.
TEST_P(ZipArchiveTest, SetsAsideNoMoreThanTheCompressedBytesCouldHold) {
  // 512 MiB. The read below allows 1 GiB, so the cap neither refuses this size nor limits what is
  // set aside; only the archive's real length can.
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
    // Stored data is as long as its content, so the compressed size is raised as well. Otherwise
    // the two declared sizes would disagree, and that alone could give the entry away.
    set_declared_compressed_size(stored, "part.xml", kDeclared);
    cases.push_back({"stored, compressed size a lie too", stored});
  }
  // libzip may be built without bzip2. The second argument asks whether it can compress with it,
  // which build_zip needs; without that support the case is left out.
  if (zip_compression_method_supported(ZIP_CM_BZIP2, 1)) {
    auto entry = zip_entry("part.xml", content);
    entry.method = ZIP_CM_BZIP2;
    std::string bzip2 = build_zip({entry});
    set_declared_size(bzip2, "part.xml", kDeclared);
    cases.push_back({"bzip2", bzip2});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Keeps the premise true: with under 1000 real bytes, an allocation near 1 MiB can only come
    // from believing the declared size.
    ASSERT_LT(c.bytes.size(), 1000u);
    auto archive = ZipArchive::open(c.bytes, GetParam());
    ASSERT_TRUE(archive) << archive.error();
    // Reset and switched on only after the archive is open, and switched off before the
    // expectations run, so that neither opening nor GoogleTest's own messages are measured.
    largest = 0;
    tracking = true;
    const auto read = archive->read("part.xml", std::uint64_t{1} << 30);
    tracking = false;
    EXPECT_LT(largest, 1u << 20);
    // Both outcomes are accepted, since the headers do not match the data: the true content, or an
    // error of kind damaged. A too_large error would be wrong, because the cap is twice the
    // declared size.
    if (read) {
      EXPECT_EQ(*read, content);
    } else {
      EXPECT_EQ(read.error().kind, ZipReadError::Kind::damaged) << read.error().message;
    }
  }
}

// The cap holds whatever the headers claim: only the bytes that really come
// out of the inflater count.
TEST_P(ZipArchiveTest, NeverInflatesMoreThanTheCap) {
  // `actual` is the real length of the content and `fits` tells whether the read must succeed. The
  // result follows from `actual` and `cap` alone: 200000 bytes declared as 100 are read whole
  // under a cap of 300000 and refused under 150000.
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
    // Tests whether a size is given, not its value, so a declared 0 is still written. It is
    // patched in afterwards because build_zip records the true size.
    if (c.declared) set_declared_size(bytes, "part.xml", *c.declared);
    auto archive = ZipArchive::open(bytes, GetParam());
    ASSERT_TRUE(archive) << archive.error();

    const auto read = archive->read("part.xml", c.cap);
    if (c.fits) {
      ASSERT_TRUE(read) << read.error().message;
      // Compares the whole content, so a read that stopped at a too small declared size would fail
      // here.
      EXPECT_EQ(*read, content);
    } else {
      ASSERT_FALSE(read) << "read " << read->size() << " bytes";
      EXPECT_EQ(read.error().kind, ZipReadError::Kind::too_large);
      // The error names the cap, not the declared or the actual size.
      EXPECT_EQ(read.error().message, "部件 part.xml 解压后超过 " + std::to_string(c.cap) + " 字节");
    }
  }
}

TEST_P(ZipArchiveTest, RefusesWhatIsNotAZip) {
  const std::string real = build_zip({zip_entry("word/document.xml", pattern(5000))});
  // The two shortened archives still begin like a real one, and are reported as truncated or
  // damaged rather than as no zip at all. Losing the last 4 bytes is enough: only 18 of the end
  // record's 22 bytes remain. Both ways of reading must give the same wording, libzip's part
  // included.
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
    const auto archive = ZipArchive::open(c.bytes, GetParam());
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error(), c.error);
  }
}

TEST_P(ZipArchiveTest, ReportsDamagedAndEncryptedEntries) {
  const std::string content = pattern(4000);
  auto stored = zip_entry("part.xml", content);
  // Stored, so the changed byte cannot upset a decompressor and only the checksum can reveal it.
  stored.compress = false;
  std::string bytes = build_zip({stored});
  // XOR with a nonzero value is certain to change the byte, here the one at offset 2000 of the
  // 4000 of content.
  bytes[tarnel::testing::entry_data_offset(bytes, "part.xml") + 2000] ^= 0x55;
  auto archive = ZipArchive::open(bytes, GetParam());
  ASSERT_TRUE(archive) << archive.error();
  const auto damaged = archive->read("part.xml", 1 << 20);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, ZipReadError::Kind::damaged);
  EXPECT_EQ(damaged.error().message, "部件 part.xml 已损坏: CRC error");

  // Deflated entries are first inflated in one call; whatever that finds
  // wrong, the entry is reported as the general reading reports it.
  const std::string deflated = build_zip({zip_entry("part.xml", content)});
  // Also valid for the copies made below, as they change bytes in place and keep the length.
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
         // Inverts bytes 4 to 11 of the compressed stream. Which fault the inflater meets first
         // depends on the stream, so this case checks only the start of the message.
         for (std::size_t at = data + 4; at < data + 12; ++at) bytes[at] = static_cast<char>(~bytes[at]);
         return bytes;
       }(), nullptr},
  };
  for (const auto& c : deflated_cases) {
    SCOPED_TRACE(c.what);
    auto opened = ZipArchive::open(c.bytes, GetParam());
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

  // Kept last because GTEST_SKIP leaves the test at once; the checks above have run by then.
  if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1)) GTEST_SKIP() << "libzip cannot encrypt";
  auto secret = zip_entry("part.xml", content);
  secret.password = "secret";
  const std::string locked = build_zip({secret});
  auto locked_archive = ZipArchive::open(locked, GetParam());
  // Opening succeeds without a password, because the directory itself is not encrypted. Only
  // reading the entry fails.
  ASSERT_TRUE(locked_archive) << locked_archive.error();
  const auto encrypted = locked_archive->read("part.xml", 1 << 20);
  ASSERT_FALSE(encrypted);
  EXPECT_EQ(encrypted.error().kind, ZipReadError::Kind::damaged);
  EXPECT_EQ(encrypted.error().message, "部件 part.xml 已加密");
}

// An archive assembled field by field, so that each thing the direct
// reading of the directory looks at can be set as some producer, or an
// attacker, would set it.
struct RawEntry {
  std::string name;
  std::string content;
  std::uint16_t method = 8;  // 8 is deflated; any other method keeps the content as its data
  std::uint16_t flags = 0;
  // The directory record and the local header each have an extra field of their own, so a case can
  // make the two differ.
  std::string central_extra = {};
  std::string local_extra = {};
  std::string comment = {};
  // From here on, an unset value means the true one, worked out in assemble. A CRC or size that is
  // set goes into both headers alike.
  std::optional<std::uint32_t> crc = {};
  std::optional<std::uint32_t> compressed_size = {};
  std::optional<std::uint32_t> size = {};
  // Changes only the offset that the directory gives; the local header is still written at its
  // real place.
  std::optional<std::uint32_t> local_header = {};
};

// The defaults describe a plain archive; each member that is set makes one departure from it.
struct RawArchive {
  std::vector<RawEntry> entries;
  // Written before everything else but left out of the offsets, as when a stub is put in front of
  // a finished archive.
  std::string prefix = {};
  std::string comment = {};
  std::string suffix = {};
  // Replaces the total in the end record, and also the count for this disk unless
  // `count_on_this_disk` is set.
  std::optional<std::uint16_t> count = {};
  std::optional<std::uint16_t> count_on_this_disk = {};
  std::uint32_t disks = 0;
  // Added to the size the end record declares for the directory; the directory itself keeps its
  // length.
  std::int64_t directory_size_change = 0;
  // Adds the locator alone, without the Zip64 end record it would point to.
  bool zip64_locator = false;
};

// Writes the low byte first, as zip does: 0x031E becomes 1E 03. Bits above the 16th are dropped.
void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

// Low half first, so the four bytes also come out in little-endian order.
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// Gives raw deflate data with no zlib or gzip wrapper, which is what method 8 holds in a zip. The
// string is first sized to the bound, so the output is sure to fit, then cut to the length really
// written.
std::string deflate(std::string_view content) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  std::string out(libdeflate_deflate_compress_bound(compressor, content.size()), '\0');
  out.resize(libdeflate_deflate_compress(compressor, content.data(), content.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

// Makes one pass over the entries, appending each local header with its data to `out` and the
// matching record to `directory`. The directory follows the last entry, then the optional locator,
// then the end record. Nothing is checked for consistency, so the overrides come out as given.
std::string assemble(const RawArchive& archive) {
  std::string out = archive.prefix;
  std::string directory;
  for (const RawEntry& entry : archive.entries) {
    const std::string data = entry.method == 8 ? deflate(entry.content) : entry.content;
    // The CRC covers the content before compression, not `data`.
    const std::uint32_t crc = entry.crc.value_or(libdeflate_crc32(0, entry.content.data(), entry.content.size()));
    const std::uint32_t compressed = entry.compressed_size.value_or(static_cast<std::uint32_t>(data.size()));
    const std::uint32_t size = entry.size.value_or(static_cast<std::uint32_t>(entry.content.size()));
    // Taken before the local header is appended, while `out` still ends where the header will
    // begin.
    const auto local = static_cast<std::uint32_t>(out.size() - archive.prefix.size());
    // The run of fields that both headers share, in the same order: version needed, flags, method,
    // time and date, CRC, compressed size, size. Writing it from one place keeps the two headers
    // in agreement.
    const auto fields = [&](std::string& to) {
      put16(to, 20);
      put16(to, entry.flags);
      put16(to, entry.method);
      put32(to, 0x58210000);  // 2024-01-01 00:00
      put32(to, crc);
      put32(to, compressed);
      put32(to, size);
    };
    out += "PK\x03\x04";
    fields(out);
    put16(out, static_cast<std::uint32_t>(entry.name.size()));
    put16(out, static_cast<std::uint32_t>(entry.local_extra.size()));
    out += entry.name + entry.local_extra + data;

    directory += "PK\x01\x02";
    // The version that made the entry is found only in the directory record, so it stands outside
    // `fields`.
    put16(directory, 0x031E);
    fields(directory);
    put16(directory, static_cast<std::uint32_t>(entry.name.size()));
    put16(directory, static_cast<std::uint32_t>(entry.central_extra.size()));
    put16(directory, static_cast<std::uint32_t>(entry.comment.size()));
    // Disk number, internal attributes and external attributes, all zero. They bring the fixed
    // part of the record to 46 bytes, with the local header offset at byte 42.
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, entry.local_header.value_or(local));
    directory += entry.name + entry.central_extra + entry.comment;
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size() - archive.prefix.size());
  out += directory;
  if (archive.zip64_locator) {
    out += "PK\x06\x07";
    // After the signature come a 4-byte disk number, an 8-byte offset and a 4-byte disk count,
    // which makes 20 bytes in all.
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 1);
  }
  const auto count = static_cast<std::uint16_t>(archive.entries.size());
  out += "PK\x05\x06";
  // Fills two 16-bit fields at once: the number of this disk in the low half and the disk where
  // the directory starts in the high half. A value of 1 thus sets the first and leaves the second
  // 0.
  put32(out, archive.disks);
  // With two entries, `count` = 1 writes 1 and 1, while `count_on_this_disk` = 1 writes 1 and 2.
  put16(out, archive.count_on_this_disk.value_or(archive.count.value_or(count)));
  put16(out, archive.count.value_or(count));
  // Added as signed 64-bit numbers, so that a change of -10 shortens the size before it is
  // narrowed to the 32-bit field.
  put32(out, static_cast<std::uint32_t>(static_cast<std::int64_t>(directory.size()) + archive.directory_size_change));
  put32(out, directory_offset);
  put16(out, static_cast<std::uint32_t>(archive.comment.size()));
  return out + archive.comment + archive.suffix;
}

// One well-formed field: id, length, then the data. Cases that need a malformed field write its
// bytes by hand.
std::string extra_field(std::uint16_t id, std::string_view data) {
  std::string out;
  put16(out, id);
  put16(out, static_cast<std::uint32_t>(data.size()));
  return out + std::string(data);
}

// Turns a result into one string, so that a single comparison covers success or failure, the
// content, the error kind and the message, and shows both sides when they differ.
std::string describe(const std::expected<std::string, ZipReadError>& read) {
  if (read) return "text: " + *read;
  return "error " + std::to_string(static_cast<int>(read.error().kind)) + ": " + read.error().message;
}

// The directory is read without libzip only where libzip would list the
// same entries; every entry then reads (or fails) exactly as libzip reads
// it. Archives that are not plain must go to libzip, whose verdict stands.
TEST(ZipArchiveDirectory, ReadsOnlyPlainArchivesAndThenAsLibzipDoes) {
  const std::string text = pattern(3000);
  const RawEntry deflated{"word/document.xml", text};
  // The 0 is the method, stored, so assemble keeps the content as the data.
  const RawEntry stored{"docProps/app.xml", "<Properties/>", 0};
  // The signature and 18 zero bytes make a complete 22-byte end record, one that describes an
  // empty archive. Placed in stored data, it offers a second candidate to a search for the end
  // record.
  const std::string end_record = std::string("PK\x05\x06") + std::string(18, '\0');
  // Applies one change to a fresh archive whose entry 0 is deflated and entry 1 stored. Each case
  // gets its own copy, so no change carries over to the next.
  const auto with = [&](auto change) {
    RawArchive archive{{deflated, stored}};
    change(archive);
    return archive;
  };
  const struct {
    const char* what;
    RawArchive archive;
    // Whether the directory is expected to be read directly. False does not mean the archive must
    // fail to open, only that libzip has to list it.
    bool plain;
  } cases[] = {
      {"deflated and stored", with([](RawArchive&) {}), true},
      {"no entries", RawArchive{}, true},
      {"one name twice", with([&](RawArchive& a) { a.entries.push_back(RawEntry{"word/document.xml", "twin"}); }), true},
      {"data descriptor flag", with([](RawArchive& a) { a.entries[0].flags = 8; }), true},
      {"extended timestamps", with([](RawArchive& a) {
         a.entries[0].central_extra = extra_field(0x5455, std::string(5, 'x'));
         // The local field is 9 bytes long and the central one 5: a difference between the two
         // must not stop an archive from being plain.
         a.entries[0].local_extra = extra_field(0x5455, std::string(9, 'y'));
       }), true},
      {"local extra longer than said", with([](RawArchive& a) { a.entries[1].local_extra = "abc"; }), true},
      {"CRC that does not match", with([](RawArchive& a) {
         a.entries[0].crc = 1;
         a.entries[1].crc = 2;
       }), true},
      {"stored, sizes differ", with([](RawArchive& a) { a.entries[1].size = 5; }), true},
      {"declared size too small", with([](RawArchive& a) { a.entries[0].size = 100; }), true},
      {"compressed size past the end", with([](RawArchive& a) { a.entries[0].compressed_size = 1 << 20; }), true},
      {"local header past the end", with([](RawArchive& a) { a.entries[1].local_header = 1 << 20; }), true},
      {"local header inside the directory", with([](RawArchive& a) { a.entries[1].local_header = 3; }), true},
      {"archive comment", with([](RawArchive& a) { a.comment = "made by hand"; }), false},
      {"bytes after the end record", with([](RawArchive& a) { a.suffix = "trailing"; }), false},
      {"stub before the archive", with([](RawArchive& a) { a.prefix = "MZ stub"; }), false},
      {"second end record in the data", with([&](RawArchive& a) { a.entries[1].content = end_record; }), false},
      {"Zip64 locator", with([](RawArchive& a) { a.zip64_locator = true; }), false},
      {"Zip64 extra field", with([](RawArchive& a) {
         a.entries[0].central_extra = extra_field(0x0001, std::string(8, '\0'));
       }), false},
      {"Zip64 sizes", with([](RawArchive& a) { a.entries[0].size = 0xFFFFFFFF; }), false},
      {"UTF-8 name field", with([](RawArchive& a) {
         a.entries[1].central_extra = extra_field(0x7075, std::string("\x01\0\0\0\0docProps/\xE5\x90\x8D.xml"));
       }), false},
      {"malformed extra field", with([](RawArchive& a) { a.entries[0].central_extra = std::string("\x55\x54\x09\x00", 4) + "abc"; }), false},
      {"extra field with padding", with([](RawArchive& a) { a.entries[0].central_extra = std::string(2, '\0'); }),
       false},
      {"UTF-8 name", with([](RawArchive& a) {
         a.entries[1].name = "docProps/\xE5\x90\x8D.xml";
         // Flag bit 11 declares that the name is UTF-8.
         a.entries[1].flags = 0x800;
       }), false},
      {"code page 437 name", with([](RawArchive& a) { a.entries[1].name = "docProps/\x82t\x82.xml"; }), false},
      {"control character in a name", with([](RawArchive& a) { a.entries[1].name = "doc\tProps.xml"; }), false},
      {"NUL in a name", with([](RawArchive& a) { a.entries[1].name = std::string("doc\0.xml", 8); }), false},
      {"empty name", with([](RawArchive& a) { a.entries[1].name = ""; }), false},
      {"entry comment", with([](RawArchive& a) { a.entries[1].comment = "note"; }), false},
      {"encrypted", with([](RawArchive& a) { a.entries[0].flags = 1; }), false},
      {"bzip2", with([](RawArchive& a) { a.entries[1].method = 12; }), false},
      {"AES", with([](RawArchive& a) { a.entries[1].method = 99; }), false},
      {"more disks", with([](RawArchive& a) { a.disks = 1; }), false},
      {"counts differ", with([](RawArchive& a) { a.count_on_this_disk = 1; }), false},
      {"count too small", with([](RawArchive& a) { a.count = 1; }), false},
      {"count too large", with([](RawArchive& a) { a.count = 3; }), false},
      {"directory shorter than said", with([](RawArchive& a) { a.directory_size_change = -10; }), false},
      {"directory longer than said", with([](RawArchive& a) { a.directory_size_change = 10; }), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = assemble(c.archive);
    const auto direct = ZipArchive::open(bytes, ZipReading::directory_first);
    const auto library = ZipArchive::open(bytes, ZipReading::library_only);
    // Checked before either result is used: both ways must open the archive or both must refuse
    // it. The message shows the error of the one that refused.
    ASSERT_EQ(direct.has_value(), library.has_value()) << (direct ? library.error() : direct.error());
    if (!direct) {
      EXPECT_EQ(direct.error(), library.error());
      continue;
    }
    EXPECT_EQ(direct->listed_directly(), c.plain);
    EXPECT_FALSE(library->listed_directly());
    ASSERT_EQ(direct->entry_count(), library->entry_count());
    // Goes one past the last index on purpose, so that the error for an index out of range is
    // compared too. For the archive without entries this is the only read.
    for (std::uint64_t index = 0; index <= direct->entry_count(); ++index) {
      // Under 1 MiB the contents fit, while under 10 bytes the 3000-byte text and the 13-byte
      // stored entry do not. Successful and refused reads are thus both compared.
      for (const std::uint64_t cap : {std::uint64_t{1} << 20, std::uint64_t{10}}) {
        SCOPED_TRACE("entry " + std::to_string(index) + ", cap " + std::to_string(cap));
        EXPECT_EQ(describe(direct->read_at(index, cap)), describe(library->read_at(index, cap)));
      }
    }
    for (const RawEntry& entry : c.archive.entries) {
      // Looks up the names as the case spelled them. Where a name occurs twice, both ways must
      // choose the same entry.
      EXPECT_EQ(direct->locate(entry.name), library->locate(entry.name)) << entry.name;
    }
  }
}

// Documents written by LibreOffice and pandoc are plain archives.
TEST(ZipArchiveDirectory, ReadsRealDocumentsDirectly) {
  for (const char* name : {"docx-libreoffice-features.docx", "docx-libreoffice-textbox.docx",
                           "docx-pandoc-notes.docx", "docx-three-paragraphs.docx"}) {
    SCOPED_TRACE(name);
    std::ifstream in(std::string(TARNEL_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    // The braces matter: with parentheses this could be parsed as the declaration of a function.
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that cannot be opened gives an empty string, so a wrong data directory shows up here
    // and not as a zip error.
    ASSERT_FALSE(bytes.empty());
    // Opened without naming a way of reading, so the check of listed_directly() below also holds
    // the default to the direct one.
    const auto direct = ZipArchive::open(bytes);
    const auto library = ZipArchive::open(bytes, ZipReading::library_only);
    ASSERT_TRUE(direct && library);
    EXPECT_TRUE(direct->listed_directly());
    ASSERT_EQ(direct->entry_count(), library->entry_count());
    for (std::uint64_t index = 0; index < direct->entry_count(); ++index) {
      // A cap of 16 MiB for each entry. Errors would be compared as well, so this asks for equal
      // results from both ways, not for success.
      EXPECT_EQ(describe(direct->read_at(index, 1 << 24)), describe(library->read_at(index, 1 << 24)));
    }
  }
}

}  // namespace
}  // namespace tarnel::reader
