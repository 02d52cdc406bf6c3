// The store across processes: two programs using one store at once, and a
// disk that fills up under it. Each child process reports by its exit
// status, 0 when everything it saw was right.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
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

}  // namespace
}  // namespace tarnel::store

#endif
