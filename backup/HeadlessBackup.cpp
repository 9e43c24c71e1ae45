/*
 * Runs backup, restore and compression jobs for the window-less front in the calling thread,
 * keeping the running job's address under a mutex so a cancel from another thread can reach it.
 * runJob publishes the job, runs it, commits it unless a cancel came after the work and the result
 * could be dropped, then withdraws it. backupBeforeRun and compressDatabase each build a front for
 * one operation and hook a StopRequest to its cancel while it runs.
 */
#include "backup/HeadlessBackup.h"

#include "backup/BackupTargets.h"
#include "common/StopRequest.h"

bool CoreBackup::runJob(VaultixJob& job) {
    fLastError.clear();
    {
        const std::lock_guard lock(fJobMutex);
        fJob = &job;
    }
    // A cancel either finds the job above or has been asked already (it comes before
    // the work, so run() throws at once).
    if (cancelled())
        job.cancel();
    bool ok = false;
    try {
        job.run(fOnLine, progress());
        // A job cancelled once its work was done: its result is not wanted either.
        if (cancelled() && job.discard())
            throw JobCancelled();
        job.commit();
        ok = true;
    } catch (const std::exception& e) {
        // Every failure, a cancel or a failed commit included, ends here as the false result with
        // its message kept for lastError().
        fLastError = QString::fromUtf8(e.what());
    }
    // The job is a local of the caller, so the address is withdrawn under the lock before
    // returning; a later cancelRunning() then finds nothing instead of a dead job.
    const std::lock_guard lock(fJobMutex);
    fJob = nullptr;
    return ok;
}

void CoreBackup::cancelRunning() {
    const std::lock_guard lock(fJobMutex);
    if (fJob)
        fJob->cancel();
}

bool CoreBackup::Backup(TBackupClient backupClient, TBackupMode backupMode,
                        const QString& /*remoteDBPath*/, const QString& localDBPath,
                        QString& backupFileName, bool /*canClearLiveSales*/, int sqlVersion,
                        TDateTime monthEndDate, bool /*autoMode*/, int /*extBackupMethod*/,
                        const QString& /*extBackupCommand*/) {
    const QString target = backupTarget(backupClient, backupMode, backupFileName, localDBPath,
                                        sqlVersion, monthEndDate);
    BackupJob job(localDBPath, target);
    const bool ok = runJob(job);
    // After commit this is the free name actually chosen, such as target + "-2.fbk"; empty on
    // failure.
    backupFileName = ok ? job.fileName() : QString();
    return ok;
}

bool CoreBackup::Restore(TBackupClient /*backupClient*/, const QString& localDBPath,
                         QString& backupFileName, bool /*autoMode*/) {
    RestoreJob job(backupFileName, localDBPath);
    return runJob(job);
}

QString backupBeforeRun(const QString& remoteDBPath, const QString& localDBPath,
                        const QString& source, QString* error, StopRequest* stop) {
    CoreBackup backup;
    const StopRequest::Hook cancel(stop, [&backup] { backup.cancel(); });
    QString name;
    if (!source.isEmpty()) {
        try {
            name = dailyBackupTarget(localDBPath);
        } catch (const std::exception& e) {
            if (error)
                *error = QString::fromUtf8(e.what());
            return QString();
        }
    }
    // The result is not read: an empty error means success, since runJob cleared the last error
    // first.
    backup.Backup(bcQelvaro, bmStandard, remoteDBPath, source.isEmpty() ? localDBPath : source,
                  name, false, 0, 0, true, 0, QString());
    if (error)
        *error = backup.lastError();
    return name;
}

bool compressDatabase(const QString& remoteDBPath, const QString& localDBPath, Messages& told,
                      StopRequest* stop,
                      std::function<void(qint64 position, qint64 maximum)> onProgress) {
    CoreBackup backup;
    const StopRequest::Hook cancel(stop, [&backup] { backup.cancel(); });
    backup.setMessages(told);
    backup.setProgress(std::move(onProgress));
    return backup.Sweep(bcQelvaro, remoteDBPath, localDBPath, true);
}
