// Which stamp a text read from disk may be kept under: the opened file's
// own, and none while the file's last change lies within its file system's
// time step of the read, where a rewrite could leave the stamp unchanged.
// And the reader says which file it opened.
#include "index/kept_texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "reader/text_reader.h"
#include "temp_directory.h"
#include "walked_files.h"

namespace tarnel::index {
namespace {

constexpr std::int64_t kSecond = reader::kTimeTicksPerSecond;
constexpr std::int64_t kMillisecond = kSecond / 1000;

// A file opened at a round second, with the given times before that.
reader::OpenedStatus opened(std::int64_t modified_before, std::int64_t changed_before, std::int64_t step = 0) {
  const std::int64_t at = 1'700'000'000 * kSecond;
  return {.known = true,
          .size = 12,
          .modified = at - modified_before,
          .changed = changed_before < 0 ? 0 : at - changed_before,
          .device = 3,
          .inode = 4,
          .opened_at = at,
          .time_step = step};
}

TEST(KeptTextsTest, ATextIsKeptOnlyOnceItsFileHasSettled) {
  // A fraction of a second in either time shows fine times; in neither, a
  // file system that may keep whole seconds or FAT's two.
  const std::int64_t fraction = 250 * kMillisecond + 7;
  const struct {
    const char* what;
    reader::OpenedStatus status;
    std::int64_t least_step;
    bool kept;
  } cases[] = {
      {"fine times, changed a moment ago", opened(5 * kMillisecond, 5 * kMillisecond), 0, false},
      {"fine times, changed within the step and the clock's lag", opened(25 * kMillisecond, 29 * kMillisecond), 0,
       false},
      {"fine times, changed 40 ms ago", opened(40 * kMillisecond, 40 * kMillisecond), 0, true},
      {"fine modification alone, as on Windows", opened(40 * kMillisecond + 3, -1), 0, true},
      {"an old modification, a status change just now", opened(3600 * kSecond, 5 * kMillisecond), 0, false},
      {"whole seconds, one second ago", opened(kSecond, kSecond), 0, false},
      {"whole seconds, two seconds ago", opened(2 * kSecond, 2 * kSecond), 0, false},
      {"whole seconds, three seconds ago", opened(3 * kSecond, 3 * kSecond), 0, true},
      {"a whole-second time and a fine one", opened(kSecond, kSecond + fraction), 0, true},
      {"fine times on a file system named coarse", opened(kSecond + fraction, kSecond + fraction, 2 * kSecond), 0,
       false},
      {"fine times beyond the named step", opened(3 * kSecond + fraction, -1, 2 * kSecond), 0, true},
      {"a coarser step assumed", opened(kSecond + fraction, kSecond + fraction), 2 * kSecond, false},
      {"older than the step assumed", opened(3 * kSecond + fraction, 3 * kSecond + fraction), 2 * kSecond, true},
      {"changed after it was opened", opened(-kSecond - fraction, -kSecond - fraction), 0, false},
      {"no file opened", reader::OpenedStatus{}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FileStamp stamp = stamp_to_keep(c.status, c.least_step);
    EXPECT_EQ(stamp.known, c.kept);
    EXPECT_EQ(keepable(stamp), c.kept);
    if (!c.kept) continue;
    EXPECT_EQ(stamp.size, c.status.size);
    EXPECT_EQ(stamp.modified, c.status.modified);
    EXPECT_EQ(stamp.changed, c.status.changed);
    EXPECT_EQ(stamp.device, c.status.device);
    EXPECT_EQ(stamp.inode, c.status.inode);
    EXPECT_FALSE(stamp.remote_only);
  }
}

// The reader's word on the file it opened is the walk's stamp of it, and
// its clock reading lies between the file's writing and the read's end.
TEST(KeptTextsTest, TheReaderSaysWhichFileItOpenedInTheWalksTerms) {
  TempDirectory tree;
  tree.file("note.txt", "a note\n");
  const WalkedFiles walked = walk_files(tree.path());
  ASSERT_EQ(walked.stamps.size(), 1u);
  const FileStamp& walk = walked.stamps[0].second;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  reader::TextDecoder decoder;
  reader::OpenedStatus status;
  EXPECT_EQ(reader::read_file(tree.at("note.txt"), [](std::string_view) {}, decoder, &status), "a note\n");
  ASSERT_TRUE(status.known);
  EXPECT_EQ(status.size, walk.size);
  EXPECT_EQ(status.modified, walk.modified);
  EXPECT_EQ(status.changed, walk.changed);
  EXPECT_EQ(status.device, walk.device);
  EXPECT_EQ(status.inode, walk.inode);
  EXPECT_GT(status.opened_at, status.modified);
  // Settled by now, and kept under exactly the walk's stamp.
  FileStamp expected = walk;
  expected.remote_only = false;
  EXPECT_EQ(stamp_to_keep(status), expected);

  reader::OpenedStatus missing;
  reader::read_file(tree.at("gone.txt"), [](std::string_view) {}, decoder, &missing);
  EXPECT_FALSE(missing.known);
}

#ifdef _WIN32
// The step Windows's name of a volume's file system gives; under Wine every
// drive is named NTFS, so only Windows shows a FAT or exFAT drive's.
TEST(KeptTextsTest, AFileSystemsNameGivesTheStepOfItsTimes) {
  EXPECT_EQ(reader::file_system_time_step(L"NTFS"), 1);
  EXPECT_EQ(reader::file_system_time_step(L"ReFS"), 1);
  EXPECT_EQ(reader::file_system_time_step(L"exFAT"), 10 * kMillisecond);
  for (const wchar_t* fat : {L"FAT", L"FAT12", L"FAT16", L"FAT32"}) {
    EXPECT_EQ(reader::file_system_time_step(fat), 2 * kSecond);
  }
  EXPECT_EQ(reader::file_system_time_step(L"CSC-CACHE"), 0);
  EXPECT_EQ(reader::file_system_time_step(L""), 0);
  // A file on a FAT drive, changed a second before it was read.
  EXPECT_FALSE(stamp_to_keep(opened(kSecond + 250 * kMillisecond, -1, reader::file_system_time_step(L"FAT32"))).known);
}
#endif

}  // namespace
}  // namespace tarnel::index
