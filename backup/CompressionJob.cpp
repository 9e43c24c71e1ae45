#include "backup/CompressionJob.h"

#include "backup/VaultixLog.h"
#include "common/FaultPoint.h"
#include "db/ConnectionFactory.h"
#include "env/DatabaseLock.h"
#include "env/FileSafety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

namespace {

// Verbose lines carry the utility's prefix; the operator and the log do without it.
QString withoutPrefix(const QString& line) {
    static const QString prefix = QStringLiteral("gbak:");
    return line.startsWith(prefix) ? line.mid(prefix.size()).trimmed() : line;
}

// Moves the folder out of the engine's way before deleting it: a file the engine creates
// at its old path afterwards fails, instead of landing in a folder being emptied.
void removeFolder(const QString& folder) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    QString doomed = folder + QStringLiteral(".discarded");
    for (int n = 2; QFileInfo::exists(doomed) && n < 10000; ++n)
        doomed = folder + QStringLiteral(".discarded") + QString::number(n);
    if (!QDir().rename(folder, doomed))
        doomed = folder;
    QDir(doomed).removeRecursively();
}

} // namespace

CompressionJob::CompressionJob(const QString& database)
    : fDatabase(database), fService(db::ConnectionFactory().services()) {}

CompressionJob::~CompressionJob() {
    removeRestored();
}

void CompressionJob::cancel() {
    VaultixJob::cancel();
    fService.Cancel();
}

void CompressionJob::removeRestored() {
    removeFolder(std::exchange(fFolder, QString()));
}

QString CompressionJob::restoredFile() const {
    return fFolder + QLatin1Char('/') + QFileInfo(fDatabase).fileName();
}

void CompressionJob::work(const LineHandler& onLine, const ProgressHandler& onProgress) {
    onLine(QStringLiteral("Compressing ") + fDatabase + QStringLiteral(" through a backup ") +
           QStringLiteral("streamed into a restore"));
    const QFileInfo target(fDatabase);
    fFolder = makePrivateFolder(target.absolutePath() + QStringLiteral("/.") + target.fileName(),
                                QStringLiteral(".restoring"));
    const QString restored = restoredFile();
    // Before both halves start: a test holds or stops the run here.
    faultPoint("compression");
    // Each table counts twice: once backed up, once restored.
    GbakProgress backedUp(false);
    GbakProgress restoredTables(true);
    const auto progress = [&] {
        if (onProgress)
            onProgress(backedUp.position() + restoredTables.position(), 2 * backedUp.maximum());
    };
    static const QLatin1StringView writing("writing data for table ");
    static const QLatin1StringView restoring("restoring data for table ");
    db::Service::BackupOptions options;
    // The work copy is discarded after the compression: garbage collection while reading it
    // would only cost time.
    options.noGarbageCollect = true;
    try {
        fService.BackupIntoRestore(
            fDatabase, fFolder + QStringLiteral("/backup.pipe"), restored, options,
            [&](const QString& line) {
                const QString text = withoutPrefix(line);
                onLine(text);
                if (backedUp.feed(line))
                    progress();
                if (text.startsWith(writing))
                    faultPoint("compression-backup-table");
            },
            [&](const QString& line) {
                const QString text = withoutPrefix(line);
                onLine(text);
                if (restoredTables.feed(line))
                    progress();
                if (text.startsWith(restoring))
                    faultPoint("compression-restore-table");
            });
    } catch (const db::ServiceCancelled&) {
        removeRestored();
        throw JobCancelled();
    } catch (...) {
        removeRestored();
        throw;
    }
    if (!QFileInfo(restored).isFile()) {
        removeRestored();
        throw std::runtime_error("The restore did not produce a database file");
    }
    if (fCheck) {
        try {
            fCheck(restored);
        } catch (...) {
            removeRestored();
            throw;
        }
    }
    if (onProgress)
        onProgress(2 * backedUp.maximum(), 2 * backedUp.maximum());
}

void CompressionJob::commit() {
    if (fFolder.isEmpty())
        throw std::logic_error("No compressed database to keep");
    const QString restored = restoredFile();
    try {
        // A database that some program has open must not be replaced under it; the lock
        // also keeps every program away until the compressed copy is in place.
        std::optional<DatabaseLock> lock;
        if (QFileInfo::exists(fDatabase)) {
            lock.emplace(fDatabase);
            // The compressed copy takes the database's place, and so its owner and mode.
            struct stat st {};
            if (::stat(QFile::encodeName(fDatabase).constData(), &st) != 0)
                throw FileError(fDatabase, errno);
            const UniqueFd fd(
                ::open(QFile::encodeName(restored).constData(), O_RDONLY | O_CLOEXEC));
            if (fd.get() < 0)
                throw FileError(restored, errno);
            takeOwnerAndMode(fd.get(), st, restored);
        }
        faultPoint("restored");
        syncFile(restored);
        renameOver(restored, fDatabase);
    } catch (...) {
        removeRestored();
        throw;
    }
    removeRestored();
    vaultixLog(name(), QStringLiteral("Compressed ") + fDatabase);
}

bool CompressionJob::discard() {
    removeRestored();
    return true;
}
