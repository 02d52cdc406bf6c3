// What every reader fixture reads as, summed into one hash, tied to the
// reading stamp: a change in reading that leaves the stamp as it was fails
// here, so no store keeps serving texts read the old way.
#include "reader/reading_stamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "reader/file_kind.h"
#include "reader/text_reader.h"

namespace tarnel::reader {
namespace {

namespace fs = std::filesystem;

// FNV-1a: the hash only has to change when the texts do.
void mix(std::uint64_t& hash, std::string_view bytes) {
  for (const unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
}

// Every stamp there has been, with the hash of the fixtures' texts read
// under it. When reading changes: raise kReadingStamp and add a row here.
struct Reading {
  std::uint32_t stamp;
  std::uint64_t fixtures_hash;
};
// A kind's first reader reads files no store can hold a text of, so the
// fixtures it brings change the hash of the stamp in force without a raise;
// a kind that was read before (as plain text, being unknown, counts) needs
// one when its reading changes.
constexpr Reading kReadings[] = {
    {1, 0x868c452686504cf0ULL},
    // Word 97–2003, RTF, Excel, PowerPoint and OpenDocument kinds, which
    // TARNEL_KINDS could name before as plain text.
    {2, 0xcfd49f9e3d638990ULL},
};

// The fixtures by name: the documents of tests/data and tests/data/office
// and the plain text seeds of the decoders' fuzzer, each read as its kind is
// when every kind is chosen, with what it reads as and the lines it gives.
std::uint64_t hash_of_fixture_texts() {
  const FileKinds kinds = FileKinds::all_known();
  std::vector<fs::path> files;
  for (const char* folder : {"", "/office", "/../fuzz/corpus/decoders"}) {
    for (const fs::directory_entry& entry : fs::directory_iterator(std::string(TARNEL_TEST_DATA_DIR) + folder)) {
      if (kinds.kind_of(entry.path().filename().string())) files.push_back(entry.path());
    }
  }
  std::ranges::sort(files, {}, [](const fs::path& path) { return path.filename().string(); });
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  TextDecoder decoder;
  for (const fs::path& file : files) {
    mix(hash, file.filename().string());
    std::vector<std::string> lines;
    const base::LineWriter keep = [&lines](std::string_view line) { lines.emplace_back(line); };
    const std::string text = read_file(file.string(), kinds[*kinds.kind_of(file.filename().string())], keep, decoder);
    mix(hash, text);
    // A file that reads with a line is never kept, so a change in whether
    // one does matters too; the lines name the path, which differs between
    // machines, so only their count goes in.
    mix(hash, std::to_string(lines.size()));
  }
  return hash;
}

TEST(ReadingStampTest, TheStampChangesWhenWhatTheFixturesReadAsChanges) {
  const std::uint64_t hash = hash_of_fixture_texts();
  const auto now = std::ranges::find(kReadings, kReadingStamp, &Reading::stamp);
  ASSERT_NE(now, std::end(kReadings)) << "add {" << kReadingStamp << ", 0x" << std::hex << hash << "} to kReadings";
  EXPECT_EQ(now->fixtures_hash, hash) << "what the fixtures read as changed: raise kReadingStamp and add {"
                                      << kReadingStamp + 1 << ", 0x" << std::hex << hash << "} to kReadings";
  // Each stamp stands for one reading, each reading for one stamp.
  for (const Reading& earlier : kReadings) {
    if (&earlier != now) {
      EXPECT_NE(earlier.fixtures_hash, hash) << "stamp " << earlier.stamp;
    }
  }
}

}  // namespace
}  // namespace tarnel::reader
