// The recursive name search: order, what is skipped, literal directory names,
// path joining, links, unlistable directories and passed-over mounts; on
// Windows also endings in any case.
#include "index/file_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "temp_directory.h"

#ifdef _WIN32
#include <windows.h>

#include "base/wide_text.h"
#endif

#ifdef __linux__
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <iterator>
#endif

namespace tarnel::index {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// The order the walk must give, built from the order in which the system
// lists each directory (unsorted): a directory's own matches first, then each
// subdirectory, depth first. Links are not entered.
void listing_order(const fs::path& directory, const std::string& prefix, std::string_view ending, Paths& out) {
  Paths subdirectories;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    const std::string name = utf8_string(entry.path().filename());
    if (name.starts_with('.')) continue;
    if (name.size() > ending.size() && name.ends_with(ending)) out.push_back(prefix + name);
    if (entry.is_directory() && !entry.is_symlink()) subdirectories.push_back(name);
  }
  for (const std::string& name : subdirectories) {
    listing_order(directory / utf8_path(name), prefix + name + kSeparator, ending, out);
  }
}

Paths listing_order(const std::string& root, std::string_view ending) {
  Paths out;
  listing_order(utf8_path(root), root + kSeparator, ending, out);
  return out;
}

Paths sorted(Paths paths) {
  std::ranges::sort(paths);
  return paths;
}

TEST(FileWalkTest, OwnMatchesFirstThenSubdirectoriesDepthFirstInListingOrder) {
  TempDirectory tmp;
  // Created in neither sorted nor reverse order, so that a walk that sorts
  // (or lists in creation order) cannot pass by luck.
  for (const char* name : {"s3/inner/h.txt", "m.txt", "s1/deep/deeper/i.txt", "x.docx", "c.txt", "s2/e.txt",
                           "a.docx", "s1/k.txt", "q.txt", "s3/g.txt", "notes.md", "b.txt.bak", "s1/deep/d.txt",
                           "zz.txt", "s3/f.docx", "s1/deep/w.docx", "s2/empty/readme", "txt"}) {
    tmp.file(name, "x");
  }
  const std::string root = tmp.path();

  const Paths text = find_files(root, "*.txt");
  EXPECT_EQ(text, listing_order(root, ".txt"));
  EXPECT_EQ(sorted(text), sorted({tmp.at("c.txt"), tmp.at("m.txt"), tmp.at("q.txt"), tmp.at("zz.txt"),
                                  tmp.at("s1/k.txt"), tmp.at("s1/deep/d.txt"), tmp.at("s1/deep/deeper/i.txt"),
                                  tmp.at("s2/e.txt"), tmp.at("s3/g.txt"), tmp.at("s3/inner/h.txt")}));
  // The root's own four come before anything below it.
  EXPECT_EQ(sorted(Paths(text.begin(), text.begin() + 4)),
            sorted({tmp.at("c.txt"), tmp.at("m.txt"), tmp.at("q.txt"), tmp.at("zz.txt")}));

  const Paths word = find_files(root, "*.docx");
  EXPECT_EQ(word, listing_order(root, ".docx"));
  EXPECT_EQ(sorted(word), sorted({tmp.at("a.docx"), tmp.at("x.docx"), tmp.at("s1/deep/w.docx"), tmp.at("s3/f.docx")}));

  const FoundFiles both = find_text_and_word_files(root);
  EXPECT_EQ(both.text, text);
  EXPECT_EQ(both.word, word);
}

TEST(FileWalkTest, HiddenNamesAreNeitherSelectedNorEntered) {
  TempDirectory tmp;
  tmp.file("shown.txt");
  tmp.file(".hidden.txt");
  tmp.file(".txt");
  tmp.file(".hidden/inside.txt");
  tmp.file(".hidden/visible/deeper.docx");
  tmp.file("visible/.secret.docx");
  tmp.file("visible/ok.docx");
  tmp.directory(".named.txt");

  const FoundFiles found = find_text_and_word_files(tmp.path());
  EXPECT_EQ(found.text, Paths{tmp.at("shown.txt")});
  EXPECT_EQ(found.word, Paths{tmp.at("visible/ok.docx")});
}

TEST(FileWalkTest, ChosenDirectoryIsTakenLiterally) {
  // Each name, read as a pattern, would also match its decoy sibling.
  const struct {
    const char* literal;
    const char* decoy;
  } cases[] = {
      {"br[a]ck", "brack"}, {"with space", "with"}, {"中文目录", "中文"},
#ifndef _WIN32
      // Characters Windows allows in no name.
      {"st*r", "star"}, {"q?m", "qam"},
#endif
  };
  TempDirectory tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    const std::string literal = tmp.directory(c.literal);
    tmp.file(std::string(c.literal) + "/f.txt");
    tmp.file(std::string(c.literal) + "/sub/g.docx");
    tmp.file(std::string(c.decoy) + "/decoy.txt");
    tmp.file(std::string(c.decoy) + "/decoy.docx");

    const FoundFiles found = find_text_and_word_files(literal);
    EXPECT_EQ(found.text, Paths{literal + native("/f.txt")});
    EXPECT_EQ(found.word, Paths{literal + native("/sub/g.docx")});
  }
}

TEST(FileWalkTest, PathsJoinWithoutDoublingTheSeparator) {
  TempDirectory tmp;
  tmp.file("a.txt");
  tmp.file("sub/b.txt");
  const std::string root = tmp.path();

  // The directory's own spelling is kept, whatever it ends with.
  const struct {
    std::string directory;
    Paths expected;
  } cases[] = {
      {root, {root + native("/a.txt"), root + native("/sub/b.txt")}},
      {root + native("/"), {root + native("/a.txt"), root + native("/sub/b.txt")}},
      {root + native("//"), {root + native("//a.txt"), root + native("//sub/b.txt")}},
      {root + native("/sub/"), {root + native("/sub/b.txt")}},
      {root + native("/./sub"), {root + native("/./sub/b.txt")}},
#ifdef _WIN32
      // Windows takes "/" as a separator too: a chosen path ending in one
      // keeps it, and the walk goes on with its own.
      {root + "/", {root + "/a.txt", root + "/sub\\b.txt"}},
      {root + "\\sub/", {root + "\\sub/b.txt"}},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    EXPECT_EQ(find_files(c.directory, "*.txt"), c.expected);
  }
}

TEST(FileWalkTest, DirectoryNamedLikeAFileIsSelectedAndEntered) {
  TempDirectory tmp;
  tmp.file("folder.txt/inner.txt");
  tmp.file("folder.docx/inner.docx");

  const FoundFiles found = find_text_and_word_files(tmp.path());
  EXPECT_EQ(found.text, (Paths{tmp.at("folder.txt"), tmp.at("folder.txt/inner.txt")}));
  EXPECT_EQ(found.word, (Paths{tmp.at("folder.docx"), tmp.at("folder.docx/inner.docx")}));
}

TEST(FileWalkTest, UnlistableDirectoriesGiveNothing) {
  TempDirectory tmp;
  const std::string file = tmp.file("plain.txt", "not a directory");
  tmp.file("real/x.txt");
  for (const std::string& directory : {tmp.at("missing"), tmp.at("missing/deeper"), file, file + "/", std::string()}) {
    SCOPED_TRACE(directory);
    const FoundFiles found = find_text_and_word_files(directory);
    EXPECT_TRUE(found.text.empty());
    EXPECT_TRUE(found.word.empty());
  }
}

TEST(FileWalkTest, OnlyTheTwoKnownPatternsSelect) {
  TempDirectory tmp;
  tmp.file("a.txt");
  tmp.file("b.docx");
  tmp.file("c.pdf");
  const struct {
    std::string_view pattern;
    Paths expected;
  } cases[] = {
      {"*.txt", {tmp.at("a.txt")}}, {"*.docx", {tmp.at("b.docx")}}, {"*.pdf", {}},
      {"*", {}},                    {"a.txt", {}},                   {"*a.txt", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(find_files(tmp.path(), c.pattern), c.expected);
  }
}

#ifdef _WIN32

TEST(FileWalkTest, EndingsMatchInAnyCase) {
  TempDirectory tmp;
  tmp.file("upper.TXT");
  tmp.file("mixed.Txt");
  tmp.file("upper.DOCX");
  tmp.file("near.TXTX");
  const FoundFiles found = find_text_and_word_files(tmp.path());
  EXPECT_EQ(sorted(found.text), sorted({tmp.at("mixed.Txt"), tmp.at("upper.TXT")}));
  EXPECT_EQ(found.word, Paths{tmp.at("upper.DOCX")});
  EXPECT_EQ(find_files(tmp.path(), "*.TXT"), found.text);
  EXPECT_EQ(find_files(tmp.path(), "*.Docx"), found.word);
}

// A tree with links to directories: target\inner\t.txt, and link -> target,
// target\up -> .. and target\loop.txt -> .. as links. Made here where the
// system lets a program make symbolic links. Wine makes none, so under Wine
// the test runner makes the tree with POSIX links, which Wine shows as reparse
// points, and names it in TARNEL_TEST_LINKED_TREE.
std::optional<std::string> linked_tree(const TempDirectory& tmp) {
  tmp.file("tree/target/inner/t.txt", "linked\n");
  const std::pair<const char*, const char*> links[] = {
      {"tree/link", "target"}, {"tree/target/up", ".."}, {"tree/target/loop.txt", ".."}};
  bool made = true;
  for (const auto& [link, target] : links) {
    const std::wstring path = to_wide(tmp.at(link));
    made = made &&
           CreateSymbolicLinkW(path.c_str(), to_wide(target).c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
           GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  if (made) return tmp.at("tree");
  if (const char* prepared = std::getenv("TARNEL_TEST_LINKED_TREE")) return prepared;
  return std::nullopt;
}

TEST(FileWalkTest, LinksToDirectoriesAreSelectedByNameButNeverEntered) {
  TempDirectory tmp;
  const std::optional<std::string> tree = linked_tree(tmp);
  if (!tree) GTEST_SKIP() << "this system lets the test make no symbolic link";
  EXPECT_EQ(find_files(*tree, "*.txt"),
            (Paths{*tree + native("/target/loop.txt"), *tree + native("/target/inner/t.txt")}));
}

#else

TEST(FileWalkTest, NamesMatchWithExactCase) {
  TempDirectory tmp;
  tmp.file("upper.TXT");
  tmp.file("mixed.Txt");
  tmp.file("upper.DOCX");
  tmp.file("lower.txt");
  const FoundFiles found = find_text_and_word_files(tmp.path());
  EXPECT_EQ(found.text, Paths{tmp.at("lower.txt")});
  EXPECT_TRUE(found.word.empty());
  EXPECT_TRUE(find_files(tmp.path(), "*.TXT").empty());
}

TEST(FileWalkTest, LinksAreSelectedByNameButNeverEntered) {
  TempDirectory tmp;
  tmp.file("target/t.txt");
  const std::string target_file = tmp.file("plain.txt");
  tmp.directory("tree/a/b");
  fs::create_symlink(tmp.at("target"), tmp.at("tree/dirlink"));
  fs::create_symlink(target_file, tmp.at("tree/filelink.txt"));
  fs::create_symlink(tmp.at("nowhere.txt"), tmp.at("tree/dangling.txt"));
  // A cycle back to the top, once under a plain name and once under a name
  // that is itself selected.
  fs::create_symlink("../..", tmp.at("tree/a/b/up"));
  fs::create_symlink("..", tmp.at("tree/a/loop.txt"));
  tmp.file("tree/a/b/found.txt");

  const std::string root = tmp.at("tree");
  const Paths text = find_files(root, "*.txt");
  EXPECT_EQ(sorted(text), sorted({tmp.at("tree/filelink.txt"), tmp.at("tree/dangling.txt"), tmp.at("tree/a/loop.txt"),
                                  tmp.at("tree/a/b/found.txt")}));
  EXPECT_EQ(text, listing_order(root, ".txt"));
}

TEST(FileWalkTest, LinkedRootIsWalkedAsChosen) {
  TempDirectory tmp;
  tmp.file("real/r.txt");
  fs::create_symlink(tmp.at("real"), tmp.at("alias"));
  EXPECT_EQ(find_files(tmp.at("alias"), "*.txt"), Paths{tmp.at("alias/r.txt")});
}

#endif

TEST(FileWalkTest, DeepTreeIsWalkedWhole) {
  // Deeper than the walk keeps directories open, so both ways of opening a
  // subdirectory are taken.
  constexpr int kDepth = 200;
  TempDirectory tmp;
  std::string relative;
  Paths expected;
  for (int level = 0; level < kDepth; ++level) {
    relative += "d/";
    expected.push_back(tmp.file(relative + "f" + std::to_string(level) + ".txt"));
  }
  EXPECT_EQ(find_files(tmp.path(), "*.txt"), expected);
}

#ifdef __linux__

TEST(FileWalkTest, KernelFileSystemsArePassedOver) {
  TempDirectory tmp;
  EXPECT_FALSE(is_skipped_file_system(tmp.path()));
  EXPECT_FALSE(is_skipped_file_system("/"));
  EXPECT_FALSE(is_skipped_file_system(tmp.at("missing")));
  if (!fs::exists("/proc/self/mountinfo")) GTEST_SKIP() << "no /proc here";
  EXPECT_TRUE(is_skipped_file_system("/proc"));
  EXPECT_TRUE(is_skipped_file_system("/proc/self"));
  if (fs::exists("/sys/kernel")) {
    EXPECT_TRUE(is_skipped_file_system("/sys"));
  }

  // /dev is skipped exactly when the mount table says it is a devtmpfs.
  std::ifstream in("/proc/self/mountinfo");
  const std::string mountinfo{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::vector<dev_t> devtmpfs = devtmpfs_devices(mountinfo);
  struct stat dev_info;
  ASSERT_EQ(stat("/dev", &dev_info), 0);
  const bool dev_is_devtmpfs = std::ranges::find(devtmpfs, dev_info.st_dev) != devtmpfs.end();
  EXPECT_EQ(is_skipped_file_system("/dev"), dev_is_devtmpfs);
}

TEST(FileWalkTest, DevtmpfsDevicesComeFromTheMountTable) {
  const std::string mountinfo =
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "24 28 0:6 / /dev rw,relatime shared:2 - devtmpfs devtmpfs rw,size=123k,mode=755\n"
      "26 24 0:24 / /dev/shm rw,relatime - tmpfs devtmpfs rw\n"
      "27 28 254:3 / /mnt/devtmpfs rw - ext4 /dev/vdb rw\n"
      "28 28 8:17 / /odd\\040name rw shared:5 master:1 - devtmpfs udev rw\n"
      "broken line without fields\n"
      "29 28 x:y / /bad rw - devtmpfs devtmpfs rw\n"
      "30 28 259:65536 / /last rw - devtmpfs devtmpfs rw";
  EXPECT_EQ(devtmpfs_devices(mountinfo), (std::vector<dev_t>{makedev(0, 6), makedev(8, 17), makedev(259, 65536)}));
  EXPECT_TRUE(devtmpfs_devices("").empty());
}

#endif

}  // namespace
}  // namespace tarnel::index
