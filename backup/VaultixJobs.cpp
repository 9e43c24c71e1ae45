#include "backup/VaultixJobs.h"

#include "backup/VaultixLog.h"
#include "common/FaultPoint.h"
#include "db/ConnectionFactory.h"
#include "env/DatabaseLock.h"
#include "env/FileSafety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cstdio>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

// The restored file takes the place of the old one, so it takes its owner, group and mode
// too.
void takeOwnerAndModeOf(const QString& file, const QString& model) {
    struct stat st {};
    if (::stat(QFile::encodeName(model).constData(), &st) != 0)
        throw FileError(model, errno);
    const UniqueFd fd(::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw FileError(file, errno);
    takeOwnerAndMode(fd.get(), st, file);
}

// Gives file the group of model and no permission model lacks, besides its owner's reading
// and writing. The group stays this account's when it cannot be given; then the group bits
// go, since they would open the file to a group the model does not name.
void keepOpenAs(const QString& file, const QString& model) {
    struct stat st {};
    if (::stat(QFile::encodeName(model).constData(), &st) != 0)
        throw FileError(model, errno);
    const UniqueFd fd(::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC));
    struct stat own {};
    if (fd.get() < 0 || ::fstat(fd.get(), &own) != 0)
        throw FileError(file, errno);
    const bool group = own.st_gid == st.st_gid || ::fchown(fd.get(), uid_t(-1), st.st_gid) == 0;
    const mode_t allowed = S_IRUSR | S_IWUSR | (st.st_mode & (group ? 0066 : 0006));
    if (::fchmod(fd.get(), own.st_mode & 0666 & allowed) != 0)
        throw FileError(file, errno);
}

// Holds an flock on a folder for as long as it lives: the backup folder's, so that making a
// part folder and locking it, and a sweep of stale part folders, never interleave.
class FolderLock final {
public:
    explicit FolderLock(const QString& folder)
        : fFd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fFd.get() >= 0)
            while (::flock(fFd.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
    }

private:
    UniqueFd fFd;
};

const QString partInfix = QStringLiteral(".fbk.part");

} // namespace

QString withoutGbakPrefix(const QString& line) {
    static const QString prefix = QStringLiteral("gbak:");
    return line.startsWith(prefix) ? line.mid(prefix.size()).trimmed() : line;
}

void VaultixJob::run(const LineHandler& onLine, const ProgressHandler& onProgress) {
    const QString op = name();
    const QString log = vaultixLogFileName();
    const LineHandler logged = [&](const QString& line) {
        vaultixLog(log, op, line);
        if (fObserver)
            fObserver(line);
        if (onLine)
            onLine(line);
    };
    try {
        if (fCancelled)
            throw JobCancelled();
        work(logged, onProgress);
        vaultixLog(log, op, QStringLiteral("Finished successfully"));
    } catch (const JobCancelled&) {
        vaultixLog(log, op, QStringLiteral("Cancelled"));
        throw;
    } catch (const std::exception& e) {
        vaultixLog(log, op, QStringLiteral("Failed: ") + QString::fromUtf8(e.what()));
        throw;
    }
}

bool GbakProgress::feed(const QString& line) {
    const QString text = withoutGbakPrefix(line);
    const QLatin1StringView table =
        fRestore ? QLatin1StringView("restoring table ") : QLatin1StringView("writing table ");
    const QLatin1StringView data = fRestore ? QLatin1StringView("restoring data for table ")
                                            : QLatin1StringView("writing data for table ");
    if (text.startsWith(table)) {
        ++fMaximum;
        return true;
    }
    if (text.startsWith(data) && fPosition < fMaximum) {
        ++fPosition;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------

BackupJob::BackupJob(const QString& database, const QString& target, bool noGarbageCollect)
    : fDatabase(database), fTarget(target), fNoGarbageCollect(noGarbageCollect),
      fService(db::ConnectionFactory().services()) {}

BackupJob::~BackupJob() {
    dropFolder();
}

void BackupJob::dropFolder() {
    removeFolder(std::exchange(fFolder, QString()));
    fFolderLock.reset();
}

int sweepStaleBackupParts(const QString& folder) {
    const FolderLock guard(folder);
    // A live backup holds its folder locked from the moment it is made.
    return sweepUnlocked(folder, QLatin1Char('*') + partInfix + QLatin1Char('*'),
                         SweptKind::Folders);
}

namespace {

// Backups are filed by month (Backups/Daily/yyyy/MM-MMM), so a part a killed backup left
// lies in another folder than the next backup's: the whole tree is swept, to this depth
// below its root, never through a link.
constexpr int backupTreeDepth = 4;

int sweepBackupTree(const QString& folder, int depth) {
    int removed = sweepStaleBackupParts(folder);
    if (depth >= backupTreeDepth)
        return removed;
    const QStringList below =
        QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString& name : below) {
        if (!name.contains(partInfix))
            removed += sweepBackupTree(folder + QLatin1Char('/') + name, depth + 1);
    }
    return removed;
}

} // namespace

int sweepStaleBackupTree(const QString& folder) {
    // The tree is the "Backups" folder the backup goes into, else the folder itself.
    QString root = QDir::cleanPath(folder);
    QString up = root;
    for (int level = 0; level < backupTreeDepth && up != QLatin1String("/"); ++level) {
        if (QFileInfo(up).fileName() == QLatin1String("Backups")) {
            root = up;
            break;
        }
        up = QFileInfo(up).path();
    }
    return sweepBackupTree(root, 0);
}

void BackupJob::cancel() {
    VaultixJob::cancel();
    fService.Cancel();
}

void BackupJob::work(const LineHandler& onLine, const ProgressHandler& onProgress) {
    onLine(QStringLiteral("Backing up ") + fDatabase + QStringLiteral(" to ") + fileName());
    {
        // Made and locked in one step as far as a sweep can tell, so no sweep takes it for
        // a killed backup's.
        const QString backupFolder = QFileInfo(fileName()).absolutePath();
        sweepStaleBackupTree(backupFolder);
        const FolderLock guard(backupFolder);
        fFolder = makePrivateFolder(fileName(), QStringLiteral(".part"));
        fFolderLock.reset(
            ::open(QFile::encodeName(fFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fFolderLock.get() >= 0)
            ::flock(fFolderLock.get(), LOCK_EX | LOCK_NB);
    }
    const QString part = fFolder + QStringLiteral("/backup.part");
    GbakProgress progress(false);
    db::Service::BackupOptions options;
    options.noGarbageCollect = fNoGarbageCollect;
    try {
        fService.Backup(fDatabase, part, options, [&](const QString& line) {
            onLine(withoutGbakPrefix(line));
            if (progress.feed(line) && onProgress)
                onProgress(progress.position(), progress.maximum());
        });
    } catch (const db::ServiceCancelled&) {
        dropFolder();
        throw JobCancelled();
    } catch (...) {
        dropFolder();
        throw;
    }
    faultPoint("backup-written");
    progress.finish();
    if (onProgress)
        onProgress(progress.position(), progress.maximum());
}

void BackupJob::commit() {
    if (fFolder.isEmpty())
        throw std::logic_error("No backup to keep");
    const QString part = fFolder + QStringLiteral("/backup.part");
    try {
        // A backup holds what the database holds: it is as open as the database (its group
        // reads it when the database's may), never more.
        keepOpenAs(part, fDatabase);
        syncFile(part);
        const QString first = fTarget + QStringLiteral(".fbk");
        QString candidate = first;
        for (int n = 2; !renameNoReplace(part, candidate); ++n) {
            if (n > 10000)
                throw std::runtime_error("No free backup file name beside " + first.toStdString());
            candidate = fTarget + QLatin1Char('-') + QString::number(n) + QStringLiteral(".fbk");
        }
        fCommitted = candidate;
    } catch (...) {
        dropFolder();
        throw;
    }
    dropFolder();
    vaultixLog(name(), QStringLiteral("Backup file ") + fileName());
}

bool BackupJob::discard() {
    dropFolder();
    return true;
}

// ---------------------------------------------------------------------------------------

QString RestoreTarget::file() const {
    return fFolder + QLatin1Char('/') + QFileInfo(fDatabase).fileName();
}

QString RestoreTarget::prepare() {
    remove();
    const QFileInfo target(fDatabase);
    fFolder = makePrivateFolder(target.absolutePath() + QStringLiteral("/.") + target.fileName(),
                                QStringLiteral(".restoring"));
    return file();
}

void RestoreTarget::write(const std::function<void()>& restore) {
    try {
        restore();
    } catch (const db::ServiceCancelled&) {
        remove();
        throw JobCancelled();
    } catch (...) {
        remove();
        throw;
    }
}

void RestoreTarget::verify(const std::function<void(const QString&)>& check) {
    const QString restored = file();
    if (!QFileInfo(restored).isFile()) {
        remove();
        throw std::runtime_error("The restore did not produce a database file");
    }
    if (check) {
        try {
            check(restored);
        } catch (...) {
            remove();
            throw;
        }
    }
}

void RestoreTarget::commit() {
    const QString restored = file();
    try {
        // A database that some program has open must not be replaced under it; the lock
        // also keeps every program away until the restored file is in place.
        std::optional<DatabaseLock> lock;
        if (QFileInfo::exists(fDatabase)) {
            lock.emplace(fDatabase);
            takeOwnerAndModeOf(restored, fDatabase);
        }
        faultPoint("restored");
        syncFile(restored);
        renameOver(restored, fDatabase);
    } catch (...) {
        remove();
        throw;
    }
    remove();
}

void RestoreTarget::remove() {
    removeFolder(std::exchange(fFolder, QString()));
}

// ---------------------------------------------------------------------------------------

RestoreJob::RestoreJob(const QString& backupFile, const QString& database)
    : fBackupFile(backupFile), fDatabase(database), fTarget(database),
      fService(db::ConnectionFactory().services()) {}

RestoreJob::~RestoreJob() = default;

void RestoreJob::cancel() {
    VaultixJob::cancel();
    fService.Cancel();
}

void RestoreJob::work(const LineHandler& onLine, const ProgressHandler& onProgress) {
    onLine(QStringLiteral("Restoring ") + fBackupFile + QStringLiteral(" to ") + fDatabase);
    if (!QFileInfo(fBackupFile).isFile())
        throw std::runtime_error("Backup file not found: " + fBackupFile.toStdString());
    // A database in use is refused before the work rather than after it.
    if (QFileInfo::exists(fDatabase))
        DatabaseLock inUseCheck(fDatabase);
    // Never restore over the live file: a restore that fails half-way would leave an
    // empty or half-built database in its place.
    const QString restored = fTarget.prepare();
    GbakProgress progress(true);
    fTarget.write([&] {
        fService.Restore(fBackupFile, restored, {}, [&](const QString& line) {
            onLine(withoutGbakPrefix(line));
            if (progress.feed(line) && onProgress)
                onProgress(progress.position(), progress.maximum());
        });
    });
    fTarget.verify(fCheck);
    progress.finish();
    if (onProgress)
        onProgress(progress.position(), progress.maximum());
}

void RestoreJob::commit() {
    if (!fTarget.prepared())
        throw std::logic_error("No restored database to keep");
    fTarget.commit();
    vaultixLog(name(), QStringLiteral("Restored over ") + fDatabase);
}

bool RestoreJob::discard() {
    fTarget.remove();
    return true;
}

// ---------------------------------------------------------------------------------------

QString transferUrl(const QString& remoteHost, const QString& remoteFileName) {
    QString base = remoteHost.trimmed();
    if (!base.contains(QStringLiteral("://")))
        base = QStringLiteral("ftp://") + base;
    QUrl url(base, QUrl::TolerantMode);
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + remoteFileName);
    // Credentials travel in their own options, never in the address.
    url.setUserInfo(QString());
    return url.toString(QUrl::FullyEncoded);
}

namespace {

void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct TransferState {
    QFile* file = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
    const VaultixJob::LineHandler* onLine = nullptr;
    const VaultixJob::ProgressHandler* onProgress = nullptr;
    curl_off_t lastReported = -1;
};

size_t readChunk(char* buffer, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    const qint64 read = state->file->read(buffer, qint64(size) * qint64(count));
    return read < 0 ? CURL_READFUNC_ABORT : size_t(read);
}

int transferProgress(void* user, curl_off_t, curl_off_t, curl_off_t ulTotal, curl_off_t ulNow) {
    auto* state = static_cast<TransferState*>(user);
    if (*state->cancelled)
        return 1;
    if (*state->onProgress && ulNow != state->lastReported) {
        state->lastReported = ulNow;
        (*state->onProgress)(qint64(ulNow), qint64(ulTotal));
    }
    return 0;
}

// The server's replies are the transfer's verbose lines; what the client sends is left
// out, since it holds the password.
int transferDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (type != CURLINFO_HEADER_IN && type != CURLINFO_TEXT)
        return 0;
    auto* state = static_cast<TransferState*>(user);
    const QString text = QString::fromUtf8(data, qsizetype(size)).trimmed();
    if (!text.isEmpty() && *state->onLine)
        (*state->onLine)(text);
    return 0;
}

} // namespace

TransferJob::TransferJob(const QString& file, const QString& remoteHost, const QString& user,
                         const QString& password, const QString& remoteFileName)
    : fFile(file),
      fUrl(transferUrl(remoteHost,
                       remoteFileName.isEmpty() ? QFileInfo(file).fileName() : remoteFileName)),
      fUser(user), fPassword(password) {}

void TransferJob::work(const LineHandler& onLine, const ProgressHandler& onProgress) {
    onLine(QStringLiteral("Sending ") + fFile + QStringLiteral(" to ") + fUrl);
    QFile file(fFile);
    if (!file.open(QIODevice::ReadOnly))
        throw TransferError(fFile + QStringLiteral(": ") + file.errorString());

    initialiseCurl();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        throw TransferError(QStringLiteral("Could not start a transfer"));

    TransferState state;
    state.file = &file;
    state.cancelled = &fCancelled;
    state.onLine = &onLine;
    state.onProgress = &onProgress;
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray url = fUrl.toUtf8();
    const QByteArray user = fUser.toUtf8();
    const QByteArray password = fPassword.toUtf8();

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readChunk);
    curl_easy_setopt(c, CURLOPT_READDATA, &state);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(file.size()));
    if (!fUser.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(c, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR));
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A server that accepts and then stops answering would otherwise hold the transfer
    // for good; FTP's own 30 s is no help to HTTP or SFTP.
    const qint64 overall = fLimits.overallSeconds(file.size());
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, fLimits.lowSpeedBytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, fLimits.lowSpeedSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, long(overall));
    // Worker threads must not get the alarm signal libcurl would otherwise use.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, transferProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, transferDebug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &state);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode result = curl_easy_perform(c);
    if (result == CURLE_ABORTED_BY_CALLBACK && fCancelled)
        throw JobCancelled();
    if (result != CURLE_OK) {
        const QString message = errorText[0] ? QString::fromUtf8(errorText)
                                             : QString::fromUtf8(curl_easy_strerror(result));
        if (result == CURLE_OPERATION_TIMEDOUT)
            throw TransferError(fLimits.timeoutMessage(file.size(), message));
        throw TransferError(message);
    }
}
