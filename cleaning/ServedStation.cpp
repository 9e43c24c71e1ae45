#include "cleaning/ServedStation.h"

#include "common/FaultPoint.h"
#include "db/Connection.h"
#include "db/ConnectionFactory.h"
#include "db/DbError.h"
#include "db/Query.h"
#include "db/StatementBuilder.h"
#include "env/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// A station's server under the login found for that station, not the embedded engine's.
db::ConnectionFactory serverOf(const ServerLogin& login, const QString& server) {
    return db::ConnectionFactory(db::Login{login.user, login.password}, server);
}

const QString kMarkerPrefix = QStringLiteral("dolvane-offline-");

QString tempFolder(const QString& tempDir) {
    return tempDir.isEmpty() ? QDir::tempPath() : tempDir;
}

QString markerLine(const QString& content, const QString& name) {
    const QString prefix = name + QLatin1Char('=');
    for (const QString& line : content.split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return QString();
}

} // namespace

OfflineMarker::OfflineMarker(const QString& tempDir, const QString& fGDB,
                             const QString& serverPath) {
    QByteArray name =
        QFile::encodeName(tempFolder(tempDir) + QLatin1Char('/') + kMarkerPrefix) + "XXXXXX";
    fFd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fFd < 0)
        throw std::system_error(errno, std::generic_category(), name.toStdString());
    fPath = QFile::decodeName(name);
    // The password never goes in: the next start finds the login as this run did.
    const QByteArray content =
        ("station=" + fGDB + "\nserver=" + serverPath + QLatin1Char('\n')).toUtf8();
    if (::flock(fFd, LOCK_EX) != 0 ||
        ::write(fFd, content.constData(), size_t(content.size())) != content.size() ||
        ::fsync(fFd) != 0) {
        const int error = errno;
        ::unlink(name.constData());
        ::close(fFd);
        throw std::system_error(error, std::generic_category(), name.toStdString());
    }
}

OfflineMarker::~OfflineMarker() {
    if (fFd < 0)
        return;
    ::unlink(QFile::encodeName(fPath).constData());
    ::close(fFd);
}

void OfflineMarker::leave() {
    if (fFd >= 0)
        ::close(fFd);
    fFd = -1;
}

ServedStation::ServedStation(const QString& fGDB, const QString& serverPath,
                             const ServerLogin& login, const QString& tempDir)
    : fGDB(fGDB), fServerPath(serverPath), fAddress(ServerAddress::parse(serverPath)),
      fLogin(login), fTempDir(tempDir) {}

ServedStation::~ServedStation() {
    if (!offline())
        return;
    try {
        BringOnline();
    } catch (const std::exception& e) {
        DebugOut(QStringLiteral("Could not bring %1 online: %2")
                     .arg(fServerPath, QString::fromUtf8(e.what())));
    }
}

db::Service ServedStation::service() const {
    return serverOf(fLogin, fAddress.server).services();
}

bool ServedStation::Answers() {
    try {
        CountThroughServer({});
        return true;
    } catch (const db::DbError&) {
        return false;
    }
}

void ServedStation::TakeOffline(const Options& options) {
    // The marker goes first: a crash at any moment after the shutdown finds it.
    fMarker = std::make_unique<OfflineMarker>(fTempDir, fGDB, fServerPath);
    fOffline.start();
    fOfflineMs = -1;
    try {
        db::Service svc = service();
        svc.Shutdown(fAddress.path, {options.waitSeconds, options.force});
    } catch (...) {
        // The server refused: the database was never shut down.
        fMarker.reset();
        throw;
    }
    faultPoint("served-offline");
}

void ServedStation::BringOnline() {
    if (!offline())
        return;
    faultPoint("served-before-online");
    try {
        db::Service svc = service();
        svc.Online(fAddress.path);
    } catch (...) {
        fMarker->leave();
        fMarker.reset();
        fOfflineMs = fOffline.elapsed();
        throw;
    }
    fOfflineMs = fOffline.elapsed();
    fMarker.reset();
}

qint64 ServedStation::offlineMs() const {
    if (fOfflineMs >= 0)
        return fOfflineMs;
    return fOffline.isValid() ? fOffline.elapsed() : 0;
}

std::map<QString, qint64> ServedStation::CountThroughServer(const QStringList& tables) const {
    db::Connection conx;
    serverOf(fLogin, fAddress.server).prepare(conx, fServerPath);
    // A login that administers the database through RDB$ADMIN reads every table under it.
    conx.setParam(QStringLiteral("Role"), QStringLiteral("RDB$ADMIN"));
    conx.setReadOnly(true);
    conx.Open();
    db::Query q(conx);
    const db::StatementBuilder sql(q.dialect());
    std::map<QString, qint64> counts;
    for (const QString& table : tables) {
        q.Close();
        q.SetSQL(sql.selectCount(table));
        counts[table] = q.Open().asInt64(0, 0);
        q.Close();
    }
    conx.Close();
    return counts;
}

QStringList recoverOfflineStations(const QString& tempDir) {
    QStringList report;
    const QDir folder(tempFolder(tempDir));
    const QStringList names =
        folder.entryList({kMarkerPrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        struct stat st {};
        // Only markers of this account; one a live run holds is left alone.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
            ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        QFile file;
        QString content;
        if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            content = QString::fromUtf8(file.readAll());
        file.close();
        const QString station = markerLine(content, QStringLiteral("station"));
        const QString server = markerLine(content, QStringLiteral("server"));
        const ServerLogin login = ServerLogin::find(station);
        try {
            if (server.isEmpty())
                throw db::DbError(QStringLiteral("online"), QStringLiteral("the marker is empty"));
            if (login.isEmpty())
                throw db::DbError(QStringLiteral("online"),
                                  QStringLiteral("no server login (ISC_USER and ISC_PASSWORD, or "
                                                 "ServerUser and ServerPassword in the settings)"));
            const ServerAddress address = ServerAddress::parse(server);
            db::Service svc = serverOf(login, address.server).services();
            svc.Online(address.path);
            ::unlink(path.constData());
            report << QStringLiteral("%1 was left shut down by a run that ended early; it is "
                                     "online again.")
                          .arg(server);
        } catch (const std::exception& e) {
            report << QStringLiteral("%1 was left shut down by a run that ended early and could "
                                     "not be brought online: %2")
                          .arg(server, QString::fromUtf8(e.what()));
        }
        DebugOut(report.last());
        ::close(fd);
    }
    return report;
}
