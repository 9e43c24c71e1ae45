#include "cleaning/StartCheck.h"

#include "cleaning/DatabaseFileCheck.h"
#include "cleaning/FreeSpaceCheck.h"
#include "env/DatabaseLock.h"
#include "env/Locations.h"

#include <QFileInfo>
#include <exception>

namespace {

QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// Whether a program has the file open as the engine opens a database: takes the engine's
// lock and lets go of it again. The plain refusal, or an empty text.
QString inUseRefusal(const QString& path) {
    try {
        DatabaseLock probe(path);
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return QString();
}

} // namespace

QString startRefusal(const QString& fGDB, bool compress) {
    const QString local = LocalGDBFromRemoteGDB(fGDB);
    if (QString refusal = databaseFileRefusal(local); !refusal.isEmpty())
        return refusal;
    return readyRefusal(local, compress);
}

QString readyRefusal(const QString& local, bool compress) {
    const QString original = QFileInfo(local).canonicalFilePath();
    if (QString refusal = inUseRefusal(original); !refusal.isEmpty())
        return refusal;
    try {
        checkFreeSpace(uu_getTempDir(true), QFileInfo(original).absolutePath(),
                       QFileInfo(original).size(), compress);
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return QString();
}
