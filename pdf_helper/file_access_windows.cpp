// The helper's files on Windows: every path given to the system in the
// "\\?\" form, taken from the folder the helper was started in, which the
// helper leaves for poppler's data folder.
#include "pdf_helper/file_access.h"

#include <windows.h>

#include <system_error>

#include <goo/gfile.h>

#include "base/extended_path.h"
#include "base/program_folder.h"
#include "base/wide_text.h"

namespace tarnel::pdf_helper {
namespace {

std::string current_folder() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  folder.resize(length < folder.size() ? length : 0);
  return base::to_utf8(folder);
}

// Where the helper started, which relative paths are taken from.
std::string& starting_folder() {
  static std::string folder = current_folder();
  return folder;
}

}  // namespace

std::string shipped_data_folder() {
  const std::string here = base::program_folder();
  return here.empty() ? std::string() : here + "\\poppler-data";
}

std::string data_folder_for_poppler(const std::string& folder) {
  starting_folder();
  if (folder.empty() || !SetCurrentDirectoryW(base::to_wide(folder).c_str())) return folder;
  return ".";
}

std::expected<std::unique_ptr<GooFile>, std::string> open_pdf_file(const std::string& path) {
  const std::wstring wide = base::to_wide(base::extended_path(path, starting_folder()));
  std::unique_ptr<GooFile> file = GooFile::open(wide.c_str());
  if (!file) {
    return std::unexpected("无法打开文件: " + std::system_category().message(static_cast<int>(GetLastError())));
  }
  return file;
}

}  // namespace tarnel::pdf_helper
