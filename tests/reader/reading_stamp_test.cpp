// What every reader fixture reads as, summed into one hash, tied to the
// reading stamp: a change in reading that leaves the stamp as it was fails
// here, so no store keeps serving texts read the old way.
#include "reader/reading_stamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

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
constexpr Reading kReadings[] = {
    {1, 0x2db6a1b5a303d55fULL},
};

// The fixtures by name: the Word documents of tests/data and the plain text
// seeds of the decoders' fuzzer, with what each reads as and the lines it
// gives.
std::uint64_t hash_of_fixture_texts() {
  std::vector<fs::path> files;
  for (const char* folder : {"", "/../fuzz/corpus/decoders"}) {
    for (const fs::directory_entry& entry : fs::directory_iterator(std::string(TARNEL_TEST_DATA_DIR) + folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension == ".docx" || extension == ".txt") files.push_back(entry.path());
    }
  }
  std::ranges::sort(files, {}, [](const fs::path& path) { return path.filename().string(); });
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  TextDecoder decoder;
  for (const fs::path& file : files) {
    mix(hash, file.filename().string());
    std::string text;
    std::vector<std::string> lines;
    const base::LineWriter keep = [&lines](std::string_view line) { lines.emplace_back(line); };
    if (file.extension() == ".docx") {
      text = read_file(file.string(), keep, decoder);
    } else {
      std::ifstream in(file, std::ios::binary);
      std::string bytes{std::istreambuf_iterator<char>(in), {}};
      text = decode_plain_text(std::move(bytes), decoder, [&lines](std::string_view error) { lines.emplace_back(error); });
    }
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
