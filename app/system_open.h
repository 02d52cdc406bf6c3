// Opening a file with the program the system associates with it, and the
// system's refusal as a value: one source per platform.
#pragma once

#include <QString>

#include <expected>

namespace tarnel::app {

// Hands `path` to the system to open, as one value, never through a shell.
// When the system refuses, why, in the words the status bar shows after
// "无法打开文件：" (没有与之关联的程序, 文件不存在, ...).
std::expected<void, QString> open_with_associated_program(const QString& path);

}  // namespace tarnel::app
