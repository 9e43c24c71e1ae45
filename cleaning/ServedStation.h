#pragma once

// A station whose database a Firebird server serves: the steps around a run that take
// the database offline through the server and always bring it back. While it is shut
// down a marker naming the station lies in the temporary folder, locked by the live run;
// a marker nobody holds belongs to a run that crashed, and the next run or window start
// brings that station online (recoverOfflineStations).

#include "db/Service.h"
#include "env/ServerLogin.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>

// The marker of one station taken offline: a file in the temporary folder holding the
// station as the operator named it and its server path, locked while the run lives.
class OfflineMarker final {
public:
    // Writes and locks the marker; throws std::system_error when it cannot (the database
    // is then not taken offline).
    OfflineMarker(const QString& tempDir, const QString& fGDB, const QString& serverPath);
    // Removes the marker: the station is online again.
    ~OfflineMarker();
    OfflineMarker(const OfflineMarker&) = delete;
    OfflineMarker& operator=(const OfflineMarker&) = delete;

    // Lets go of the marker but leaves it in place, for the next start to bring the
    // station online (when this run could not).
    void leave();
    const QString& path() const { return fPath; }

private:
    QString fPath;
    int fFd = -1;
};

class ServedStation final {
public:
    struct Options {
        // Seconds the server gives open back-office transactions to end.
        int waitSeconds = 60;
        // Rolls uncommitted back-office work back after the wait.
        bool force = false;
    };

    // serverPath: the database as the server names it ("host:path", "host/port:path").
    ServedStation(const QString& fGDB, const QString& serverPath, const ServerLogin& login,
                  const QString& tempDir = QString());
    // Brings the database online when it is still offline; never throws.
    ~ServedStation();
    ServedStation(const ServedStation&) = delete;
    ServedStation& operator=(const ServedStation&) = delete;

    // Whether a server answers for this database on its services manager with the login.
    bool Answers();

    // Full shutdown through the server (transactions first, within the wait). Throws
    // DbError with the server's reason; the database is online then.
    void TakeOffline(const Options& options);
    // Brings the database online; throws DbError with the server's reason (the marker then
    // stays for the next start).
    void BringOnline();
    bool offline() const { return fMarker != nullptr; }
    // Milliseconds from the shutdown to the database being online again (or until now).
    qint64 offlineMs() const;

    // Row counts of tables, read through the server as the back office reads them.
    std::map<QString, qint64> CountThroughServer(const QStringList& tables) const;

    const QString& serverPath() const { return fServerPath; }

private:
    db::Service service() const;

    QString fGDB;
    QString fServerPath;
    ServerAddress fAddress;
    ServerLogin fLogin;
    QString fTempDir;
    std::unique_ptr<OfflineMarker> fMarker;
    QElapsedTimer fOffline;
    qint64 fOfflineMs = -1;
};

// Brings online every station that a crashed or killed run left shut down (markers in
// tempDir, the platform's temporary folder when empty, that no live run holds). Returns
// one line per station: brought online, or why it could not be (the marker then stays).
QStringList recoverOfflineStations(const QString& tempDir = QString());
