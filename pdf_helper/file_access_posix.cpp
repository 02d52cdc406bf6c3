// The helper's files on POSIX systems: paths as they are, opened at any
// length.
#include "pdf_helper/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <goo/gfile.h>

#include "base/open_path.h"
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

std::expected<std::unique_ptr<GooFile>, std::string> open_pdf_file(const std::string& path) {
  const int descriptor = base::open_path(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return std::unexpected("无法打开文件: " + std::generic_category().message(errno));
  return GooFile::open(descriptor);
}

}  // namespace tarnel::pdf_helper
