// Tests for reading one file into text: which encoding wins, the lines an
// unreadable file gives, files that are not regular, Word documents, and
// workers reading side by side.
#include "reader/text_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "reader/compound_file_builder.h"
#include "reader/file_format.h"
#include "reader/file_kind.h"
#include "reader/office/docx_reader.h"
#include "reader/office/opendocument_reader.h"
#include "reader/office/pptx_reader.h"
#include "reader/office/xlsx_reader.h"
#include "reader/ole2/doc_reader.h"
#include "reader/rtf/rtf_reader.h"
#include "reader/office_test_support.h"
#include "reader/zip_builder.h"

namespace tarnel::reader {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Writes files into a directory made for the test, reads them with read_file and checks both
// things it gives: the text it returns and the diagnostic lines it passes to a callback. A file
// that reads gives no lines; one that cannot be read gives empty text and the same line four
// times. read_capturing lets the file's name choose the reader, while read_as passes a FileKind,
// which for many kinds lets the content choose. Tables cover the order of encodings, unreadable
// entries and content under the wrong ending; single tests cover size, decoder reuse and threads.
struct ReadResult {
  std::string text;
  std::vector<std::string> lines;
};

// Each line is copied into an owned string, because the view handed to the callback need not stay
// valid after it returns.
ReadResult read_capturing(const std::string& path) {
  ReadResult result;
  result.text = read_file(path, [&](std::string_view line) { result.lines.emplace_back(line); });
  return result;
}

// With an empty error this gives the fixed start of the line, which tests use with starts_with
// when the reason is a reader's own wording.
std::string error_line(const std::string& path, const std::string& error) {
  return "读取文件时出错: " + path + ", 错误: " + error;
}

// Each test gets its own directory, so tests can reuse names such as file.txt. The helpers are
// public because the lambdas in the case tables call them from outside the class.
class TextReaderTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Two random numbers in the name keep test processes running at the same time out of each
    // other's directories.
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("tarnel_reader_" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The overload taking an error code keeps a failed clean-up from throwing out of TearDown and
    // failing a test whose checks passed.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Entries are made through these from the tables of cases too.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::string write(const std::string& name, const std::string& bytes) const {
    // Binary mode keeps CR LF and lone LF bytes as given; text mode on Windows would rewrite them.
    // The stream closes when the function returns, so the file is complete before the caller reads
    // it.
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path(name);
  }

 private:
  fs::path dir_;
};

struct AttemptCase {
  const char* name;
  std::string bytes;
  std::string text;
};

void PrintTo(const AttemptCase& c, std::ostream* os) { *os << c.name; }

// The parameter comes in through WithParamInterface because TextReaderTest already derives from
// testing::Test; TestWithParam would bring in a second copy of that base.
class AttemptOrder : public TextReaderTest, public ::testing::WithParamInterface<AttemptCase> {};

// Encodings that were tried and refused before the right one must leave no trace in the
// diagnostics.
TEST_P(AttemptOrder, FirstEncodingThatFitsGivesTheTextSilently) {
  const ReadResult result = read_capturing(write("file.txt", GetParam().bytes));
  EXPECT_EQ(result.text, GetParam().text);
  EXPECT_TRUE(result.lines.empty());
}

// The order matters where bytes fit more than one encoding. UTF-8 goes before GBK, and UTF-32
// before UTF-16, since FF FE 00 00 followed by whole four-byte units would also pass as UTF-16
// full of NULs. ISO-8859-1 accepts any bytes, so it must come last; that is why the damaged UTF-16
// and UTF-32 rows give odd letters and not an error.
INSTANTIATE_TEST_SUITE_P(
    TextFiles, AttemptOrder,
    ::testing::Values(
        AttemptCase{"empty", "", ""},
        AttemptCase{"utf8_with_byte_order_mark", "\xEF\xBB\xBF" "abc 😀\r\n", "\uFEFFabc 😀\n"},
        // C3 A9 is also a GBK pair; UTF-8 comes first.
        AttemptCase{"valid_as_utf8_and_gbk", "caf\xC3\xA9", "café"},
        AttemptCase{"gbk_chinese", "\xC4\xE3\xBA\xC3\r\n\xD6\xD0\xCE\xC4", "你好\n中文"},
        AttemptCase{"lone_0x80_is_latin1_not_euro", "price \x80 5", "price \u0080 5"},
        AttemptCase{"gbk_text_with_0xFF_is_latin1", "\xD6\xD0\xFF", "ÖÐÿ"},
        AttemptCase{"gbk_user_defined_pair_is_latin1", "\xAA\xA1\xF8\xA1", "ª¡ø¡"},
        AttemptCase{"utf16le_with_byte_order_mark", "\xFF\xFEh\0i\0\r\0\n\0"s, "\uFEFFhi\n"},
        AttemptCase{"utf16be_with_byte_order_mark", "\xFE\xFF\0h"s, "\uFEFFh"},
        AttemptCase{"utf32le_with_byte_order_mark", "\xFF\xFE\0\0h\0\0\0\r\0\0\0"s, "\uFEFFh\n"},
        AttemptCase{"utf32be_with_byte_order_mark", "\0\0\xFE\xFF\0\0\0h"s, "\uFEFFh"},
        // Not UTF-32 (six bytes) but UTF-16 with a NUL after the mark.
        AttemptCase{"utf16_mark_then_nul", "\xFF\xFE\0\0h\0"s, "\uFEFF\0h"s},
        // UTF-16 that does not decode strictly falls through to ISO-8859-1.
        AttemptCase{"utf16_odd_length_is_latin1", "\xFF\xFEh\0i"s, "ÿþh\0i"s},
        AttemptCase{"utf16_lone_lead_surrogate_is_latin1", "\xFF\xFE\x3D\xD8h\0"s, "ÿþ=Øh\0"s},
        AttemptCase{"utf16_lone_trail_surrogate_is_latin1", "\xFE\xFF\xDC\0"s, "þÿÜ\0"s},
        AttemptCase{"utf32_past_10FFFF_is_latin1", "\0\0\xFE\xFF\0\x11\0\0"s, "\0\0þÿ\0\x11\0\0"s},
        AttemptCase{"mixed_line_breaks", "a\r\nb\rc\nd", "a\nb\nc\nd"},
        AttemptCase{"lone_cr_lines", "one\rtwo\r", "one\ntwo\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Notepad's "Unicode" and "Unicode big endian" files: a byte-order mark,
// CR LF line ends, Chinese and English; the same in UTF-32.
TEST_F(TextReaderTest, UnicodeTextSavedTheWayNotepadDoes) {
  const std::u32string text = U"\uFEFF中文 and English\r\n第二行 line two 😀\r\n";
  // Builds the file's bytes from the code points in two steps, so the four files differ in width
  // and byte order alone and share one expected text.
  const auto encode = [&](int width, bool big_endian) {
    std::u32string units;
    for (const char32_t c : text) {
      // UTF-16 splits code points above 0xFFFF in two. For 😀, 0x1F600 - 0x10000 = 0xF600; its
      // upper ten bits are 0x3D and its lower ten 0x200, giving D83D and DE00.
      if (width == 2 && c > 0xFFFF) {
        units += static_cast<char32_t>(0xD800 + ((c - 0x10000) >> 10));
        units += static_cast<char32_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        units += c;
      }
    }
    std::string bytes;
    for (const char32_t unit : units) {
      // The shift picks the byte to write next. With width 2 and big_endian set, the shifts are 8
      // and then 0, so 中 (4E2D) goes out as 4E 2D; otherwise they are 0 and then 8, giving 2D 4E.
      for (int k = 0; k < width; ++k) bytes += static_cast<char>(unit >> (big_endian ? 8 * (width - 1 - k) : 8 * k));
    }
    return bytes;
  };
  const std::string expected = "\uFEFF中文 and English\n第二行 line two 😀\n";
  for (const auto& [name, width, big_endian] : {std::tuple{"utf16le.txt", 2, false}, std::tuple{"utf16be.txt", 2, true},
                                                std::tuple{"utf32le.txt", 4, false}, std::tuple{"utf32be.txt", 4, true}}) {
    const ReadResult result = read_capturing(write(name, encode(width, big_endian)));
    EXPECT_EQ(result.text, expected) << name;
    EXPECT_TRUE(result.lines.empty()) << name;
  }
}

// A reading thread's own decoder gives what the shared pool gives, file
// after file, whichever encodings come in turn.
TEST_F(TextReaderTest, AKeptDecoderReadsFileAfterFileAsThePoolDoes) {
  // The order makes the decoder change encoding from file to file. cut_gbk.txt ends on a lone lead
  // byte, so a converter that kept that half pair would spoil a later file.
  const std::vector<std::string> paths = {
      write("gbk.txt", "\xC4\xE3\xBA\xC3\r\n"), write("latin1.txt", "caf\xE9 au lait, cr\xE8me"),
      write("utf16.txt", "\xFF\xFEh\0i\0"s), write("cut_gbk.txt", "\xD6\xD0\xCE"),
      write("c1_controls.txt", "\x80\x81"), write("utf8.txt", "plain\r\n"), write("gbk_again.txt", "\xD6\xD0")};
  // Made outside both loops, so the second round starts with whatever state the last file of the
  // first round left behind.
  TextDecoder decoder;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& path : paths) {
      std::vector<std::string> lines;
      const std::string text = read_file(path, [&](std::string_view line) { lines.emplace_back(line); }, decoder);
      EXPECT_EQ(text, read_capturing(path).text) << path;
      EXPECT_TRUE(lines.empty()) << path;
    }
  }
  // Checked against a literal too, because the comparison above would also hold if both ways of
  // reading were wrong alike.
  EXPECT_EQ(read_file(paths[1], [](std::string_view) {}, decoder), "café au lait, crème");
}

// The ending must match in full, and its case counts off Windows, which is why the upper-case
// names are listed there alone. Files left out give empty text without a diagnostic, unlike files
// that fail to read.
TEST_F(TextReaderTest, OnlyTxtAndDocxEndingsAreRead) {
  for (const std::string name : {"notes.md", "archive.txt.bak", "txt", "report.docxx", "a.text", "missing.csv"
#ifndef _WIN32
                                 ,
                                 "SHOUT.TXT", "Letter.DOCX"
#endif
       }) {
    // missing.csv is never created. Its silence shows that the name is judged before the file is
    // opened; otherwise the failed open would be reported.
    const std::string target = name == "missing.csv" ? path(name) : write(name, "some words");
    const ReadResult result = read_capturing(target);
    EXPECT_EQ(result.text, "") << name;
    EXPECT_TRUE(result.lines.empty()) << name;
  }
}

// The special files and the error texts below are those of POSIX systems.
#ifndef _WIN32

struct UnreadableCase {
  // A row holds a function, not a path, because the table is built before SetUp has made the
  // directory the entry goes into.
  const char* name;
  // Makes the entry and returns the path to read, in the test's directory.
  std::function<std::string(TextReaderTest&)> make;
  std::string error;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

// The reason is built from the error code through the standard library, so the test does not
// depend on the wording of one system's messages.
std::string open_error(int code) { return "无法打开文件: " + std::generic_category().message(code); }

// The link carries a .txt name, which gets the target past the check of endings. The target need
// not exist; the dangling_link case relies on that.
std::string symlink_to(TextReaderTest& test, const std::string& name, const fs::path& target) {
  fs::create_symlink(target, test.path(name));
  return test.path(name);
}

class UnreadableFiles : public TextReaderTest, public ::testing::WithParamInterface<UnreadableCase> {};

// Runs the read on its own thread so that a read that blocks fails the test
// instead of hanging it.
TEST_P(UnreadableFiles, GiveEmptyTextAndOneLinePerAttemptWithoutBlocking) {
  // The entry is made on the test's own thread, so what the worker has to finish in time is just
  // the read.
  const std::string target = GetParam().make(*this);
  // If the read blocks, the detached thread outlives this test. It therefore holds the path by
  // value and shares ownership of the promise, so nothing it uses goes away with the test's stack.
  auto done = std::make_shared<std::promise<ReadResult>>();
  std::future<ReadResult> result = done->get_future();
  std::thread([target, done] { done->set_value(read_capturing(target)); }).detach();
  // This has to be an ASSERT: carrying on to get() after a timeout would wait for the blocked read
  // and hang after all.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "read_file blocked";
  const ReadResult read = result.get();
  EXPECT_EQ(read.text, "");
  const std::string line = error_line(target, GetParam().error);
  // One line for each of the four attempts, all with the same text, since a failed open or an
  // entry of the wrong type does not depend on the encoding tried.
  EXPECT_EQ(read.lines, std::vector<std::string>(4, line));
}

// The fifo has no writer, so a plain blocking open for reading would wait for one without end.
// /dev/zero would open at once but never reach an end of file. Both, like the directory, must be
// turned away by their type. The device rows go through links, so it is the link's target that is
// judged, not the link.
INSTANTIATE_TEST_SUITE_P(
    Entries, UnreadableFiles,
    ::testing::Values(
        UnreadableCase{"missing", [](TextReaderTest& t) { return t.path("missing.txt"); }, open_error(ENOENT)},
        UnreadableCase{"missing_directory_and_unusual_name",
                       [](TextReaderTest& t) { return t.path("不在/缺失 文件.txt"); }, open_error(ENOENT)},
        UnreadableCase{"missing_word_document", [](TextReaderTest& t) { return t.path("gone.docx"); },
                       open_error(ENOENT)},
        UnreadableCase{"directory",
                       [](TextReaderTest& t) {
                         fs::create_directory(t.path("folder.txt"));
                         return t.path("folder.txt");
                       },
                       "不是普通文件"},
        UnreadableCase{"fifo",
                       [](TextReaderTest& t) {
                         EXPECT_EQ(::mkfifo(t.path("pipe.txt").c_str(), 0600), 0);
                         return t.path("pipe.txt");
                       },
                       "不是普通文件"},
        UnreadableCase{"device", [](TextReaderTest& t) { return symlink_to(t, "null.txt", "/dev/null"); },
                       "不是普通文件"},
        UnreadableCase{"endless_device", [](TextReaderTest& t) { return symlink_to(t, "zero.txt", "/dev/zero"); },
                       "不是普通文件"},
        UnreadableCase{"dangling_link",
                       [](TextReaderTest& t) { return symlink_to(t, "dangling.txt", t.path("nowhere")); },
                       open_error(ENOENT)},
        UnreadableCase{"path_through_a_file",
                       [](TextReaderTest& t) {
                         t.write("plain", "x");
                         return t.path("plain/inner.txt");
                       },
                       open_error(ENOTDIR)}),
    [](const auto& info) { return std::string(info.param.name); });

// The overload without a callback prints the same lines, each ended by a newline. Standard output
// is captured around that one call, so nothing else the test prints can mix in.
TEST_F(TextReaderTest, DefaultDiagnosticsGoToStandardOutput) {
  const std::string missing = path("absent.txt");
  ::testing::internal::CaptureStdout();
  const std::string text = read_file(missing);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(text, "");
  const std::string line = error_line(missing, open_error(ENOENT)) + "\n";
  EXPECT_EQ(printed, line + line + line + line);
}

// Files under /proc report a length of zero yet have content.
TEST_F(TextReaderTest, ReadsOnPastTheLengthTheFileReported) {
  const fs::path source = "/proc/version";
  std::error_code error;
  // A failed file_size returns the largest value of its type, not zero, so a system that cannot
  // report the size skips the test too.
  if (!fs::exists(source, error) || fs::file_size(source, error) != 0) GTEST_SKIP() << "no /proc here";
  std::ifstream in(source, std::ios::binary);
  // Read through a stream until it ends, which does not depend on the reported length. A reader
  // that sized its buffer by that length and stopped there would return nothing.
  const std::string expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(expected.empty());
  // The link lends the source a .txt name, without which it would not be read at all.
  const ReadResult result = read_capturing(symlink_to(*this, "version.txt", source));
  EXPECT_EQ(result.text, expected);
  EXPECT_TRUE(result.lines.empty());
}

#endif

TEST_F(TextReaderTest, LargeFileIsReadWholeWithTightMemory) {
  std::string bytes;
  // The lines grow with their numbers, so line ends do not fall at regular offsets that a
  // block-wise reader could happen to handle well.
  for (int i = 0; i < 300000; ++i) bytes += "line " + std::to_string(i) + "\r\n";
  const ReadResult result = read_capturing(write("big.txt", bytes));
  ASSERT_TRUE(result.lines.empty());
  std::string expected = bytes;
  // Dropping the CRs matches the newline rule here because each one stands before an LF; a lone CR
  // would have to become a newline instead.
  std::erase(expected, '\r');
  EXPECT_TRUE(result.text == expected);
  // The CR bytes dropped from the file's buffer must not stay reserved: at most 15 per cent may be
  // spare.
  EXPECT_LE(static_cast<double>(result.text.capacity()), 1.15 * static_cast<double>(result.text.size()));
}

// A minimal Word document: content types, package relationships and the
// main document part.
std::string make_docx(const std::string& document_xml) {
  // The relationship in _rels/.rels leads from the package to the main part, so its Target has to
  // match the name of the last entry. The caller supplies just that part's XML, and the rest stays
  // the same from test to test.
  return tarnel::testing::build_zip({
      tarnel::testing::zip_entry(
          "[Content_Types].xml",
          R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
          R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
          R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
          R"(<Default Extension="xml" ContentType="application/xml"/>)"
          R"(<Override PartName="/word/document.xml" )"
          R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
          R"(</Types>)"),
      tarnel::testing::zip_entry(
          "_rels/.rels",
          R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
          R"(<Relationship Id="rId1" )"
          R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
          R"(Target="word/document.xml"/>)"
          R"(</Relationships>)"),
      tarnel::testing::zip_entry("word/document.xml", document_xml),
  });
}

TEST_F(TextReaderTest, WordDocumentGivesItsParagraphsJoinedByNewlines) {
  // The empty <w:p/> still counts as a paragraph and leaves an empty line, hence two newlines in a
  // row. Newlines stand between paragraphs, so none follows "third".
  const std::string document =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
      R"(<w:p><w:r><w:t>第一段 first</w:t></w:r></w:p>)"
      R"(<w:p/>)"
      R"(<w:p><w:r><w:t>third</w:t></w:r></w:p>)"
      R"(</w:body></w:document>)";
  const ReadResult result = read_capturing(write("three.docx", make_docx(document)));
  EXPECT_EQ(result.text, "第一段 first\n\nthird");
  EXPECT_TRUE(result.lines.empty());
}

// A .docx is not retried as text: the first sample would decode well as UTF-8 but must fail all
// the same. The other two are an empty file and one that begins like a zip and then stops.
TEST_F(TextReaderTest, DamagedWordDocumentGivesFourIdenticalLines) {
  for (const std::string& bytes : {"plain text, not a zip"s, ""s, "PK\x03\x04 truncated"s}) {
    const std::string target = write("damaged.docx", bytes);
    const ReadResult result = read_capturing(target);
    EXPECT_EQ(result.text, "");
    // Stops here if the count is wrong, since the checks below index the first line.
    ASSERT_EQ(result.lines.size(), 4u);
    const std::string prefix = error_line(target, "");
    EXPECT_TRUE(result.lines[0].starts_with(prefix)) << result.lines[0];
    EXPECT_GT(result.lines[0].size(), prefix.size()) << "the error needs a description";
    EXPECT_EQ(result.lines, std::vector<std::string>(4, result.lines[0]));
  }
}

// Unlike read_capturing, the caller names the kind, so the reader is not picked from the file's
// name. The decoder is new for each call, so no state passes from one read to the next.
ReadResult read_as(const std::string& path, const FileKind& kind) {
  ReadResult result;
  TextDecoder decoder;
  result.text = read_file(path, kind, [&](std::string_view line) { result.lines.emplace_back(line); }, decoder);
  return result;
}

// The list is used without a check for failure, so the extension must be one that from_list
// accepts. The kind is returned by value because the list ends with this function.
FileKind kind_named(std::string_view extension) {
  const FileKinds kinds = *FileKinds::from_list(extension);
  return kinds[0];
}

// Bytes of every sort a text file holds, markup of the formats read by
// content among them.
const std::vector<std::string>& text_samples() {
  // Built on the first call and kept until the program ends, so callers may hold references to it.
  // Several samples begin like HTML, RTF or a zip: a plain-text kind that looked at the content
  // would send them to another reader and give itself away.
  static const std::vector<std::string> samples{
      "", "\xEF\xBB\xBF" "abc\r\nd", "\xC4\xE3\xBA\xC3\r\n\xD6\xD0", "\xFF\xFEh\0i\0"s, "price \x80 5\rx",
      "<!DOCTYPE html><p>page</p>", R"({\rtf1\ansi text})", "PK\x03\x04 not a zip"s, "a\0b"s};
  return samples;
}

TEST_F(TextReaderTest, PlainTextKindsReadExactlyAsTxtDoes) {
  std::vector<FileKind> kinds;
  // The kinds come from the program's own table, so a plain-text kind added there is covered
  // without a change here.
  for (const KnownKind& known : known_kinds()) {
    if (known.format == FileFormat::plain_text) kinds.push_back(kind_named(known.extension));
  }
  kinds.push_back(kind_named("cfg"));
  // Guards against a test that passes by looping over nothing. "cfg" was added by hand, so at
  // least ten must have come from the table.
  ASSERT_GE(kinds.size(), 11u);
  for (std::size_t sample = 0; sample < text_samples().size(); ++sample) {
    const std::string& bytes = text_samples()[sample];
    const ReadResult as_txt = read_capturing(write("same.txt", bytes));
    for (const FileKind& kind : kinds) {
      // When the kind is txt this rewrites same.txt with the same bytes, which does no harm
      // because its result has already been taken.
      const ReadResult read = read_as(write("same." + kind.extension, bytes), kind);
      EXPECT_EQ(read.text, as_txt.text) << kind.extension << " sample " << sample;
      // The counts are compared and not the lines, because a line contains the path and the paths
      // differ in their endings.
      EXPECT_EQ(read.lines.size(), as_txt.lines.size()) << kind.extension << " sample " << sample;
    }
  }
}

// Among the default kinds the name settles the reader and the content cannot change it. The first
// default is used for .txt files and the second for .docx. This is the opposite of the kinds in
// KindsReadByContent below, where an HTML page under a package's ending is read as HTML.
TEST_F(TextReaderTest, DefaultKindsAreReadByTheirNamesWhateverTheBytes) {
  const FileKinds defaults;
  // A ".txt" holding markup or a package is plain text...
  for (const std::string& bytes : text_samples()) {
    const std::string target = write("t.txt", bytes);
    EXPECT_EQ(read_as(target, defaults[0]).text, read_capturing(target).text);
  }
  // The tags must survive in the text; an HTML reader would have left just the x.
  EXPECT_EQ(read_as(write("page.txt", "<html><p>x</p></html>"), defaults[0]).text, "<html><p>x</p></html>");
  // ... and a ".docx" that is no Word package stays unreadable.
  for (const std::string& bytes : {"<!DOCTYPE html><p>page</p>"s, "plain words"s,
                                   tarnel::testing::build_zip({{"mimetype", {"application/epub+zip"}, false}})}) {
    const std::string target = write("d.docx", bytes);
    const ReadResult read = read_as(target, defaults[1]);
    EXPECT_EQ(read.text, "");
    // As with other unreadable documents, the failure is reported four times and not answered by
    // another reader.
    ASSERT_EQ(read.lines.size(), 4u);
    EXPECT_TRUE(read.lines[0].starts_with(error_line(target, ""))) << read.lines[0];
  }
}

// The bytes and the expected text are functions, so fixtures are loaded and readers run inside the
// test. A missing fixture or a failing reader then counts against the case that needs it, not
// against the building of the table.
struct ByContentCase {
  const char* name;
  const char* extension;  // the kind the file is named for
  std::function<std::string()> bytes;
  std::function<std::string()> text;
  // Just the start is compared, so a reader may add detail after it.
  std::string error;  // how the reason of the four lines begins; none when empty
};

void PrintTo(const ByContentCase& c, std::ostream* os) { *os << c.name; }

// Wraps a fixed text so that it fits the same field as expectations worked out by running a
// reader.
std::function<std::string()> is(std::string text) {
  return [text] { return text; };
}

// The name is taken and captured by value: the function runs later, after the argument it was made
// from is gone.
std::function<std::string()> fixture(std::string name) {
  return [name] { return tarnel::testing::read_fixture(name); };
}

// What a reader makes of a fixture, read directly.
template <class Read>
std::function<std::string()> read_by(Read read, std::string name) {
  // Runs the specific reader on the fixture without read_file, so a case compares the route chosen
  // by content with the reader it should have led to.
  return [read, name] {
    const std::expected<std::string, std::string> text = read(tarnel::testing::read_fixture(name));
    EXPECT_TRUE(text) << text.error();
    // Without this, a reader that gave nothing would agree with a read_file that gave nothing, and
    // the case would prove nothing.
    EXPECT_FALSE(text.value_or("").empty());
    return text.value_or("");
  };
}

// These are lambdas and not the functions themselves because read_by calls its reader with the
// bytes alone. A function pointer would lose any default argument, and the name of an overloaded
// function could not be deduced as a template argument.
const auto word = [](std::string_view bytes) { return read_docx_text(bytes); };
const auto workbook = [](std::string_view bytes) { return read_xlsx_text(bytes); };
const auto presentation = [](std::string_view bytes) { return read_pptx_text(bytes); };
const auto opendocument = [](std::string_view bytes) { return read_opendocument_text(bytes); };
const auto word_binary = [](std::string_view bytes) { return read_doc_text(bytes); };
const auto rich_text = [](std::string_view bytes) { return read_rtf_text(bytes); };

class KindsReadByContent : public TextReaderTest, public ::testing::WithParamInterface<ByContentCase> {};

// The file is written under the case's extension and read as that extension's kind, so the name
// and the kind agree and the content alone can point to another reader.
TEST_P(KindsReadByContent, TakeTheReaderTheBytesShow) {
  const std::string target = write(std::string("file.") + GetParam().extension, GetParam().bytes());
  const ReadResult read = read_as(target, kind_named(GetParam().extension));
  EXPECT_EQ(read.text, GetParam().text());
  // An empty error means the read must be silent; otherwise there must be four equal lines
  // starting with the reason. The text is checked in both branches, and failing cases expect it
  // empty.
  if (GetParam().error.empty()) {
    EXPECT_TRUE(read.lines.empty()) << read.lines.front();
  } else {
    ASSERT_EQ(read.lines.size(), 4u);
    EXPECT_TRUE(read.lines[0].starts_with(error_line(target, GetParam().error))) << read.lines[0];
    EXPECT_EQ(read.lines, std::vector<std::string>(4, read.lines[0]));
  }
}

// The rows show what content can win over the name: a Word package, an HTML page, then text in
// several encodings. Bytes that are none of these go to the EPUB reader, whose reason is the one
// reported. The four bytes of the binary row would pass as ISO-8859-1 in a .txt, but here they
// must not be taken for text.
INSTANTIATE_TEST_SUITE_P(
    Epub, KindsReadByContent,
    ::testing::Values(
        ByContentCase{"word_package", "epub",
                      [] {
                        // Both this and the plain zip further down are zip files, so the signature
                        // alone cannot decide; what the package holds does.
                        return make_docx(R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
                                         R"(<w:body><w:p><w:r><w:t>词 word</w:t></w:r></w:p></w:body></w:document>)");
                      },
                      is("词 word"), ""},
        ByContentCase{"html_page", "epub",
                      [] { return "<html><head><title>t</title></head><body><p>网页</p>x</body></html>"s; },
                      is("网页\nx"), ""},
        ByContentCase{"gbk_text", "epub", [] { return "\xC4\xE3\xBA\xC3\r\n"s; }, is("你好\n"), ""},
        ByContentCase{"utf16_text", "epub", [] { return "\xFF\xFEh\0i\0"s; }, is("\uFEFFhi"), ""},
        ByContentCase{"binary_is_the_kinds_own_format", "epub", [] { return "\x01\x02\0\x03"s; }, is(""),
                      "不是有效的 ZIP 文件: "},
        ByContentCase{"other_zip_is_the_kinds_own_format", "epub",
                      [] { return tarnel::testing::build_zip({tarnel::testing::zip_entry("a.txt", "x")}); }, is(""),
                      "不是 EPUB 电子书: 缺少 META-INF/container.xml"}),
    [](const auto& info) { return std::string(info.param.name); });

// WPS names its zip forms of workbooks and presentations ".et" and ".dps";
// files are saved under the wrong ending, or renamed, every day.
INSTANTIATE_TEST_SUITE_P(
    Office, KindsReadByContent,
    ::testing::Values(
        ByContentCase{"workbook_as_xlsx", "xlsx", fixture("office/xlsx-openpyxl.xlsx"),
                      read_by(workbook, "office/xlsx-openpyxl.xlsx"), ""},
        ByContentCase{"wps_workbook_zip", "et", fixture("office/xlsx-libreoffice.xlsx"),
                      read_by(workbook, "office/xlsx-libreoffice.xlsx"), ""},
        ByContentCase{"macro_workbook", "xlsm", fixture("office/xlsx-libreoffice.xlsx"),
                      read_by(workbook, "office/xlsx-libreoffice.xlsx"), ""},
        ByContentCase{"wps_presentation_zip", "dps", fixture("office/pptx-libreoffice.pptx"),
                      read_by(presentation, "office/pptx-libreoffice.pptx"), ""},
        ByContentCase{"presentation_as_pptx", "pptx", fixture("office/pptx-libreoffice.pptx"),
                      read_by(presentation, "office/pptx-libreoffice.pptx"), ""},
        ByContentCase{"text_document", "odt", fixture("office/odt-libreoffice.odt"),
                      read_by(opendocument, "office/odt-libreoffice.odt"), ""},
        ByContentCase{"spreadsheet_document", "ods", fixture("office/ods-libreoffice.ods"),
                      read_by(opendocument, "office/ods-libreoffice.ods"), ""},
        ByContentCase{"presentation_document", "odp", fixture("office/odp-libreoffice.odp"),
                      read_by(opendocument, "office/odp-libreoffice.odp"), ""},
        // Renamed: the content decides.
        ByContentCase{"word_package_named_xlsx", "xlsx", fixture("docx-pandoc-notes.docx"),
                      read_by(word, "docx-pandoc-notes.docx"), ""},
        ByContentCase{"workbook_named_odt", "odt", fixture("office/xlsx-libreoffice.xlsx"),
                      read_by(workbook, "office/xlsx-libreoffice.xlsx"), ""},
        ByContentCase{"opendocument_named_pptx", "pptx", fixture("office/ods-libreoffice.ods"),
                      read_by(opendocument, "office/ods-libreoffice.ods"), ""},
        ByContentCase{"presentation_named_et", "et", fixture("office/pptx-libreoffice.pptx"),
                      read_by(presentation, "office/pptx-libreoffice.pptx"), ""},
        ByContentCase{"csv_named_xlsx", "xlsx", [] { return "名称,数量\r\n苹果,3\r\n"s; }, is("名称,数量\n苹果,3\n"), ""},
        ByContentCase{"gbk_text_named_dps", "dps", [] { return "\xC4\xE3\xBA\xC3"s; }, is("你好"), ""},
        ByContentCase{"html_named_ods", "ods", [] { return "<!DOCTYPE html><table><tr><td>格</td></tr></table>"s; },
                      is("格"), ""},
        // WPS's binary forms are compound files, whose reader says what they are.
        ByContentCase{"binary_workbook", "et", fixture("xls-libreoffice.xls"), is(""),
                      "Excel 97–2003 二进制工作簿, 暂不支持读取"},
        ByContentCase{"binary_presentation", "dps",
                      [] { return tarnel::testing::build_compound_file({{"PowerPoint Document", "slides"}}).bytes; },
                      is(""), "PowerPoint 97–2003 二进制演示文稿, 暂不支持读取"},
        ByContentCase{"encrypted_workbook", "xlsx",
                      [] {
                        // The streams hold plain words in place of real encryption data, so the
                        // answer must come from the streams being there and not from parsing them.
                        return tarnel::testing::build_compound_file(
                                   {{"EncryptionInfo", "info"}, {"EncryptedPackage", "package"}})
                            .bytes;
                      },
                      is(""), "文档已加密"},
        // What is none of these is read as its name says, and that reader says why it cannot.
        ByContentCase{"other_zip_named_odp", "odp",
                      [] { return tarnel::testing::build_zip({tarnel::testing::zip_entry("a.txt", "x")}); }, is(""),
                      "不是 OpenDocument 文档"}),
    [](const auto& info) { return std::string(info.param.name); });

// Files named ".doc" are often RTF, HTML, a Word package or plain text, and
// WPS Writer saves ".wps" as a Word binary or as a zip package.
INSTANTIATE_TEST_SUITE_P(
    WordBinaryAndRtf, KindsReadByContent,
    ::testing::Values(
        ByContentCase{"word_binary", "doc", fixture("doc-features.doc"), read_by(word_binary, "doc-features.doc"), ""},
        ByContentCase{"wps_word_binary", "wps", fixture("doc-nested-table.doc"),
                      read_by(word_binary, "doc-nested-table.doc"), ""},
        ByContentCase{"rtf", "rtf", fixture("rtf-gbk.rtf"), read_by(rich_text, "rtf-gbk.rtf"), ""},
        ByContentCase{"rtf_named_doc", "doc", fixture("doc-features.rtf"), read_by(rich_text, "doc-features.rtf"), ""},
        ByContentCase{"word_binary_named_rtf", "rtf", fixture("doc-features.doc"),
                      read_by(word_binary, "doc-features.doc"), ""},
        ByContentCase{"word_package_named_doc", "doc", fixture("docx-pandoc-notes.docx"),
                      read_by(word, "docx-pandoc-notes.docx"), ""},
        ByContentCase{"wps_zip_package", "wps", fixture("docx-libreoffice-features.docx"),
                      read_by(word, "docx-libreoffice-features.docx"), ""},
        ByContentCase{"html_named_doc", "doc",
                      [] { return "<html><head><title>t</title></head><body><p>网页文档</p></body></html>"s; },
                      is("网页文档"), ""},
        ByContentCase{"gbk_text_named_doc", "doc", [] { return "\xC4\xE3\xBA\xC3\r\n"s; }, is("你好\n"), ""},
        ByContentCase{"text_starting_as_rtf_named_wps", "wps", [] { return "{\\rtf1\\ansi\\ansicpg936 \\'c4\\'e3\\'ba\\'c3}"s; },
                      is("你好"), ""},
        // Compound files that are no Word document say what they are.
        ByContentCase{"workbook_named_doc", "doc", fixture("xls-libreoffice.xls"), is(""),
                      "Excel 97–2003 二进制工作簿, 暂不支持读取"},
        ByContentCase{"encrypted_word_binary", "doc", fixture("doc-encrypted.doc"), is(""), "文档已加密"},
        // Bytes no reader knows go to the reader of the name, which says why.
        ByContentCase{"binary_named_rtf", "rtf", [] { return "\x01\x02\0\x03"s; }, is(""), "不是 RTF 文档"},
        ByContentCase{"binary_named_doc", "doc", [] { return "\x01\x02\0\x03"s; }, is(""),
                      "不是 Word 文档: 不是 OLE2 复合文件"}),
    [](const auto& info) { return std::string(info.param.name); });

// Workers read at once; each must get its own file's text whichever
// decoder it goes through.
TEST_F(TextReaderTest, WorkersReadingAtOnceEachGetTheirOwnText) {
  // The expected text is worked out beside the bytes, not by an earlier read, so a fault that
  // shows in each read cannot hide.
  struct Sample {
    std::string path;
    std::string text;
  };
  std::vector<Sample> samples;
  // The digit i is in each line of its file, so text from a neighbouring file shows as a mismatch.
  // Lengths differ as well, from 2,000 to 3,500 repeats, which brings out a buffer left over from
  // a longer file.
  for (int i = 0; i < 4; ++i) {
    std::string gbk;
    std::string gbk_text;
    std::string latin1;
    std::string latin1_text;
    for (int j = 0; j < 2000 + i * 500; ++j) {
      gbk += "\xD6\xD0" + std::to_string(i) + "\xCE\xC4\r\n";
      gbk_text += "中" + std::to_string(i) + "文\n";
      // The byte E9 is followed by a digit, which cannot be a GBK trail byte, so these files are
      // refused as GBK and end up as ISO-8859-1. The workers thus keep mixing two encodings.
      latin1 += "\xE9" + std::to_string(i) + "\x80";
      latin1_text += "é" + std::to_string(i) + "\u0080";
    }
    samples.push_back({write("gbk" + std::to_string(i) + ".txt", gbk), gbk_text});
    samples.push_back({write("latin" + std::to_string(i) + ".txt", latin1), latin1_text});
  }
  // Workers count their mismatches here, and the single check runs on the test's thread once they
  // have finished.
  std::atomic<int> mismatches = 0;
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    // w is captured by value because the loop goes on changing it while the thread starts. The
    // rest is captured by reference and must live until the joins below.
    workers.emplace_back([&, w] {
      for (int round = 0; round < 40; ++round) {
        // There are eight samples and eight workers, so workers in the same round read different
        // files. Over 40 rounds each worker goes through all the samples five times, switching
        // between GBK and ISO-8859-1 at each step.
        const Sample& sample = samples[static_cast<std::size_t>(w + round) % samples.size()];
        if (read_capturing(sample.path).text != sample.text) ++mismatches;
      }
    });
  }
  // All threads must be joined before the count is read and before the samples they refer to are
  // destroyed. A std::thread destroyed while still joinable would also end the program.
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace tarnel::reader
