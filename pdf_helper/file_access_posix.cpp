// The helper's files on POSIX systems: paths as they are, opened at any
// length, as the program's readers open them.
#include "pdf_helper/file_access.h"

#include <sys/stat.h>

#include <utility>

#include <goo/gfile.h>

#include "base/program_folder.h"

namespace tarnel::pdf_helper {
namespace {

bool is_folder(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::string shipped_data_folder() {
  const std::string here = base::program_folder();
  if (here.empty()) return {};
  for (const std::string& folder : {here + "/poppler-data", here + "/../share/tarnel-text-search/poppler-data"}) {
    if (is_folder(folder)) return folder;
  }
  return {};
}

std::string data_folder_for_poppler(const std::string& folder) { return folder; }

std::expected<OpenedPdf, std::string> open_pdf_file(const std::string& path) {
  // Poppler reads through the very descriptor the status was taken from.
  std::expected<reader::OpenFile, std::string> file = reader::OpenFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  const reader::OpenedStatus status = file->status();
  return OpenedPdf{GooFile::open(std::move(*file).release()), status};
}

}  // namespace tarnel::pdf_helper
