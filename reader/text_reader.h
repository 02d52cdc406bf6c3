// Turns one file found by the walk into the text a search scans.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/console.h"
#include "reader/file_kind.h"
#include "reader/open_file.h"
#include "reader/pdf/pdf_reader.h"
#include "reader/text_decoding.h"

namespace tarnel::reader {

// Reads `filepath` (UTF-8), a file of `kind`, and returns its whole text as
// UTF-8. Plain text goes through the attempts UTF-8, GBK, UTF-32 or UTF-16
// with a byte-order mark, ISO-8859-1, ANSI code page (first that succeeds;
// line breaks normalised to "\n"); a document through the reader of its
// format, as the text it gives, lines joined by "\n". The format is the
// kind's, except that for a kind read by content the file's bytes decide
// where they show one (format_of_content). Never fails: every attempt that
// fails for a reason other than undecodable bytes gives one line
// "读取文件时出错: {filepath}, 错误: {error}" to `diagnostics`, and an
// unreadable file gives empty text and four such lines.
//
// Plain text is decoded with `decoder`: a thread that reads many files keeps
// one and passes it to every call, so converters are opened once per thread.
// With `opened`, it is given what the system said of the file the path led
// to when it was opened; it stays unknown when no file was opened, and for
// a PDF unless its helper read that same file to its end. A PDF is read by
// `pdf`, which the thread keeps likewise so that its helper process serves
// file after file; without one, by a helper started for that file alone.
std::string read_file(const std::string& filepath, const FileKind& kind, const base::LineWriter& diagnostics,
                      TextDecoder& decoder, OpenedStatus* opened = nullptr, PdfReader* pdf = nullptr);

// The same for a file of the kinds read unless told otherwise: a ".txt" file
// as plain text, a ".docx" file as a Word document; any other file gives
// empty text and no line.
std::string read_file(const std::string& filepath, const base::LineWriter& diagnostics, TextDecoder& decoder,
                      OpenedStatus* opened = nullptr);

// The lines read_file gives for a file it cannot read at all, for `error`:
// one per attempt, "读取文件时出错: {filepath}, 错误: {error}". For a pass
// that decides not to open a file.
void report_unreadable_file(const std::string& filepath, std::string_view error,
                            const base::LineWriter& diagnostics);

// The same with a decoder lent from a shared pool for the file.
std::string read_file(const std::string& filepath, const base::LineWriter& diagnostics);

// The same, with diagnostics to standard output.
std::string read_file(const std::string& filepath);

// The text of a ".txt" file whose bytes are `bytes`, by the attempts
// read_file makes; each attempt that fails for a reason other than the
// bytes hands its error to `report`. Empty when no attempt succeeds.
std::string decode_plain_text(std::string bytes, TextDecoder& decoder,
                              const std::function<void(std::string_view error)>& report);

}  // namespace tarnel::reader
