// The export: the bytes built a megabyte at a time, written through Qt's
// QSaveFile (a temporary file renamed over the target on commit), and the
// save dialog.
#include "app/result_export.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>

#include <algorithm>
#include <string>

#include "app/dialog_buttons.h"

namespace tarnel::app {
namespace {

// Builds an export in memory one piece at a time and hands each piece to a callback, so a long
// result never has to be held as a whole. export_bytes knows nothing of files: a false from the
// callback ends it and comes back as its own false, on which write_export cancels the save. The
// target is replaced only by the commit after the last piece. The chooser stands apart and settles
// the path, the format and whether an existing file may be replaced.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kCsvHeader = "路径,匹配行\r\n";

#ifdef _WIN32
// The file is opened without QIODevice::Text, so Qt translates no line ends and they have to be
// right in the bytes themselves.
constexpr bool kCrlfText = true;
#else
constexpr bool kCrlfText = false;
#endif

bool needs_quotes(std::string_view field) {
  // Comparing single bytes works for UTF-8, where none of these four occurs inside a longer
  // character. An empty field needs no quotes.
  return std::any_of(field.begin(), field.end(), [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
}

void append_csv_field(std::string& out, std::string_view field) {
  if (!needs_quotes(field)) {
    out.append(field);
    return;
  }
  out.push_back('"');
  // Each round copies up to and including a quote, adds a second one and goes on behind it. For
  // a"b the first round gives a"" and the second b, so the field becomes "a""b".
  for (std::size_t begin = 0;;) {
    const std::size_t quote = field.find('"', begin);
    if (quote == std::string_view::npos) {
      out.append(field.substr(begin));
      break;
    }
    // The quote, and the quote that doubles it.
    out.append(field.substr(begin, quote + 1 - begin)).push_back('"');
    begin = quote + 1;
  }
  out.push_back('"');
}

void append_text(std::string& out, std::string_view text, bool crlf) {
  if (!crlf) {
    out.append(text);
    return;
  }
  // Expects lines ended by a bare '\n'; a last line without one is copied as it is, so "a\nb"
  // becomes "a\r\nb".
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t newline = text.find('\n', begin);
    if (newline == std::string_view::npos) {
      out.append(text.substr(begin));
      return;
    }
    out.append(text.substr(begin, newline - begin)).append("\r\n");
    begin = newline + 1;
  }
}

}  // namespace

bool export_bytes(const search::SearchResult& result, ExportFormat format, bool crlf_text,
                  const std::function<bool(std::string_view)>& write) {
  std::string piece;
  // The size is looked at only after a whole hit has been added, so a piece can pass kPieceBytes
  // by less than one hit. The spare 4096 bytes take a hit of usual length without the string
  // growing.
  piece.reserve(kPieceBytes + 4096);
  piece.append(kByteOrderMark);
  if (format == ExportFormat::csv) {
    piece.append(kCsvHeader);
  } else if (result.hits.empty()) {
    // With no hits the loop below adds nothing, so the text comes from pane_text; a CSV is then
    // its header alone.
    append_text(piece, search::pane_text(result), crlf_text);
  }
  std::string hit_text;
  for (const search::SearchHit& hit : result.hits) {
    if (format == ExportFormat::csv) {
      append_csv_field(piece, hit.record->path);
      piece.push_back(',');
      append_csv_field(piece, hit.line);
      piece.append("\r\n");
    } else {
      hit_text.clear();
      search::append_hit_text(hit_text, hit.record->path, hit.line);
      append_text(piece, hit_text, crlf_text);
    }
    if (piece.size() >= kPieceBytes) {
      if (!write(piece)) return false;
      piece.clear();
    }
  }
  // The remainder, which is empty when the last hit happened to fill a piece. write must accept
  // that; the one below does, as zero bytes asked for and zero written are equal.
  return write(piece);
}

std::expected<void, QString> write_export(const search::SearchResult& result, const ExportTarget& target) {
  const QString shown = QDir::toNativeSeparators(target.path);
  QSaveFile file(target.path);
  if (!file.open(QIODevice::WriteOnly)) {
    return std::unexpected(QStringLiteral("无法写入 %1：%2").arg(shown, file.errorString()));
  }
  const bool written = export_bytes(result, target.format, kCrlfText, [&file](std::string_view bytes) {
    // A short write counts as a failure just as the -1 of an error does.
    return file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
  });
  if (!written) {
    // Read before the cancel, so that the message belongs to the write that failed.
    const QString reason = file.errorString();
    file.cancelWriting();
    return std::unexpected(QStringLiteral("无法写入 %1：%2").arg(shown, reason));
  }
  // The temporary file takes the target's place here, so the export can still fail after every
  // piece was written.
  if (!file.commit()) return std::unexpected(QStringLiteral("无法写入 %1：%2").arg(shown, file.errorString()));
  return {};
}

std::optional<ExportTarget> platform_export_chooser(QWidget* parent) {
  const QString text_filter = QStringLiteral("UTF-8 文本 (*.txt)");
  const QString csv_filter = QStringLiteral("CSV 表格 (*.csv)");
  QFileDialog dialog(parent, QStringLiteral("导出结果"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters({text_filter, csv_filter});
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  dialog.selectFile(QStringLiteral("搜索结果.txt"));
  // The system's own dialog speaks the system's language; these are for the
  // toolkit's, where the system has none.
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("保存"));
  dialog.setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
  dialog.setLabelText(QFileDialog::FileName, QStringLiteral("文件名："));
  dialog.setLabelText(QFileDialog::FileType, QStringLiteral("保存类型："));
  dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("位置："));
  // Asked below, in Chinese, whichever dialog the system gives.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, csv_filter](const QString& filter) {
    // The suffix is added only to a name typed without one: 结果 becomes 结果.csv once the CSV filter
    // is chosen.
    dialog.setDefaultSuffix(filter == csv_filter ? QStringLiteral("csv") : QStringLiteral("txt"));
  });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;

  ExportTarget target{QDir::toNativeSeparators(dialog.selectedFiles().constFirst()), ExportFormat::text};
  // A name typed with its own ending says the format, whatever the list says.
  const QString suffix = QFileInfo(target.path).suffix().toLower();
  // a.csv is CSV and a.txt is text under either filter; for another ending, such as a.dat, the
  // chosen filter decides.
  if (suffix == QStringLiteral("csv") || (suffix != QStringLiteral("txt") && dialog.selectedNameFilter() == csv_filter)) {
    target.format = ExportFormat::csv;
  }
  // Asked about the final name, with any default suffix already added, so the question concerns
  // the very file that would be written.
  if (QFileInfo::exists(target.path)) {
    QMessageBox ask(QMessageBox::Question, QStringLiteral("导出结果"),
                    QStringLiteral("“%1”已存在。要替换它吗？").arg(target.path), QMessageBox::Yes | QMessageBox::No,
                    parent);
    use_chinese_buttons(&ask);
    // Enter alone keeps the existing file, and any answer but Yes gives no target.
    ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes) return std::nullopt;
  }
  return target;
}

}  // namespace tarnel::app
