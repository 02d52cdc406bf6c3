// Paths longer than the system's limit: the "\\?\" spelling that Windows
// is handed, and a file deeper than that limit found by the walk and read
// by the pass.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/extended_path.h"
#include "index/directory_indexer.h"
#include "reader/text_reader.h"
#include "recording_sink.h"
#include "temp_directory.h"
#include "walked_files.h"

#ifdef _WIN32
#include <windows.h>

#include "base/wide_text.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>
#endif

namespace tarnel::index {
namespace {

TEST(LongPathTest, WindowsPathsGoToTheSystemInTheExtendedForm) {
  const std::string deep = R"(C:\)" + std::string(300, 'x') + R"(\f.txt)";
  const struct {
    std::string_view path;
    std::string_view current;
    std::string expected;
  } cases[] = {
      {R"(C:\a\b.txt)", R"(C:\w)", R"(\\?\C:\a\b.txt)"},
      {R"(C:\)", R"(C:\w)", R"(\\?\C:\)"},
      {"c:/a/b/", R"(C:\w)", R"(\\?\c:\a\b)"},
      {R"(C:\a\.\b\..\c)", R"(C:\w)", R"(\\?\C:\a\c)"},
      {R"(C:\a\\b\)", R"(C:\w)", R"(\\?\C:\a\b)"},
      {R"(C:\..\..\a)", R"(C:\w)", R"(\\?\C:\a)"},
      {R"(C:\文档\笔记.txt)", R"(C:\w)", R"(\\?\C:\文档\笔记.txt)"},
      {deep, R"(C:\w)", R"(\\?\)" + deep},
      // Shares.
      {R"(\\server\share\dir\f.txt)", R"(C:\w)", R"(\\?\UNC\server\share\dir\f.txt)"},
      {R"(\\server\share)", R"(C:\w)", R"(\\?\UNC\server\share)"},
      {R"(\\server\share\..\x)", R"(C:\w)", R"(\\?\UNC\server\share\x)"},
      {"//server/share/d/", R"(C:\w)", R"(\\?\UNC\server\share\d)"},
      // Already in a form the system takes literally.
      {R"(\\?\C:\a\..\b)", R"(C:\w)", R"(\\?\C:\a\..\b)"},
      {R"(\\?\UNC\server\share\f)", R"(C:\w)", R"(\\?\UNC\server\share\f)"},
      {R"(\\.\COM1)", R"(C:\w)", R"(\\.\COM1)"},
      // Relative to the current directory.
      {R"(docs\a.txt)", R"(C:\work)", R"(\\?\C:\work\docs\a.txt)"},
      {R"(..\a.txt)", R"(C:\work\sub)", R"(\\?\C:\work\a.txt)"},
      {".", R"(C:\work)", R"(\\?\C:\work)"},
      {R"(\top\a.txt)", R"(D:\work)", R"(\\?\D:\top\a.txt)"},
      {R"(\top)", R"(\\srv\sh\w)", R"(\\?\UNC\srv\sh\top)"},
      {"d:a.txt", R"(D:\work)", R"(\\?\D:\work\a.txt)"},
      {"E:a.txt", R"(D:\work)", R"(\\?\E:\a.txt)"},
      {"a.txt", R"(\\?\C:\deep)", R"(\\?\C:\deep\a.txt)"},
      {"a.txt", R"(\\?\UNC\srv\sh)", R"(\\?\UNC\srv\sh\a.txt)"},
      {"a.txt", "", "a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " from " + std::string(c.current));
    EXPECT_EQ(base::extended_path(c.path, c.current), c.expected);
  }
}

// Levels of 40 characters, enough that a path through all of them is past
// the system's limit: 260 characters on Windows (without more, as Wine
// passes each path whole to the Linux below it), PATH_MAX elsewhere.
#ifdef _WIN32
constexpr int kLevels = 8;
constexpr std::size_t kPathLimit = MAX_PATH;
#else
constexpr int kLevels = 150;
constexpr std::size_t kPathLimit = PATH_MAX;
#endif
const std::string kLevelName(40, 'd');

#ifdef _WIN32

// Made through the "\\?\" form, as a machine without long paths switched on
// needs; removed the same way, deepest first.
class DeepTree {
 public:
  explicit DeepTree(const std::string& root) {
    std::string path = root;
    for (int level = 0; level < kLevels; ++level) {
      path += '\\' + kLevelName;
      EXPECT_TRUE(CreateDirectoryW(base::system_path(path).c_str(), nullptr)) << path;
      levels_.push_back(path);
    }
  }
  ~DeepTree() {
    for (const std::string& file : files_) DeleteFileW(base::system_path(file).c_str());
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
      RemoveDirectoryW(base::system_path(*level).c_str());
    }
  }

  std::string bottom() const { return levels_.back(); }

  // `name` in the deepest level.
  void write(const std::string& name, std::string_view content) {
    const std::string path = bottom() + '\\' + name;
    const HANDLE file = CreateFileW(base::system_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    files_.push_back(path);
  }

 private:
  std::vector<std::string> levels_;
  std::vector<std::string> files_;
};

#else

// Made level by level relative to the one above, as no path to the bottom
// can be handed to the system whole; removed the same way.
class DeepTree {
 public:
  explicit DeepTree(const std::string& root) : root_(root), bottom_path_(root) {
    int directory = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < kLevels && directory >= 0; ++level) {
      bottom_path_ += '/' + kLevelName;
      EXPECT_EQ(mkdirat(directory, kLevelName.c_str(), 0700), 0);
      const int next = openat(directory, kLevelName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(directory);
      directory = next;
    }
    bottom_ = directory;
  }
  ~DeepTree() {
    if (bottom_ >= 0) close(bottom_);
    const int top = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top >= 0) {
      remove_below(top, kLevelName);
      close(top);
    }
  }

  std::string bottom() const { return bottom_path_; }

  // `name` in the deepest level.
  void write(const std::string& name, std::string_view content) {
    const int file = openat(bottom_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    EXPECT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(file);
  }

 private:
  // Removes the directory `name` in `parent` with everything in it.
  static void remove_below(int parent, const std::string& name) {
    const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<std::pair<std::string, bool>> entries;
    if (DIR* dir = fdopendir(dup(fd))) {
      while (const dirent* entry = readdir(dir)) {
        const std::string entry_name = entry->d_name;
        if (entry_name == "." || entry_name == "..") continue;
        entries.emplace_back(entry_name, entry->d_type == DT_DIR);
      }
      closedir(dir);
    }
    for (const auto& [entry_name, is_directory] : entries) {
      if (is_directory) {
        remove_below(fd, entry_name);
      } else {
        unlinkat(fd, entry_name.c_str(), 0);
      }
    }
    close(fd);
    unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  }

  std::string root_;
  std::string bottom_path_;
  int bottom_ = -1;  // the deepest level, open
};

#endif

TEST(LongPathTest, AFileDeeperThanThePathLimitIsFoundAndRead) {
  TempDirectory tmp;
  DeepTree tree(tmp.path());
  const std::string bottom = tree.bottom();
  const std::string file = bottom + native("/深处.txt");
  ASSERT_GT(file.size(), kPathLimit);
  tree.write("深处.txt", "从深处读出\r\n");
  tree.write("notes.docx", "no zip");
  const std::string document = bottom + native("/notes.docx");

  const WalkedFiles walked = walk_files(tmp.path());
  EXPECT_EQ(walked.text, std::vector<std::string>{file});
  EXPECT_EQ(walked.word, std::vector<std::string>{document});
  ASSERT_EQ(walked.stamps.size(), 2u);
  const FileStamp& stamp = (walked.stamps[0].first == file ? walked.stamps[0] : walked.stamps[1]).second;
  EXPECT_TRUE(stamp.known);
  EXPECT_EQ(stamp.size, 17u);

  // The pass reads it like any other file, and an unreadable file that deep
  // gives the lines of any unreadable file.
  FileIndex files;
  RecordingSink sink;
  std::vector<std::string> lines;
  const RecordBatch records = *index_files_in_directory(
      tmp.path(), true, files, sink, [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(records, (RecordBatch{{file, "从深处读出\n"}, {document, ""}}));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].starts_with("读取文件时出错: " + document + ", 错误: ")) << lines[0];

  std::vector<std::string> missing_lines;
  const std::string missing = bottom + native("/missing.txt");
  EXPECT_EQ(reader::read_file(missing, [&](std::string_view line) { missing_lines.emplace_back(line); }), "");
#ifndef _WIN32
  EXPECT_EQ(missing_lines,
            std::vector<std::string>(4, "读取文件时出错: " + missing + ", 错误: 无法打开文件: " +
                                            std::generic_category().message(ENOENT)));
#else
  EXPECT_EQ(missing_lines.size(), 4u);
#endif
}

}  // namespace
}  // namespace tarnel::index
