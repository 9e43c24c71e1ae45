// A station database served by a real Firebird server on the loopback address: the
// services calls that take it offline and bring it back, and the embedded engine's own
// configuration.

#include "ServedTestSupport.h"

#include "db/EngineConfig.h"

#include <QFile>
#include <unistd.h>

using namespace testing_support;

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

TEST_F(ServedStationTest, StationIsOnlineAgainWhenTheRunLeavesItsScope) {
    BackOffice office(server, station);
    const qint64 before = office.scalar(QStringLiteral("select count(*) from TBL_AUDIT_RECORDS"));
    office.conx().CommitAndRest();
    {
        ServedStation served(station, server.serverPath(station), login(), station);
        EXPECT_TRUE(served.Answers());
        served.TakeOffline({5, false});
        EXPECT_TRUE(served.offline());
        EXPECT_TRUE(lockable(station));
        EXPECT_EQ(markers().size(), 1);
        // A live run's marker is not taken for a crashed one.
        EXPECT_TRUE(recoverOfflineStations().isEmpty());
        EXPECT_EQ(markers().size(), 1);
    }
    EXPECT_TRUE(markers().isEmpty());
    EXPECT_EQ(auditRows(), before);
    // The idle attachment was ended by the shutdown; a new one works.
    BackOffice again(server, station);
    EXPECT_EQ(again.scalar(QStringLiteral("select count(*) from TBL_AUDIT_RECORDS")), before);
}

TEST_F(ServedStationTest, RefusedShutdownLeavesNoMarkerAndTheStationServed) {
    BackOffice office(server, station);
    office.execute(QStringLiteral("delete from TBL_AUDIT_RECORDS"));
    ServedStation served(station, server.serverPath(station), login(), station);
    EXPECT_THROW(served.TakeOffline({1, false}), db::DbError);
    EXPECT_FALSE(served.offline());
    EXPECT_TRUE(markers().isEmpty());
    EXPECT_FALSE(lockable(station));
}

TEST_F(ServedStationTest, MarkerOfARunThatEndedEarlyBringsTheStationOnline) {
    const qint64 before = auditRows();
    db::Service svc = service();
    svc.Shutdown(station, {5, false});
    leaveMarker(server.serverPath(station));
    ASSERT_EQ(markers().size(), 1);
    // The next start finds the login as the run did: here in Firebird's own variables.
    qputenv("ISC_USER", "SYSDBA");
    qputenv("ISC_PASSWORD", FirebirdServer::password().toUtf8());
    const QStringList report = recoveryLines(recoverOfflineStations());
    qunsetenv("ISC_USER");
    qunsetenv("ISC_PASSWORD");
    ASSERT_EQ(report.size(), 1);
    EXPECT_TRUE(report[0].contains(QStringLiteral("online again"))) << report[0].toStdString();
    EXPECT_TRUE(markers().isEmpty());
    EXPECT_EQ(auditRows(), before);
}

TEST_F(ServedStationTest, MarkerStaysWhenNoLoginBringsTheStationOnline) {
    db::Service svc = service();
    svc.Shutdown(station, {5, false});
    leaveMarker(server.serverPath(station));
    const QList<RecoveredStation> recovered = recoverOfflineStations();
    EXPECT_EQ(stationsStillOffline(recovered), QStringList{server.serverPath(station)});
    const QStringList report = recoveryLines(recovered);
    ASSERT_EQ(report.size(), 1);
    EXPECT_TRUE(report[0].contains(QStringLiteral("could not be brought online")));
    EXPECT_EQ(markers().size(), 1);
    svc.Online(station);
}

namespace {

// A server whose configuration restricts database files to a folder the station is not
// in, as a server install may set it in the shared firebird.conf.
class RestrictedServerTest : public ServedStationTest {
protected:
    RestrictedServerTest()
        : ServedStationTest(QByteArrayLiteral("DatabaseAccess = Restrict /nonexistent-dolvane")) {}
};

} // namespace

TEST_F(RestrictedServerTest, RestrictingConfigurationDoesNotStopTheEnginesRun) {
    // The configuration text does restrict: the server refuses the station.
    try {
        BackOffice office(server, station);
        ADD_FAILURE() << "the restricted server served the station";
    } catch (const db::DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("not allowed by server configuration")))
            << e.message().toStdString();
    }

    // The run's engine, started with FIREBIRD naming that configuration, uses its own.
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tempFolder());
    env.insert(QStringLiteral("FIREBIRD"), server.folder() + QStringLiteral("/conf"));
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(DOLVANE_CLI),
              {QStringLiteral("--tick"), QStringLiteral("9"), QStringLiteral("--prior-to"),
               QStringLiteral("2023-01-01"), QStringLiteral("--no-compress"), station});
    ASSERT_TRUE(cli.waitForFinished(300000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    Peek peek(station);
    EXPECT_EQ(peek.scalar(QStringLiteral(
                  "select count(*) from TBL_STOCK_PRICES where VALID_FROM < '2023-01-01'")),
              0);
}

TEST(EngineConfigTest, OwnConfigurationStillFindsCharacterSets) {
    // The engine of this test process reads its own folder; a character set outside the
    // engine core comes from the module copied beside it.
    const QString source = templateDatabase();
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("CHARSET.GDB"));
    ASSERT_TRUE(QFile::copy(source, copy));
    Peek peek(copy);
    EXPECT_EQ(peek.scalar(QStringLiteral("select char_length(cast('caf' || _utf8 'é' as "
                                         "varchar(8) character set win1252)) from rdb$database")),
              4);
    EXPECT_FALSE(db::EngineConfig::folder().isEmpty()) << db::EngineConfig::why().toStdString();
    EXPECT_EQ(qgetenv("FIREBIRD"), QFile::encodeName(db::EngineConfig::folder()));
}

TEST(EngineConfigTest, EachConfigurationHasAFolderOfItsOwn) {
    // Another build's settings under the same account never rewrite the folder this
    // engine reads: the folder's name follows the text.
    const QByteArray ours = db::EngineConfig::configText();
    const QByteArray other = ours + QByteArrayLiteral("TempCacheLimit = 64M\n");
    EXPECT_EQ(db::EngineConfig::folderName(ours), db::EngineConfig::folderName(ours));
    EXPECT_NE(db::EngineConfig::folderName(ours), db::EngineConfig::folderName(other));
    EXPECT_TRUE(db::EngineConfig::folderName(ours).startsWith(
        QStringLiteral("dolvane-engine-%1-").arg(::getuid())));
}

TEST(EngineConfigTest, FolderOthersCanWriteIsRefused) {
    // The engine loads a shared library from the folder, so nobody else may put one there.
    QTemporaryDir dir;
    const QString shared = dir.filePath(QStringLiteral("engine"));
    ASSERT_TRUE(QDir().mkdir(shared));
    ASSERT_TRUE(QFile::setPermissions(shared, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::WriteOther |
                                                  QFileDevice::ExeOther | QFileDevice::ReadOther));
    EXPECT_THROW(db::EngineConfig::prepare(shared), std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(shared + QStringLiteral("/intl/libfbintl.so")));

    const QString own = dir.filePath(QStringLiteral("own"));
    EXPECT_EQ(db::EngineConfig::prepare(own), own);
    EXPECT_EQ(fileBytes(own + QStringLiteral("/firebird.conf")), db::EngineConfig::configText());
    EXPECT_TRUE(QFileInfo(own + QStringLiteral("/intl/libfbintl.so")).size() > 0);
}
