// Where the helper finds its files: the PDF a request names, and poppler's
// data shipped beside the program. One source per platform.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "reader/open_file.h"

class GooFile;

namespace tarnel::pdf_helper {

// The folder of poppler's data that ships with the program:
// "poppler-data" beside the helper, or on Linux, where the program is
// installed, "../share/tarnel-text-search/poppler-data" from it. Empty when
// there is none (poppler then looks where the library was built to).
std::string shipped_data_folder();

// `folder` as poppler is to be given it. On Windows poppler joins the names
// in its data folder with GetFullPathNameA, in the ANSI code page, into a
// buffer of 256 bytes, and opens what it joined as UTF-8: the two agree only
// on a short ASCII path, which a folder of any script (a program unpacked
// under "C:\Users\张三", say) is not. There poppler gets the folder's short
// (8.3) form, which is ASCII wherever the volume keeps short names, else the
// folder as it is. Elsewhere the folder as it is.
std::string data_folder_for_poppler(const std::string& folder);

// A PDF open for poppler, and the file that is, as reader::OpenFile tells
// it (unknown when the system would not say).
struct OpenedPdf {
  std::unique_ptr<GooFile> file;
  reader::OpenedStatus status;
};

// Opens the PDF at `path` (UTF-8, at any length) for poppler. Fails with
// the reasons reader::OpenFile gives ("无法打开文件: " and the system's
// message, ...).
std::expected<OpenedPdf, std::string> open_pdf_file(const std::string& path);

}  // namespace tarnel::pdf_helper
