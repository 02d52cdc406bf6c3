// The directory pass: records in walk order with text before Word documents,
// the count line and scroll, and what it does to the searchable set.
#include "index/directory_indexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/file_walk.h"
#include "recording_sink.h"
#include "temp_directory.h"

namespace tarnel::index {
namespace {

using Paths = std::vector<std::string>;

Paths paths_of(const std::vector<FileRecord>& records) {
  Paths out;
  for (const FileRecord& record : records) out.push_back(record.path);
  return out;
}

std::vector<FileRecord> contents_of(const IndexSnapshot& snapshot) {
  std::vector<FileRecord> out;
  for (const FileRecord* record : snapshot.records()) out.push_back(*record);
  return out;
}

std::vector<std::string> count_line(const std::string& directory, const std::string& count) {
  return {"目录 '" + directory + "' 中已索引 " + count + " 个文件。\n", std::string(RecordingSink::kScroll)};
}

TEST(DirectoryIndexerTest, TextFilesFirstThenWordDocumentsThenCountLine) {
  TempDirectory tmp;
  // The Word document lies higher than every text file.
  tmp.file("top.docx", "not really a document");
  tmp.file("a/one.txt", "first line\nsecond line\n");
  tmp.file("a/b/two.txt", "deeper\n");
  tmp.file("a/b/low.docx", "nor this");
  tmp.file("a/skip.pdf", "ignored");
  const std::string root = tmp.path();

  FileIndex files;
  files.replace({{"old", "stale"}});
  RecordingSink sink;
  const RecordBatch records = *index_files_in_directory(root, true, files, sink);

  const FoundFiles found = find_text_and_word_files(root);
  Paths expected = found.text;
  expected.insert(expected.end(), found.word.begin(), found.word.end());
  EXPECT_EQ(paths_of(records), expected);
  EXPECT_EQ(expected, (Paths{tmp.at("a/one.txt"), tmp.at("a/b/two.txt"), tmp.at("top.docx"), tmp.at("a/b/low.docx")}));
  EXPECT_EQ(records[0].content, "first line\nsecond line\n");
  EXPECT_EQ(records[1].content, "deeper\n");

  EXPECT_EQ(contents_of(files.snapshot()), records);
  EXPECT_EQ(sink.calls(), count_line(root, "4"));
}

TEST(DirectoryIndexerTest, WithoutReplaceTheSetIsLeftAlone) {
  TempDirectory tmp;
  tmp.file("x.txt", "x\n");
  const std::vector<FileRecord> before{{"kept", "kept text\n"}};
  FileIndex files;
  files.replace(before);
  RecordingSink sink;

  const RecordBatch records = *index_files_in_directory(tmp.path(), false, files, sink);

  EXPECT_EQ(records, (std::vector<FileRecord>{{tmp.at("x.txt"), "x\n"}}));
  EXPECT_EQ(contents_of(files.snapshot()), before);
  EXPECT_EQ(sink.calls(), count_line(tmp.path(), "1"));
}

TEST(DirectoryIndexerTest, NothingFoundCountsZeroAndEmptiesTheSet) {
  TempDirectory tmp;
  tmp.directory("empty");
  tmp.file("only-hidden/.h.txt");
  tmp.file("only-other/readme.md");
  for (const std::string& directory : {tmp.at("empty"), tmp.at("only-hidden"), tmp.at("only-other"), tmp.at("gone")}) {
    SCOPED_TRACE(directory);
    FileIndex files;
    files.replace({{"old", "stale"}});
    RecordingSink sink;
    EXPECT_TRUE(index_files_in_directory(directory, true, files, sink)->empty());
    EXPECT_TRUE(files.snapshot().empty());
    EXPECT_EQ(sink.calls(), count_line(directory, "0"));
  }
}

TEST(DirectoryIndexerTest, DirectoryNamedLikeATextFileIsAnEmptyRecordThatCounts) {
  TempDirectory tmp;
  tmp.file("box.txt/inside.txt", "inside\n");
  FileIndex files;
  RecordingSink sink;

  const RecordBatch records = *index_files_in_directory(tmp.path(), true, files, sink);

  EXPECT_EQ(records, (std::vector<FileRecord>{{tmp.at("box.txt"), ""}, {tmp.at("box.txt/inside.txt"), "inside\n"}}));
  EXPECT_EQ(sink.calls(), count_line(tmp.path(), "2"));
}

TEST(DirectoryIndexerTest, CountIsPlainDigits) {
  constexpr int kFiles = 1234;
  TempDirectory tmp;
  for (int i = 0; i < kFiles; ++i) tmp.file("f" + std::to_string(i) + ".txt");
  FileIndex files;
  RecordingSink sink;
  const SharedRecords records = index_files_in_directory(tmp.path() + "/", true, files, sink);
  EXPECT_EQ(records->size(), std::size_t{kFiles});
  EXPECT_EQ(files.snapshot().size(), std::size_t{kFiles});
  // The set holds the very records the pass returned, not a copy of them.
  EXPECT_EQ(files.snapshot().records().front(), &records->front());
  EXPECT_EQ(sink.calls(), count_line(tmp.path() + "/", "1234"));
}

}  // namespace
}  // namespace tarnel::index
