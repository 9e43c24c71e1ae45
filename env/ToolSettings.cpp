/*
 * Reads text values of the tool's key in the settings store, opened read-only so nothing is
 * created.
 */
#include "env/ToolSettings.h"

#include "env/RegistryAccess.h"
#include "env/SettingsStore.h"

QString readToolSetting(const QString& name) {
    TBrevikReg store;
    RegistryAccess reg(store.root(), RegistryAccess::Rights::Read);
    // A missing key or value gives an empty text, the same as an empty value.
    if (!reg.OpenKey(kProductKey + QLatin1Char('\\') + kToolSection, false) ||
        !reg.ValueExists(name))
        return QString();
    return reg.ReadString(name);
}

QString archiveFolderSetting() {
    return readToolSetting(QStringLiteral("ArchiveFolder")).trimmed();
}
