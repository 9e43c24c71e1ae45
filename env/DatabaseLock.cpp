/*
 * Takes and checks the exclusive flock that guards the database file. The constructor opens the
 * path read-only and retries a non-blocking flock, reopening whenever the path has come to name
 * another file, and throws DatabaseInUse once the attempts run out. The descriptor stays open for
 * the lock's lifetime. identity() reads the locked file through it, and checkUnchanged compares
 * that, and the file the path names now, with an identity taken earlier.
 */
#include "env/DatabaseLock.h"

#include "common/FaultPoint.h"

#include <QFile>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// Twenty tries with a pause after each refusal but the last: 19 pauses of 50 ms, about a second,
// before DatabaseInUse.
constexpr int attempts = 20;
constexpr std::chrono::milliseconds retryPause{50};

FileIdentity identityOf(const struct stat& st) {
    FileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified = st.st_mtim;
    return id;
}

[[noreturn]] void throwSystemError(int error, const QString& path) {
    throw std::system_error(error, std::generic_category(), path.toStdString());
}

} // namespace

QString databaseInUseMessage() {
    return QStringLiteral("The database is in use by another program. Close it (the back-office "
                          "program or its database server) and try again.");
}

QString databaseReplacedMessage() {
    return QStringLiteral("The database file was replaced by another program during the run; it "
                          "has been left as it is.");
}

DatabaseInUse::DatabaseInUse() : std::runtime_error(databaseInUseMessage().toStdString()) {}

DatabaseReplaced::DatabaseReplaced()
    : std::runtime_error(databaseReplacedMessage().toStdString()) {}

FileIdentity fileIdentity(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        throwSystemError(errno, path);
    return identityOf(st);
}

DatabaseLock::DatabaseLock(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    for (int i = 0;; ++i) {
        if (fFd < 0) {
            // Opened once per file and kept open across refusals; it is reopened only after the
            // path turned out to name another file.
            fFd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
            if (fFd < 0)
                throwSystemError(errno, path);
            faultPoint("lock-opened");
        }
        if (::flock(fFd, LOCK_EX | LOCK_NB) == 0) {
            // Locked; but is it still the file the path names? A run that was waiting
            // while another replaced the file must not go on with the old one.
            struct stat locked {};
            struct stat named {};
            if (::fstat(fFd, &locked) != 0)
                throwSystemError(errno, path);
            // A failed stat of the path (removed or renamed away) counts as not the same, so the
            // old descriptor is closed and the next pass opens whatever the path names then.
            const bool same = ::stat(name.constData(), &named) == 0 &&
                              identityOf(locked).sameFile(identityOf(named));
            if (same)
                return;
            ::close(std::exchange(fFd, -1));
        } else {
            const int error = errno;
            // An interrupted flock is tried again at once with no pause, though the loop's ++i
            // still counts it as an attempt.
            if (error == EINTR)
                continue;
            // Any refusal other than a held lock is raised as it is, without retrying.
            if (error != EWOULDBLOCK) {
                ::close(std::exchange(fFd, -1));
                throwSystemError(error, path);
            }
        }
        if (i + 1 >= attempts) {
            if (fFd >= 0)
                ::close(std::exchange(fFd, -1));
            throw DatabaseInUse();
        }
        std::this_thread::sleep_for(retryPause);
    }
}

DatabaseLock::~DatabaseLock() {
    ::close(fFd);
}

FileIdentity DatabaseLock::identity() const {
    struct stat st {};
    if (::fstat(fFd, &st) != 0)
        throw std::system_error(errno, std::generic_category(), "the locked database");
    return identityOf(st);
}

void DatabaseLock::checkUnchanged(const QString& path, const FileIdentity& copied) const {
    struct stat named {};
    if (::stat(QFile::encodeName(path).constData(), &named) != 0)
        throw DatabaseReplaced();
    const FileIdentity now = identity();
    // Both tests are needed: sameContent catches writes through the locked file (size or
    // modification time moved), sameFile catches another file renamed over the path while the old
    // one stays locked.
    if (!now.sameContent(copied) || !identityOf(named).sameFile(now))
        throw DatabaseReplaced();
}
