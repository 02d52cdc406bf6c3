// The store's place from the environment, as each platform names its
// per-user cache folder.
#include "app/store_place.h"

#include <QtGlobal>

#include "reader/reading_stamp.h"

namespace tarnel::app {
namespace {

// Works out the store's folder from the environment and opens the store there. store_folder only
// forms a path, and open_store turns a missing folder or a refusal by the store into an error
// text. store_switched_off is not consulted by open_store, so a caller that honours the switch has
// to ask first.
constexpr const char* kFolderName = "tarnel-text-search";

// Goes through UTF-16, so that on Windows a folder name outside the code page survives.
std::filesystem::path as_path(const QString& folder) { return std::filesystem::path(folder.toStdU16String()); }

}  // namespace

std::optional<std::filesystem::path> store_folder() {
#ifdef _WIN32
  const QString local = qEnvironmentVariable("LOCALAPPDATA");
  if (local.isEmpty()) return std::nullopt;
  return as_path(local) / kFolderName;
#else
  // The XDG rules take a relative value as unset.
  const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
  // "/var/c" gives /var/c/tarnel-text-search, while "cache" falls through to HOME.
  if (cache.startsWith(u'/')) return as_path(cache) / kFolderName;
  const QString home = qEnvironmentVariable("HOME");
  if (home.isEmpty()) return std::nullopt;
  return as_path(home) / ".cache" / kFolderName;
#endif
}

// Just the exact value 1 counts; "0" or "true" leaves the store on.
bool store_switched_off() { return qEnvironmentVariable("TARNEL_NO_CACHE") == QStringLiteral("1"); }

std::expected<std::shared_ptr<store::TextStore>, QString> open_store() {
  const std::optional<std::filesystem::path> folder = store_folder();
  if (!folder) return std::unexpected(QStringLiteral("找不到缓存文件夹"));
  store::StoreOptions options;
  options.reading_stamp = reader::kReadingStamp;
  auto opened = store::TextStore::open(*folder, options);
  if (!opened) return std::unexpected(QString::fromStdString(opened.error()));
  return std::shared_ptr<store::TextStore>(std::move(*opened));
}

}  // namespace tarnel::app
