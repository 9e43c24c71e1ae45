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

void require(const QString& folder, qint64 needed) {
    const qint64 available = freeBytes(folder);
    if (available >= needed)
        return;
    const qint64 neededMB = (needed + bytesPerMB - 1) / bytesPerMB;
    const qint64 freeMB = available / bytesPerMB;
    throw NotEnoughSpace(QStringLiteral("Not enough free space in %1: %2 MB needed, %3 MB free")
                             .arg(folder)
                             .arg(neededMB)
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
    // backup stays beside the database (in its Backups folder) for good.
    const qint64 inTemp = databaseSize * (compress ? 3 : 1);
    const qint64 backupSize = backup ? databaseSize : 0;
    const qint64 besideDatabase = databaseSize + backupSize;
    if (deviceOf(tempFolder) == deviceOf(databaseFolder)) {
        // One file system: at the copy back the work copy and the replacement meet. Both
        // folders are asked, so neither is taken on the other's word.
        const qint64 needed = std::max(inTemp, databaseSize + databaseSize) + backupSize;
        require(tempFolder, needed);
        require(databaseFolder, needed);
        return;
    }
    require(tempFolder, inTemp);
    require(databaseFolder, besideDatabase);
}

void checkCopySpace(const QString& tempFolder, qint64 databaseSize) {
    require(tempFolder, databaseSize);
}
