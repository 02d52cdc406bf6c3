// The helper's files on Windows: every path given to the system in the
// "\\?\" form; poppler's data folder in a form poppler can spell.
#include "pdf_helper/file_access.h"

#include <windows.h>

#include <algorithm>
#include <system_error>
#include <utility>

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

}  // namespace

std::string shipped_data_folder() {
  const std::string here = base::program_folder();
  return here.empty() ? std::string() : here + "\\poppler-data";
}

std::string data_folder_for_poppler(const std::string& folder) {
  if (folder.empty()) return folder;
  const std::wstring wide = base::to_wide(folder);
  std::wstring short_form(GetShortPathNameW(wide.c_str(), nullptr, 0), L'\0');
  const DWORD length = GetShortPathNameW(wide.c_str(), short_form.data(), static_cast<DWORD>(short_form.size()));
  if (length == 0 || length >= short_form.size()) return folder;
  short_form.resize(length);
  if (!std::ranges::all_of(short_form, [](wchar_t c) { return c < 0x80; })) return folder;
  return base::to_utf8(short_form);
}

std::expected<OpenedPdf, std::string> open_pdf_file(const std::string& path) {
  const std::wstring wide = base::to_wide(base::extended_path(path, current_folder()));
  std::unique_ptr<GooFile> file = GooFile::open(wide.c_str());
  if (!file) {
    return std::unexpected("无法打开文件: " + std::system_category().message(static_cast<int>(GetLastError())));
  }
  // Poppler opens by name alone, and shares its handle with no deleter:
  // while it is open, nothing can rename or delete the file, so the path
  // leads to this same file, opened again here to say which it is.
  std::expected<reader::OpenFile, std::string> same = reader::OpenFile::open(path);
  return OpenedPdf{std::move(file), same ? same->status() : reader::OpenedStatus{}};
}

}  // namespace tarnel::pdf_helper
