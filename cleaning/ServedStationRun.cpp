#include "cleaning/ServedStationRun.h"

#include "cleaning/CleaningRun.h"
#include "cleaning/RunHost.h"
#include "cleaning/RunReport.h"
#include "db/Connection.h"
#include "db/DbError.h"
#include "db/Query.h"
#include "db/StatementBuilder.h"
#include "env/Log.h"
#include "env/ServerLogin.h"

#include <exception>
#include <stdexcept>

namespace {

QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

QString secondsText(qint64 ms) {
    return QString::number(double(ms) / 1000.0, 'f', 1) + QStringLiteral(" s");
}

} // namespace

qint64 expectedOfflineSeconds(qint64 fileBytes, bool compresses) {
    // Measured with Debian's server on a quiet 2-core machine: a 186 MB station was offline
    // for 7.8 s with the compression streamed (9.1 s through a backup file) and 14.5 s
    // without it (the whole file copied back and synced). A busy machine or a slow disk
    // easily doubles such figures, and an operator plans better with too much than too
    // little: the rates are about half the measured ones (23.8 and 12.8 MB/s).
    constexpr qint64 kBytesPerSecondCompressed = 12 * 1000 * 1000;
    constexpr qint64 kBytesPerSecondPlain = 6 * 1000 * 1000;
    const qint64 rate = compresses ? kBytesPerSecondCompressed : kBytesPerSecondPlain;
    const qint64 seconds = 3 + (qMax<qint64>(0, fileBytes) + rate - 1) / rate;
    if (seconds <= 60)
        return (seconds + 4) / 5 * 5;
    return (seconds + 59) / 60 * 60;
}

QString offlineDurationText(qint64 seconds) {
    if (seconds < 120)
        return QStringLiteral("about %1 seconds").arg(seconds);
    return QStringLiteral("about %1 minutes").arg((seconds + 59) / 60);
}

ServedStationRun::ServedStationRun(RunHost& host, RunReport& report, const QString& fGDB,
                                   const QString& localPath)
    : fHost(host), fReport(report), fGDB(fGDB), fLocal(localPath) {}

ServedStationRun::~ServedStationRun() {
    if (!offline())
        return;
    // The run has failed and said so; its last status stays the failure.
    try {
        online(false);
    } catch (const std::exception& e) {
        try {
            fHost.ShowMessage(notOnlineMessage(errorText(e)));
        } catch (const std::exception&) {
            DebugOut(QStringLiteral("Could not bring %1 online: %2").arg(fGDB, errorText(e)));
        }
    }
}

QString ServedStationRun::notOnlineMessage(const QString& reason) const {
    return QStringLiteral("The database server did not bring %1 online again: %2. The station "
                          "stays shut down until it is: the tool's guardian keeps trying for ten "
                          "minutes, then the next start of this tool, `dolvane-cli --recover` or "
                          "the next boot tries again.")
        .arg(fGDB, reason);
}

QString ServedStationRun::question(qint64 fileBytes) const {
    const RunHost::OfflineTerms terms = fHost.offlineTerms();
    const QString server = fStation ? ServerAddress::parse(fStation->serverPath()).server
                                    : QStringLiteral("localhost");
    const QString wait =
        terms.force
            ? QStringLiteral("open transactions are given %1 seconds to end, then rolled back, "
                             "losing their uncommitted work")
                  .arg(terms.waitSeconds)
            : QStringLiteral("open transactions are given up to %1 seconds to end first; "
                             "if they do not, nothing is done")
                  .arg(terms.waitSeconds);
    return QStringLiteral("The database %1 is in use: the database server %2 serves it. Take it "
                          "offline for the run? The back office cannot reach it for %3 (%4). "
                          "It is brought online again afterwards.")
        .arg(fGDB, server,
             offlineDurationText(expectedOfflineSeconds(fileBytes, fHost.compresses())), wait);
}

namespace {

// The server that serves the station, reached with the login the settings give, or null.
std::unique_ptr<ServedStation> servingStation(const QString& fGDB, const QString& localPath) {
    const ServerLogin login = ServerLogin::find(fGDB);
    if (login.isEmpty()) {
        DebugOut(QStringLiteral("%1 is in use; no server login is set, so no server was asked")
                     .arg(fGDB));
        return nullptr;
    }
    for (const QString& path : serverPathsFor(fGDB, localPath)) {
        auto station = std::make_unique<ServedStation>(fGDB, path, login, localPath);
        // A server that refuses the login ends the run with the server's reason.
        if (station->Answers())
            return station;
        DebugOut(QStringLiteral("No server answers for %1").arg(path));
    }
    return nullptr;
}

} // namespace

bool servedByAServer(const QString& fGDB, const QString& localPath) {
    return servingStation(fGDB, localPath) != nullptr;
}

bool ServedStationRun::Offer(qint64 fileBytes, const std::function<void()>& checksBeforeShutdown) {
    fStation = servingStation(fGDB, fLocal);
    if (!fStation)
        return false;
    if (fHost.DlgAskOffline(question(fileBytes)) != Answer::Yes) {
        fStation.reset();
        return false;
    }
    // Nothing is taken from the back office for a run that cannot go through: whatever
    // can refuse the run is asked before the shutdown.
    if (checksBeforeShutdown)
        checksBeforeShutdown();
    fStation->CheckRights();
    const RunHost::OfflineTerms terms = fHost.offlineTerms();
    fHost.SetStatus(QStringLiteral("Taking the database offline"));
    try {
        fStation->TakeOffline({terms.waitSeconds, terms.force},
                              [this] { return fHost.stopRequested(); });
    } catch (const ShutdownAbandoned&) {
        throw RunStopped();
    } catch (const GuardianNotStarted&) {
        throw;
    } catch (const std::exception& e) {
        throw std::runtime_error(
            QStringLiteral("The database server did not take %1 offline, so nothing was "
                           "changed%2: %3")
                .arg(fGDB,
                     terms.force ? QString()
                                 : QStringLiteral(" (the back office's open work is kept)"),
                     errorText(e))
                .toStdString());
    }
    return true;
}

void ServedStationRun::Expect(db::Connection& conx, const QStringList& tables) {
    fExpected.clear();
    conx.Open();
    db::Query q(conx);
    const db::StatementBuilder sql(q.dialect());
    for (const QString& table : tables) {
        q.SetSQL(sql.selectCount(table));
        fExpected[table] = q.Open().asInt64(0, 0);
        q.Close();
    }
    q.Close();
    conx.Close();
}

void ServedStationRun::BringOnline() {
    if (!offline())
        return;
    try {
        online(true);
    } catch (const std::exception& e) {
        fHost.DlgWarning(notOnlineMessage(errorText(e)));
    }
}

void ServedStationRun::online(bool check) {
    if (check)
        fHost.SetStatus(QStringLiteral("Bringing the database online"));
    try {
        fStation->BringOnline();
    } catch (...) {
        fReport.setOfflineMs(fStation->offlineMs());
        throw;
    }
    fReport.setOfflineMs(fStation->offlineMs());
    if (!check)
        return;
    fHost.SetStatus(QStringLiteral("The database is online again after %1 offline")
                        .arg(secondsText(fStation->offlineMs())));
    // The server must serve the file now at the path: one that kept the old file open would
    // show the rows the run removed.
    QStringList tables;
    for (const auto& [table, rows] : fExpected)
        tables << table;
    try {
        const auto served = fStation->CountThroughServer(tables);
        for (const auto& [table, rows] : fExpected) {
            const qint64 seen = served.at(table);
            if (seen != rows)
                fHost.DlgWarning(QStringLiteral("The database server shows %1 rows in %2 of %3, "
                                                "the cleaned database holds %4. Restart the "
                                                "database server before the back office goes on.")
                                     .arg(seen)
                                     .arg(table, fGDB)
                                     .arg(rows));
        }
    } catch (const std::exception& e) {
        fHost.DlgWarning(QStringLiteral("The database server does not attach %1 after the run: %2")
                             .arg(fGDB, errorText(e)));
    }
}
