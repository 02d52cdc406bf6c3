// Files kept "online only" by a sync client: which attributes mark one, and
// that a pass reads none of them but gives each its record and the lines of
// an unreadable file.
#include "index/cloud_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/directory_indexer.h"
#include "reader/text_reader.h"
#include "recording_sink.h"
#include "temp_directory.h"

namespace tarnel::index {
namespace {

TEST(CloudFileTest, AttributesThatKeepTheBytesElsewhereMarkAFileRemote) {
  // Attributes as OneDrive and the offline-files service leave them.
  const struct {
    const char* what;
    std::uint32_t attributes;
    bool remote;
  } cases[] = {
      {"plain file", 0x20, false},
      {"nothing set", 0, false},
      {"read-only and hidden", 0x3, false},
      {"downloaded placeholder (reparse point)", 0x420, false},
      {"always kept on this machine (pinned)", 0x80420, false},
      {"downloaded, may be freed later (unpinned)", 0x100420, false},
      {"online only", 0x500420, true},
      {"recall on data access alone", 0x400000, true},
      {"recall on open", 0x40000, true},
      {"offline", 0x1000, true},
      {"offline plain file", 0x1020, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_remote_only(c.attributes), c.remote) << c.what;
  }
}

TEST(CloudFileTest, APassOpensNoRemoteFileYetGivesItsRecordAndLines) {
  TempDirectory tmp;
  const std::string local = tmp.file("local.txt", "here\n");
  const std::string remote_text = tmp.file("sub/remote.txt", "would be downloaded\n");
  const std::string remote_document = tmp.at("remote.docx");
  std::filesystem::copy_file(utf8_path(TARNEL_TEST_DATA_DIR "/docx-three-paragraphs.docx"),
                             utf8_path(remote_document));
  ASSERT_NE(reader::read_file(remote_document, [](std::string_view) {}), "");

  // The walk as it is, but with the stamps a sync client's files have.
  IndexTuning tuning;
  tuning.walk = [&](const std::string& directory, const reader::FileKinds& kinds, const FoundPath& found,
                    const std::function<bool()>& stopped) {
    walk_files_of_kinds(
        directory, kinds,
        [&](std::size_t kind, std::string&& path, const FileStamp& stamp) {
          FileStamp cloud = stamp;
          cloud.remote_only = path != local;
          found(kind, std::move(path), cloud);
        },
        stopped);
  };
  FileIndex files;
  RecordingSink sink;
  std::vector<std::string> lines;
  const auto records = index_files_in_directory(
      tmp.path(), true, files, sink, [&](std::string_view line) { lines.emplace_back(line); }, PassControl{}, tuning);
  ASSERT_TRUE(records);

  EXPECT_EQ(**records, (RecordBatch{{local, "here\n"}, {remote_text, ""}, {remote_document, ""}}));
  std::vector<std::string> expected(4, "读取文件时出错: " + remote_text + ", 错误: 文件仅在云端，未下载到本机");
  expected.insert(expected.end(), 4, "读取文件时出错: " + remote_document + ", 错误: 文件仅在云端，未下载到本机");
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace tarnel::index
