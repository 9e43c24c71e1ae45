/*
 * Implements the durable file operations on raw POSIX calls: pread and write loops for copies,
 * fsync for data and folders, rename and renameat2 for placing files, fchown and fchmod for
 * permissions, and an flock-guarded sweep of leftovers. Two process-wide std::function slots, set
 * through setCopyReadFault and setSyncObserver, let tests fail copy reads and watch syncs; neither
 * slot is guarded by a lock.
 */
#include "env/FileSafety.h"

#include "common/FaultPoint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

// Copies move 1 MiB per read: a 2.5 MiB file takes three reads that return data and a fourth that
// returns 0.
constexpr size_t chunkSize = size_t(1024) * 1024;

// Function-local statics, built on first use, so the slots exist before any caller in another file
// reaches them.
std::function<int(const QString&, qint64)>& readFault() {
    static std::function<int(const QString&, qint64)> fault;
    return fault;
}

std::function<void(const QString&)>& syncObserver() {
    static std::function<void(const QString&)> observer;
    return observer;
}

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

} // namespace

FileError::FileError(const QString& file, int error)
    : FileError(file + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error))) {}

// The held descriptor is closed before the new one is kept, so passing the descriptor already held
// would leave a closed one behind.
void UniqueFd::reset(int fd) {
    if (fFd >= 0)
        ::close(fFd);
    fFd = fd;
}

// Returns close's own result (0, or -1 with errno) and leaves the object empty, so the destructor
// does not close it a second time.
int UniqueFd::close() {
    return ::close(std::exchange(fFd, -1));
}

void setCopyReadFault(std::function<int(const QString& file, qint64 offset)> fault) {
    readFault() = std::move(fault);
}

void copyFileData(int in, const QString& source, int out, const QString& target,
                  const char* faultName, const std::function<bool()>& stopped) {
    struct stat st {};
    if (::fstat(in, &st) != 0)
        throw FileError(source, errno);
    // The size is taken once, before the first read: bytes the file gains during the copy are
    // still copied until pread returns 0, but only a shortfall against this size is an error.
    const qint64 expected = st.st_size;
    std::vector<char> buffer(chunkSize);
    qint64 offset = 0;
    for (;;) {
        if (stopped && stopped())
            throw CopyStopped();
        // A read the test seam fails comes back as a failed read does.
        const int injected = readFault() ? readFault()(source, offset) : 0;
        if (injected)
            errno = injected;
        // pread takes its offset explicitly, so the file position of in is neither used nor moved.
        const ssize_t got =
            injected ? -1 : ::pread(in, buffer.data(), buffer.size(), off_t(offset));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw FileError(source, errno);
        }
        // End of file: with 3000000 bytes expected and pread returning 0 at offset 2097152, the
        // error reads "the file ended after 2097152 of 3000000 bytes".
        if (got == 0) {
            if (offset < expected)
                throw FileError(source + QStringLiteral(": the file ended after %1 of %2 bytes")
                                             .arg(offset)
                                             .arg(expected));
            return;
        }
        // write may take fewer bytes than offered; the rest is resubmitted from done until the
        // whole chunk is out, and EINTR retries without advancing.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                throw FileError(target, errno);
            }
            done += put;
        }
        // Passed only after the first chunk is fully written, so the fault point finds a target
        // that already holds data.
        if (offset == 0)
            faultPoint(faultName);
        offset += got;
    }
}

void setSyncObserver(std::function<void(const QString& name)> observer) {
    syncObserver() = std::move(observer);
}

void syncData(int fd, const QString& name) {
    // The observer is told only after fsync succeeded; a failing sync raises before it.
    if (::fsync(fd) != 0)
        throw FileError(name, errno);
    if (syncObserver())
        syncObserver()(name);
}

void syncFile(const QString& path) {
    // A failed open is ignored, and so is the result of fsync.
    const UniqueFd fd(::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

void syncFolder(const QString& folder) {
    // O_DIRECTORY makes the open fail when the path is not a folder, and that failure is ignored
    // like any other.
    const UniqueFd fd(::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

void takeOwnerAndMode(int fd, const struct stat& model, const QString& name) {
    if (::fchown(fd, model.st_uid, model.st_gid) != 0)
        throw FileError(name, errno);
    // 07777 keeps the permission, set-id and sticky bits and drops the file-type bits of st_mode.
    if (::fchmod(fd, model.st_mode & 07777) != 0)
        throw FileError(name, errno);
}

namespace {

// The umask as the kernel tells it: setting it to read it would change it for every thread
// meanwhile. Without /proc the usual 022.
mode_t currentUmask() {
    // The line reads like "Umask:\t0022"; the number is parsed as octal, and any parse failure
    // falls through to 022.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    return 022;
}

} // namespace

void giveModeOf(const QString& file, const QString& model) {
    struct stat st {};
    if (::stat(encoded(model).constData(), &st) != 0)
        throw FileError(model, errno);
    const UniqueFd fd(::open(encoded(file).constData(), O_RDONLY | O_CLOEXEC));
    struct stat own {};
    if (fd.get() < 0 || ::fstat(fd.get(), &own) != 0)
        throw FileError(file, errno);
    // The group is kept when it already matches or when fchown to the model's group succeeds (uid
    // -1 leaves the owner as it is); only then are group bits carried over.
    const bool group = own.st_gid == st.st_gid || ::fchown(fd.get(), uid_t(-1), st.st_gid) == 0;
    // Only read and write bits, never execute or set-id: model 0664 with the group given and umask
    // 022 gives 0664 & 0066 & ~022 = 0044, so the file gets 0644; without the group it gets 0604.
    const mode_t shared = st.st_mode & (group ? 0066 : 0006) & ~currentUmask();
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR | shared) != 0)
        throw FileError(file, errno);
}

void renameOver(const QString& from, const QString& to) {
    // rename replaces an existing file in one step; the folder is synced only after success, and
    // its own failure is ignored.
    if (::rename(encoded(from).constData(), encoded(to).constData()) != 0)
        throw FileError(to, errno);
    syncFolder(QFileInfo(to).absolutePath());
}

bool renameNoReplace(const QString& from, const QString& to) {
    // RENAME_NOREPLACE makes the call fail with EEXIST instead of replacing; every other errno is
    // raised.
    if (::renameat2(AT_FDCWD, encoded(from).constData(), AT_FDCWD, encoded(to).constData(),
                    RENAME_NOREPLACE) == 0) {
        syncFolder(QFileInfo(to).absolutePath());
        return true;
    }
    if (errno == EEXIST)
        return false;
    throw FileError(to, errno);
}

QString makePrivateFolder(const QString& path, const QString& suffix) {
    QString candidate = path + suffix;
    // mkdir creates with 0700 less the umask. Only EEXIST is retried, through "x.tmp", "x.tmp2",
    // "x.tmp3" and so on up to the suffix with 10000, after which the EEXIST is raised.
    for (int n = 2; ::mkdir(encoded(candidate).constData(), 0700) != 0; ++n) {
        if (errno != EEXIST || n > 10000)
            throw FileError(candidate, errno);
        candidate = path + suffix + QString::number(n);
    }
    return candidate;
}

int sweepUnlocked(const QString& folder, const QString& pattern, SweptKind kind,
                  const std::function<bool(const QString& name)>& accept, const SweepLock& lock) {
    const bool folders = kind == SweptKind::Folders;
    // Hidden and System are included so dot-named leftovers and special entries are listed too;
    // their kind is checked again below.
    const QStringList names =
        QDir(folder).entryList({pattern}, (folders ? QDir::Dirs : QDir::Files) | QDir::Hidden |
                                              QDir::System | QDir::NoDotAndDotDot);
    int removed = 0;
    for (const QString& name : names) {
        if (accept && !accept(name))
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        struct stat st {};
        // lstat, not stat: a link fails the S_ISREG or S_ISDIR test and is skipped, and so is an
        // entry that vanished since the listing.
        if (::lstat(encoded(path).constData(), &st) != 0 ||
            !(folders ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)))
            continue;
        if (lock.ownedOnly && st.st_uid != ::geteuid())
            continue;
        const bool inside = folders && !lock.fileInside.isEmpty();
        // With fileInside "x", a folder named "run1" is locked through folder/run1/x instead of
        // through the folder itself.
        const QString locked = inside ? path + QLatin1Char('/') + lock.fileInside : path;
        struct stat lockSt {};
        if (inside &&
            (::lstat(encoded(locked).constData(), &lockSt) != 0 || !S_ISREG(lockSt.st_mode)))
            continue;
        // O_NOFOLLOW refuses a link swapped in after the lstat; O_DIRECTORY is added only when the
        // folder itself carries the lock.
        const UniqueFd fd(
            ::open(encoded(locked).constData(),
                   O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (folders && !inside ? O_DIRECTORY : 0)));
        if (fd.get() < 0)
            continue;
        // A live run or backup holds its file or folder locked from the moment it is made.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // fd keeps the lock until this iteration ends, so the removal happens while it is held. A
        // folder counts only when removeRecursively reports full success, a file only when unlink
        // returned 0.
        if (folders ? QDir(path).removeRecursively() : ::unlink(encoded(path).constData()) == 0)
            ++removed;
    }
    return removed;
}
