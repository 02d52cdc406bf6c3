// Files made to hurt a PDF reader: each costs only itself. Whatever a file
// does to its helper (crash it, hang it, exhaust its memory or time), the
// read ends within its limits with text or a reason, and the next file is
// read as if nothing had happened. A stop ends the helpers at once.
#include <gtest/gtest.h>

#include <libdeflate.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "index/temp_directory.h"
#include "pdf/pdf_test_support.h"
#include "reader/pdf/pdf_protocol.h"
#include "reader/pdf/pdf_reader.h"

namespace tarnel::reader {
namespace {

using Clock = std::chrono::steady_clock;
using index::TempDirectory;
using testing::file_bytes;
#ifndef _WIN32
using testing::helper_children_settled;
#endif
using testing::fixture;
using testing::PdfBuilder;
using testing::reference;
using testing::show_text;
using testing::simple_document;
using testing::test_helper;
using testing::zeros_flate;

// The whole text of libreoffice-text.pdf: a single newline parts the two pages and none ends the
// text. It is compared in full after a bad file, so anything left over from that file would show.
const std::string kTwoPages =
    "The first page holds an English sentence.\n中文段落：这是第一页的文字。\n"
    "The second page, in English too.\n第二页的中文内容在这里。";

// Packs `data` in the zlib format that /FlateDecode expects. The buffer starts at the library's
// worst-case bound, so the compression cannot run out of room, and is then cut to the size
// written.
std::string deflated(const std::string& data) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
  std::string out(libdeflate_zlib_compress_bound(compressor, data.size()), '\0');
  out.resize(libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

// The pages of a tree whose only child is the tree itself.
std::string page_tree_loop() {
  PdfBuilder builder;
  // The catalog and page tree get their numbers before their contents, since objects must name
  // each other: pages points to inner, and inner points back to pages. Each /Count promises one
  // page that no path through the tree reaches.
  const int catalog = builder.reserve();
  const int pages = builder.reserve();
  const int inner = builder.add("<< /Type /Pages /Parent " + reference(pages) + " /Kids [" + reference(pages) +
                                "] /Count 1 >>");
  builder.set(pages, "<< /Type /Pages /Kids [" + reference(inner) + "] /Count 1 >>");
  builder.set(catalog, "<< /Type /Catalog /Pages " + reference(pages) + " >>");
  return builder.finish(catalog);
}

// A page whose content inflates to `bytes` zeros (white space to a PDF).
std::string endless_content(std::uint64_t bytes) {
  PdfBuilder builder;
  const int catalog = builder.reserve();
  const int pages = builder.reserve();
  // Deflate packs zeros at no better than about a thousand to one, so 1 GiB of content still means
  // a file of about 1 MiB or more.
  const int content = builder.add_stream("/Filter /FlateDecode", zeros_flate(bytes));
  const int page = builder.add("<< /Type /Page /Parent " + reference(pages) + " /MediaBox [0 0 612 792] /Contents " +
                               reference(content) + " >>");
  builder.set(pages, "<< /Type /Pages /Kids [" + reference(page) + "] /Count 1 >>");
  builder.set(catalog, "<< /Type /Catalog /Pages " + reference(pages) + " >>");
  return builder.finish(catalog);
}

// Text in a font whose embedded program inflates to `bytes`, which poppler
// reads whole to learn the font's encoding.
std::string inflating_font(std::uint64_t bytes) {
  PdfBuilder builder;
  const int catalog = builder.reserve();
  const int pages = builder.reserve();
  // The declared lengths add up to 1000 bytes, far below what the stream inflates to, so they give
  // no warning of its real size.
  const int program = builder.add_stream("/Filter /FlateDecode /Length1 1000 /Length2 0 /Length3 0", zeros_flate(bytes));
  const int descriptor = builder.add("<< /Type /FontDescriptor /FontName /Bomb /Flags 32 /FontBBox [0 0 1000 1000] "
                                     "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile " +
                                     reference(program) + " >>");
  // The font has no /Encoding entry, which leaves the embedded program as the place to look for
  // one.
  const int font = builder.add("<< /Type /Font /Subtype /Type1 /BaseFont /Bomb /FirstChar 32 /LastChar 126 "
                               "/Widths [] /FontDescriptor " + reference(descriptor) + " >>");
  // The page has to show some text, or nothing on it would call for the font.
  const int content = builder.add_stream("", show_text("bomb"));
  const int page = builder.add("<< /Type /Page /Parent " + reference(pages) +
                               " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + reference(font) +
                               " >> >> /Contents " + reference(content) + " >>");
  builder.set(pages, "<< /Type /Pages /Kids [" + reference(page) + "] /Count 1 >>");
  builder.set(catalog, "<< /Type /Catalog /Pages " + reference(pages) + " >>");
  return builder.finish(catalog);
}

// One page of `count` one-letter text objects, each placed on its own.
std::string many_text_objects(int count) {
  std::string content;
  // The longest line, such as "BT /F1 1 Tf 599 779 Td (a) Tj ET" with its newline, takes 33 bytes,
  // so 40 for each object spares the string from growing.
  content.reserve(static_cast<std::size_t>(count) * 40);
  for (int i = 0; i < count; ++i) {
    // Objects fill rows of 600 and climb one unit a row: number 601 lands at x 1, y 1. After 600 *
    // 780 = 468,000 objects the places repeat, so a million stay inside the 612 by 792 page.
    content += "BT /F1 1 Tf " + std::to_string(i % 600) + " " + std::to_string((i / 600) % 780) + " Td (a) Tj ET\n";
  }
  PdfBuilder builder;
  const int catalog = builder.reserve();
  const int pages = builder.reserve();
  const int font = builder.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const int stream = builder.add_stream("/Filter /FlateDecode", deflated(content));
  const int page = builder.add("<< /Type /Page /Parent " + reference(pages) +
                               " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + reference(font) +
                               " >> >> /Contents " + reference(stream) + " >>");
  builder.set(pages, "<< /Type /Pages /Kids [" + reference(page) + "] /Count 1 >>");
  builder.set(catalog, "<< /Type /Catalog /Pages " + reference(pages) + " >>");
  return builder.finish(catalog);
}

// One bad file and the outcomes the test accepts for it. `bytes` is a function so that a large
// file is built when its turn comes and not held in memory with the others.
struct Hostile {
  std::string what;
  std::string name;  // the markers below are in some names
  std::function<std::string()> bytes;
  // What the file may give: its text, or one of these reasons (a prefix
  // ending in ": " stands for any reason that begins so).
  std::vector<std::string> reasons;
  // When false, text counts as a failure and the read must end with one of `reasons`.
  bool text_allowed;
};

// An entry ending in ": " matches by its beginning, so kHelperEnded accepts "PDF 读取进程意外结束: 信号
// SIGABRT". Other entries, such as "内存不足", must match whole.
bool reason_allowed(const std::string& reason, const std::vector<std::string>& allowed) {
  for (const std::string& a : allowed) {
    if (reason == a || (a.ends_with(": ") && reason.starts_with(a))) return true;
  }
  return false;
}

// kTimeout spells this limit out as 2 seconds, so the two have to change together.
constexpr std::chrono::milliseconds kTimeLimit{2000};
const std::string kTimeout = "读取超时: 超过 2 秒";
// The trailing ": " matters: it makes this a prefix for reason_allowed, as what follows, a signal
// or an exit code, differs by platform.
const std::string kHelperEnded = "PDF 读取进程意外结束: ";

// Builds the list that the first test runs through. The crash and hang entries depend on the
// markers that test hands to its helper: their names must contain "crash-here" and "hang-here".
std::vector<Hostile> hostile_files() {
  const std::string real = file_bytes(fixture("libreoffice-text.pdf"));
  std::vector<Hostile> files;
  // The cuts run from the first five bytes, the length of "%PDF-", to a single missing byte at the
  // end. A PDF's end says where its cross-reference table lies, so even a short cut there can
  // leave the reader to rebuild it. The fixture must be longer than 200 bytes, or the subtraction
  // wraps round.
  for (const std::size_t length : {std::size_t{5}, std::size_t{64}, std::size_t{1000}, real.size() / 2,
                                   real.size() - 200, real.size() - 1}) {
    // Cut short: whatever poppler recovers, or the file is damaged.
    files.push_back({"cut to " + std::to_string(length) + " bytes", "cut-" + std::to_string(length) + ".pdf",
                     [real, length] { return real.substr(0, length); },
                     {"PDF 文件已损坏", "不是 PDF 文件"},
                     true});
  }
  // The loop may be reported as damage or give text, even empty text; what matters is that
  // following it comes to an end.
  files.push_back({"a loop in the page tree", "loop.pdf", page_tree_loop, {"PDF 文件已损坏"}, true});
  // Text of none, or more time than a file has.
  files.push_back({"a content stream inflating to 1 GiB", "endless.pdf",
                   [] { return endless_content(std::uint64_t{1} << 30); }, {kTimeout}, true});
  // Which limit this page meets first depends on the machine, so a timeout, a lack of memory, the
  // helper's death and a finished text are all accepted.
  files.push_back({"a page of a million text objects", "million.pdf", [] { return many_text_objects(1'000'000); },
                   {kTimeout, "内存不足", kHelperEnded}, true});
  // The document itself is sound and the helper aborts on its name alone. Text here would mean
  // that the marker had no effect.
  files.push_back({"a file that crashes the helper", "crash-here.pdf", [] { return simple_document({show_text("x")}); },
                   {kHelperEnded}, false});
  files.push_back({"a file that hangs the helper", "hang-here.pdf", [] { return simple_document({show_text("x")}); },
                   {kTimeout}, false});
  return files;
}

TEST(PdfHostile, EachFileCostsOnlyItselfAndTheNextIsReadAsEver) {
  TempDirectory folder;
  PdfLimits limits;
  limits.time_per_file = kTimeLimit;
  // One reader serves the whole list, so each good read in between shows that it recovered from
  // the file before. The empty first argument is a stop token that is never triggered.
  PdfReader reader({}, limits, test_helper({"--abort-on", "crash-here", "--hang-on", "hang-here"}));
  for (const Hostile& hostile : hostile_files()) {
    SCOPED_TRACE(hostile.what);
    const std::string path = folder.file(hostile.name, hostile.bytes());
    const Clock::time_point start = Clock::now();
    const std::expected<std::string, std::string> text = reader.read(path);
    // Taken before the good file is read, so that the time of the second read does not count
    // against the bad one.
    const auto took = Clock::now() - start;
    // The time limit, and a little for ending and replacing the helper.
    EXPECT_LT(took, kTimeLimit + std::chrono::seconds(2));
    if (text) {
      EXPECT_TRUE(hostile.text_allowed) << "text: " << text->substr(0, 80);
    } else {
      EXPECT_TRUE(reason_allowed(text.error(), hostile.reasons)) << text.error();
    }
    const std::expected<std::string, std::string> next = reader.read(fixture("libreoffice-text.pdf"));
    // An assertion rather than an expectation: once the reader fails to recover, the results for
    // the later files would mean nothing.
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(*next, kTwoPages);
  }
}

// The time limit stays at its default and a timeout is not among the accepted reasons, so the read
// must fail over memory or through the helper's end.
TEST(PdfHostile, AFileThatWantsMoreMemoryThanTheHelperMayHaveCostsOnlyItself) {
  PdfLimits limits;
  if (limits.helper_memory_bytes == 0) GTEST_SKIP() << "no memory limit in this build (AddressSanitizer)";
#ifdef _WIN32
  // Wine takes a job's memory limit and never enforces it: the helper
  // inflates the whole font there, as it would on Windows without a job.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine does not enforce a job object's memory limit";
  }
#endif
  // 256 MiB, a quarter of the 1 GiB that the font inflates to, so the font cannot fit whole.
  limits.helper_memory_bytes = std::uint64_t{256} << 20;
  TempDirectory folder;
  const std::string bomb = folder.file("font-bomb.pdf", inflating_font(std::uint64_t{1} << 30));
  PdfReader reader({}, limits, test_helper());
  const std::expected<std::string, std::string> text = reader.read(bomb);
  // The text is streamed when the assertion fails, which is when there is one, so the dereference
  // is valid.
  ASSERT_FALSE(text) << *text;
  // The helper may live to report the failed allocation or may die of it; both are accepted.
  EXPECT_TRUE(text.error() == "内存不足" || text.error().starts_with(kHelperEnded)) << text.error();
  // An error becomes an empty string here, which fails the comparison instead of reading a value
  // that is not there.
  EXPECT_EQ(reader.read(fixture("libreoffice-text.pdf")).value_or(""), kTwoPages);
}

TEST(PdfHostile, ACrashOrAHangIsNamedAndANewHelperTakesTheNextFile) {
  TempDirectory folder;
  const std::string crash = folder.file("crash-here.pdf", simple_document({show_text("x")}));
  const std::string hang = folder.file("hang-here.pdf", simple_document({show_text("x")}));
  PdfLimits limits;
  // A limit with a fraction also checks how the reason spells it: 1500 ms must come out as "1.5
  // 秒".
  limits.time_per_file = std::chrono::milliseconds(1500);
  PdfReader reader({}, limits, test_helper({"--abort-on", "crash-here", "--hang-on", "hang-here"}));

  const std::expected<std::string, std::string> crashed = reader.read(crash);
  ASSERT_FALSE(crashed);
#ifdef _WIN32
  // Windows's C runtime ends an aborted process with exit code 3, where POSIX systems report a
  // signal.
  EXPECT_EQ(crashed.error(), kHelperEnded + "退出码 3");
#else
  EXPECT_EQ(crashed.error(), kHelperEnded + "信号 SIGABRT");
#endif
  EXPECT_EQ(reader.read(fixture("libreoffice-text.pdf")).value_or(""), kTwoPages);
  // One helper was lost to the crash and one has served since. The hang below must fall to that
  // second helper: the count of 3 at the end leaves no room for a fresh process per file.
  EXPECT_EQ(reader.helpers_started(), 2u);

  const Clock::time_point start = Clock::now();
  const std::expected<std::string, std::string> hung = reader.read(hang);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "读取超时: 超过 1.5 秒");
  // The lower bound shows that the read waited out its limit and did not fail early for another
  // reason.
  EXPECT_GE(took, limits.time_per_file);
  EXPECT_LT(took, limits.time_per_file + std::chrono::seconds(1));
  EXPECT_EQ(reader.read(fixture("libreoffice-text.pdf")).value_or(""), kTwoPages);
  EXPECT_EQ(reader.helpers_started(), 3u);
}


// The readers share one stop source, so a single request has to reach the idle one and the two
// that are waiting on a file.
TEST(PdfHostile, AStopEndsEveryHelperAtOnce) {
  TempDirectory folder;
  const std::string hang = folder.file("hang-here.pdf", simple_document({show_text("x")}));
  std::stop_source stop;
  constexpr int kReaders = 3;
  std::vector<std::unique_ptr<PdfReader>> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(std::make_unique<PdfReader>(stop.get_token(), PdfLimits{},
                                                  test_helper({"--hang-on", "hang-here"})));
  }
  // One reader idle with its helper started, the others held by a file.
  ASSERT_TRUE(readers[0]->read(fixture("libreoffice-text.pdf")));
  // Each thread writes its own element, and the elements are read after the threads are joined, so
  // the vector needs no lock.
  std::vector<std::string> outcomes(kReaders);
  std::atomic<int> finished{0};
  Clock::time_point stopped_at;
  {
    // The threads are joined where this block ends, so the time measured after it includes the
    // return of both held reads.
    std::vector<std::jthread> threads;
    for (int i = 1; i < kReaders; ++i) {
      // The index is captured by value because the loop changes it while the threads run.
      threads.emplace_back([&, i] {
        const std::expected<std::string, std::string> text = readers[i]->read(hang);
        outcomes[i] = text ? "text" : text.error();
        ++finished;
      });
    }
    // Gives both threads time to start their helpers and get stuck. The two checks that follow
    // confirm it, as a stop that came before the reads were held would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
#ifndef _WIN32
    EXPECT_EQ(helper_children_settled(kReaders), kReaders);
#endif
    EXPECT_EQ(finished.load(), 0);
    stopped_at = Clock::now();
    stop.request_stop();
  }
  EXPECT_LT(Clock::now() - stopped_at, std::chrono::seconds(1));
  // The reason tells a stop from a timeout, which would also have ended the reads.
  for (int i = 1; i < kReaders; ++i) EXPECT_EQ(outcomes[i], "读取已停止");
#ifndef _WIN32
  // The idle reader's helper must be gone too, although its PdfReader still exists.
  EXPECT_EQ(helper_children_settled(0), 0);
#endif
  // Stopped for good: no helper is started again.
  const std::expected<std::string, std::string> after = readers[0]->read(fixture("libreoffice-text.pdf"));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "读取已停止");
  // Still the one helper from the first read: the refused read started none.
  EXPECT_EQ(readers[0]->helpers_started(), 1u);
}

#ifndef _WIN32
// A helper held by a file ends as soon as the program's end of its channel
// closes, as it does when the program ends in any way.
TEST(PdfHostile, AHelperEndsWhenTheProgramGoes) {
  int ends[2];
  // SOCK_CLOEXEC keeps the helper from inheriting ends[0]. With a copy of that end in its own
  // hands, the helper would never see the channel close.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The helper's end becomes both its standard input and its standard output. The duplicates do
  // not carry the close-on-exec flag, so they survive the start of the program.
  posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  // argv takes pointers to writable characters, so the arguments live in strings that outlast the
  // spawn call.
  std::string program = TARNEL_PDF_HELPER;
  std::string hang_on = "--hang-on";
  std::string marker = "hang-here";
  char* argv[] = {program.data(), hang_on.data(), marker.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With this copy left open, the read below would wait forever if the helper died at once,
  // instead of returning 0.
  close(ends[1]);
  std::string request;
  append_pdf_frame(request, PdfTag::request, encode_pdf_request({"/nowhere/hang-here.pdf", 1000, 10}));
  ASSERT_EQ(write(ends[0], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  char greeting[64];
  // Waits for the helper's first bytes, which show that it is running; what they say is not
  // checked.
  ASSERT_GT(read(ends[0], greeting, sizeof greeting), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int status = 0;
  // With WNOHANG, 0 means the child is still running. Had it already ended, closing the channel
  // would prove nothing.
  ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the helper should be held by the file";

  close(ends[0]);
  const Clock::time_point closed = Clock::now();
  pid_t done = 0;
  // Polls every 5 ms for at most two seconds, so a helper that stays alive fails the test and does
  // not hang it.
  while (done == 0 && Clock::now() - closed < std::chrono::seconds(2)) {
    done = waitpid(pid, &status, WNOHANG);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Kills and reaps a helper that is still running, so none outlives the test. `done` stays 0,
  // which makes the expectation below fail.
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_EQ(done, pid) << "the helper outlived its channel";
}
#endif

}  // namespace
}  // namespace tarnel::reader
