// The store across processes: two programs using one store at once, and a
// disk that fills up under it. Each child process reports by its exit
// status, 0 when everything it saw was right.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store_fixture.h"

namespace tarnel::store {
namespace {

bool same_pass(const PassSeen& got, const PassSeen& want) {
  return got.records == want.records && got.pane == want.pane && got.diagnostics == want.diagnostics;
}

// Runs `body` in a child process; its result, or false when it died.
pid_t start_child(const std::function<bool()>& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body() ? 0 : 1);
  return child;
}

// A child ends as the program does, with _exit and no destructors: the store
// is left open, as the program leaves it.
void ends_without_closing(std::unique_ptr<TextStore> store) { (void)store.release(); }

bool child_succeeded(pid_t child) {
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(StoreProcessTest, TwoProgramsShareOneStore) {
  TempDirectory tree;
  TempDirectory cache;
  fill_tree(tree);
  const PassSeen whole = run_pass(tree.path(), nullptr);
  const PassSeen part = run_pass(tree.at("a"), nullptr);
  const auto program = [&](const std::string& root, const PassSeen& want) {
    return [&cache, root, &want] {
      auto store = TextStore::open(cache.path(), options());
      if (!store) return false;
      for (int pass = 0; pass < 6; ++pass) {
        if (!same_pass(run_pass(root, store->get()), want)) return false;
        if (pass % 2 == 1) (*store)->flush();
      }
      (*store)->flush();
      return !(*store)->fault();
    };
  };
  const pid_t first = start_child(program(tree.path(), whole));
  const pid_t second = start_child(program(tree.at("a"), part));
  EXPECT_TRUE(child_succeeded(first));
  EXPECT_TRUE(child_succeeded(second));

  auto store = open_store(cache.path());
  ASSERT_TRUE(store);
  const PassSeen after = run_pass(tree.path(), store.get());
  expect_same_pass(after, whole);
  EXPECT_EQ(after.kept, 7u);
}

// Writes past a small file size limit fail as on a full disk: the store
// says so and goes out of use, the passes go on as without it.
TEST(StoreProcessTest, AFullDiskLeavesThePassesAsWithoutTheStore) {
  TempDirectory tree;
  TempDirectory cache;
  fill_tree(tree);
  tree.file("a/noise.txt", random_bytes(300000, 7));
  const PassSeen without = run_pass(tree.path(), nullptr);
  const pid_t child = start_child([&] {
    auto store = TextStore::open(cache.path(), options());
    if (!store) return false;
    // Past the limit a write fails with EFBIG instead of ending the program.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    for (int pass = 0; pass < 3; ++pass) {
      if (!same_pass(run_pass(tree.path(), store->get()), without)) return false;
      (*store)->flush();
    }
    const std::optional<std::string> fault = (*store)->fault();
    return fault == "磁盘已满" || fault == "无法写入缓存，磁盘可能已满";
  });
  EXPECT_TRUE(child_succeeded(child));
}

// The program ends with _Exit, running no destructors: damage the store
// finds, at its opening, in use or by its check, is made anew by then, so
// the next run has a working store.
TEST(StoreProcessTest, ADamagedStoreIsMadeAnewThoughTheProgramEndsWithoutDestructors) {
  TempDirectory tree;
  fill_tree(tree);
  const PassSeen without = run_pass(tree.path(), nullptr);
  for (const StoreDamage& damage : store_damages()) {
    SCOPED_TRACE(damage.name);
    TempDirectory cache;
    {
      auto store = open_store(cache.path());
      ASSERT_TRUE(store);
      run_pass(tree.path(), store.get());
      store->flush();
    }
    damage.damage(std::filesystem::path(cache.path()) / kStoreFileName);
    // Two runs of a program that ends without closing its store.
    for (int run = 0; run < 2; ++run) {
      const pid_t child = start_child([&] {
        auto store = TextStore::open(cache.path(), options());
        if (!store) return false;
        for (int pass = 0; pass < 2; ++pass) {
          if (!same_pass(run_pass(tree.path(), store->get()), without)) return false;
          (*store)->flush();
        }
        ends_without_closing(std::move(*store));
        return true;
      });
      EXPECT_TRUE(child_succeeded(child));
    }
    auto store = open_store(cache.path());
    ASSERT_TRUE(store);
    const PassSeen after = run_pass(tree.path(), store.get());
    expect_same_pass(after, without);
    EXPECT_EQ(after.kept, 7u);
    EXPECT_EQ(store->fault(), std::nullopt);
  }
}

// Texts that compress no better than this text does, large enough that the
// journal of one pass's writing is tens of megabytes.
void fill_large_tree(const TempDirectory& tree) {
  for (unsigned i = 0; i < 3300; ++i) tree.file("big/" + std::to_string(i / 100) + "/" + std::to_string(i) + ".txt", random_bytes(8000, i));
  let_files_settle();
}

std::uintmax_t journal_bytes(const std::string& folder) {
  std::error_code missing;
  const std::uintmax_t size =
      std::filesystem::file_size(std::filesystem::path(folder) / (std::string(kStoreFileName) + "-wal"), missing);
  return missing ? 0 : size;
}

// Once the writer has written everything handed over, its journal goes into
// the file: a program that then ends without closing leaves no journal for
// the next opening to read again.
TEST(StoreProcessTest, TheJournalIsMergedOnceTheWriterIsDone) {
  TempDirectory tree;
  TempDirectory cache;
  fill_large_tree(tree);
  const pid_t child = start_child([&] {
    auto store = TextStore::open(cache.path(), options());
    if (!store) return false;
    run_pass(tree.path(), store->get());
    (*store)->flush();
    ends_without_closing(std::move(*store));
    return true;
  });
  ASSERT_TRUE(child_succeeded(child));
  EXPECT_LE(journal_bytes(cache.path()), std::uintmax_t{1} << 20);
  EXPECT_GT(std::filesystem::file_size(std::filesystem::path(cache.path()) / kStoreFileName), std::uintmax_t{16} << 20);
}

// Closing at the program's end stops the writing and merges what was
// written: the journal is empty, the store whole, the texts not written
// are read on the next pass.
TEST(StoreProcessTest, ClosingAtTheEndLeavesNoJournal) {
  TempDirectory tree;
  TempDirectory cache;
  fill_large_tree(tree);
  const PassSeen without = run_pass(tree.path(), nullptr);
  const pid_t child = start_child([&] {
    auto store = TextStore::open(cache.path(), options());
    if (!store) return false;
    run_pass(tree.path(), store->get());
    // The writing has begun, and is cut short.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (*store)->close();
    const bool found = (*store)->find(tree.at("big/0/0.txt"), index::FileStamp{.known = true}).has_value();
    ends_without_closing(std::move(*store));
    return !found;
  });
  ASSERT_TRUE(child_succeeded(child));
  EXPECT_EQ(journal_bytes(cache.path()), 0u);
  EXPECT_EQ(query_text(cache.path(), "PRAGMA quick_check"), "ok");
  auto store = open_store(cache.path());
  ASSERT_TRUE(store);
  expect_same_pass(run_pass(tree.path(), store.get()), without);
  store->flush();
  const PassSeen kept = run_pass(tree.path(), store.get());
  expect_same_pass(kept, without);
  EXPECT_EQ(kept.kept, without.records.size());
}

}  // namespace
}  // namespace tarnel::store

#endif
