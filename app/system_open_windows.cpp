// ShellExecuteEx, as Qt's own opener calls the shell but with the error kept:
// on a thread of its own with COM set up for the shell, since the call may
// run a message loop of its own that must not serve the window's events,
// and without the shell's own error boxes, the status bar saying instead.
#include <QDir>

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <thread>

#include "app/system_open.h"

namespace tarnel::app {
namespace {

// The refusal, from the shell's own number in hInstApp where it names one of
// the usual ones: the system's error code can be one left behind by a step
// tried before (Wine first tries to start a document as a program and keeps
// that failure). The shell's numbers for these are the system's codes, but
// for the missing association.
DWORD refusal(DWORD error, INT_PTR shell_code) {
  switch (shell_code) {
    case SE_ERR_NOASSOC:
      return ERROR_NO_ASSOCIATION;
    case SE_ERR_FNF:
    case SE_ERR_PNF:
    case SE_ERR_ACCESSDENIED:
      return static_cast<DWORD>(shell_code);
    default:
      return error;
  }
}

QString reason(DWORD error) {
  switch (error) {
    case ERROR_NO_ASSOCIATION:
      return QStringLiteral("没有与之关联的程序");
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return QStringLiteral("文件不存在");
    case ERROR_ACCESS_DENIED:
      return QStringLiteral("拒绝访问");
    default:
      break;
  }
  // Anything else in the system's own words, which are the user's language.
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  QString said = length > 0 ? QString::fromWCharArray(text, length).trimmed() : QStringLiteral("错误 %1").arg(error);
  LocalFree(text);
  return said;
}

}  // namespace

std::expected<void, QString> open_with_associated_program(const QString& path) {
  const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
  DWORD error = ERROR_SUCCESS;
  INT_PTR shell_code = 0;
  std::thread([&native, &error, &shell_code] {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The thread ends at once: the shell must finish before it does.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpFile = native.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
      error = GetLastError();
      shell_code = reinterpret_cast<INT_PTR>(info.hInstApp);
      // A refusal with no error code at all still counts as one.
      if (error == ERROR_SUCCESS) error = ERROR_GEN_FAILURE;
    }
    if (SUCCEEDED(com)) CoUninitialize();
  }).join();
  if (error == ERROR_SUCCESS) return {};
  return std::unexpected(reason(refusal(error, shell_code)));
}

}  // namespace tarnel::app
