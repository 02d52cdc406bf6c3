// The system's file actions: the associated program (system_open.h),
// Explorer's own "select this item" call on Windows, the file manager's
// D-Bus ShowItems elsewhere, and the clipboard.
#include "app/file_opener.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

#include <utility>

#ifdef _WIN32
#include <QDir>

#include <windows.h>
#include <shlobj.h>
#include <string>
#elif defined(TARNEL_HAVE_DBUS)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#endif

#include "app/system_open.h"

namespace tarnel::app {
namespace {

void open_folder_of(const QString& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

#ifdef _WIN32
// Explorer opens the folder with the file selected. The window thread is
// already a COM apartment (Qt initialises OLE there), which the call needs.
void show_selected(const QString& path) {
  const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
  PIDLIST_ABSOLUTE item = ILCreateFromPathW(native.c_str());
  if (item == nullptr) {
    open_folder_of(path);
    return;
  }
  const HRESULT result = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  ILFree(item);
  if (FAILED(result)) open_folder_of(path);
}
#elif defined(TARNEL_HAVE_DBUS)
constexpr auto kFileManager = "org.freedesktop.FileManager1";

// The freedesktop file manager interface selects the item; without a file
// manager on the session bus, or when it refuses, the folder opens plainly.
// The call is asynchronous, so neither a slow file manager nor the bus
// starting one ever holds the window.
void show_selected(const QString& path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    open_folder_of(path);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kFileManager),
                                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                                     QLatin1String(kFileManager), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [path](QDBusPendingCallWatcher* done) {
    if (done->isError()) open_folder_of(path);
    done->deleteLater();
  });
}
#else
void show_selected(const QString& path) { open_folder_of(path); }
#endif

}  // namespace

FileOpener system_file_opener(std::function<void(const QString& reason)> refused) {
  return {
      [refused = std::move(refused)](const QString& path) {
        if (auto opened = open_with_associated_program(path); !opened && refused) refused(opened.error());
      },
      show_selected,
      [](const QString& path) { QGuiApplication::clipboard()->setText(path); },
  };
}

}  // namespace tarnel::app
