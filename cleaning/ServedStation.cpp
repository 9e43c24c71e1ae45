/*
 * Drives a station database through the Firebird server that serves it, always under the station's
 * login: shutdown and online go through the services manager, while the rights check and row
 * counts go through a read-only attachment in the RDB$ADMIN role. TakeOffline writes the offline
 * marker and starts the guardian before it asks for the shutdown, and undoes both if the shutdown
 * fails. BringOnline removes the marker and dismisses the guardian once the server has brought the
 * database online; on failure it leaves the marker and releases the guardian so it can keep
 * trying. offline() is true only while a marker is held, and fOffline and fOfflineMs time the
 * outage.
 */
#include "cleaning/ServedStation.h"

#include "common/FaultPoint.h"
#include "db/Connection.h"
#include "db/ConnectionFactory.h"
#include "db/DbError.h"
#include "db/Query.h"
#include "db/StatementBuilder.h"
#include "env/Log.h"

#include <QDateTime>
#include <unistd.h>

namespace {

// A station's server under the login found for that station, not the embedded engine's.
db::ConnectionFactory serverOf(const ServerLogin& login, const QString& server) {
    return db::ConnectionFactory(db::Login{login.user, login.password}, server);
}

} // namespace

ServerLoginRefused::ServerLoginRefused(const ServerLogin& login, const QString& server,
                                       const QString& reason)
    : std::runtime_error(QStringLiteral("The database server %1 refused the login of %2 (the "
                                        "login from %3): %4")
                             .arg(server.isEmpty() ? QStringLiteral("localhost") : server,
                                  login.user, login.source, reason)
                             .toStdString()) {}

ShutdownAbandoned::ShutdownAbandoned()
    : std::runtime_error("The run was stopped while the database server waited for the back "
                         "office; the database was not taken offline and its open work is "
                         "kept.") {}

ServedStation::ServedStation(const QString& fGDB, const QString& serverPath,
                             const ServerLogin& login, const QString& localPath,
                             const QString& markerFolder)
    : fGDB(fGDB), fServerPath(serverPath), fAddress(ServerAddress::parse(serverPath)),
      fLogin(login), fLocal(localPath), fMarkerFolder(markerFolder) {}

ServedStation::~ServedStation() {
    // Nothing to do unless TakeOffline succeeded and no BringOnline has since cleared the marker.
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
    // A new factory is built from the login and server on each call, so nothing is kept between
    // asks.
    return serverOf(fLogin, fAddress.server).services();
}

bool ServedStation::Answers() {
    try {
        // An empty list attaches and closes again without running a query, so this only tests
        // whether the attachment succeeds.
        CountThroughServer({});
        return true;
    } catch (const db::DbError& e) {
        // A refused login becomes ServerLoginRefused so the caller stops instead of trying another
        // path; any other DbError means no server answers at this path. Exceptions other than
        // DbError pass through.
        if (e.code() == db::DbError::kLoginRefused)
            throw ServerLoginRefused(fLogin, fAddress.server, e.message());
        return false;
    }
}

void ServedStation::openThroughServer(db::Connection& conx) const {
    serverOf(fLogin, fAddress.server).prepare(conx, fServerPath);
    // A login that administers the database through RDB$ADMIN reads every table under it.
    conx.setParam(QStringLiteral("Role"), QStringLiteral("RDB$ADMIN"));
    // Read-only, so the rights check and the counts never write to the served database.
    conx.setReadOnly(true);
    conx.Open();
}

void ServedStation::CheckRights() const {
    db::Connection conx;
    openThroughServer(conx);
    db::Query q(conx);
    q.SetSQL(QStringLiteral(
        "select current_user, current_role, (select first 1 trim(r.rdb$owner_name) from "
        "rdb$relations r where r.rdb$relation_name = 'RDB$DATABASE') from rdb$database"));
    const db::ResultSet rs = q.Open();
    const QString user = rs.asString(0, 0).trimmed();
    const QString role = rs.asString(0, 1).trimmed();
    const QString owner = rs.asString(0, 2).trimmed();
    q.Close();
    conx.Close();
    // Names are compared case-insensitively; the owner is read as the owner of the RDB$DATABASE
    // relation.
    if (user.compare(QLatin1String("SYSDBA"), Qt::CaseInsensitive) == 0 ||
        role.compare(QLatin1String("RDB$ADMIN"), Qt::CaseInsensitive) == 0 ||
        user.compare(owner, Qt::CaseInsensitive) == 0)
        return;
    throw std::runtime_error(
        QStringLiteral("The login %1 (from %2) may not take %3 offline: only SYSDBA, the "
                       "database's owner or a user holding RDB$ADMIN in it may")
            .arg(fLogin.user, fLogin.source, fGDB)
            .toStdString());
}

void ServedStation::TakeOffline(const Options& options,
                                const std::function<bool()>& stopRequested) {
    // Checked before anything is written, so a stop leaves neither a marker nor a guardian behind.
    if (stopRequested && stopRequested())
        throw ShutdownAbandoned();
    // The marker and its guardian first: a crash at any moment after the shutdown finds
    // them, and a guardian that cannot start means no shutdown.
    OfflineRecord record;
    record.station = fGDB;
    record.serverPath = fServerPath;
    record.localPath = fLocal;
    record.user = fLogin.user;
    record.loginSource = fLogin.source;
    record.pid = ::getpid();
    record.since = QDateTime::currentDateTimeUtc();
    fMarker = std::make_unique<OfflineMarker>(record, fMarkerFolder);
    try {
        // The guardian gets the marker path, server path and login, which is everything it needs
        // to bring the database online without this object.
        fGuardian = std::make_unique<OfflineGuardian>(
            OfflineGuardian::Order{fMarker->path(), fServerPath, fLogin});
        shutDown(options, stopRequested);
    } catch (...) {
        // The database was never shut down.
        fMarker.reset();
        // The guardian is null when its constructor threw. A started one is dismissed, as after a
        // successful BringOnline, rather than released to keep trying.
        if (fGuardian)
            fGuardian->dismiss();
        fGuardian.reset();
        throw;
    }
    // -1 makes offlineMs() read the running fOffline timer until BringOnline stores a figure.
    fOfflineMs = -1;
    faultPoint("served-offline");
}

void ServedStation::shutDown(const Options& options, const std::function<bool()>& stopRequested) {
    // The server's own wait cannot be called off once asked, so it is asked for a second
    // at a time; a failed ask changes nothing. Only after the whole wait, and only when
    // forced, is the back office's open work rolled back.
    QElapsedTimer waited;
    waited.start();
    // A negative wait counts as zero. Example: 60 seconds gives limitMs 60000.
    const qint64 limitMs = qint64(qMax(0, options.waitSeconds)) * 1000;
    // There is no sleep in this loop: each ask that is not the last lets the server wait up to one
    // second, and that paces the loop.
    for (;;) {
        if (stopRequested && stopRequested())
            throw ShutdownAbandoned();
        // With a 60000 ms limit, the asks are one-second asks until more than 59000 ms have
        // passed; the next ask is the last. A wait of 0 makes the very first ask the last.
        const bool last = waited.elapsed() + 1000 > limitMs;
        // The time offline counts from the ask that shuts the database down.
        fOffline.start();
        try {
            db::Service svc = service();
            // Only the last ask, and only with force, asks the server to roll back open work.
            if (last && options.force)
                svc.Shutdown(fAddress.path, {0, true});
            else
                svc.Shutdown(fAddress.path, {last ? 0 : 1, false});
            return;
        } catch (const db::DbError& e) {
            // A failed ask that is not the last is retried, but a refused login is rethrown at
            // once because retrying cannot change it.
            if (last || e.code() == db::DbError::kLoginRefused)
                throw;
        }
        faultPoint("served-shutdown-wait");
    }
}

void ServedStation::BringOnline() {
    if (!offline())
        return;
    faultPoint("served-before-online");
    try {
        db::Service svc = service();
        svc.Online(fAddress.path);
    } catch (...) {
        // The guardian takes over: it tries again, and the marker stays for whoever
        // comes next.
        fMarker->leave();
        fMarker.reset();
        if (fGuardian)
            fGuardian->release();
        fGuardian.reset();
        // The elapsed time is stored even on failure, so offlineMs() reports up to the failed
        // attempt instead of growing on.
        fOfflineMs = fOffline.elapsed();
        throw;
    }
    fOfflineMs = fOffline.elapsed();
    fMarker->remove();
    fMarker.reset();
    if (fGuardian)
        fGuardian->dismiss();
    fGuardian.reset();
}

qint64 ServedStation::offlineMs() const {
    // Three cases: a stored figure, the running timer while offline, or 0 when no shutdown was
    // ever asked for.
    if (fOfflineMs >= 0)
        return fOfflineMs;
    return fOffline.isValid() ? fOffline.elapsed() : 0;
}

std::map<QString, qint64> ServedStation::CountThroughServer(const QStringList& tables) const {
    db::Connection conx;
    openThroughServer(conx);
    db::Query q(conx);
    const db::StatementBuilder sql(q.dialect());
    std::map<QString, qint64> counts;
    // Each table gets its own count statement on the same query. A name listed twice is counted
    // twice and keeps the last count.
    for (const QString& table : tables) {
        q.Close();
        q.SetSQL(sql.selectCount(table));
        counts[table] = q.Open().asInt64(0, 0);
        q.Close();
    }
    conx.Close();
    return counts;
}
