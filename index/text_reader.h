// Turns one file found by the walk into the text a search scans.
#pragma once

#include <string>

#include "index/console.h"

namespace tarnel::index {

// Reads `filepath` (UTF-8) and returns its whole text as UTF-8: a ".txt" file
// through the attempts UTF-8, GBK, ISO-8859-1, ANSI code page (first that
// succeeds; line breaks normalised to "\n"), a ".docx" file as the text of
// its paragraphs joined by "\n". Never fails: every attempt that fails for a
// reason other than undecodable bytes gives one line
// "读取文件时出错: {filepath}, 错误: {error}" to `diagnostics`, and an
// unreadable file gives empty text.
std::string read_file(const std::string& filepath, const LineWriter& diagnostics);

// The same, with diagnostics to standard output.
std::string read_file(const std::string& filepath);

}  // namespace tarnel::index
