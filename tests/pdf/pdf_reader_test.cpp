// Reading real PDFs through the helper: the fixtures of several producers
// give their known text and what pdftotext gives, files that are no
// readable PDF give their reason, the limits hold at their edges, and
// poppler's CJK data ships with the helper.
#include "reader/pdf/pdf_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "index/temp_directory.h"
#include "pdf/pdf_test_support.h"

namespace tarnel::reader {
namespace {

using index::TempDirectory;
using index::utf8_path;
using testing::as_reader_text;
using testing::file_bytes;
using testing::fixture;
using testing::pdftotext_reference;
using testing::test_helper;

const std::string kTwoPages =
    "The first page holds an English sentence.\n中文段落：这是第一页的文字。\n"
    "The second page, in English too.\n第二页的中文内容在这里。";

bool has_line(const std::string& text, std::string_view line) {
  return ("\n" + text + "\n").find("\n" + std::string(line) + "\n") != std::string::npos;
}

const std::vector<std::string> kGroffLines = {
    "Groff Fixture",
    "This paragraph was typeset by groff and turned into PDF by Ghostscript. Typesetting systems hyphenate "
    "automatically: incomprehensibilities, counterrevolutionaries and internationalization are long",
    "The office staff filed five official reflections on affluent fjords.",
    "A second paragraph closes the document.",
};

struct Fixture {
  const char* name;
  // The whole text, when the producer's layout leaves no doubt about it;
  // else lines the text must have.
  std::string text;
  std::vector<std::string> lines;
};

const Fixture kFixtures[] = {
    {"libreoffice-text.pdf", kTwoPages, {}},
    // Encrypted with an owner password alone: read as viewers read it.
    {"qpdf-owner-password.pdf", kTwoPages, {}},
    // Fonts that are not embedded, in predefined CMaps of four
    // collections: UniGB-UCS2-H (Adobe-GB1), UniCNS-UCS2-H, UniJIS-UCS2-H,
    // UniKS-UCS2-H.
    {"reportlab-cid-fonts.pdf", "简体中文：文本搜索测试\n繁體中文：文字搜尋測試\n日本語のテキスト検索\n한국어 텍스트 검색", {}},
    // An image of a page and no text: nothing, and no error.
    {"reportlab-scanned.pdf", "", {}},
    // Each cell a line of its own.
    {"libreoffice-table.pdf", {}, {"Table below", "名称", "苹果 apples", "Pears 梨", "Quantity", "12", "7", "Table above"}},
    // Words broken at a soft hyphen come back whole.
    {"libreoffice-columns.pdf",
     {},
     {"Incomprehensibilities and counterrevolutionaries", "meet extraordinarily long words.",
      "Right column 右栏文字 quebec romeo"}},
    // groff's own hyphenation undone ("hy-" and "phenate" joined, with the
    // rest of the next line), its fi and fl ligatures as letters.
    {"groff-ps2pdf.pdf", {}, kGroffLines},
    {"groff-gropdf.pdf", {}, kGroffLines},
};

TEST(PdfReader, FixturesGiveTheirTextAndWhatPdftotextGives) {
  PdfReader reader({}, {}, test_helper());
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const std::expected<PdfText, std::string> read = reader.read_document(fixture(f.name));
    ASSERT_TRUE(read) << read.error();
    if (f.lines.empty()) {
      EXPECT_EQ(read->text, f.text);
    }
    for (const std::string& line : f.lines) EXPECT_TRUE(has_line(read->text, line)) << line << "\n" << read->text;
    const std::string pdftotext = file_bytes(pdftotext_reference(f.name));
    EXPECT_EQ(read->text, as_reader_text(pdftotext));
    EXPECT_GE(read->pages, 1u);
  }
  // One helper read them all.
  EXPECT_EQ(reader.helpers_started(), 1u);
}

TEST(PdfReader, ColumnsAreReadOneAfterTheOther) {
  PdfReader reader({}, {}, test_helper());
  const std::expected<std::string, std::string> text = reader.read(fixture("libreoffice-columns.pdf"));
  ASSERT_TRUE(text) << text.error();
  const std::size_t left_end = text->rfind("Left");
  const std::size_t right_start = text->find("Right");
  ASSERT_NE(left_end, std::string::npos);
  ASSERT_NE(right_start, std::string::npos);
  EXPECT_LT(left_end, right_start) << *text;
  EXPECT_EQ(text->find("-\n"), std::string::npos) << *text;
}

#ifndef _WIN32
// The references above were made by the pdftotext of the poppler the
// helper links; the one installed here must still agree with them.
TEST(PdfReader, ReferencesAreWhatTheInstalledPdftotextGives) {
  if (std::system("pdftotext -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const std::string command = "pdftotext -enc UTF-8 '" + fixture(f.name) + "' - 2>/dev/null";
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, got);
    EXPECT_EQ(output, file_bytes(pdftotext_reference(f.name)));
  }
}
#endif

TEST(PdfReader, FilesThatAreNoReadablePdfGiveTheirReason) {
  TempDirectory folder;
  const std::string script = folder.file("script.pdf", file_bytes(fixture("make-fixtures.sh")));
  const std::string empty = folder.file("empty.pdf");
  const std::string header_only = folder.file("header.pdf", "%PDF-1.7\n");
  const std::string directory = folder.directory("folder.pdf");
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {fixture("qpdf-user-password.pdf"), "需要密码"},
      {script, "不是 PDF 文件"},
      {empty, "不是 PDF 文件"},
      {header_only, "PDF 文件已损坏"},
      // Turned away before any helper is asked, as every reader does
      // (Windows will not open a folder as a file at all).
#ifdef _WIN32
      {directory, "无法打开文件: "},
#else
      {directory, "不是普通文件"},
#endif
  };
  PdfReader reader({}, {}, test_helper());
  for (const Case& c : cases) {
    const std::expected<std::string, std::string> text = reader.read(c.path);
    ASSERT_FALSE(text) << c.path << ": " << *text;
#ifdef _WIN32
    if (c.path == directory) {
      EXPECT_TRUE(text.error().starts_with(c.reason)) << text.error();
      continue;
    }
#endif
    EXPECT_EQ(text.error(), c.reason) << c.path;
  }
  const std::expected<std::string, std::string> missing = reader.read(folder.at("missing.pdf"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("无法打开文件: ")) << missing.error();
  // A file's own trouble never costs the helper.
  EXPECT_EQ(reader.helpers_started(), 1u);
  EXPECT_TRUE(reader.read(fixture("libreoffice-text.pdf")));
  EXPECT_EQ(reader.helpers_started(), 1u);
}

TEST(PdfReader, LimitsHoldAtTheirEdges) {
  const std::string path = fixture("libreoffice-text.pdf");
  const std::uint64_t size = kTwoPages.size();
  struct Case {
    std::uint32_t max_pages;
    std::uint64_t min_text_bytes;
    std::string reason;  // empty: read whole
  };
  const Case cases[] = {
      {2, size, ""},
      {1, size, "文档页数过多: 超过上限 1 页"},
      {2, size - 1, "文档文字过多: 超过上限 " + std::to_string(size - 1) + " 字节"},
      // Past the first page, to the line break before the second.
      {2, kTwoPages.find("The second") - 1, "文档文字过多: 超过上限 " + std::to_string(kTwoPages.find("The second") - 1) + " 字节"},
  };
  for (const Case& c : cases) {
    PdfLimits limits;
    limits.max_pages = c.max_pages;
    limits.min_text_bytes = c.min_text_bytes;
    limits.text_per_file_byte = 0;
    PdfReader reader({}, limits, test_helper());
    const std::expected<std::string, std::string> text = reader.read(path);
    if (c.reason.empty()) {
      ASSERT_TRUE(text) << text.error();
      EXPECT_EQ(*text, kTwoPages);
    } else {
      ASSERT_FALSE(text) << c.max_pages << " pages, " << c.min_text_bytes << " bytes";
      EXPECT_EQ(text.error(), c.reason);
    }
  }
}

TEST(PdfReader, TheTextLimitGrowsWithTheFile) {
  PdfLimits limits;
  limits.min_text_bytes = 1;
  // The file is far more than a hundredth of its text.
  limits.text_per_file_byte = 1;
  PdfReader reader({}, limits, test_helper());
  EXPECT_TRUE(reader.read(fixture("libreoffice-text.pdf")));
}

TEST(PdfReader, CjkCharacterMapsComeFromTheDataShippedWithTheHelper) {
  TempDirectory empty;
  PdfReader without({}, {}, test_helper({"--data", empty.path()}));
  const std::expected<std::string, std::string> bare = without.read(fixture("reportlab-cid-fonts.pdf"));
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(*bare, "");

  // The helper and its data in a folder named in Chinese, which poppler,
  // joining its data's paths in the ANSI code page and opening them as
  // UTF-8, cannot reach on Windows unless given the folder's short form.
  TempDirectory place;
  const std::filesystem::path folder = utf8_path(place.directory("读取程序"));
  const std::filesystem::path helper = utf8_path(TARNEL_PDF_HELPER);
  std::filesystem::copy_file(helper, folder / helper.filename());
  std::filesystem::copy(helper.parent_path() / "poppler-data", folder / "poppler-data",
                        std::filesystem::copy_options::recursive);
  const std::u8string copied = (folder / helper.filename()).u8string();
  PdfReader moved({}, {}, {std::string(copied.begin(), copied.end()), {}});
  const std::expected<std::string, std::string> text = moved.read(fixture("reportlab-cid-fonts.pdf"));
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(text->starts_with("简体中文：文本搜索测试")) << *text;
}

TEST(PdfReader, AMissingHelperIsTheReason) {
  TempDirectory folder;
  PdfReader reader({}, {}, {folder.at("no-such-helper"), {}});
  const std::expected<std::string, std::string> text = reader.read(fixture("libreoffice-text.pdf"));
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("无法启动 PDF 读取程序: ")) << text.error();
}

#ifndef _WIN32
TEST(PdfReader, AProgramThatDoesNotSpeakTheProtocolIsNotBelieved) {
  // cat sends the request back, which is no greeting.
  PdfReader reader({}, {}, {"/bin/cat", {}});
  const std::expected<std::string, std::string> text = reader.read(fixture("libreoffice-text.pdf"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "PDF 读取程序的回复有误: 缺少问候");
}
#endif

TEST(PdfReader, ReadersOnSeveralThreadsEachKeepTheirHelper) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  std::vector<std::string> failures(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&failures, t] {
        PdfReader reader({}, {}, test_helper());
        for (int round = 0; round < kRounds; ++round) {
          for (const char* name : {"libreoffice-text.pdf", "reportlab-cid-fonts.pdf", "qpdf-user-password.pdf"}) {
            const std::expected<std::string, std::string> text = reader.read(fixture(name));
            const bool right = std::string_view(name) == "qpdf-user-password.pdf"
                                   ? !text && text.error() == "需要密码"
                                   : text && !text->empty();
            if (!right) failures[t] += std::string(name) + "; ";
          }
        }
        if (reader.helpers_started() != 1) failures[t] += "helpers started: " + std::to_string(reader.helpers_started());
      });
    }
  }
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace tarnel::reader
