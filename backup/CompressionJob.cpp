/*
 * Compresses a database by streaming a backup into a restore through the database service into a
 * copy that fTarget prepares, passing each verbose line on without the gbak prefix. Progress
 * counts each table twice, so 10 tables with 4 backed up and 1 restored reports (5, 20). work ends
 * with fTarget.verify using fCheck, and then commit or discard settles the copy.
 */
#include "backup/CompressionJob.h"

#include "backup/VaultixLog.h"
#include "common/FaultPoint.h"
#include "db/ConnectionFactory.h"

CompressionJob::CompressionJob(const QString& database)
    : fDatabase(database), fTarget(database), fService(db::ConnectionFactory().services()) {}

CompressionJob::~CompressionJob() = default;

void CompressionJob::cancel() {
    // Also tells the service to stop, so a running backup or restore ends instead of running to
    // completion.
    VaultixJob::cancel();
    fService.Cancel();
}

void CompressionJob::work(const LineHandler& onLine, const ProgressHandler& onProgress) {
    onLine(QStringLiteral("Compressing ") + fDatabase + QStringLiteral(" through a backup ") +
           QStringLiteral("streamed into a restore"));
    const QString restored = fTarget.prepare();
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
    fTarget.write([&] {
        fService.BackupIntoRestore(
            fDatabase, fTarget.folder() + QStringLiteral("/backup.pipe"), restored, options,
            [&](const QString& line) {
                const QString text = withoutGbakPrefix(line);
                onLine(text);
                // The progress counters get the raw line, while the table checks use the stripped
                // text.
                if (backedUp.feed(line))
                    progress();
                if (text.startsWith(writing))
                    faultPoint("compression-backup-table");
            },
            [&](const QString& line) {
                const QString text = withoutGbakPrefix(line);
                onLine(text);
                if (restoredTables.feed(line))
                    progress();
                if (text.startsWith(restoring))
                    faultPoint("compression-restore-table");
            });
    });
    fTarget.verify(fCheck);
    // A final report with position equal to maximum, given once verification has passed.
    if (onProgress)
        onProgress(2 * backedUp.maximum(), 2 * backedUp.maximum());
}

void CompressionJob::commit() {
    // The copy exists only if work got far enough to call prepare.
    if (!fTarget.prepared())
        throw std::logic_error("No compressed database to keep");
    fTarget.commit();
    vaultixLog(name(), QStringLiteral("Compressed ") + fDatabase);
}

bool CompressionJob::discard() {
    fTarget.remove();
    // Always returns true, so a cancelled run in TBackup::runCompression never reaches commit.
    return true;
}
