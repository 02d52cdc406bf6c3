// The directory pass: records in walk order with text before Word documents,
// the count line and scroll, what it does to the searchable set, and the
// reading of files side by side.
#include "index/directory_indexer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "reader/file_format.h"
#include "reader/file_kind.h"
#include "reader/office_test_support.h"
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

constexpr std::pair<const char*, const char*> kOfficeFiles[] = {
    {"o/sheet.xlsx", "office/xlsx-libreoffice.xlsx"}, {"o/macro.xlsm", "office/xlsx-openpyxl.xlsx"},
    {"o/wps.et", "office/xlsx-libreoffice.xlsx"},     {"o/slides.pptx", "office/pptx-libreoffice.pptx"},
    {"o/wps.dps", "office/pptx-libreoffice.pptx"},    {"o/text.odt", "office/odt-libreoffice.odt"},
    {"o/sheet.ods", "office/ods-libreoffice.ods"},    {"o/slides.odp", "office/odp-libreoffice.odp"},
    {"o/old.doc", "doc-features.doc"},                {"o/wps.wps", "doc-nested-table.doc"},
    {"o/notes.rtf", "rtf-gbk.rtf"},                   {"o/saved.doc", "doc-features.rtf"},
};

// One file of every kind the program knows, each where it holds text,
// a few that cannot be read, and files of kinds it does not know.
void write_every_kind(const TempDirectory& tmp) {
  const std::string book = tarnel::testing::build_zip(
      {{"mimetype", {"application/epub+zip"}, false},
       tarnel::testing::zip_entry("META-INF/container.xml",
                                  R"(<container><rootfiles><rootfile full-path="b.opf"/></rootfiles></container>)"),
       tarnel::testing::zip_entry("b.opf", R"(<package><manifest><item id="c" href="c.html" media-type="text/html"/>)"
                                           R"(</manifest><spine><itemref idref="c"/></spine></package>)"),
       tarnel::testing::zip_entry("c.html", "<p>book words</p>")});
  tmp.file("deep/z.epub", book);
  for (const reader::KnownKind& kind : reader::known_kinds()) {
    if (kind.format == reader::FileFormat::plain_text) tmp.file("a/words." + std::string(kind.extension), "words\r\n");
  }
  tmp.file("top.docx", "not a document");
  // Office documents real programs wrote, under every ending they go by,
  // and three that are something else.
  for (const auto& [name, fixture] : kOfficeFiles) tmp.file(name, tarnel::testing::read_fixture(fixture));
  tmp.file("o/b/workbook.doc", tarnel::testing::read_fixture("xls-libreoffice.xls"));
  tmp.file("o/named.xlsx", "名称,数量\r\n");
  tmp.file("o/b/cut.pptx", "PK\x03\x04 cut short");
  tmp.file("a/b/broken.epub", "PK\x03\x04 cut short");
  tmp.file("a/page.html.epub", "<html><body><p>a page named as a book</p></body></html>");
  tmp.directory("a/folder.md");
  tmp.file("c/notes.cfg", "config words\n");
  tmp.file("c/skip.pdf", "never read");
}

// The records and lines a pass over `root` of `kinds` must give: each kind's
// paths in walk order, kind after kind, read one at a time.
std::pair<std::vector<FileRecord>, std::vector<std::string>> read_one_by_one(const std::string& root,
                                                                             const reader::FileKinds& kinds) {
  std::vector<FileRecord> records;
  std::vector<std::string> lines;
  const WalkedFiles found = walk_files(root, kinds);
  reader::TextDecoder decoder;
  for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
    for (const std::string& path : found.of_kind[kind]) {
      records.push_back({path, reader::read_file(path, kinds[kind], [&](std::string_view line) { lines.emplace_back(line); },
                                                 decoder)});
    }
  }
  return {records, lines};
}

TEST(DirectoryIndexerTest, SeveralKindsComeKindAfterKindWithTheirLinesInRecordOrder) {
  TempDirectory tmp;
  write_every_kind(tmp);
  const reader::FileKinds kinds = *reader::FileKinds::from_list("cfg,epub,md,txt,docx");
  const auto [expected_records, expected_lines] = read_one_by_one(tmp.path(), kinds);
  const std::vector<FileRecord> by_hand{{tmp.at("a/words.txt"), "words\n"},
                                        {tmp.at("top.docx"), ""},
                                        {tmp.at("a/words.md"), "words\n"},
                                        {tmp.at("a/folder.md"), ""},
                                        {tmp.at("deep/z.epub"), "book words"},
                                        {tmp.at("a/b/broken.epub"), ""},
                                        {tmp.at("a/page.html.epub"), "a page named as a book"},
                                        {tmp.at("c/notes.cfg"), "config words\n"}};
  // The walk's order within a kind is the file system's.
  const auto sorted = [](std::vector<FileRecord> records) {
    std::ranges::sort(records, {}, &FileRecord::path);
    return records;
  };
  EXPECT_EQ(sorted(expected_records), sorted(by_hand));
  ASSERT_EQ(expected_records.size(), by_hand.size());
  for (std::size_t i = 0; i < by_hand.size(); ++i) {
    EXPECT_EQ(kinds.kind_of(expected_records[i].path), kinds.kind_of(by_hand[i].path)) << i;
  }
  // A broken Word document, a folder and a broken book give lines.
  ASSERT_EQ(expected_lines.size(), 12u);

  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::vector<std::string> lines;
    FileIndex files;
    RecordingSink sink;
    PassControl control;
    control.kinds = kinds;
    const auto records = index_files_in_directory(
        tmp.path(), true, files, sink, [&](std::string_view line) { lines.emplace_back(line); }, control,
        IndexTuning{threads});
    ASSERT_TRUE(records);
    EXPECT_EQ(**records, expected_records);
    EXPECT_EQ(lines, expected_lines);
    EXPECT_EQ(sink.calls(), count_line(tmp.path(), "8"));
  }
}

// Every kind chosen: each file is read by its own reader (the office
// documents too, on the reading threads), kind after kind as one at a time.
TEST(DirectoryIndexerTest, EveryKindChosenGivesEachFileItsReadersText) {
  TempDirectory tmp;
  write_every_kind(tmp);
  const reader::FileKinds kinds = reader::FileKinds::all_known();
  const auto [expected_records, expected_lines] = read_one_by_one(tmp.path(), kinds);
  const auto text_of = [&](std::string_view name) {
    const auto found = std::ranges::find(expected_records, tmp.at(name), &FileRecord::path);
    return found == expected_records.end() ? std::string("(not read)") : found->content;
  };
  // Rows with their cells, slides' paragraphs, a text document's: what the
  // readers give, not the bytes of a zip.
  for (const char* name : {"o/sheet.xlsx", "o/wps.et", "o/sheet.ods"}) {
    EXPECT_NE(text_of(name).find("苹果 Apple\t12\t"), std::string::npos) << name << ": " << text_of(name);
  }
  for (const auto& [name, fixture] : kOfficeFiles) {
    EXPECT_FALSE(text_of(name).empty()) << name;
    EXPECT_EQ(text_of(name).find("PK"), std::string::npos) << name;
  }
  EXPECT_EQ(text_of("o/named.xlsx"), "名称,数量\n");
  EXPECT_EQ(text_of("o/b/cut.pptx"), "");
  EXPECT_EQ(text_of("o/b/workbook.doc"), "");
  // Pieces of text only the Word 97–2003 and RTF readers give.
  for (const char* name : {"o/old.doc", "o/saved.doc"}) {
    EXPECT_TRUE(text_of(name).starts_with("Word 97 文档 first paragraph 第一段\n")) << name << ": " << text_of(name);
  }
  EXPECT_TRUE(text_of("o/wps.wps").starts_with("Before 表格\nOuter A1\n")) << text_of("o/wps.wps");
  EXPECT_NE(text_of("o/notes.rtf").find("中文段落"), std::string::npos) << text_of("o/notes.rtf");
  EXPECT_EQ(text_of("o/saved.doc").find("{\\rtf"), std::string::npos) << text_of("o/saved.doc");
  // A broken Word document, a folder, a broken book, a broken presentation,
  // a workbook named as a Word document and words named as a PDF give lines.
  EXPECT_EQ(text_of("c/skip.pdf"), "");
  EXPECT_EQ(expected_lines.size(), 6u * 4u);

  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::vector<std::string> lines;
    FileIndex files;
    RecordingSink sink;
    PassControl control;
    control.kinds = kinds;
    const auto records = index_files_in_directory(
        tmp.path(), true, files, sink, [&](std::string_view line) { lines.emplace_back(line); }, control,
        IndexTuning{threads});
    ASSERT_TRUE(records);
    EXPECT_EQ(**records, expected_records);
    EXPECT_EQ(lines, expected_lines);
    EXPECT_EQ(sink.calls(), count_line(tmp.path(), std::to_string(expected_records.size())));
  }
}

// With no kinds chosen, a folder holding files of every kind gives what the
// program always gave: its ".txt" files, then its ".docx" files, read by
// their names, and the lines of those alone.
TEST(DirectoryIndexerTest, WithNoKindsChosenAFolderOfEveryKindGivesWhatItAlwaysGave) {
  TempDirectory tmp;
  write_every_kind(tmp);
  tmp.file("a/page.txt", "<!DOCTYPE html><p>stays markup</p>");
  const std::vector<FileRecord> always{{tmp.at("a/words.txt"), "words\n"},
                                       {tmp.at("a/page.txt"), "<!DOCTYPE html><p>stays markup</p>"},
                                       {tmp.at("top.docx"), ""}};
  std::vector<std::string> stdout_lines;
  reader::read_file(tmp.at("top.docx"), [&](std::string_view line) { stdout_lines.emplace_back(line); });
  ASSERT_EQ(stdout_lines.size(), 4u);

  for (const bool said : {false, true}) {
    PassControl control;
    if (said) control.kinds = *reader::FileKinds::from_list("docx,txt");
    std::vector<std::string> lines;
    FileIndex files;
    RecordingSink sink;
    const auto records = index_files_in_directory(
        tmp.path(), true, files, sink, [&](std::string_view line) { lines.emplace_back(line); }, control);
    ASSERT_TRUE(records);
    std::vector<FileRecord> sorted_text(records->get()->begin(), records->get()->begin() + 2);
    std::ranges::sort(sorted_text, {}, &FileRecord::path);
    EXPECT_EQ(sorted_text, (std::vector<FileRecord>{always[1], always[0]}));
    EXPECT_EQ((**records)[2], always[2]);
    EXPECT_EQ(records->get()->size(), 3u);
    EXPECT_EQ(lines, stdout_lines);
    EXPECT_EQ(sink.calls(), count_line(tmp.path(), "3"));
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
