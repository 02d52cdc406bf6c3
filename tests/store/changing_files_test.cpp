// A pass with the store shows what a pass without it shows while files
// change under it: a path that leads to another file between the walk and
// the read, and a file rewritten within the step of its file system's
// times, which may leave every field of its stamp as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "index/walked_files.h"
#include "store_fixture.h"

namespace tarnel::store {
namespace {

namespace fs = std::filesystem;

// The real walk, held back: what it meets is handed to the pass only once
// `between` has run, so every file is read after it.
index::IndexTuning walk_then(std::function<void()> between) {
  index::IndexTuning tuning;
  tuning.walk = [between = std::move(between)](const std::string& directory, const reader::FileKinds& kinds,
                                                const index::FoundPath& found, const std::function<bool()>& stopped) {
    struct Met {
      std::size_t kind;
      std::string path;
      index::FileStamp stamp;
    };
    std::vector<Met> met;
    index::walk_files_of_kinds(
        directory, kinds,
        [&met](std::size_t kind, std::string&& path, const index::FileStamp& stamp) {
          met.push_back({kind, std::move(path), stamp});
        },
        stopped);
    between();
    for (Met& file : met) found(file.kind, std::move(file.path), file.stamp);
  };
  return tuning;
}

// `count` files below `folder`, each of the same size in every release,
// with the release's mark in it.
void make_release(const TempDirectory& tree, const std::string& folder, const std::string& mark, int count) {
  for (int i = 0; i < count; ++i) {
    tree.file(folder + "/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt",
              "release " + mark + " file " + std::to_string(1000 + i) + "\n");
  }
}

// Makes `link` a link to the folder `target`, in place of whatever `link`
// was; false where the system cannot (Windows without the right to make
// links).
bool point(const std::string& link, const std::string& target) {
  std::error_code error;
  fs::remove(index::utf8_path(link), error);
  fs::create_directory_symlink(index::utf8_path(target), index::utf8_path(link), error);
  return !error;
}

void swap_folders(const std::string& a, const std::string& b) {
  fs::rename(index::utf8_path(a), index::utf8_path(a + ".away"));
  fs::rename(index::utf8_path(b), index::utf8_path(a));
  fs::rename(index::utf8_path(a + ".away"), index::utf8_path(b));
}

// The walk takes a file's stamp through the folders it has open; the reader
// opens the file again by its path. A path that led elsewhere in between
// must keep nothing of the other file under the walk's stamp: every later
// pass would show it.
TEST(ChangingFilesTest, APathThatLedElsewhereBetweenWalkAndReadNeverServesTheOtherFile) {
  constexpr int kFiles = 40;
  struct Case {
    const char* name;
    // Makes the tree; false when this system cannot.
    std::function<bool(const TempDirectory&)> make;
    const char* root;
    // Between the walk and the read, and after the pass.
    std::function<void(const TempDirectory&)> during;
    std::function<void(const TempDirectory&)> after;
  };
  const std::vector<Case> cases{
      {"a root link switched between two releases",
       [](const TempDirectory& tree) {
         make_release(tree, "v1", "one", kFiles);
         make_release(tree, "v2", "two", kFiles);
         return point(tree.at("current"), tree.at("v1"));
       },
       "current", [](const TempDirectory& tree) { point(tree.at("current"), tree.at("v2")); },
       [](const TempDirectory& tree) { point(tree.at("current"), tree.at("v1")); }},
      {"a folder swapped with another by renaming",
       [](const TempDirectory& tree) {
         make_release(tree, "r/sub", "one", kFiles);
         make_release(tree, "r/other", "two", kFiles);
         return true;
       },
       "r", [](const TempDirectory& tree) { swap_folders(tree.at("r/sub"), tree.at("r/other")); },
       [](const TempDirectory& tree) { swap_folders(tree.at("r/sub"), tree.at("r/other")); }},
      {"a folder put aside and a link to another put in its place",
       [](const TempDirectory& tree) {
         make_release(tree, "r/sub", "one", kFiles);
         make_release(tree, "elsewhere", "two", kFiles);
         // Whether links can be made here at all.
         const bool can = point(tree.at("probe"), tree.at("elsewhere"));
         fs::remove(index::utf8_path(tree.at("probe")));
         return can;
       },
       "r",
       [](const TempDirectory& tree) {
         fs::rename(index::utf8_path(tree.at("r/sub")), index::utf8_path(tree.at("r.sub")));
         point(tree.at("r/sub"), tree.at("elsewhere"));
       },
       [](const TempDirectory& tree) {
         fs::remove(index::utf8_path(tree.at("r/sub")));
         fs::rename(index::utf8_path(tree.at("r.sub")), index::utf8_path(tree.at("r/sub")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory tree;
    TempDirectory cache;
    if (!c.make(tree)) {
      std::printf("skipped here, links cannot be made: %s\n", c.name);
      continue;
    }
    let_files_settle();
    const std::string root = tree.at(c.root);
    {
      auto store = open_store(cache.path());
      ASSERT_TRUE(store);
      run_pass(root, store.get(), walk_then([&] { c.during(tree); }));
      store->flush();
      c.after(tree);
      const PassSeen without = run_pass(root, nullptr);
      ASSERT_GE(without.records.size(), std::size_t{kFiles});
      for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        expect_same_pass(run_pass(root, store.get()), without);
        store->flush();
      }
    }
    // What was read in such a pass was kept under the stamps of the files it
    // came from: walked as the tree then is, each is taken from the store.
    TempDirectory other_cache;
    auto store = open_store(other_cache.path());
    ASSERT_TRUE(store);
    run_pass(root, store.get(), walk_then([&] { c.during(tree); }));
    store->flush();
    const PassSeen swapped = run_pass(root, store.get());
    expect_same_pass(swapped, run_pass(root, nullptr));
    EXPECT_EQ(swapped.kept, swapped.records.size());
  }
}

// A file system of whole-second times, in an image mounted for the test:
// ext4 with 128-byte inodes keeps no fraction of a second, as FAT, many
// network shares and older file systems do not.
class WholeSecondFileSystem {
 public:
  WholeSecondFileSystem() {
#ifdef _WIN32
    why_not_ = "mounting an image needs Linux";
#else
    if (::geteuid() != 0) {
      why_not_ = "mounting an image needs root";
      return;
    }
    const std::string image = holder_.at("ext4.img");
    mount_point_ = holder_.at("mounted");
    fs::create_directory(mount_point_);
    const std::string make = "truncate -s 16M '" + image + "' && mkfs.ext4 -q -F -I 128 '" + image +
                             "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + mount_point_ + "' 2>/dev/null";
    if (std::system(make.c_str()) != 0) {
      why_not_ = "this machine cannot make and loop-mount an ext4 image (mkfs.ext4, loop devices)";
      return;
    }
    mounted_ = true;
#endif
  }
  ~WholeSecondFileSystem() {
    if (mounted_) std::system(("umount -l '" + mount_point_ + "'").c_str());
  }

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::string& path() const { return mount_point_; }

 private:
  TempDirectory holder_;
  std::string mount_point_;
  std::string why_not_;
  bool mounted_ = false;
};

// Waits for the start of the next whole second.
void wait_for_a_new_second() {
  const auto now = std::chrono::system_clock::now();
  std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) + std::chrono::milliseconds(5));
}

// Within one second a pass reads each file, then each is rewritten so that
// its stamp (size, whole-second times, device, inode) stays as it was. A
// store that kept those texts would show them for ever.
TEST(ChangingFilesTest, ARewriteWithinTheSecondOfWholeSecondTimesIsReadAgain) {
  WholeSecondFileSystem volume;
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
  const std::string root = volume.path() + "/tree";
  const auto file = [&](const std::string& name) { return root + "/" + name; };
  const auto write = [](const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  };
  const auto document = [](const std::string& text) {
    return tarnel::testing::build_zip({{"word/document.xml",
                                        {R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
                                         "<w:body><w:p><w:r><w:t>",
                                         text, "</w:t></w:r></w:p></w:body></w:document>"},
                                        false}});
  };
  struct Case {
    const char* name;
    std::string first;
    std::function<void()> rewrite;
  };
  const std::vector<Case> cases{
      {"same.txt", "aaaa\n", [&] { write(file("same.txt"), "bbbb\n"); }},
      {"put-back.txt", "cccc\n",
       [&] {
         const fs::file_time_type time = fs::last_write_time(file("put-back.txt"));
         write(file("put-back.txt"), "dddd\n");
         fs::last_write_time(file("put-back.txt"), time);
       }},
      {"inner.docx", document("eeee"), [&] { write(file("inner.docx"), document("ffff")); }},
      {"made-again.txt", "gggg\n",
       [&] {
         fs::remove(file("made-again.txt"));
         write(file("made-again.txt"), "hhhh\n");
       }},
  };
  TempDirectory cache;
  auto store = open_store(cache.path());
  ASSERT_TRUE(store);
  // The stamps stay the same only when the rewrites fall within the second
  // of the writes: on a busy machine that takes a try or two.
  bool same_stamps = false;
  for (int attempt = 0; attempt < 5 && !same_stamps; ++attempt) {
    fs::remove_all(root);
    fs::create_directory(root);
    ASSERT_TRUE(store->clear());
    wait_for_a_new_second();
    for (const Case& c : cases) write(file(c.name), c.first);
    const index::WalkedFiles before = index::walk_files(root);
    run_pass(root, store.get());
    store->flush();
    for (const Case& c : cases) c.rewrite();
    same_stamps = index::walk_files(root).stamps == before.stamps;
  }
  if (!same_stamps) std::printf("no attempt kept every stamp: the machine is too busy to show the case\n");
  const PassSeen without = run_pass(root, nullptr);
  ASSERT_EQ(without.records.size(), cases.size());
  expect_same_pass(run_pass(root, store.get()), without);

  // Once the files have settled, their texts are kept as usual.
  std::this_thread::sleep_for(index::kWholeSecondTimeStep + index::kClockLag + std::chrono::seconds(1));
  run_pass(root, store.get());
  store->flush();
  const PassSeen settled = run_pass(root, store.get());
  expect_same_pass(settled, without);
  EXPECT_EQ(settled.kept, cases.size());
}

// Where no file system of coarse times can be mounted, one is assumed: a
// file changed within the step is read but not kept, and kept once the
// step has passed.
TEST(ChangingFilesTest, AFileChangedWithinTheAssumedTimeStepIsReadButNotKept) {
  TempDirectory tree;
  TempDirectory cache;
  tree.file("a.txt", "a\n");
  tree.file("b.txt", "b\n");
  let_files_settle();
  index::IndexTuning coarse;
  coarse.time_step = reader::kTimeTicksPerSecond;
  auto store = open_store(cache.path());
  ASSERT_TRUE(store);
  const PassSeen without = run_pass(tree.path(), nullptr);
  expect_same_pass(run_pass(tree.path(), store.get(), coarse), without);
  store->flush();
  EXPECT_EQ(store->size().entries, 0u);
  EXPECT_EQ(run_pass(tree.path(), store.get(), coarse).kept, 0u);
  std::this_thread::sleep_for(std::chrono::seconds(1) + index::kClockLag + std::chrono::milliseconds(50));
  run_pass(tree.path(), store.get(), coarse);
  store->flush();
  EXPECT_EQ(store->size().entries, 2u);
  const PassSeen kept = run_pass(tree.path(), store.get(), coarse);
  expect_same_pass(kept, without);
  EXPECT_EQ(kept.kept, 2u);
}

}  // namespace
}  // namespace tarnel::store
