#pragma once

// The backup front without a window: the component's work runs in the calling thread and
// nothing waits for an operator, so every operation behaves as if started automatically.
// The command-line front uses it for the backup before a run and for the compression. Its
// messages go to stderr unless the caller hands it others (a run hands it those that go
// into its report).

#include "backup/BackupOperations.h"
#include "backup/VaultixJobs.h"

#include <mutex>

class StopRequest;

class CoreBackup final : public BackupFront {
public:
    CoreBackup() : BackupFront(fStderr) {}

    // Verbose lines of the running operation (they go to Vaultix.log in any case).
    void setLineHandler(VaultixJob::LineHandler onLine) { fOnLine = std::move(onLine); }
    // The message of the last operation that failed.
    const QString& lastError() const { return fLastError; }

    bool Backup(TBackupClient backupClient, TBackupMode backupMode, const QString& remoteDBPath,
                const QString& localDBPath, QString& backupFileName, bool canClearLiveSales,
                int sqlVersion, TDateTime monthEndDate, bool autoMode, int extBackupMethod,
                const QString& extBackupCommand) override;
    // Without an operator to choose a file, a restore needs backupFileName in any mode.
    bool Restore(TBackupClient backupClient, const QString& localDBPath, QString& backupFileName,
                 bool autoMode) override;

protected:
    void cancelRunning() override;
    bool runCompression(VaultixJob& job) override { return runJob(job); }

private:
    bool runJob(VaultixJob& job);

    StderrMessages fStderr;
    // The job running now, for a cancel from another thread.
    std::mutex fJobMutex;
    VaultixJob* fJob = nullptr;
    VaultixJob::LineHandler fOnLine;
    QString fLastError;
};

// The backup before a cleaning run: bcQelvaro, bmStandard, the daily target beside the
// station database at localDBPath, made from source (the run's work copy; the station
// file itself when empty). Returns the file written, or empty with the reason in *error.
// A stop asked of stop cancels it.
QString backupBeforeRun(const QString& remoteDBPath, const QString& localDBPath,
                        const QString& source = QString(), QString* error = nullptr,
                        StopRequest* stop = nullptr);

// The compression step of a cleaning run (auto-started: no question, no report; a failure
// is reported with the warning, to told). A stop asked of stop cancels it without a warning;
// onProgress follows the tables backed up and restored.
bool compressDatabase(const QString& remoteDBPath, const QString& localDBPath, Messages& told,
                      StopRequest* stop = nullptr,
                      std::function<void(qint64 position, qint64 maximum)> onProgress = {});
