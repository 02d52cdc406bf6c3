// 导出结果…: the last search's result list written to a file, as UTF-8 text
// (the pane's text of the result) or as CSV for a spreadsheet, both with a
// byte-order mark so that Windows programs, Excel among them, read the
// Chinese right.
#pragma once

#include <QString>

#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "search/search_result.h"

class QWidget;

namespace tarnel::app {

enum class ExportFormat { text, csv };

struct ExportTarget {
  QString path;
  ExportFormat format = ExportFormat::text;
};

// The export of `result` in `format`, handed to `write` in pieces of about a
// megabyte; `write` returns false to end it. Text: the pane's text of the
// result, its lines ending in "\r\n" when `crlf_text`, else in "\n". CSV: a
// header "路径,匹配行" and one row per hit, a field in double quotes (its own
// doubled) when it holds a comma, a quote or a line break, rows ending in
// "\r\n" as the format has it. Returns false when `write` ended it.
bool export_bytes(const search::SearchResult& result, ExportFormat format, bool crlf_text,
                  const std::function<bool(std::string_view)>& write);

// Writes the export to `target.path` through a temporary file beside it that
// takes its place only once it is complete, so a failure at any point leaves
// a file already there as it was. Text has the platform's line ends. Callable
// from any thread. The error is a sentence for the status bar.
std::expected<void, QString> write_export(const search::SearchResult& result, const ExportTarget& target);

// The save dialog, modal over `parent`, offering both formats; nothing when
// the user cancels or declines to replace a file.
using ExportChooser = std::function<std::optional<ExportTarget>(QWidget* parent)>;
std::optional<ExportTarget> platform_export_chooser(QWidget* parent);

}  // namespace tarnel::app
