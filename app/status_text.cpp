// Status bar wording.
#include "app/status_text.h"

#include <array>

namespace tarnel::app {

// Turns counts, sizes and times into short phrases and sets them into the status bar's sentences.
// The sentence functions at the end draw on grouped, byte_size and duration. Nothing is kept
// between calls, so a result depends on the arguments alone.
QString grouped(std::uint64_t number) {
  const QString digits = QString::number(number);
  QString out;
  for (qsizetype i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, that one included, are a multiple of
    // three: in 4396 at i = 1. Without i > 0, 123456 would begin with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += u',';
    out += digits[i];
  }
  return out;
}

QString byte_size(std::uint64_t bytes) {
  if (bytes < 1024) return QStringLiteral("%1 字节").arg(bytes);
  static constexpr std::array<const char*, 3> kUnits{"KB", "MB", "GB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // GB is the last unit however large the value, so 2048 GB reads "2,048 GB".
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  // One decimal only while it says something: "9.5 MB" but "235 MB".
  const QString number =
      value < 9.95 ? QString::number(value, 'f', 1) : grouped(static_cast<std::uint64_t>(value + 0.5));
  return number + u' ' + QLatin1String(kUnits[unit]);
}

QString duration(std::int64_t milliseconds, bool fine) {
  if (milliseconds < 0) milliseconds = 0;
  if (milliseconds < 1000 && fine) return QString::number(milliseconds / 1000.0, 'f', 2) + QStringLiteral(" 秒");
  // From 9950 on, one decimal would round to "10.0": 9949 gives "9.9 秒", 9950 gives "10 秒" below.
  if (milliseconds < 9950) return QString::number(milliseconds / 1000.0, 'f', 1) + QStringLiteral(" 秒");
  // Rounded before the unit is chosen, so 59600 ms becomes 60 seconds and reads "1 分 0 秒", not "60
  // 秒".
  const std::int64_t seconds = (milliseconds + 500) / 1000;
  if (seconds < 60) return QStringLiteral("%1 秒").arg(seconds);
  if (seconds < 3600) return QStringLiteral("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
  return QStringLiteral("%1 小时 %2 分").arg(seconds / 3600).arg(seconds / 60 % 60);
}

QString running_text(const PassFigures& figures) {
  const QString kept =
      figures.store_in_use ? QStringLiteral("（缓存 %1）").arg(grouped(figures.files_kept)) : QString();
  // One arg call takes all the values, so a "%1" inside a folder's name is not mistaken for a
  // place to fill.
  return QStringLiteral("正在索引%1 · 已找到 %2 个文件 · 已读取 %3 个%4 · %5 · %6")
      .arg(figures.doing.isEmpty() ? QString() : u' ' + figures.doing, grouped(figures.files_found),
           grouped(figures.files_read), kept, byte_size(figures.text_bytes), duration(figures.milliseconds));
}

QString finished_text(std::uint64_t files, std::uint64_t text_bytes, std::int64_t milliseconds) {
  return QStringLiteral("已索引 %1 个文件 · %2 · %3").arg(grouped(files), byte_size(text_bytes), duration(milliseconds));
}

QString search_done_text(std::uint64_t files_found, std::int64_t milliseconds) {
  return QStringLiteral("找到 %1 个文件 · 用时 %2").arg(grouped(files_found), duration(milliseconds, true));
}

}  // namespace tarnel::app
