// A station database served by a real Firebird server on the loopback address: the
// services calls that take it offline and bring it back, and the embedded engine's own
// configuration.

#include "db/Service.h"
#include "db/EngineConfig.h"
#include "env/DatabaseLock.h"
#include "support/FirebirdServer.h"
#include "support/StationFixture.h"

#include <QFile>

using namespace testing_support;

namespace {

// An attachment of the back office through the server.
class BackOffice final {
public:
    BackOffice(const FirebirdServer& server, const QString& station) : fQuery(fConx) {
        fConx.setParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
        fConx.setParam(QStringLiteral("Password"), FirebirdServer::password());
        fConx.setParam(QStringLiteral("database"), server.serverPath(station));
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
    void SetUp() override {
        StationTest::SetUp();
        ASSERT_TRUE(server.start()) << server.error().toStdString();
    }
    db::Service service() const {
        return db::Service(QStringLiteral("SYSDBA"), FirebirdServer::password(), server.address());
    }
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

} // namespace

TEST_F(ServedStationTest, ShutdownLetsGoOfTheFileAndOnlineServesItAgain) {
    BackOffice office(server, station);
    const qint64 before = office.scalar(QStringLiteral("select count(*) from TBL_AUDIT_RECORDS"));
    office.conx().CommitAndRest();
    EXPECT_FALSE(lockable(station)) << "a served file must read as in use";

    db::Service svc = service();
    svc.Shutdown(station, {5, false});
    EXPECT_TRUE(lockable(station));
    // A shut-down database refuses the back office.
    EXPECT_THROW(BackOffice(server, station), db::DbError);

    svc.Online(station);
    EXPECT_EQ(auditRows(), before);
}

TEST_F(ServedStationTest, OpenTransactionMakesShutdownFailAndKeepsItsWork) {
    BackOffice office(server, station);
    const qint64 before = office.scalar(QStringLiteral("select count(*) from TBL_AUDIT_RECORDS"));
    office.execute(QStringLiteral("delete from TBL_AUDIT_RECORDS"));

    db::Service svc = service();
    try {
        svc.Shutdown(station, {1, false});
        FAIL() << "shutdown went through an open transaction";
    } catch (const db::DbError& e) {
        EXPECT_FALSE(e.message().isEmpty());
    }
    // Still online, and the open work is the back office's to commit.
    EXPECT_FALSE(lockable(station));
    office.conx().Commit();
    EXPECT_EQ(auditRows(), 0);
    EXPECT_GT(before, 0);
}

TEST_F(ServedStationTest, ForcedShutdownRollsOpenWorkBack) {
    const qint64 before = auditRows();
    {
        BackOffice office(server, station);
        office.execute(QStringLiteral("delete from TBL_AUDIT_RECORDS"));
        db::Service svc = service();
        svc.Shutdown(station, {1, true});
        EXPECT_TRUE(lockable(station));
        svc.Online(station);
    }
    EXPECT_EQ(auditRows(), before);
}

TEST_F(ServedStationTest, LoginWithoutShutdownRightsIsRefusedWithTheServersReason) {
    BackOffice office(server, station);
    office.execute(QStringLiteral("create user CLERK password 'till-7'"));
    office.conx().CommitAndRest();
    struct Case {
        const char* user;
        const char* password;
    };
    const Case cases[] = {{"SYSDBA", "not-the-password"}, {"CLERK", "till-7"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        db::Service svc(QString::fromLatin1(c.user), QString::fromLatin1(c.password),
                        server.address());
        try {
            svc.Shutdown(station, {1, false});
            ADD_FAILURE() << "the login shut the database down";
        } catch (const db::DbError& e) {
            EXPECT_FALSE(e.message().isEmpty());
            EXPECT_FALSE(e.message().contains(QString::fromLatin1(c.password)));
        }
        EXPECT_FALSE(lockable(station)) << "the database must stay served";
    }
    EXPECT_GT(auditRows(), 0);
}
