#include "cleaning/StartCheck.h"

#include "cleaning/DatabaseFileCheck.h"
#include "cleaning/FreeSpaceCheck.h"
#include "db/Connection.h"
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

// Restores the connection's transaction kind when the check is over.
class ReadOnlyForCheck final {
public:
    explicit ReadOnlyForCheck(db::Connection& conx) : fConx(conx) { fConx.setReadOnly(true); }
    ~ReadOnlyForCheck() { fConx.setReadOnly(false); }
    ReadOnlyForCheck(const ReadOnlyForCheck&) = delete;
    ReadOnlyForCheck& operator=(const ReadOnlyForCheck&) = delete;

private:
    db::Connection& fConx;
};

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

QString attachRefusal(db::Connection& conx, const QString& path) {
    conx.Close();
    conx.setParam(QStringLiteral("database"), path);
    try {
        const ReadOnlyForCheck readOnly(conx);
        conx.Open();
        conx.Close();
    } catch (const std::exception& e) {
        conx.Close();
        // Another program may have opened the file since the lock was last tried: the
        // engine then speaks of a lock error, where the operator needs the plain reason.
        if (QString inUse = inUseRefusal(path); !inUse.isEmpty())
            return inUse;
        return errorText(e);
    }
    // The engine closes a database a moment after its last detach; until it has, the
    // station's program would find the file locked. Taking the lock waits for that.
    return inUseRefusal(path);
}
