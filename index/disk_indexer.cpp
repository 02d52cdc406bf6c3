// The whole-disk pass: every drive in turn through the directory pass, its
// records added to the set as soon as the drive is done.
#include "index/disk_indexer.h"

#include <cstddef>
#include <utility>

#include "index/directory_indexer.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarnel::index {

std::vector<std::string> present_drives() {
#ifdef _WIN32
  // A drive without a medium must not bring up the system's "insert a disk"
  // box; it is simply absent.
  DWORD previous_mode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_mode);
  std::vector<std::string> drives;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const wchar_t drive[] = {static_cast<wchar_t>(letter), L':', L'\0'};
    if (GetFileAttributesW(drive) != INVALID_FILE_ATTRIBUTES) drives.push_back(std::string{letter, ':', '\\'});
  }
  SetThreadErrorMode(previous_mode, nullptr);
  return drives;
#else
  return {"/"};
#endif
}

void index_entire_disk(FileIndex& files, OutputSink& output, const DriveLister& drives) {
  // Without a stop token the pass always runs to its end.
  (void)index_entire_disk(files, output, drives, base::stdout_lines(), PassControl{});
}

std::expected<void, PassStopped> index_entire_disk(FileIndex& files, OutputSink& output,
                                                   const DriveLister& drives, const base::LineWriter& diagnostics,
                                                   const PassControl& control) {
  files.clear();
  const std::vector<std::string> roots = drives();
  std::size_t total = 0;
  for (const std::string& root : roots) {
    if (control.stop_requested()) return std::unexpected(PassStopped{});
    if (control.progress != nullptr) control.progress->set_root(root);
    output.append_output("正在索引驱动器: " + root + "\n");
    auto drive = index_files_in_directory(root, false, files, output, diagnostics, control);
    if (!drive) return std::unexpected(drive.error());
    SharedRecords records = std::move(*drive);
    const std::size_t count = records->size();
    total += count;
    files.append(std::move(records));
    output.append_output("已索引 " + std::to_string(count) + " 个文件。\n");
    output.scroll_to_end();
  }
  output.append_output("已全盘索引 " + std::to_string(total) + " 个文件进行搜索。\n");
  return {};
}

}  // namespace tarnel::index
