// The recursive name search: order, what is skipped, literal directory names,
// path joining, links, unlistable directories and each file's stamp; on
// Windows also endings in any case.
#include "index/file_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "temp_directory.h"
#include "walked_files.h"

#ifdef _WIN32
#include <windows.h>

#include "base/wide_text.h"
#include "file_time_windows.h"
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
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

  const Paths text = walk_files(root).text;
  EXPECT_EQ(text, listing_order(root, ".txt"));
  EXPECT_EQ(sorted(text), sorted({tmp.at("c.txt"), tmp.at("m.txt"), tmp.at("q.txt"), tmp.at("zz.txt"),
                                  tmp.at("s1/k.txt"), tmp.at("s1/deep/d.txt"), tmp.at("s1/deep/deeper/i.txt"),
                                  tmp.at("s2/e.txt"), tmp.at("s3/g.txt"), tmp.at("s3/inner/h.txt")}));
  // The root's own four come before anything below it.
  EXPECT_EQ(sorted(Paths(text.begin(), text.begin() + 4)),
            sorted({tmp.at("c.txt"), tmp.at("m.txt"), tmp.at("q.txt"), tmp.at("zz.txt")}));

  const Paths word = walk_files(root).word;
  EXPECT_EQ(word, listing_order(root, ".docx"));
  EXPECT_EQ(sorted(word), sorted({tmp.at("a.docx"), tmp.at("x.docx"), tmp.at("s1/deep/w.docx"), tmp.at("s3/f.docx")}));

  const WalkedFiles both = walk_files(root);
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

  const WalkedFiles found = walk_files(tmp.path());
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

    const WalkedFiles found = walk_files(literal);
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
    EXPECT_EQ(walk_files(c.directory).text, c.expected);
  }
}

TEST(FileWalkTest, DirectoryNamedLikeAFileIsSelectedAndEntered) {
  TempDirectory tmp;
  tmp.file("folder.txt/inner.txt");
  tmp.file("folder.docx/inner.docx");

  const WalkedFiles found = walk_files(tmp.path());
  EXPECT_EQ(found.text, (Paths{tmp.at("folder.txt"), tmp.at("folder.txt/inner.txt")}));
  EXPECT_EQ(found.word, (Paths{tmp.at("folder.docx"), tmp.at("folder.docx/inner.docx")}));
}

TEST(FileWalkTest, UnlistableDirectoriesGiveNothing) {
  TempDirectory tmp;
  const std::string file = tmp.file("plain.txt", "not a directory");
  tmp.file("real/x.txt");
  for (const std::string& directory : {tmp.at("missing"), tmp.at("missing/deeper"), file, file + "/", std::string()}) {
    SCOPED_TRACE(directory);
    const WalkedFiles found = walk_files(directory);
    EXPECT_TRUE(found.text.empty());
    EXPECT_TRUE(found.word.empty());
  }
}

#ifdef _WIN32

TEST(FileWalkTest, EndingsMatchInAnyCase) {
  TempDirectory tmp;
  tmp.file("upper.TXT");
  tmp.file("mixed.Txt");
  tmp.file("upper.DOCX");
  tmp.file("near.TXTX");
  const WalkedFiles found = walk_files(tmp.path());
  EXPECT_EQ(sorted(found.text), sorted({tmp.at("mixed.Txt"), tmp.at("upper.TXT")}));
  EXPECT_EQ(found.word, Paths{tmp.at("upper.DOCX")});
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
    const std::wstring path = base::to_wide(tmp.at(link));
    made = made &&
           CreateSymbolicLinkW(path.c_str(), base::to_wide(target).c_str(),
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
  EXPECT_EQ(walk_files(*tree).text,
            (Paths{*tree + native("/target/loop.txt"), *tree + native("/target/inner/t.txt")}));
}

#else

TEST(FileWalkTest, NamesMatchWithExactCase) {
  TempDirectory tmp;
  tmp.file("upper.TXT");
  tmp.file("mixed.Txt");
  tmp.file("upper.DOCX");
  tmp.file("lower.txt");
  const WalkedFiles found = walk_files(tmp.path());
  EXPECT_EQ(found.text, Paths{tmp.at("lower.txt")});
  EXPECT_TRUE(found.word.empty());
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
  const Paths text = walk_files(root).text;
  EXPECT_EQ(sorted(text), sorted({tmp.at("tree/filelink.txt"), tmp.at("tree/dangling.txt"), tmp.at("tree/a/loop.txt"),
                                  tmp.at("tree/a/b/found.txt")}));
  EXPECT_EQ(text, listing_order(root, ".txt"));
}

TEST(FileWalkTest, LinkedRootIsWalkedAsChosen) {
  TempDirectory tmp;
  tmp.file("real/r.txt");
  fs::create_symlink(tmp.at("real"), tmp.at("alias"));
  EXPECT_EQ(walk_files(tmp.at("alias")).text, Paths{tmp.at("alias/r.txt")});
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
  EXPECT_EQ(walk_files(tmp.path()).text, expected);
}

#ifdef _WIN32

TEST(FileWalkTest, EachSelectedFileComesWithItsStampFromTheListing) {
  TempDirectory tmp;
  const std::string plain = tmp.file("plain.txt", "four");
  const std::string word = tmp.file("sub/doc.docx", "not a document");
  const std::string folder = tmp.directory("folder.txt");
  // A time with every 100 ns digit set, so that one rounded to seconds or
  // milliseconds shows.
  constexpr std::uint64_t kWritten = 133'456'789'012'345'678;
  set_last_write_ticks(plain, kWritten);
  const WalkedFiles walked = walk_files(tmp.path());
  const std::map<std::string, FileStamp> stamps(walked.stamps.begin(), walked.stamps.end());
  ASSERT_EQ(stamps.size(), 3u);

  FileStamp expected;
  expected.known = true;
  expected.size = 4;
  expected.modified = static_cast<std::int64_t>(kWritten);
  EXPECT_EQ(stamps.at(plain), expected);
  EXPECT_TRUE(stamps.at(word).known);
  EXPECT_EQ(stamps.at(word).size, 14u);
  // The time the system gave the file when it was written, as it reports it.
  EXPECT_EQ(stamps.at(word).modified, static_cast<std::int64_t>(last_write_ticks(word)));
  EXPECT_FALSE(stamps.at(folder).known);
}

#else

std::int64_t nanoseconds(const timespec& time) { return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

// What the file's status says, for comparison.
FileStamp stamp_from_status(const std::string& path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  FileStamp stamp;
  stamp.known = true;
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  stamp.modified = nanoseconds(info.st_mtim);
  stamp.changed = nanoseconds(info.st_ctim);
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  return stamp;
}

TEST(FileWalkTest, EachSelectedFileComesWithItsStamp) {
  TempDirectory tmp;
  const std::string plain = tmp.file("plain.txt", "four");
  const std::string word = tmp.file("sub/doc.docx", "not a document");
  const std::string link = tmp.at("link.txt");
  fs::create_symlink(plain, link);
  fs::create_symlink(tmp.at("nowhere"), tmp.at("dangling.txt"));
  const std::string folder = tmp.directory("folder.txt");
  ASSERT_EQ(mkfifo(tmp.at("pipe.txt").c_str(), 0600), 0);
  // A time with every nanosecond digit set, so that one rounded to seconds
  // or microseconds shows.
  constexpr std::int64_t kWritten = 1'700'000'000'123'456'789;
  const timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(utimensat(AT_FDCWD, plain.c_str(), times, 0), 0);

  const WalkedFiles walked = walk_files(tmp.path());
  const std::map<std::string, FileStamp> stamps(walked.stamps.begin(), walked.stamps.end());
  ASSERT_EQ(stamps.size(), 6u);

  const FileStamp plain_stamp = stamp_from_status(plain);
  EXPECT_EQ(plain_stamp.size, 4u);
  EXPECT_EQ(plain_stamp.modified, kWritten);
  EXPECT_EQ(stamps.at(plain), plain_stamp);
  // Reading the link reads the file it points to.
  EXPECT_EQ(stamps.at(link), plain_stamp);
  EXPECT_EQ(stamps.at(word), stamp_from_status(word));
  // Nothing a reader could take from a cache: a link to nothing, a
  // directory, a FIFO.
  for (const std::string& path : {tmp.at("dangling.txt"), folder, tmp.at("pipe.txt")}) {
    EXPECT_EQ(stamps.at(path), FileStamp{}) << path;
  }
  for (const auto& [path, stamp] : walked.stamps) EXPECT_FALSE(stamp.remote_only) << path;
}

#endif

}  // namespace
}  // namespace tarnel::index
