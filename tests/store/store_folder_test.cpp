// The store's folder is its user's alone before anything is written there:
// files another user left in it while it was open to others, and files with
// a second name elsewhere, are never written to; a folder that is a link,
// or another user's, is not used; folders made above it are private.
#include "store/store_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "store_fixture.h"

namespace tarnel::store {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#ifndef _WIN32
// Another user, for a test that runs as root.
constexpr uid_t kOtherUser = 65534;

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}
#endif

// Files left in the store's folder, each with a second name in a folder
// of the one who left it: the store writes the user's texts into none of
// them, whether it is closed or the program dies.
TEST(StoreFolderTest, FilesLeftInTheFolderAreNeverWrittenTo) {
  const std::string journal = std::string(kStoreFileName) + "-wal";
  const std::string index = std::string(kStoreFileName) + "-shm";
  struct Case {
    const char* name;
    std::vector<std::string> left;
    bool other_user;
  };
  const std::vector<Case> cases{
      {"journals with a second name", {journal, index}, false},
      {"the store file with a second name", {kStoreFileName}, false},
      {"journals of another user, open to all", {journal, index}, true},
  };
  TempDirectory tree;
  fill_tree(tree);
  tree.file("secret.txt", "a secret line\n");
  let_files_settle();
  const PassSeen without = run_pass(tree.path(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    if (c.other_user) continue;  // owners are the profile's on Windows
#else
    if (c.other_user && ::geteuid() != 0) {
      std::printf("skipped, files of another user need root: %s\n", c.name);
      continue;
    }
#endif
    TempDirectory cache;
    TempDirectory elsewhere;
    const fs::path folder = fs::path(cache.path()) / "store";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::all);
    // A crash and a clean close alike.
    std::map<std::string, std::string> left;
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      for (const std::string& name : c.left) {
        fs::remove(folder / name);
        fs::remove(fs::path(elsewhere.path()) / name);
        if (name == kStoreFileName) {
          // A database, which a store would take over.
          tamper(elsewhere.path(), "PRAGMA journal_mode=DELETE; CREATE TABLE left(here)");
        } else {
          std::ofstream(fs::path(elsewhere.path()) / name, std::ios::binary) << "left here\n";
        }
        left[name] = contents(fs::path(elsewhere.path()) / name);
        fs::permissions(fs::path(elsewhere.path()) / name, fs::perms::all & ~fs::perms::owner_exec &
                                                                ~fs::perms::group_exec & ~fs::perms::others_exec);
        fs::create_hard_link(fs::path(elsewhere.path()) / name, folder / name);
#ifndef _WIN32
        if (c.other_user) {
          ASSERT_EQ(::chown((folder / name).c_str(), kOtherUser, kOtherUser), 0);
        }
#endif
      }
      const auto use = [&] {
        auto store = TextStore::open(folder, options());
        if (!store) return false;
        const bool same = run_pass(tree.path(), store->get()).records == without.records;
        (*store)->flush();
        // Every file but the broken document is taken from the store.
        return same && run_pass(tree.path(), store->get()).kept == without.records.size() - 1;
      };
#ifndef _WIN32
      if (run == 0) {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(use() ? 0 : 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      } else {
        EXPECT_TRUE(use());
      }
#else
      EXPECT_TRUE(use());
#endif
      for (const std::string& name : c.left) {
        EXPECT_TRUE(contents(fs::path(elsewhere.path()) / name) == left[name]) << name << " was written to";
      }
    }
  }
}

TEST(StoreFolderTest, AFolderThatIsALinkIsNotUsed) {
  TempDirectory cache;
  const fs::path target = fs::path(cache.path()) / "target";
  fs::create_directory(target);
  std::error_code error;
  fs::create_directory_symlink(target, fs::path(cache.path()) / "store", error);
  if (error) GTEST_SKIP() << "links cannot be made here: " << error.message();
  const auto store = TextStore::open(fs::path(cache.path()) / "store", options());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "缓存文件夹是一个链接");
  EXPECT_TRUE(fs::is_empty(target));
}

#ifndef _WIN32
TEST(StoreFolderTest, AnotherUsersFolderIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root";
  TempDirectory cache;
  const fs::path folder = fs::path(cache.path()) / "store";
  fs::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
  const auto store = TextStore::open(folder, options());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "缓存文件夹属于其他用户");
  EXPECT_TRUE(fs::is_empty(folder));
}

// Whatever the umask, even one that takes the owner's own bits.
TEST(StoreFolderTest, FoldersMadeAboveTheStoreAreTheUsersAlone) {
  for (const mode_t umask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(umask);
    TempDirectory cache;
    const fs::path top = fs::path(cache.path()) / "home";
    const mode_t before = ::umask(umask);
    const auto store = TextStore::open(top / ".cache" / "tarnel-text-search", options());
    ::umask(before);
    ASSERT_TRUE(store) << store.error();
    for (const fs::path& folder : {top, top / ".cache", top / ".cache" / "tarnel-text-search"}) {
      SCOPED_TRACE(folder.string());
      EXPECT_EQ(mode_of(folder), 0700u);
    }
    EXPECT_EQ(mode_of(top / ".cache" / "tarnel-text-search" / kStoreFileName), 0600u);
  }
}
#endif

}  // namespace
}  // namespace tarnel::store
