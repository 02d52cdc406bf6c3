// PDF files in a directory pass and through the one reader entry: read by
// the pass's helpers among the other kinds, each file that is no readable
// PDF costing only its own record and lines, a PDF named as another kind
// read by what its bytes are, and a stop ending a pass held by a hung
// helper at once.
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "index/directory_indexer.h"
#include "index/recording_sink.h"
#include "index/temp_directory.h"
#include "pdf/pdf_test_support.h"
#include "reader/file_kind.h"
#include "reader/text_reader.h"

namespace tarnel::index {
namespace {

using Clock = std::chrono::steady_clock;
using reader::testing::file_bytes;
using reader::testing::fixture;
using reader::testing::show_text;
using reader::testing::simple_document;
using reader::testing::test_helper;

const std::string kTwoPages =
    "The first page holds an English sentence.\n中文段落：这是第一页的文字。\n"
    "The second page, in English too.\n第二页的中文内容在这里。";
// Long enough for a helper to start and read a small file under Wine on a
// loaded machine.
#ifdef _WIN32
constexpr std::chrono::milliseconds kTimeLimit{8000};
const std::string kTimeout = "读取超时: 超过 8 秒";
#else
constexpr std::chrono::milliseconds kTimeLimit{1000};
const std::string kTimeout = "读取超时: 超过 1 秒";
#endif
const std::string kCjk = "简体中文：文本搜索测试\n繁體中文：文字搜尋測試\n日本語のテキスト検索\n한국어 텍스트 검색";

PassControl pdf_control(std::stop_token stop, std::chrono::milliseconds time_per_file) {
  PassControl control;
  control.stop = std::move(stop);
  control.kinds = *reader::FileKinds::from_list("pdf,txt");
  control.pdf_helper = test_helper({"--abort-on", "crash-here", "--hang-on", "hang-here"});
  control.pdf_limits.time_per_file = time_per_file;
  return control;
}

std::string error_line(const std::string& path, std::string_view reason) {
  return "读取文件时出错: " + path + ", 错误: " + std::string(reason);
}

TEST(PdfPass, PdfFilesAreReadAmongTheOtherKindsAndABadOneCostsOnlyItself) {
  TempDirectory tmp;
  const std::string two_pages = file_bytes(fixture("libreoffice-text.pdf"));
  tmp.file("a/report.pdf", two_pages);
  tmp.file("a/cjk.pdf", file_bytes(fixture("reportlab-cid-fonts.pdf")));
  tmp.file("a/scanned.pdf", file_bytes(fixture("reportlab-scanned.pdf")));
  tmp.file("a/notes.txt", "plain words\n");
  tmp.file("b/crash-here.pdf", simple_document({show_text("never read")}));
  tmp.file("b/hang-here.pdf", simple_document({show_text("never read")}));
  tmp.file("b/words-named-as-a.pdf", "just words, named as a PDF\n");
  tmp.file("b/locked.pdf", file_bytes(fixture("qpdf-user-password.pdf")));
  tmp.directory("b/folder.pdf");
  tmp.file("c/after.pdf", two_pages);

  // How the reason each file that is no readable PDF gives begins, in all
  // four lines.
  const std::map<std::string, std::string> reasons{
#ifdef _WIN32
      {tmp.at("b/crash-here.pdf"), "PDF 读取进程意外结束: 退出码 3"},
#else
      {tmp.at("b/crash-here.pdf"), "PDF 读取进程意外结束: 信号 SIGABRT"},
#endif
      {tmp.at("b/hang-here.pdf"), kTimeout},
      {tmp.at("b/words-named-as-a.pdf"), "不是 PDF 文件"},
      {tmp.at("b/locked.pdf"), "需要密码"},
#ifdef _WIN32
      // Windows will not open a folder as a file; the system says why.
      {tmp.at("b/folder.pdf"), "无法打开文件: "},
#else
      {tmp.at("b/folder.pdf"), "不是普通文件"},
#endif
  };
  const std::map<std::string, std::string> texts{
      {tmp.at("a/report.pdf"), kTwoPages}, {tmp.at("a/cjk.pdf"), kCjk}, {tmp.at("a/scanned.pdf"), ""},
      {tmp.at("a/notes.txt"), "plain words\n"}, {tmp.at("c/after.pdf"), kTwoPages}};

  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    const PassControl control = pdf_control({}, kTimeLimit);
    FileIndex files;
    RecordingSink sink;
    std::vector<std::string> lines;
    const auto records = index_files_in_directory(
        tmp.path(), true, files, sink, [&](std::string_view line) { lines.emplace_back(line); }, control,
        IndexTuning{.threads = threads});
    ASSERT_TRUE(records);
    ASSERT_EQ((*records)->size(), texts.size() + reasons.size());
    std::vector<std::string> expected_starts;
    for (std::size_t i = 0; i < (*records)->size(); ++i) {
      const FileRecord& record = (**records)[i];
      // The kinds in their fixed order: text before PDF.
      EXPECT_EQ(record.path.ends_with(".txt"), i == 0) << record.path;
      if (const auto text = texts.find(record.path); text != texts.end()) {
        EXPECT_EQ(record.content, text->second) << record.path;
      } else {
        EXPECT_EQ(record.content, "") << record.path;
        expected_starts.insert(expected_starts.end(), 4, error_line(record.path, reasons.at(record.path)));
      }
    }
    // Every bad file's four lines, in record order; nothing from the others.
    ASSERT_EQ(lines.size(), expected_starts.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].starts_with(expected_starts[i])) << lines[i];
#ifndef _WIN32
      EXPECT_EQ(lines[i], expected_starts[i]);
#endif
    }
    EXPECT_EQ(sink.calls(), (std::vector<std::string>{"目录 '" + tmp.path() + "' 中已索引 10 个文件。\n",
                                                      std::string(RecordingSink::kScroll)}));
#ifndef _WIN32
    EXPECT_EQ(reader::testing::helper_children(), 0);
#endif
  }
}

TEST(PdfPass, AStopEndsAPassHeldByAHungHelperWithinASecond) {
  TempDirectory tmp;
  tmp.file("hang-here.pdf", simple_document({show_text("never read")}));
  tmp.file("report.pdf", file_bytes(fixture("libreoffice-text.pdf")));
  std::stop_source stop;
  // The limit a user has: far longer than the test waits.
  const PassControl control = pdf_control(stop.get_token(), std::chrono::milliseconds(30'000));
  FileIndex files;
  files.replace({{"kept", "kept text\n"}});
  RecordingSink sink;
  std::expected<SharedRecords, PassStopped> result;
  Clock::time_point ended;
  {
    std::jthread pass([&] {
      result = index_files_in_directory(tmp.path(), true, files, sink, [](std::string_view) {}, control,
                                        IndexTuning{.threads = 2});
      ended = Clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
#ifndef _WIN32
    // A helper held by its file, once a loaded machine has started it.
    for (int waited = 0; waited < 100 && reader::testing::helper_children() == 0; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(reader::testing::helper_children(), 1);
#endif
    const Clock::time_point stopped = Clock::now();
    stop.request_stop();
    pass.join();
    EXPECT_LT(ended - stopped, std::chrono::seconds(1));
  }
  EXPECT_FALSE(result);
  // A stopped pass leaves the set as it was and writes no count line.
  EXPECT_EQ(files.snapshot().records().size(), 1u);
  EXPECT_TRUE(sink.calls().empty());
#ifndef _WIN32
  EXPECT_EQ(reader::testing::helper_children(), 0);
#endif
}

// The one reader entry: a ".pdf" file goes to the PDF reader whatever it
// holds; a PDF named as a kind read by content is read as the PDF it is.
TEST(PdfPass, TheReaderEntryReadsAPdfByItsKindOrByItsBytes) {
  TempDirectory tmp;
  const std::string two_pages = file_bytes(fixture("libreoffice-text.pdf"));
  reader::PdfReader pdf({}, {}, test_helper());
  reader::TextDecoder decoder;
  const auto read = [&](const std::string& path, std::string_view kind, std::vector<std::string>& lines) {
    return reader::read_file(path, (*reader::FileKinds::from_list(kind))[0],
                             [&](std::string_view line) { lines.emplace_back(line); }, decoder, nullptr, &pdf);
  };

  std::vector<std::string> lines;
  EXPECT_EQ(read(tmp.file("report.pdf", two_pages), "pdf", lines), kTwoPages);
  EXPECT_EQ(read(tmp.file("book.epub", two_pages), "epub", lines), kTwoPages);
  EXPECT_TRUE(lines.empty());

  const std::string words = tmp.file("words.pdf", "words, no document");
  EXPECT_EQ(read(words, "pdf", lines), "");
  EXPECT_EQ(lines, std::vector<std::string>(4, error_line(words, "不是 PDF 文件")));
  EXPECT_EQ(pdf.helpers_started(), 1u);
}

}  // namespace
}  // namespace tarnel::index
