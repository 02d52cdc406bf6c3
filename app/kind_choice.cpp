// The choice of kinds as the settings and the environment hold it: a list
// of extensions separated by commas.
#include "app/kind_choice.h"

#include <QStringList>
#include <QVariant>

namespace tarnel::app {

std::unique_ptr<QSettings> open_user_settings() {
  // Named for the program twice, as organization and application: with no
  // application Windows would keep them under "OrganizationDefaults".
  const QString name = QStringLiteral("tarnel-text-search");
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, name, name);
}

reader::FileKinds saved_kinds(const QSettings& settings) {
  // An administrator's "kinds=txt,docx" in the file reads as a list of
  // strings, the program's own as one string; both join to the same list.
  const QString list = settings.value(QString::fromLatin1(kKindsKey)).toStringList().join(u',');
  return reader::FileKinds::from_list(list.toStdString()).value_or(reader::FileKinds{});
}

void save_kinds(QSettings& settings, const reader::FileKinds& kinds) {
  settings.setValue(QString::fromLatin1(kKindsKey), QString::fromStdString(kinds.to_list()));
  settings.sync();
}

std::optional<reader::FileKinds> kinds_from_environment() {
  const QString list = qEnvironmentVariable("TARNEL_KINDS");
  return reader::FileKinds::from_list(list.toStdString());
}

}  // namespace tarnel::app
