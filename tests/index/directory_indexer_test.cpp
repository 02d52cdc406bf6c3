// The directory pass: records in walk order with text before Word documents,
// the count line and scroll, what it does to the searchable set, and the
// reading of files side by side.
#include "index/directory_indexer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "reader/text_reader.h"
#include "reader/zip_builder.h"
#include "recording_sink.h"
#include "temp_directory.h"
#include "walked_files.h"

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

  const WalkedFiles found = walk_files(root);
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

// A Word document that takes a while to fail: its body is large, and its
// XML breaks off at the very end.
std::string slowly_failing_document() {
  std::string xml = R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
  for (int i = 0; i < 100000; ++i) xml += "<w:p><w:r><w:t>words</w:t></w:r></w:p>";
  return tarnel::testing::build_zip({tarnel::testing::zip_entry("word/document.xml", xml)});
}

// The pass reads while it walks, on as many threads as it is given. Quick
// files that each give diagnostic lines sit among slow ones that give lines
// too, and Word documents lie beside text files, so lines of later files are
// ready long before those of earlier ones: they must still come out exactly
// as a one-file-at-a-time pass gives them, one call at a time.
TEST(DirectoryIndexerTest, ReadsSideBySideYetGivesWhatAFileByFilePassGives) {
  TempDirectory tmp;
  const std::string large_text = std::string(1 << 20, 'x') + "\r\n";
  const std::string slow_document = slowly_failing_document();
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(i);
    if (i % 10 == 0) tmp.file("large" + n + ".txt", large_text);
    if (i % 6 == 0) tmp.file("slow" + n + ".docx", slow_document);
    tmp.directory("folder" + n + ".txt");  // not a regular file: a line per attempt
    tmp.file("small" + n + ".txt", "line " + n + "\n");
    tmp.file("broken" + n + ".docx", "no zip " + n);
  }
  const WalkedFiles found = walk_files(tmp.path());
  std::vector<FileRecord> expected_records;
  std::vector<std::string> expected_lines;
  for (const auto* paths : {&found.text, &found.word}) {
    for (const std::string& path : *paths) {
      const std::string content =
          reader::read_file(path, [&](std::string_view line) { expected_lines.emplace_back(line); });
      expected_records.push_back({path, content});
    }
  }
  ASSERT_EQ(expected_lines.size(), 4u * 130u);

  for (const unsigned threads : {0u, 1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::vector<std::string> lines;
    std::atomic<int> writing{0};
    bool overlapped = false;
    const base::LineWriter diagnostics = [&](std::string_view line) {
      if (writing.fetch_add(1) != 0) overlapped = true;
      lines.emplace_back(line);
      std::this_thread::yield();
      writing.fetch_sub(1);
    };
    FileIndex files;
    RecordingSink sink;
    PassProgress progress;
    const auto records = index_files_in_directory(tmp.path(), true, files, sink, diagnostics, {{}, &progress},
                                                  IndexTuning{threads});

    ASSERT_TRUE(records.has_value());
    EXPECT_EQ(**records, expected_records);
    EXPECT_EQ(lines, expected_lines);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(progress.files_found(), expected_records.size());
    EXPECT_EQ(progress.files_read(), expected_records.size());
    EXPECT_EQ(sink.calls(), count_line(tmp.path(), std::to_string(expected_records.size())));
  }
}

// A failure while the files are read ends the pass as it would end a pass
// on one thread: it reaches the caller, the set stays as it was and no
// count line is written.
TEST(DirectoryIndexerTest, AFailureWhileReadingReachesTheCallerAndChangesNothing) {
  TempDirectory tmp;
  for (int i = 0; i < 40; ++i) {
    tmp.file("f" + std::to_string(i) + ".txt", "fine\n");
    tmp.file("b" + std::to_string(i) + ".docx", "no zip");
  }
  const std::vector<FileRecord> before{{"kept", "kept text\n"}};
  FileIndex files;
  files.replace(before);
  RecordingSink sink;
  const base::LineWriter failing = [](std::string_view) { throw std::runtime_error("standard output is gone"); };

  EXPECT_THROW(index_files_in_directory(tmp.path(), true, files, sink, failing), std::runtime_error);
  EXPECT_EQ(contents_of(files.snapshot()), before);
  EXPECT_TRUE(sink.calls().empty());
}

// Counters of a pass under control: every path found is counted, every file
// read with the bytes of its text.
TEST(DirectoryIndexerTest, ProgressCountsEveryFileFoundAndRead) {
  TempDirectory tmp;
  tmp.file("a.txt", "alpha\n");
  tmp.file("sub/b.txt", "beta beta\n");
  tmp.file("w.docx", "not a zip");
  FileIndex files;
  RecordingSink sink;
  PassProgress progress;
  const base::LineWriter quiet = [](std::string_view) {};

  const auto records = index_files_in_directory(tmp.path(), true, files, sink, quiet, {{}, &progress});

  ASSERT_TRUE(records.has_value());
  EXPECT_EQ(progress.files_found(), 3u);
  EXPECT_EQ(progress.files_read(), 3u);
  EXPECT_EQ(progress.text_bytes(), std::string("alpha\nbeta beta\n").size());
}

// A stop, whether asked before the walk or while files are read, leaves the
// set and the pane as they were: no partial set, no count line.
TEST(DirectoryIndexerTest, AStoppedPassChangesNothingAndWritesNoLine) {
  TempDirectory tmp;
  for (int i = 0; i < 200; ++i) tmp.file("f" + std::to_string(i) + ".txt", "fine\n");
  tmp.file("bad.docx", "no zip");
  const std::vector<FileRecord> before{{"kept", "kept text\n"}};

  for (const auto& [stop_while_reading, threads] :
       {std::pair{false, 0u}, std::pair{true, 0u}, std::pair{true, 1u}, std::pair{true, 4u}}) {
    SCOPED_TRACE((stop_while_reading ? "stopped while reading, " : "stopped before the walk, ") +
                 std::to_string(threads) + " threads");
    FileIndex files;
    files.replace(before);
    RecordingSink sink;
    std::stop_source stop;
    if (!stop_while_reading) stop.request_stop();
    PassProgress progress;
    // The first diagnostic line comes from reading the damaged document, the
    // last file of the pass, so earlier files are already read by then.
    const base::LineWriter stop_on_first_line = [&stop](std::string_view) { stop.request_stop(); };

    const auto records = index_files_in_directory(tmp.path(), true, files, sink, stop_on_first_line,
                                                  {stop.get_token(), &progress}, IndexTuning{threads});

    EXPECT_FALSE(records.has_value());
    EXPECT_EQ(contents_of(files.snapshot()), before);
    EXPECT_TRUE(sink.calls().empty());
    if (stop_while_reading) EXPECT_GT(progress.files_read(), 0u);
    else EXPECT_EQ(progress.files_read(), 0u);
  }
}

}  // namespace
}  // namespace tarnel::index
