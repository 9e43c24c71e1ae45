#pragma once

// The engine's services manager: "service_mgr" reached in-process through the embedded
// engine, or a database server's one over the network. Backup of a database file in
// Firebird's portable format and restore from such a backup, with the service's verbose
// lines handed to a callback as they come; shutting a served database down and bringing
// it online again.

#include "db/DbError.h"

#include <QString>
#include <atomic>
#include <functional>
#include <vector>

namespace Firebird {
class IService;
} // namespace Firebird

namespace db {

// Raised out of a backup or restore that was stopped by Cancel().
class ServiceCancelled : public DbError {
public:
    explicit ServiceCancelled(const QString& operation)
        : DbError(operation, QStringLiteral("The operation was cancelled")) {}
};

class Service final {
public:
    // One verbose line of the running service, without its line end.
    using LineHandler = std::function<void(const QString& line)>;

    struct BackupOptions {
        // Skips garbage collection while reading: right for a backup that is restored at once.
        bool noGarbageCollect = false;
    };

    struct RestoreOptions {
        // Overwrite a database file that already exists at the target.
        bool replace = false;
    };

    struct ShutdownOptions {
        // Seconds the server waits for open transactions to end.
        int waitSeconds = 0;
        // Rolls back the work of attachments still open after the wait, instead of failing
        // and leaving every change as it was.
        bool force = false;
    };

    // The services manager is attached as user/password when an operation starts. server
    // names a database server ("host" or "host/port"); empty means the embedded engine of
    // this process. The password is never put into an error message.
    Service(const QString& user, const QString& password, const QString& server = QString());
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Backs the database file up into backupFile. Returns when the service has finished;
    // throws DbError with the engine's message when it failed (or ended without saying it
    // was complete) and ServiceCancelled when Cancel() stopped it.
    void Backup(const QString& database, const QString& backupFile, const BackupOptions& options,
                const LineHandler& onLine);
    // Restores backupFile into the database file database; as Backup otherwise.
    void Restore(const QString& backupFile, const QString& database, const RestoreOptions& options,
                 const LineHandler& onLine);

    // Backs database up and restores it at once into the new database file restored, with
    // no backup file in between. The backup writes into the pipe pipePath (made here and
    // removed before returning; its folder must be private), this process reads the pipe
    // and hands it to the restore as its standard input. The backup cannot write into the
    // services' own standard output instead: the engine refuses its verbose lines there,
    // and they carry the rows each table gave. Each side's verbose lines go to its handler,
    // in the calling thread. A failure of either side, or a handler that throws, stops both
    // and throws the error of the side that failed first; Cancel() stops both and throws
    // ServiceCancelled. The caller removes restored after a failure.
    void BackupIntoRestore(const QString& database, const QString& pipePath,
                           const QString& restored, const BackupOptions& options,
                           const LineHandler& onBackupLine, const LineHandler& onRestoreLine);

    // The shutdown modes of a database, as its header records them.
    enum class ShutdownMode { Online, Multi, Single, Full };
    // Brings a database that its administrator shut down online, or shuts an online one
    // down in a mode (with no wait: only for a file nobody else has open, such as a work
    // copy). Throws DbError with the engine's message.
    void SetShutdownMode(const QString& database, ShutdownMode mode);

    // Makes a database read-only or writable again.
    void SetReadOnly(const QString& database, bool readOnly);
    // Sets the SQL dialect a database declares (1 or 3).
    void SetSqlDialect(const QString& database, int dialect);

    // Full shutdown of the database the server serves at database (a path as the server
    // sees it): new attachments are refused and, once open transactions have ended within
    // the wait (or have been rolled back when forced), every attachment is gone and the
    // server lets go of the file. Throws DbError with the server's reason when transactions
    // stay open (nothing is lost then) or the login may not shut databases down.
    void Shutdown(const QString& database, const ShutdownOptions& options);
    // Brings a shut-down database online (normal mode): the server opens the file that is
    // at the path now.
    void Online(const QString& database);

    // Stops a running Backup or Restore from any thread: within about a second it stops
    // reading the service, detaches and raises ServiceCancelled. The engine has no way to
    // stop its own backup or restore thread once started, so that thread runs out in the
    // background; the caller discards the file it writes.
    void Cancel() { fCancelled = true; }
    bool cancelled() const { return fCancelled; }

private:
    void attach();
    // Returns when the service's thread has ended (or after a minute).
    void waitForEnd();
    void run(const char* operation, const std::vector<unsigned char>& spb, const char* completion,
             const LineHandler& onLine);
    // Starts an action that prints nothing and waits until the server has finished it.
    void runQuiet(const char* operation, const std::vector<unsigned char>& spb);
    void detach();
    // The restore side of BackupIntoRestore, fed from the pipe's reading end.
    void restoreFromPipe(int pipeFd, const QString& restored, const std::function<void()>& pump,
                         const LineHandler& onLine);

    QString fUser;
    QString fPassword;
    QString fServer;
    Firebird::IService* fService = nullptr;
    std::atomic<bool> fCancelled{false};
};

} // namespace db
