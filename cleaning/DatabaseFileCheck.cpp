#include "cleaning/DatabaseFileCheck.h"

#include "cleaning/WorkFiles.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The header page's layout: page type at 0, page size (16 bits) at 16, on-disk structure
// version (16 bits, Firebird's flag in its top bit) at 18; little-endian.
constexpr int headerBytes = 20;
// The header's flags (16 bits) at 42: read-only, and the shutdown mode in two bits.
constexpr int flagsAt = 42;
// The minor on-disk structure version (16 bits) at 64.
constexpr int odsMinorAt = 64;
constexpr int stateBytes = odsMinorAt + 2;
constexpr quint16 readOnlyFlag = 0x20;
constexpr quint16 shutdownMask = 0x1080;
constexpr quint16 shutdownMulti = 0x0080;
constexpr quint16 shutdownFull = 0x1000;
constexpr quint16 shutdownSingle = 0x1080;
constexpr unsigned char headerPageType = 1;
constexpr quint16 firebirdOdsFlag = 0x8000;
// What the Firebird 3 engine opens: on-disk structure 12.0, pages of 4 to 16 KB.
constexpr quint16 engineOdsMajor = 12;
constexpr quint16 engineOdsMinor = 0;
constexpr quint16 engineMinPageSize = 4096;
constexpr quint16 engineMaxPageSize = 16384;

QString refusal(const QString& path, const QString& reason) {
    return QStringLiteral("The database file ") + path + QStringLiteral(" cannot be cleaned: ") +
           reason;
}

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder, not a file");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a pipe, not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device, not a regular file");
    if (S_ISSOCK(mode))
        return QStringLiteral("it is a socket, not a regular file");
    return QStringLiteral("it is not a regular file");
}

quint16 little16(const QByteArray& data, int at) {
    return quint16(quint8(data[at]) | (quint8(data[at + 1]) << 8));
}

// Creates a probe file where the replacement will be made and gives it the database's
// owner and group, as the copy back will; the reason it cannot, or empty.
QString probeReplacement(const QString& path, const struct stat& st) {
    const QString folder = QFileInfo(path).absolutePath();
    QByteArray probe = QFile::encodeName(replacementTemplate(path));
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("the replacement cannot be created in its folder ") + folder +
               QStringLiteral(": ") + systemReason(errno);
    QString reason;
    if (::fchown(fd, st.st_uid, st.st_gid) != 0)
        reason = QStringLiteral("the replacement cannot be given the file's owner and group "
                                "(%1:%2): %3")
                     .arg(st.st_uid)
                     .arg(st.st_gid)
                     .arg(systemReason(errno));
    ::close(fd);
    ::unlink(probe.constData());
    return reason;
}

} // namespace

bool hasDatabaseHeader(const QByteArray& data) {
    if (data.size() < headerBytes || quint8(data[0]) != headerPageType)
        return false;
    const quint16 pageSize = little16(data, 16);
    const quint16 ods = little16(data, 18);
    const bool pageSizeValid =
        pageSize >= 1024 && pageSize <= 32768 && (pageSize & (pageSize - 1)) == 0;
    return pageSizeValid && (ods & firebirdOdsFlag) != 0;
}

std::optional<HeaderState> headerState(const QByteArray& data) {
    if (data.size() < stateBytes || !hasDatabaseHeader(data))
        return std::nullopt;
    const quint16 flags = little16(data, flagsAt);
    HeaderState state;
    state.readOnly = (flags & readOnlyFlag) != 0;
    switch (flags & shutdownMask) {
    case shutdownMulti:
        state.shutdown = db::Service::ShutdownMode::Multi;
        break;
    case shutdownSingle:
        state.shutdown = db::Service::ShutdownMode::Single;
        break;
    case shutdownFull:
        state.shutdown = db::Service::ShutdownMode::Full;
        break;
    default:
        break;
    }
    return state;
}

QString engineRefusal(const QByteArray& data) {
    if (data.size() < stateBytes || !hasDatabaseHeader(data))
        return QStringLiteral("it does not start with a Firebird database header");
    const quint16 major = little16(data, 18) & ~firebirdOdsFlag;
    const quint16 minor = little16(data, odsMinorAt);
    if (major != engineOdsMajor || minor > engineOdsMinor)
        return QStringLiteral("its on-disk structure is version %1.%2, and the Firebird engine "
                              "of this tool opens version %3.%4 only (%5)")
            .arg(major)
            .arg(minor)
            .arg(engineOdsMajor)
            .arg(engineOdsMinor)
            .arg(major < engineOdsMajor
                     ? QStringLiteral("a database of an older Firebird: its server upgrades it "
                                      "with a backup and restore")
                     : QStringLiteral("a database of a newer Firebird"));
    const quint16 pageSize = little16(data, 16);
    if (pageSize < engineMinPageSize || pageSize > engineMaxPageSize)
        return QStringLiteral("its page size is %1 bytes, and the Firebird engine of this tool "
                              "opens pages of %2 to %3 bytes only")
            .arg(pageSize)
            .arg(engineMinPageSize)
            .arg(engineMaxPageSize);
    return QString();
}

std::optional<HeaderState> readHeaderState(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return headerState(file.read(stateBytes));
}

QString databaseFileRefusal(const QString& path) {
    if (path.isEmpty())
        return refusal(QStringLiteral("\"\""), QStringLiteral("no local file is known for it"));
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return refusal(path, systemReason(errno));
    if (!S_ISREG(st.st_mode))
        return refusal(path, kindOf(st.st_mode));
    if (st.st_nlink > 1)
        return refusal(path, QStringLiteral("it has %1 hard links, and replacing it would "
                                            "separate them; remove the other links first")
                                 .arg(st.st_nlink));
    // Non-blocking, so a file swapped for a pipe meanwhile cannot make the check hang.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refusal(path, systemReason(errno));
    QByteArray header(stateBytes, '\0');
    const ssize_t got = ::read(fd, header.data(), stateBytes);
    const int readError = errno;
    ::close(fd);
    if (got < 0)
        return refusal(path, systemReason(readError));
    header.truncate(int(got));
    // What the engine needs of the file is read from its header page: an attachment for the
    // check would write that page, so the file would change for a mere look.
    if (QString reason = engineRefusal(header); !reason.isEmpty())
        return refusal(path, reason);
    // Every delete would fail on it; its administrator makes it writable first.
    if (const auto state = headerState(header); state && state->readOnly)
        return refusal(path, QStringLiteral("it is a read-only database (its administrator can "
                                            "make it writable with gfix -mode read_write)"));
    const QString probe = probeReplacement(QFileInfo(path).canonicalFilePath(), st);
    if (!probe.isEmpty())
        return refusal(path, probe);
    return QString();
}
