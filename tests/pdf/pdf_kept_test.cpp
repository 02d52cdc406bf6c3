// PDF texts kept between runs: the reader says which file its helper read
// only when that is the file the program opened and the helper read it to
// its end, so a pass with the store keeps a PDF's text exactly when it
// would keep any other file's, and never under the stamp of another file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/temp_directory.h"
#include "pdf/pdf_test_support.h"
#include "reader/file_kind.h"
#include "reader/open_file.h"
#include "reader/text_reader.h"
#include "store/store_fixture.h"

namespace tarnel::store {
namespace {

using reader::testing::file_bytes;
using reader::testing::fixture;
using reader::testing::show_text;
using reader::testing::simple_document;
using reader::testing::test_helper;

#ifdef _WIN32
constexpr std::chrono::milliseconds kTimeLimit{8000};
#else
constexpr std::chrono::milliseconds kTimeLimit{1000};
#endif

// Every path the test helper was asked to read since `before` of its log's
// lines were read, each once and sorted: the pass's reading threads ask in
// any order, and a file that ends a helper which had served before is
// asked again of a fresh one.
std::set<std::string> new_requests(const std::string& log, std::size_t& before) {
  const std::string all = file_bytes(log);
  std::set<std::string> added;
  std::size_t line = 0;
  for (std::size_t start = 0; start < all.size(); ++line) {
    const std::size_t end = all.find('\n', start);
    if (line >= before) added.insert(all.substr(start, end - start));
    start = end + 1;
  }
  before = line;
  return added;
}

std::vector<std::string> helper_switches(const std::string& log) {
  return {"--abort-on", "crash-here", "--hang-on", "hang-here", "--swap-on", "swap-here", "--log", log};
}

struct ReadCase {
  const char* name;
  std::string kinds;  // the kind the file is read as
  bool swapped;       // replaced between the program's open and the helper's
  bool fails;
};

// The reader entry with and without a file swapped between the two opens,
// for a PDF read by its kind or by its bytes, and for each way a read
// fails: the file read is told only for a text read to its end from the
// file opened here.
TEST(PdfKept, TheFileReadIsToldOnlyWhenTheHelperReadTheFileOpenedHere) {
  TempDirectory tmp;
  const std::string two_pages = file_bytes(fixture("libreoffice-text.pdf"));
  const std::string other = simple_document({show_text("another file")});
  const std::string log = tmp.at("requests.log");
  const ReadCase cases[] = {
      {"report.pdf", "pdf", false, false},         {"book.epub", "epub", false, false},
      {"swap-here.pdf", "pdf", true, false},       {"swap-here-too.epub", "epub", true, false},
      {"locked.pdf", "pdf", false, true},          {"words.pdf", "pdf", false, true},
      {"crash-here.pdf", "pdf", false, true},      {"hang-here.pdf", "pdf", false, true},
  };
  for (const ReadCase& c : cases) tmp.file(c.name, two_pages);
  tmp.file("locked.pdf", file_bytes(fixture("qpdf-user-password.pdf")));
  tmp.file("words.pdf", "no document");
  reader::PdfLimits limits;
  limits.time_per_file = kTimeLimit;
  reader::PdfReader pdf({}, limits, test_helper(helper_switches(log)));
  reader::TextDecoder decoder;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp.at(c.name);
    if (c.swapped) tmp.file(std::string(c.name) + ".swap", other);
    reader::OpenedStatus as_it_was;
    {
      const std::expected<reader::OpenFile, std::string> before = reader::OpenFile::open(path);
      ASSERT_TRUE(before);
      as_it_was = before->status();
    }

    // Whatever the caller's status held before is replaced.
    reader::OpenedStatus opened = as_it_was;
    std::vector<std::string> lines;
    const std::string text = reader::read_file(path, (*reader::FileKinds::from_list(c.kinds))[0],
                                               [&](std::string_view line) { lines.emplace_back(line); }, decoder,
                                               &opened, &pdf);
    EXPECT_EQ(lines.empty(), !c.fails) << (lines.empty() ? "" : lines[0]);
    EXPECT_EQ(opened.known, !c.swapped && !c.fails);
    if (opened.known) {
      EXPECT_TRUE(reader::same_file(opened, as_it_was));
      EXPECT_NE(text, "");
    }
    // The helper read the file that took the path's place.
    if (c.swapped) {
      EXPECT_EQ(text, "another file");
    }
  }
  // Every file went to the helper.
  std::size_t seen = 0;
  EXPECT_EQ(new_requests(log, seen).size(), std::size(cases));
}

// One pass over `root` with PDFs among the kinds, read by the test helper
// that logs its requests to `log`.
PassSeen run_pdf_pass(const std::string& root, index::KeptTexts* kept, const std::string& log) {
  index::PassControl control;
  control.kinds = *reader::FileKinds::from_list("pdf,txt");
  control.pdf_helper = test_helper(helper_switches(log));
  control.pdf_limits.time_per_file = kTimeLimit;
  return run_pass_with(root, kept, std::move(control), index::IndexTuning{.threads = 2});
}

TEST(PdfKept, APassWithTheStoreReadsEachPdfOnceAndAgainOnlyWhenItChanged) {
  TempDirectory tree;
  TempDirectory folder;
  TempDirectory logs;
  const std::string log = logs.at("requests.log");
  tree.file("a/report.pdf", file_bytes(fixture("libreoffice-text.pdf")));
  tree.file("a/cjk.pdf", file_bytes(fixture("reportlab-cid-fonts.pdf")));
  tree.file("a/scanned.pdf", file_bytes(fixture("reportlab-scanned.pdf")));
  tree.file("b/notes.txt", "plain words\n");
  tree.file("b/changing.pdf", simple_document({show_text("first version")}));
  let_files_settle();

  std::size_t seen_requests = 0;
  const std::set<std::string> pdfs = {tree.at("a/cjk.pdf"), tree.at("a/report.pdf"), tree.at("a/scanned.pdf"),
                                      tree.at("b/changing.pdf")};
  const PassSeen without = run_pdf_pass(tree.path(), nullptr, log);
  EXPECT_EQ(new_requests(log, seen_requests), pdfs);
  std::unique_ptr<TextStore> store = open_store(folder.path());
  ASSERT_TRUE(store);
  expect_same_pass(run_pdf_pass(tree.path(), store.get(), log), without);
  EXPECT_EQ(new_requests(log, seen_requests), pdfs);
  store->flush();

  // Everything from the store: no PDF goes to a helper.
  const PassSeen again = run_pdf_pass(tree.path(), store.get(), log);
  expect_same_pass(again, without);
  EXPECT_EQ(again.kept, 5u);
  EXPECT_EQ(new_requests(log, seen_requests), std::set<std::string>{});

  // A PDF rewritten is read again, alone.
  tree.file("b/changing.pdf", simple_document({show_text("second and longer version")}));
  let_files_settle();
  const PassSeen changed = run_pdf_pass(tree.path(), store.get(), log);
  EXPECT_EQ(changed.kept, 4u);
  EXPECT_EQ(new_requests(log, seen_requests), std::set<std::string>{tree.at("b/changing.pdf")});
  expect_same_pass(changed, run_pdf_pass(tree.path(), nullptr, log));
  new_requests(log, seen_requests);
  store->flush();
  EXPECT_EQ(run_pdf_pass(tree.path(), store.get(), log).kept, 5u);
  EXPECT_EQ(new_requests(log, seen_requests), std::set<std::string>{});

  // The same from a store opened anew, as at the program's next start.
  store.reset();
  store = open_store(folder.path());
  ASSERT_TRUE(store);
  const PassSeen next_run = run_pdf_pass(tree.path(), store.get(), log);
  expect_same_pass(next_run, changed);
  EXPECT_EQ(next_run.kept, 5u);
  EXPECT_EQ(new_requests(log, seen_requests), std::set<std::string>{});
}

// A text is kept only when read to its end from the file the program
// opened. Failures of the helper (a crash, a hang past the time limit) may
// not happen again, and failures of the file (a password, no PDF) are
// treated as every reader's failures are: none is kept, each is read again
// at the next pass. A file swapped under the helper is read again too, and
// kept once it stays.
TEST(PdfKept, FailuresAndSwappedFilesAreReadAgainAtTheNextPass) {
  TempDirectory tree;
  TempDirectory folder;
  TempDirectory logs;
  const std::string log = logs.at("requests.log");
  const std::string two_pages = file_bytes(fixture("libreoffice-text.pdf"));
  tree.file("report.pdf", two_pages);
  tree.file("crash-here.pdf", two_pages);
  tree.file("hang-here.pdf", two_pages);
  tree.file("locked.pdf", file_bytes(fixture("qpdf-user-password.pdf")));
  tree.file("words.pdf", "no document");
  tree.file("swap-here.pdf", two_pages);
  tree.file("swap-here.pdf.swap", simple_document({show_text("the file that took its place")}));
  let_files_settle();
  const std::set<std::string> failing = {tree.at("crash-here.pdf"), tree.at("hang-here.pdf"), tree.at("locked.pdf"),
                                         tree.at("words.pdf")};
  std::set<std::string> failing_and_swapped = failing;
  failing_and_swapped.insert(tree.at("swap-here.pdf"));

  std::unique_ptr<TextStore> store = open_store(folder.path());
  ASSERT_TRUE(store);
  std::size_t seen_requests = 0;
  const PassSeen first = run_pdf_pass(tree.path(), store.get(), log);
  EXPECT_EQ(new_requests(log, seen_requests).size(), 6u);
  EXPECT_EQ(first.diagnostics.size(), 4 * failing.size());
  const auto text_of = [](const PassSeen& pass, const std::string& path) {
    for (const index::FileRecord& record : pass.records) {
      if (record.path == path) return record.content;
    }
    return std::string("(no record)");
  };
  EXPECT_EQ(text_of(first, tree.at("swap-here.pdf")), "the file that took its place");
  store->flush();

  const PassSeen second = run_pdf_pass(tree.path(), store.get(), log);
  EXPECT_EQ(second.kept, 1u);
  EXPECT_EQ(new_requests(log, seen_requests), failing_and_swapped);
  expect_same_pass(second, first);
  store->flush();

  // The swapped file, now left in place, is kept; the failures never are.
  const PassSeen third = run_pdf_pass(tree.path(), store.get(), log);
  EXPECT_EQ(third.kept, 2u);
  EXPECT_EQ(new_requests(log, seen_requests), failing);
  expect_same_pass(third, first);
}

}  // namespace
}  // namespace tarnel::store
