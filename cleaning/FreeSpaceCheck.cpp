#include "cleaning/FreeSpaceCheck.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>

namespace {

constexpr qint64 bytesPerMB = qint64(1024) * 1024;

std::function<qint64(const QString&)>& freeSpaceSource() {
    static std::function<qint64(const QString&)> source;
    return source;
}

qint64 freeBytes(const QString& folder) {
    if (freeSpaceSource())
        return freeSpaceSource()(folder);
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        throw std::system_error(errno, std::generic_category(), folder.toStdString());
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

dev_t deviceOf(const QString& folder) {
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        throw std::system_error(errno, std::generic_category(), folder.toStdString());
    return st.st_dev;
}

void require(const QString& folder, qint64 needed, const QString& what) {
    const qint64 available = freeBytes(folder);
    if (available >= needed)
        return;
    const qint64 neededMB = (needed + bytesPerMB - 1) / bytesPerMB;
    const qint64 freeMB = available / bytesPerMB;
    throw NotEnoughSpace(
        QStringLiteral("Not enough free space in %1: %2 MB needed for %3, %4 MB free")
            .arg(folder)
            .arg(neededMB)
            .arg(what)
            .arg(freeMB));
}

} // namespace

void setFreeSpaceSource(std::function<qint64(const QString& folder)> source) {
    freeSpaceSource() = std::move(source);
}

void checkFreeSpace(const QString& tempFolder, const QString& databaseFolder, qint64 databaseSize,
                    bool compress, bool backup) {
    // A compacted database is never larger than the cleaned copy, and a backup not
    // larger than the database, so each file is counted at the database's size. The
    // compression streams its backup into its restore, so only the work copy and the
    // restored copy meet in the temporary folder. The backup before the run stays beside
    // the database (in its Backups folder) for good.
    const qint64 inTemp = databaseSize * (compress ? 2 : 1);
    const qint64 backupSize = backup ? databaseSize : 0;
    const qint64 besideDatabase = databaseSize + backupSize;
    const QString withBackup =
        backup ? QStringLiteral(" and the backup before the run") : QString();
    if (deviceOf(tempFolder) == deviceOf(databaseFolder)) {
        // One file system: at the copy back the work copy and the replacement meet. Both
        // folders are asked, so neither is taken on the other's word.
        const qint64 needed = std::max(inTemp, databaseSize + databaseSize) + backupSize;
        const QString what =
            (compress ? QStringLiteral("the work copy and its compressed copy, or the work copy "
                                       "and the copy back (two times the database file)")
                      : QStringLiteral("the work copy and the copy back (two times the "
                                       "database file)")) +
            withBackup;
        require(tempFolder, needed, what);
        require(databaseFolder, needed, what);
        return;
    }
    require(tempFolder, inTemp,
            compress ? QStringLiteral("the work copy and its compressed copy (two times the "
                                      "database file)")
                     : QStringLiteral("the work copy (the size of the database file)"));
    require(databaseFolder, besideDatabase, QStringLiteral("the copy back") + withBackup);
}

void checkCopySpace(const QString& tempFolder, qint64 databaseSize) {
    require(tempFolder, databaseSize,
            QStringLiteral("the work copy (the size of the database file)"));
}
