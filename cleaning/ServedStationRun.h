#pragma once

// The run's part for a station whose database a Firebird server serves. When the lock finds
// the station file in use, it looks for a server that serves it with the login the settings
// give, asks the operator whether to take the database offline (naming the station and how
// long the back office will be without it), and shuts it down through the server. Once the
// cleaned copy is in place, it brings the database online and checks through the server
// that the server attaches it and serves the cleaned data. However the run ends, a
// database it shut down is brought online when this object goes.

#include "cleaning/ServedStation.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

class RunHost;
class RunReport;
namespace db {
class Connection;
} // namespace db

class ServedStationRun final {
public:
    // fGDB: the station as the operator named it; localPath: its file.
    ServedStationRun(RunHost& host, RunReport& report, const QString& fGDB,
                     const QString& localPath);
    // Brings the database online when it is still shut down; never throws.
    ~ServedStationRun();
    ServedStationRun(const ServedStationRun&) = delete;
    ServedStationRun& operator=(const ServedStationRun&) = delete;

    // The station file is in use. True when a server serves it, the operator agreed, the
    // checks that can refuse the run passed (checksBeforeShutdown, then the login's right
    // to shut the database down) and the server has shut the database down (the run then
    // takes its lock); false when no server answers for it or the operator declined (the
    // file stays in use). Throws ServerLoginRefused when the server refuses the login,
    // RunStopped when a stop came before the shutdown (during the wait too),
    // std::runtime_error with the server's reason when the server would not shut it down
    // (open transactions within the wait, a login without the right), or what the checks
    // threw; the database is online then, with the back office's open work.
    bool Offer(qint64 fileBytes, const std::function<void()>& checksBeforeShutdown = {});
    bool offline() const { return fStation && fStation->offline(); }

    // Counts the rows of tables in the cleaned work copy (attached through conx, closed
    // again), which the server must serve once the database is online.
    void Expect(db::Connection& conx, const QStringList& tables);

    // Brings the database online through the server and checks that it attaches and serves
    // what Expect counted. The file is in place by then, so what fails is a warning to the
    // operator, never an exception.
    void BringOnline();

    // The question the operator is asked, for a station of fileBytes.
    QString question(qint64 fileBytes) const;
    const ServedStation* station() const { return fStation.get(); }

private:
    void online(bool check);
    QString notOnlineMessage(const QString& reason) const;

    RunHost& fHost;
    RunReport& fReport;
    QString fGDB;
    QString fLocal;
    std::unique_ptr<ServedStation> fStation;
    std::map<QString, qint64> fExpected;
};

// Whether a database server serves the station (fGDB as the operator named it, localPath its
// file) and answers with the login the settings give: a run on it can offer to take it
// offline instead of refusing a file in use.
bool servedByAServer(const QString& fGDB, const QString& localPath);

// The seconds a run is expected to keep a station database of fileBytes offline (copy,
// cleaning, compression when asked, copy back), rounded up to what an operator plans by.
qint64 expectedOfflineSeconds(qint64 fileBytes, bool compresses);
// "about 10 seconds", "about 3 minutes".
QString offlineDurationText(qint64 seconds);
