#pragma once

// A station database served by a real Firebird server on the loopback address, and the back
// office's attachments to it.

#include "cleaning/ServedStation.h"
#include "db/ConnectionFactory.h"
#include "db/Service.h"
#include "env/DatabaseLock.h"
#include "support/FirebirdServer.h"
#include "support/StationFixture.h"

#include <QFile>

namespace testing_support {

// The server's administrator, as the test server's security database has it.
inline db::ConnectionFactory administratorOf(const FirebirdServer& server) {
    return db::ConnectionFactory(db::Login{QStringLiteral("SYSDBA"), FirebirdServer::password()},
                                 server.address());
}

// An attachment of the back office through the server.
class BackOffice final {
public:
    BackOffice(const FirebirdServer& server, const QString& station) : fQuery(fConx) {
        administratorOf(server).prepare(fConx, server.serverPath(station));
        fConx.Open();
    }
    qint64 scalar(const QString& sql) {
        fQuery.Close();
        fQuery.SetSQL(sql);
        const db::ResultSet rs = fQuery.Open();
        fQuery.Close();
        return rs.asInt64(0, 0);
    }
    void execute(const QString& sql) {
        fQuery.Close();
        fQuery.SetSQL(sql);
        fQuery.ExecSQL();
        fQuery.Close();
    }
    db::Connection& conx() { return fConx; }

private:
    db::Connection fConx;
    db::Query fQuery;
};

class ServedStationTest : public StationTest {
protected:
    explicit ServedStationTest(QByteArray extraConfig = QByteArray())
        : server(std::move(extraConfig)) {}
    void SetUp() override {
        StationTest::SetUp();
        // The markers in a folder of the test's; the guardian is the command line's.
        qputenv("DOLVANE_OFFLINE_DIR", QFile::encodeName(offlineFolder()));
        qputenv("DOLVANE_GUARDIAN", QByteArrayLiteral(DOLVANE_CLI));
        ASSERT_TRUE(server.start()) << server.error().toStdString();
    }
    void TearDown() override {
        qunsetenv("DOLVANE_OFFLINE_DIR");
        qunsetenv("DOLVANE_GUARDIAN");
        StationTest::TearDown();
    }
    QString offlineFolder() const { return folder() + QStringLiteral("/offline"); }
    // The marker a run that shut the station down and then vanished leaves behind.
    void leaveMarker(const QString& serverPath) const {
        OfflineRecord record;
        record.station = station;
        record.serverPath = serverPath;
        record.localPath = station;
        record.pid = 1;
        OfflineMarker marker(record, offlineFolder());
        marker.leave();
    }
    ServerLogin login() const {
        return ServerLogin{QStringLiteral("SYSDBA"), FirebirdServer::password(),
                           QStringLiteral("test")};
    }
    QStringList markers() const {
        return QDir(offlineFolder()).entryList({QStringLiteral("offline-*.json")}, QDir::Files);
    }
    db::Service service() const { return administratorOf(server).services(); }
    static bool lockable(const QString& path) {
        try {
            DatabaseLock lock(path);
            return true;
        } catch (const DatabaseInUse&) {
            return false;
        }
    }
    qint64 auditRows() {
        BackOffice office(server, station);
        return office.scalar(QStringLiteral("select count(*) from TBL_AUDIT_RECORDS"));
    }

    FirebirdServer server;
};

} // namespace testing_support
