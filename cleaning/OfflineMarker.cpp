/*
 * Writes, holds and recovers the files that record a station taken offline. OfflineMarker writes
 * the JSON record under a hidden name, takes a shared lock on it, syncs it, then renames it to a
 * visible name that no existing file has; the held descriptor keeps that lock until remove()
 * deletes the file or leave() only closes it. Recovery lists both marker folders and takes an
 * exclusive, non-blocking lock on each marker, which fails while any run or guardian still holds
 * its shared lock. For each marker it gets, it reads the record, brings the station online through
 * the server and deletes the marker only on success, returning one RecoveredStation per marker.
 */
#include "cleaning/OfflineMarker.h"

#include "db/ConnectionFactory.h"
#include "db/DbError.h"
#include "db/Service.h"
#include "env/FileSafety.h"
#include "env/Locations.h"
#include "env/Log.h"
#include "env/ServerLogin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

const QString kMarkerPrefix = QStringLiteral("offline-");
const QString kMarkerSuffix = QStringLiteral(".json");
// The plain-line markers earlier versions left in the temporary folder.
const QString kOldMarkerPrefix = QStringLiteral("dolvane-offline-");

// True only for an existing directory this process may both write into and enter; stat follows a
// symlink to its target.
bool writableFolder(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    struct stat st {};
    return ::stat(bytes.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(bytes.constData(), W_OK | X_OK) == 0;
}

QString stateFolder() {
    return stateHome() + QStringLiteral("/dolvane/offline");
}

// Makes the folder and its missing parents; the last one for this account only.
bool makeFolder(const QString& path) {
    // mkpath also succeeds when the folder already exists; a failed chmod is not reported, the
    // writability test below decides.
    if (!QDir().mkpath(path))
        return false;
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return writableFolder(path);
}

// Text after "name=" on the first line that starts with it, e.g. "server=srv:/data/st.fdb" with
// name "server" gives "srv:/data/st.fdb"; empty when no line matches.
QString oldMarkerLine(const QString& content, const QString& name) {
    const QString prefix = name + QLatin1Char('=');
    for (const QString& line : content.split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return QString();
}

} // namespace

QString offlineMarkerFolder() {
    const QString over = qEnvironmentVariable("DOLVANE_OFFLINE_DIR");
    // A set override that cannot be made gives an empty folder instead of falling back to the
    // others.
    if (!over.isEmpty())
        return makeFolder(over) ? over : QString();
    const QString system = QStringLiteral("/var/lib/dolvane/offline");
    // The system folder is never created here; it is used only when it already exists and is
    // writable.
    if (writableFolder(system))
        return system;
    const QString own = stateFolder();
    return makeFolder(own) ? own : QString();
}

QByteArray OfflineRecord::toJson() const {
    // The pid goes in as a double because JSON numbers are doubles; since is written in UTC so any
    // reader's time zone reads it alike.
    const QJsonObject o{
        {QStringLiteral("station"), station},
        {QStringLiteral("serverPath"), serverPath},
        {QStringLiteral("localPath"), localPath},
        {QStringLiteral("user"), user},
        {QStringLiteral("loginSource"), loginSource},
        {QStringLiteral("pid"), double(pid)},
        {QStringLiteral("since"), since.toUTC().toString(Qt::ISODate)},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

OfflineRecord OfflineRecord::fromJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw std::runtime_error("the marker is not readable: " +
                                 error.errorString().toStdString());
    const QJsonObject o = doc.object();
    OfflineRecord r;
    r.station = o.value(QStringLiteral("station")).toString();
    r.serverPath = o.value(QStringLiteral("serverPath")).toString();
    r.localPath = o.value(QStringLiteral("localPath")).toString();
    r.user = o.value(QStringLiteral("user")).toString();
    r.loginSource = o.value(QStringLiteral("loginSource")).toString();
    // Missing keys give empty strings, pid 0 and an invalid since; only serverPath is required
    // below.
    r.pid = qint64(o.value(QStringLiteral("pid")).toDouble());
    r.since = QDateTime::fromString(o.value(QStringLiteral("since")).toString(), Qt::ISODate);
    if (r.serverPath.isEmpty())
        throw std::runtime_error("the marker names no database");
    return r;
}

OfflineMarker::OfflineMarker(const OfflineRecord& record, const QString& folder) {
    const QString dir =
        folder.isEmpty() ? offlineMarkerFolder() : (makeFolder(folder) ? folder : QString());
    if (dir.isEmpty())
        throw std::system_error(EACCES, std::generic_category(),
                                "no folder for the offline marker (" +
                                    QFile::encodeName(stateFolder()).toStdString() + ")");
    // Written and locked under a hidden name, then given its name in one step: whoever
    // finds the marker finds it whole, and already held.
    QByteArray temp = QFile::encodeName(dir + QStringLiteral("/.") + kMarkerPrefix) + "XXXXXX";
    // The leading dot keeps the half-written file out of recoverIn; mkostemp replaces the six X's
    // with a unique part.
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        throw std::system_error(errno, std::generic_category(), temp.toStdString());
    const QByteArray content = record.toJson();
    // The lock is taken before the rename, so the visible marker is never unheld; a short write or
    // any failure removes the temporary file.
    if (::fchmod(fd.get(), 0600) != 0 || ::flock(fd.get(), LOCK_SH) != 0 ||
        ::write(fd.get(), content.constData(), size_t(content.size())) != content.size() ||
        ::fsync(fd.get()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        throw std::system_error(error, std::generic_category(), temp.toStdString());
    }
    const QString tempPath = QFile::decodeName(temp);
    // The unique part from mkostemp names the marker: with "a1B2c3" it tries offline-a1B2c3.json,
    // then offline-a1B2c3-2.json and so on while renameNoReplace reports the name taken; an
    // exception from it becomes EIO.
    const QString suffix = tempPath.right(6);
    try {
        for (int n = 1;; ++n) {
            const QString name = dir + QLatin1Char('/') + kMarkerPrefix + suffix +
                                 (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) + kMarkerSuffix;
            if (renameNoReplace(tempPath, name)) {
                fPath = name;
                break;
            }
        }
    } catch (const std::exception& e) {
        ::unlink(temp.constData());
        throw std::system_error(EIO, std::generic_category(), e.what());
    }
    // Only here does the descriptor pass to fFd; on any earlier throw UniqueFd closes it.
    fFd = fd.release();
}

OfflineMarker::~OfflineMarker() {
    remove();
}

void OfflineMarker::remove() {
    // fFd is -1 after remove() or leave(), so a later call, or the destructor, leaves the file as
    // it is.
    if (fFd < 0)
        return;
    ::unlink(QFile::encodeName(fPath).constData());
    // Syncing the folder makes the removal last through a power cut.
    syncFolder(QFileInfo(fPath).absolutePath());
    ::close(fFd);
    fFd = -1;
}

void OfflineMarker::leave() {
    // Closing the descriptor drops the shared lock, which lets a recovery take the marker.
    if (fFd >= 0)
        ::close(fFd);
    fFd = -1;
}

namespace {

// A marker file of this account that nobody holds, opened and locked; -1 otherwise.
int takeMarker(const QByteArray& path) {
    // O_NOFOLLOW refuses a symlink, the uid test keeps to this account's files, and the exclusive
    // lock fails while a live run or guardian holds its shared one.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QByteArray readAll(int fd) {
    QFile file;
    QByteArray content;
    // DontCloseHandle leaves the descriptor, and with it the lock, to the caller.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        content = file.readAll();
    return content;
}

QString sinceText(const OfflineRecord& r) {
    // An unreadable or missing time adds nothing to the message.
    if (!r.since.isValid())
        return QString();
    return QStringLiteral(" at %1").arg(
        r.since.toLocalTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")));
}

void bringOnline(const OfflineRecord& r) {
    // The login is looked up by the station's name, because the marker holds no password.
    const ServerLogin login = ServerLogin::find(r.station);
    if (login.isEmpty())
        throw db::DbError(QStringLiteral("online"),
                          QStringLiteral("no server login (ISC_USER and ISC_PASSWORD, or "
                                         "ServerUser and ServerPassword in the settings)"));
    const ServerAddress address = ServerAddress::parse(r.serverPath);
    db::ConnectionFactory(db::Login{login.user, login.password}, address.server)
        .services()
        .Online(address.path);
}

// The exclusive lock is held throughout, so a concurrent recovery skips this marker; the file is
// unlinked only after Online succeeded, and an empty what means the record itself could not be
// read.
RecoveredStation recover(const QString& markerPath, int fd, bool plainLines) {
    RecoveredStation s;
    s.marker = markerPath;
    const QByteArray content = readAll(fd);
    QString what;
    try {
        if (!plainLines) {
            s.record = OfflineRecord::fromJson(content);
        } else {
            // Old markers give only their station= and server= lines; a marker without a server
            // line fails like an unreadable one.
            const QString text = QString::fromUtf8(content);
            s.record.station = oldMarkerLine(text, QStringLiteral("station"));
            s.record.serverPath = oldMarkerLine(text, QStringLiteral("server"));
            if (s.record.serverPath.isEmpty())
                throw std::runtime_error("the marker is empty");
        }
        what = QStringLiteral("%1 was shut down by a run of this tool%2%3 that ended without "
                              "bringing it online")
                   .arg(s.record.serverPath, sinceText(s.record),
                        s.record.pid > 0 ? QStringLiteral(" (process %1)").arg(s.record.pid)
                                         : QString());
        bringOnline(s.record);
        ::unlink(QFile::encodeName(markerPath).constData());
        s.online = true;
        s.message = what + QStringLiteral("; it is online again.");
    } catch (const std::exception& e) {
        if (what.isEmpty())
            what = QStringLiteral("The offline marker %1 could not be read").arg(markerPath);
        s.message = what + QStringLiteral(", and could not be brought online: %1 (the marker %2 "
                                          "stays; `dolvane-cli --recover` tries again)")
                               .arg(QString::fromUtf8(e.what()), markerPath);
    }
    DebugOut(s.message);
    return s;
}

void recoverIn(const QString& folder, const QString& pattern, bool plainLines,
               QList<RecoveredStation>& out) {
    if (folder.isEmpty())
        return;
    const QDir dir(folder);
    // Names starting with a dot are markers still being written and are skipped.
    for (const QString& name : dir.entryList({pattern}, QDir::Files | QDir::Hidden)) {
        if (name.startsWith(QLatin1Char('.')))
            continue;
        const QString path = dir.filePath(name);
        const int fd = takeMarker(QFile::encodeName(path));
        // A marker still held or not a regular file of this account is passed over with no entry
        // in the result.
        if (fd < 0)
            continue;
        out << recover(path, fd, plainLines);
        ::close(fd);
    }
}

} // namespace

QList<RecoveredStation> recoverOfflineStations(const QString& tempDir) {
    QList<RecoveredStation> stations;
    recoverIn(offlineMarkerFolder(), kMarkerPrefix + QLatin1Char('*') + kMarkerSuffix, false,
              stations);
    // Old plain-line markers are searched in the given folder, else the platform's temporary
    // folder.
    const QString temp = tempDir.isEmpty() ? QDir::tempPath() : tempDir;
    recoverIn(temp, kOldMarkerPrefix + QLatin1Char('*'), true, stations);
    return stations;
}

QStringList recoveryLines(const QList<RecoveredStation>& stations) {
    QStringList lines;
    for (const RecoveredStation& s : stations)
        lines << s.message;
    return lines;
}

QStringList stationsStillOffline(const QList<RecoveredStation>& stations) {
    QStringList names;
    for (const RecoveredStation& s : stations) {
        if (!s.online)
            names << (s.record.serverPath.isEmpty() ? s.marker : s.record.serverPath);
    }
    return names;
}
