#pragma once

// The program's front to the backup component, as far as it does not depend on how the
// component is shown: the compression of a database (a backup into a temporary file and
// a restore from it) on top of the Backup and Restore that a front provides. TBackup
// provides them through the component's controls in a window; CoreBackup does the same
// work without one, for the command line.

#include "backup/BackupTypes.h"
#include "common/DateTime.h"
#include "common/Messages.h"

#include <QString>
#include <atomic>
#include <functional>

class BackupFront {
public:
    virtual ~BackupFront() = default;

    // Backs up localDBPath. backupFileName is the wished target on entry and the file
    // written on exit (empty when the backup failed). True when the component finished
    // with success.
    virtual bool Backup(TBackupClient backupClient, TBackupMode backupMode,
                        const QString& remoteDBPath, const QString& localDBPath,
                        QString& backupFileName, bool canClearLiveSales, int sqlVersion,
                        TDateTime monthEndDate, bool autoMode, int extBackupMethod,
                        const QString& extBackupCommand) = 0;

    // Restores backupFileName over localDBPath; backupFileName is the file the component
    // used on exit, whatever the result. True on success.
    virtual bool Restore(TBackupClient backupClient, const QString& localDBPath,
                         QString& backupFileName, bool autoMode) = 0;

    // Compresses localDBPath through a backup into a unique ".tmp" name in the temporary
    // folder and a restore from it. Without autoStart the operator is asked first and shown
    // the sizes afterwards; a failure is always reported with a warning. The backup file
    // is deleted on every path. True when both steps succeeded.
    bool Sweep(TBackupClient backupClient, const QString& remoteDBPath, const QString& localDBPath,
               bool autoStart);

    // Where the component's questions and messages go: the front's own (dialogs, stderr)
    // until set, as a run sets the one that writes them into its report.
    void setMessages(Messages& messages) { fMessages = &messages; }
    Messages& messages() { return *fMessages; }

    // Ends the operation running now, and every one started later on this object, as
    // cancelled: a cancelled compression leaves the database as it was and warns of
    // nothing. A front without a window takes it from any thread; TBackup on the window's.
    void cancel();
    bool cancelled() const { return fCancelled; }

protected:
    // Cancels the component's job running now, if one does.
    virtual void cancelRunning() {}

    explicit BackupFront(Messages& own) : fMessages(&own) {}
    BackupFront(const BackupFront&) = delete;
    BackupFront& operator=(const BackupFront&) = delete;

    // True while Sweep runs its backup: that backup is restored at once, so garbage
    // collection while reading the database would only cost time.
    bool sweepBackup() const { return fSweepBackup; }
    // What Backup and Restore give their jobs while Sweep runs (empty otherwise): an
    // observer of the jobs' verbose lines, and the check of the restored copy before it
    // replaces the database.
    const std::function<void(const QString&)>& lineObserver() const { return fLineObserver; }
    const std::function<void(const QString&)>& restoreCheck() const { return fRestoreCheck; }

private:
    Messages* fMessages;
    std::atomic<bool> fCancelled{false};
    bool fSweepBackup = false;
    std::function<void(const QString&)> fLineObserver;
    std::function<void(const QString&)> fRestoreCheck;
};

// The question asked before an operator starts a compression.
QString sweepQuestion();
// The report of a successful compression: old and new size in MB and the share saved,
// formatted as money with two decimals and thousand separators. An old size of 0 or less
// gives no rate ("n/a").
QString sweepReport(qint64 oldSize, qint64 newSize);
// The warning after a failed compression.
QString sweepFailedWarning();
