#pragma once

// A station whose database a Firebird server serves: the steps around a run that take
// the database offline through the server and always bring it back. Before the shutdown a
// marker naming the station goes into the machine's offline folder (OfflineMarker) and a
// guardian process that outlives the run holds it (OfflineGuardian): however the run ends,
// the station comes back online without anyone starting the tool again.

#include "cleaning/OfflineGuardian.h"
#include "cleaning/OfflineMarker.h"
#include "db/Connection.h"
#include "db/Service.h"
#include "env/ServerLogin.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

// The server refused the login the tool found for the station.
class ServerLoginRefused final : public std::runtime_error {
public:
    ServerLoginRefused(const ServerLogin& login, const QString& server, const QString& reason);
};

// A stop was asked for while the server waited for the back office's transactions: the
// station was not shut down and its open work is kept.
class ShutdownAbandoned final : public std::runtime_error {
public:
    ShutdownAbandoned();
};

class ServedStation final {
public:
    struct Options {
        // Seconds the server gives open back-office transactions to end.
        int waitSeconds = 60;
        // Rolls uncommitted back-office work back after the wait.
        bool force = false;
    };

    // serverPath: the database as the server names it ("host:path", "host/port:path");
    // localPath: the station's file; markerFolder: where the offline marker goes
    // (offlineMarkerFolder() when empty).
    ServedStation(const QString& fGDB, const QString& serverPath, const ServerLogin& login,
                  const QString& localPath = QString(), const QString& markerFolder = QString());
    // Brings the database online when it is still offline; never throws.
    ~ServedStation();
    ServedStation(const ServedStation&) = delete;
    ServedStation& operator=(const ServedStation&) = delete;

    // Whether a server answers for this database on its services manager with the login.
    // Throws ServerLoginRefused when a server answers but refuses the login.
    bool Answers();
    // Throws std::runtime_error when the login may not shut the database down (neither
    // SYSDBA, nor the database's owner, nor holding RDB$ADMIN in it).
    void CheckRights() const;

    // Full shutdown through the server, once the marker is written and the guardian holds
    // it. The server is asked a second at a time, so stopRequested (read between asks)
    // ends the wait at once with ShutdownAbandoned; the back office's open work is rolled
    // back only when forced, after the whole wait, and never after a stop. Throws DbError
    // with the server's reason, GuardianNotStarted or std::system_error (no marker); the
    // database is online then.
    void TakeOffline(const Options& options, const std::function<bool()>& stopRequested = {});
    // Brings the database online; throws DbError with the server's reason (the marker then
    // stays, and the guardian goes on trying).
    void BringOnline();
    bool offline() const { return fMarker != nullptr; }
    // Milliseconds from the shutdown to the database being online again (or until now).
    qint64 offlineMs() const;

    // Row counts of tables, read through the server as the back office reads them.
    std::map<QString, qint64> CountThroughServer(const QStringList& tables) const;

    const QString& serverPath() const { return fServerPath; }
    const ServerLogin& login() const { return fLogin; }
    // The guardian's process, while it guards.
    qint64 guardianPid() const { return fGuardian ? fGuardian->pid() : 0; }
    const QString markerPath() const { return fMarker ? fMarker->path() : QString(); }

private:
    db::Service service() const;
    // Attaches conx to the database through its server, read-only, as its administrator.
    void openThroughServer(db::Connection& conx) const;
    void shutDown(const Options& options, const std::function<bool()>& stopRequested);

    QString fGDB;
    QString fServerPath;
    ServerAddress fAddress;
    ServerLogin fLogin;
    QString fLocal;
    QString fMarkerFolder;
    std::unique_ptr<OfflineMarker> fMarker;
    std::unique_ptr<OfflineGuardian> fGuardian;
    QElapsedTimer fOffline;
    qint64 fOfflineMs = -1;
};
