/*
 * Reaches folders one component at a time from "/" or the current folder with O_PATH and
 * O_NOFOLLOW, so no component is passed before it has been looked at. A component that is a
 * symbolic link is read, and its target's components are put in front of the rest, but only when
 * root or this account owns the link, and at most 40 links are followed in all. appendToFile
 * reaches the parent this way, opens the last name relative to that descriptor without following a
 * link, and checks type, link count and owner on the open descriptor before writing.
 * requireRegularOrMissing only inspects the name with lstat.
 */
#include "env/SafeFile.h"

#include "env/FileSafety.h"

#include <QFile>
#include <QList>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// Links nested deeper than this are a loop, as the kernel counts them.
constexpr int kMaxLinks = 40;

// The message is the path in the local 8-bit encoding; with the generic category the code compares
// equal to the matching std::errc value.
[[noreturn]] void throwSystem(const QString& path, int error) {
    throw std::system_error(error, std::generic_category(), QFile::encodeName(path).toStdString());
}

// Uses the effective user id, so a setuid run counts the account it acts as, not the one that
// started it.
bool trustedOwner(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

// Drops the empty parts that "//" or a leading or trailing "/" leave, and "." parts; ".." is kept
// for openat to resolve. For example "/var//log/./x" gives var, log, x.
QList<QByteArray> components(const QByteArray& path) {
    QList<QByteArray> parts;
    for (const QByteArray& part : path.split('/')) {
        if (!part.isEmpty() && part != ".")
            parts.append(part);
    }
    return parts;
}

// readlinkat neither adds a terminating zero nor reports truncation, so a result that fills all
// 4096 bytes is refused as too long rather than used cut short.
QByteArray readLinkAt(int dir, const QByteArray& name, const QString& path) {
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlinkat(dir, name.constData(), target.data(), size_t(target.size()));
    if (n < 0)
        throwSystem(path, errno);
    if (n >= target.size())
        throwSystem(path, ENAMETOOLONG);
    target.truncate(n);
    return target;
}

// The O_PATH descriptor only anchors the openat calls that follow; absolute paths start at "/",
// relative ones at the current folder.
int openRoot(bool absolute, const QString& path) {
    const int fd = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throwSystem(path, errno);
    return fd;
}

} // namespace

UnsafeFileError::UnsafeFileError(const QString& path, const QString& reason)
    : std::runtime_error(QStringLiteral("Refused to write %1: %2").arg(path, reason).toStdString()),
      fPath(path) {}

// dir always holds the folder reached so far and pending the components still to go; each
// successful openat replaces dir.
SafeFolder::SafeFolder(const QString& path, bool create, mode_t mode) {
    const QByteArray encoded = QFile::encodeName(path);
    UniqueFd dir(openRoot(encoded.startsWith('/'), path));
    QList<QByteArray> pending = components(encoded);
    int links = 0;
    // Example: for "a/l/b", where l is a link to "x/y" owned by this account, pending becomes x,
    // y, b, resolved from a.
    while (!pending.isEmpty()) {
        const QByteArray part = pending.takeFirst();
        // O_PATH: a folder this account may pass but not list is still reached.
        constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(dir.get(), part.constData(), kFlags);
        // An EEXIST from mkdirat means something appeared in between; the second openat then
        // checks whatever is there, with O_NOFOLLOW as before. mode is reduced by the umask.
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(dir.get(), part.constData(), mode) != 0 && errno != EEXIST)
                throwSystem(path, errno);
            fd = ::openat(dir.get(), part.constData(), kFlags);
        }
        // With O_NOFOLLOW and O_DIRECTORY a link fails with ELOOP or ENOTDIR, and so does a plain
        // file; fstatat tells them apart, so only a real link is followed and anything else
        // reports the open's own error.
        if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            // Saved because fstatat may overwrite errno.
            const int openError = errno;
            struct stat st {};
            if (::fstatat(dir.get(), part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISLNK(st.st_mode))
                throwSystem(path, openError);
            // A link root or this account made is the administrator's; any other could
            // send a root process anywhere.
            if (!trustedOwner(st.st_uid))
                throw UnsafeFileError(path, QStringLiteral("\"%1\" is a symbolic link of another "
                                                           "account")
                                                .arg(QFile::decodeName(part)));
            // The count covers the whole path, not one component, so a chain or a loop of links
            // ends with ELOOP after 40.
            if (++links > kMaxLinks)
                throwSystem(path, ELOOP);
            const QByteArray target = readLinkAt(dir.get(), part, path);
            // An absolute target restarts at "/"; a relative one resolves from the folder that
            // holds the link, which dir still is.
            if (target.startsWith('/'))
                dir.reset(openRoot(true, path));
            pending = components(target) + pending;
            continue;
        }
        if (fd < 0)
            throwSystem(path, errno);
        dir.reset(fd);
    }
    // The descriptor now belongs to fFd and is closed by the destructor.
    fFd = dir.release();
}

SafeFolder::~SafeFolder() {
    if (fFd >= 0)
        ::close(fFd);
}

void appendToFile(const QString& path, const QByteArray& bytes, mode_t createMode) {
    // Splits at the last "/": "logs/a.log" gives folder "logs/" and name "a.log"; a path without
    // "/" gives "." and the whole path; a trailing "/" leaves an empty name, refused as EISDIR.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folderPath = slash < 0 ? QStringLiteral(".") : path.left(slash + 1);
    const QByteArray name = QFile::encodeName(path.mid(slash + 1));
    if (name.isEmpty() || name == "." || name == "..")
        throwSystem(path, EISDIR);
    // Missing folders are created with SafeFolder's default mode 0755.
    const SafeFolder folder(folderPath, true);
    // Non-blocking, so a FIFO without a reader fails at once instead of waiting for one.
    UniqueFd fd(
        ::openat(folder.fd(), name.constData(),
                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                 createMode));
    // O_NOFOLLOW makes a final link fail with ELOOP; a write-only non-blocking open of a FIFO with
    // no reader fails with ENXIO.
    if (fd.get() < 0) {
        if (errno == ELOOP)
            throw UnsafeFileError(path, QStringLiteral("it is a symbolic link"));
        if (errno == ENXIO)
            throw UnsafeFileError(path, QStringLiteral("it is not a regular file"));
        throwSystem(path, errno);
    }
    // The checks use the open descriptor, so they describe the very file that will be written,
    // even if the name is changed afterwards.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throwSystem(path, errno);
    if (!S_ISREG(st.st_mode))
        throw UnsafeFileError(path, QStringLiteral("it is not a regular file"));
    // A second name of a file can be a way into a file its owner never meant to share.
    if (st.st_nlink != 1)
        throw UnsafeFileError(path, QStringLiteral("the file has other names (hard links)"));
    if (!trustedOwner(st.st_uid))
        throw UnsafeFileError(path, QStringLiteral("the file belongs to another account"));
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // write may take fewer bytes than asked, so the loop resumes where it stopped and retries
    // after EINTR; empty bytes skip the loop and only create or open the file.
    while (left > 0) {
        const ssize_t n = ::write(fd.get(), data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwSystem(path, errno);
        }
        data += n;
        left -= n;
    }
}

void requireRegularOrMissing(const QString& path) {
    struct stat st {};
    // lstat, so a final link is seen as the link and not as its target.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT)
            return;
        throwSystem(path, errno);
    }
    if (S_ISLNK(st.st_mode))
        throw UnsafeFileError(path, QStringLiteral("it is a symbolic link"));
    if (!S_ISREG(st.st_mode))
        throw UnsafeFileError(path, QStringLiteral("it is not a regular file"));
}
