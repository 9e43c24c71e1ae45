#include "backup/BackupOperations.h"

#include "backup/CompressionCheck.h"
#include "backup/CompressionJob.h"
#include "backup/FileSize.h"
#include "backup/VaultixLog.h"
#include "common/FaultPoint.h"
#include "common/Format.h"
#include "common/Messages.h"
#include "env/Locations.h"
#include "env/RunFolder.h"

#include <QFile>
#include <optional>
#include <utility>

namespace {

constexpr double bytesPerMB = 1048576.0;

QString money(double value) {
    return fts(Currency::fromDouble(value), 2, true, false);
}

} // namespace

QString sweepQuestion() {
    return QStringLiteral("Are you sure to start the database compression?\r\nDepending on the "
                          "database and machine speed this might take a while.");
}

QString sweepFailedWarning() {
    return QStringLiteral("Unfortunately the database compression was NOT successful.\r\nCheck "
                          "the Vaultix.log for more information.");
}

QString sweepReport(qint64 oldSize, qint64 newSize) {
    const double oldMB = double(oldSize) / bytesPerMB;
    const double newMB = double(newSize) / bytesPerMB;
    const QString rate = oldSize > 0 ? money(100.0 - double(newSize) / double(oldSize) * 100.0)
                                     : QStringLiteral("n/a");
    return QStringLiteral("Database compression successful.\r\n\r\nOld size: ") + money(oldMB) +
           QStringLiteral("MB\r\n") + QStringLiteral("New size: ") + money(newMB) +
           QStringLiteral("MB\r\n") + QStringLiteral("Compression Rate: ") + rate +
           QStringLiteral("%");
}

void BackupFront::cancel() {
    if (!fCancelled.exchange(true))
        cancelRunning();
}

bool BackupFront::Sweep(TBackupClient /*backupClient*/, const QString& /*remoteDBPath*/,
                        const QString& localDBPath, bool autoStart) {
    bool result = false;
    if (!autoStart && messages().ask(sweepQuestion()) != Answer::Yes)
        return false;

    const qint64 oldSize = GetFileSize(localDBPath);
    // The backup streams into the restore: no backup file is written anywhere. Nothing
    // writes the database during the compression, so its active indices now are those the
    // restored copy must have.
    CompressionCheck check;
    bool ok = true;
    try {
        check.readActiveIndices(localDBPath);
    } catch (const std::exception& e) {
        vaultixLog(QStringLiteral("Compression"),
                   QStringLiteral("Failed: ") + QString::fromUtf8(e.what()));
        ok = false;
    }
    // A stop before the compression starts: the database stays as it was.
    if (fCancelled)
        ok = false;
    if (ok) {
        CompressionJob job(localDBPath);
        // Both halves report their per-table row counts to the check as they go.
        job.setLineObserver([&check](const QString& line) { check.feed(line); });
        job.setCheck([&check](const QString& restored) { check.verify(restored); });
        ok = runCompression(job);
    }

    if (ok) {
        result = true;
        const qint64 newSize = GetFileSize(localDBPath);
        if (!autoStart)
            messages().info(sweepReport(oldSize, newSize));
    } else if (!fCancelled) {
        messages().warning(sweepFailedWarning());
    }
    return result;
}

bool BackupFront::runCompression(VaultixJob& job) {
    try {
        job.run({}, fProgress);
        job.commit();
        return true;
    } catch (const std::exception&) {
        // The job wrote why into the log; the caller warns.
        return false;
    }
}
