// The whole-disk pass over an injected list of drives (temporary
// directories): its lines, counts and the set drive by drive, and passes
// that overlap it.
#include "index/disk_indexer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "index/directory_indexer.h"
#include "recording_sink.h"
#include "temp_directory.h"
#include "walked_files.h"

namespace tarnel::index {
namespace {

using Paths = std::vector<std::string>;
using Lines = std::vector<std::string>;

Paths paths_of(const IndexSnapshot& snapshot) {
  Paths out;
  for (const FileRecord* record : snapshot.records()) out.push_back(record->path);
  return out;
}

Paths join(std::initializer_list<Paths> parts) {
  Paths out;
  for (const Paths& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

const std::string kScroll(RecordingSink::kScroll);

// The lines one drive gives, from its drive line to its drive count line.
Lines drive_lines(const std::string& drive, int count) {
  const std::string n = std::to_string(count);
  return {"正在索引驱动器: " + drive + "\n", "目录 '" + drive + "' 中已索引 " + n + " 个文件。\n", kScroll,
          "已索引 " + n + " 个文件。\n", kScroll};
}

std::string total_line(int total) { return "已全盘索引 " + std::to_string(total) + " 个文件进行搜索。\n"; }

// Two fake drives: the first with two text files and a Word document, the
// second with one text file.
struct TwoDrives {
  TempDirectory tmp;
  std::string first = tmp.directory("C");
  std::string second = tmp.directory("D");
  Paths first_paths{tmp.file("C/a.txt", "a\n"), tmp.file("C/sub/b.txt", "b\n"), tmp.file("C/w.docx", "w")};
  Paths second_paths{tmp.file("D/d.txt", "d\n")};
};

TEST(DiskIndexerTest, DrivesInOrderWithTheirCountsAndTheTotal) {
  TwoDrives drives;
  FileIndex files;
  files.replace({{"old", "stale"}});
  RecordingSink sink;

  index_entire_disk(files, sink, [&] { return Paths{drives.first, drives.second}; });

  EXPECT_EQ(sink.calls(), join({drive_lines(drives.first, 3), drive_lines(drives.second, 1), {total_line(4)}}));
  EXPECT_EQ(paths_of(files.snapshot()), join({drives.first_paths, drives.second_paths}));
}

TEST(DiskIndexerTest, SetIsEmptyThenGrowsDriveByDrive) {
  TwoDrives drives;
  FileIndex files;
  files.replace({{"old", "stale"}});
  RecordingSink sink;
  std::vector<Paths> at_drive_lines;
  sink.after_append = [&](std::string_view text) {
    if (text.starts_with("正在索引驱动器: ")) at_drive_lines.push_back(paths_of(files.snapshot()));
  };
  bool cleared_before_listing = false;

  index_entire_disk(files, sink, [&] {
    cleared_before_listing = files.snapshot().empty();
    return Paths{drives.first, drives.second};
  });

  EXPECT_TRUE(cleared_before_listing);
  EXPECT_EQ(at_drive_lines, (std::vector<Paths>{{}, drives.first_paths}));
}

TEST(DiskIndexerTest, NoDrivesGivesOnlyTheTotalAndAnEmptySet) {
  FileIndex files;
  files.replace({{"old", "stale"}});
  RecordingSink sink;
  index_entire_disk(files, sink, [] { return Paths{}; });
  EXPECT_EQ(sink.calls(), Lines{total_line(0)});
  EXPECT_TRUE(files.snapshot().empty());
}

TEST(DiskIndexerTest, DriveThatCannotBeListedCountsZero) {
  TwoDrives drives;
  const std::string missing = drives.tmp.at("E");
  FileIndex files;
  RecordingSink sink;
  index_entire_disk(files, sink, [&] { return Paths{missing, drives.second}; });
  EXPECT_EQ(sink.calls(), join({drive_lines(missing, 0), drive_lines(drives.second, 1), {total_line(1)}}));
  EXPECT_EQ(paths_of(files.snapshot()), drives.second_paths);
}

TEST(DiskIndexerTest, DirectoryPassInTheMiddleIsFollowedByLaterDrives) {
  TwoDrives drives;
  const std::string chosen = drives.tmp.directory("chosen");
  const Paths chosen_paths{drives.tmp.file("chosen/c.txt", "c\n")};
  FileIndex files;
  RecordingSink sink;
  RecordingSink chosen_sink;
  // The user picks a directory whose pass ends just as the second drive begins.
  sink.after_append = [&](std::string_view text) {
    if (text == "正在索引驱动器: " + drives.second + "\n") index_files_in_directory(chosen, true, files, chosen_sink);
  };

  index_entire_disk(files, sink, [&] { return Paths{drives.first, drives.second}; });

  EXPECT_EQ(paths_of(files.snapshot()), join({chosen_paths, drives.second_paths}));
  EXPECT_EQ(sink.calls(), join({drive_lines(drives.first, 3), drive_lines(drives.second, 1), {total_line(4)}}));
}

TEST(DiskIndexerTest, OverlappingPassesBothFinishWithTheirOwnLinesInOrder) {
  TwoDrives drives;
  const std::string chosen = drives.tmp.directory("chosen");
  const Paths chosen_paths{drives.tmp.file("chosen/c.txt", "c\n"), drives.tmp.file("chosen/c.docx", "c")};
  for (int i = 0; i < 200; ++i) drives.tmp.file("C/bulk/f" + std::to_string(i) + ".txt", "x\n");
  const WalkedFiles first_found = walk_files(drives.first);
  FileIndex files;
  RecordingSink sink;
  // Both start together. Not a std::latch: GCC 12's can miss its wake-up
  // where there is no futex (MinGW), which hung this test under Wine; a
  // future waits on a mutex and condition variable there.
  std::promise<void> go;
  const std::shared_future<void> start = go.get_future().share();
  std::thread::id disk_thread;
  std::thread::id directory_thread;

  std::thread disk([&] {
    disk_thread = std::this_thread::get_id();
    start.wait();
    index_entire_disk(files, sink, [&] { return Paths{drives.first, drives.second}; });
  });
  std::thread directory([&] {
    directory_thread = std::this_thread::get_id();
    start.wait();
    index_files_in_directory(chosen, true, files, sink);
  });
  go.set_value();
  disk.join();
  directory.join();

  const Lines disk_lines = join({drive_lines(drives.first, 203), drive_lines(drives.second, 1), {total_line(204)}});
  const Lines directory_lines{"目录 '" + chosen + "' 中已索引 2 个文件。\n", kScroll};
  EXPECT_EQ(sink.calls_from(disk_thread), disk_lines);
  EXPECT_EQ(sink.calls_from(directory_thread), directory_lines);
  EXPECT_EQ(sink.calls().size(), disk_lines.size() + directory_lines.size());

  // Whenever the replace fell, the set is one of the outcomes the order of
  // whole steps allows.
  const Paths first_drive = join({first_found.text, first_found.word});
  const std::vector<Paths> allowed{
      join({first_drive, drives.second_paths}),                // before the clear
      join({chosen_paths, first_drive, drives.second_paths}),  // before the first drive's append
      join({chosen_paths, drives.second_paths}),               // between the appends
      chosen_paths,                                            // after the last append
  };
  EXPECT_THAT(paths_of(files.snapshot()), testing::AnyOfArray(allowed));
}

#ifdef _WIN32
// Under Wine there are C: and Z:, the build machine's whole tree; which is
// why every pass above walks injected drives.
TEST(DiskIndexerTest, DrivesAreThePresentLettersInOrder) {
  const Paths drives = present_drives();
  Paths present;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const wchar_t name[] = {static_cast<wchar_t>(letter), L':', L'\0'};
    if (GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES) present.push_back(std::string{letter, ':', '\\'});
  }
  EXPECT_EQ(drives, present);

  wchar_t system_directory[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system_directory, MAX_PATH), 0u);
  EXPECT_THAT(drives, testing::Contains(std::string{static_cast<char>(system_directory[0]), ':', '\\'}));
  const bool under_wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (under_wine) {
    EXPECT_THAT(drives, testing::Contains("Z:\\"));
  }
}
#else
TEST(DiskIndexerTest, WithoutDriveLettersTheRootIsTheOnlyDrive) { EXPECT_EQ(present_drives(), Paths{"/"}); }
#endif

// A stop during the second drive keeps the first drive, which was complete,
// and writes neither the second drive's count lines nor the total line.
TEST(DiskIndexerTest, AStopKeepsTheCompleteDrivesOnly) {
  TwoDrives drives;
  FileIndex files;
  RecordingSink sink;
  std::stop_source stop;
  PassProgress progress;
  sink.after_append = [&](std::string_view text) {
    if (text == "正在索引驱动器: " + drives.second + "\n") stop.request_stop();
  };

  const auto outcome = index_entire_disk(files, sink, [&] { return Paths{drives.first, drives.second}; },
                                         [](std::string_view) {}, {stop.get_token(), &progress});

  EXPECT_FALSE(outcome.has_value());
  EXPECT_EQ(paths_of(files.snapshot()), drives.first_paths);
  EXPECT_EQ(sink.calls(), join({drive_lines(drives.first, 3), {"正在索引驱动器: " + drives.second + "\n"}}));
  EXPECT_EQ(progress.root(), drives.second);
}

}  // namespace
}  // namespace tarnel::index
