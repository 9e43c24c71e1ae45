// The run on a station whose database a real Firebird server serves, with the back office
// attached: taken offline through the server with the operator's consent, cleaned, brought
// back; refused with the station served and unchanged when the server cannot shut it down;
// and always online again, even after a run killed at any step after the shutdown.

#include "ServedTestSupport.h"

#include "cleaning/CleaningRun.h"
#include "cleaning/FreeSpaceCheck.h"
#include "cleaning/ServedStationRun.h"
#include "cleaning/StartCheck.h"
#include "env/DatabaseLock.h"
#include "env/RegistryAccess.h"
#include "env/SettingsStore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

using namespace testing_support;

namespace {

// The cut-off for --prior-to. countsWith repeats the same date in its SQL, so the old counts match
// what cleaned() expects a run with this date to remove.
const QString kCutOff = QStringLiteral("2023-01-01");

// A host that answers the question of taking the station offline on its own.
class OfflineHost final : public RecordingHost {
public:
    // The answer DlgAskOffline gives; the declined case sets No.
    Answer offlineAnswer = Answer::Yes;
    // Returned by offlineTerms(). Tests set {1, false} and {1, true}, the latter where the
    // question mentions work being rolled back.
    OfflineTerms terms{5, false};
    // Each question asked, in order, so tests can check that it was asked once and what it said.
    QStringList offlineQuestions;

    // Records the question before answering, so the count is right even when the answer is No.
    Answer DlgAskOffline(const QString& question) override {
        offlineQuestions << question;
        return offlineAnswer;
    }
    OfflineTerms offlineTerms() const override { return terms; }
};

// Row counts the back office sees through the server.
struct ServedCounts {
    qint64 prices = 0;
    qint64 oldPrices = 0;
    qint64 audits = 0;
    qint64 oldAudits = 0;
    qint64 notes = 0;
    qint64 stock = 0;

    // All six counts must match; EXPECT_EQ on counts relies on this.
    bool operator==(const ServedCounts& o) const {
        return prices == o.prices && oldPrices == o.oldPrices && audits == o.audits &&
               oldAudits == o.oldAudits && notes == o.notes && stock == o.stock;
    }
    // What the pricing category leaves of these counts.
    ServedCounts cleaned() const {
        // Takes the old rows out of the totals and zeroes the old counts, leaving notes and stock
        // as they were. With prices 10 (old 4) and audits 6 (old 6), the result is prices 6 (old
        // 0) and audits 0 (old 0).
        ServedCounts c = *this;
        c.prices -= oldPrices;
        c.audits -= oldAudits;
        c.oldPrices = 0;
        c.oldAudits = 0;
        return c;
    }
};

// Lets gtest print both sides of a failed comparison of counts in words.
std::ostream& operator<<(std::ostream& os, const ServedCounts& c) {
    return os << "prices " << c.prices << " (old " << c.oldPrices << "), audits " << c.audits
              << " (old " << c.oldAudits << "), notes " << c.notes << ", stock " << c.stock;
}

class ServedRunTest : public ServedStationTest {
protected:
    // Stops when the base SetUp failed fatally, since an ASSERT there only returned from the
    // base's SetUp.
    void SetUp() override {
        ServedStationTest::SetUp();
        if (HasFatalFailure())
            return;
        // The database list names the station by its file and by the server that serves it;
        // the login is the station's own.
        TBrevikReg store;
        RegistryAccess reg(store.root(), RegistryAccess::Rights::Full);
        // SHOP1 gets the local file, the server's path for it and the server login. The tests that
        // blank ServerUser or ServerPassword rely on these entries being there.
        ASSERT_TRUE(reg.OpenKey(kProductKey + QStringLiteral("\\Database\\List\\SHOP1"), true));
        reg.WriteString(QStringLiteral("LocalPath"), station);
        reg.WriteString(QStringLiteral("ServerPath"), server.serverPath(station));
        reg.WriteString(QStringLiteral("ServerUser"), QStringLiteral("SYSDBA"));
        reg.WriteString(QStringLiteral("ServerPassword"), FirebirdServer::password());
    }
    // Removes the Database section before the base teardown, so entries a test changed, such as a
    // blanked login, do not carry over.
    void TearDown() override {
        TBrevikReg store;
        store.deleteSection(QStringLiteral("Database"));
        ServedStationTest::TearDown();
    }

    // The counts of a database, read with scalar.
    template <typename Scalar> static ServedCounts countsWith(Scalar scalar) {
        ServedCounts c;
        c.prices = scalar("select count(*) from TBL_STOCK_PRICES");
        c.oldPrices =
            scalar("select count(*) from TBL_STOCK_PRICES where VALID_FROM < '2023-01-01'");
        c.audits = scalar("select count(*) from TBL_AUDIT_RECORDS");
        c.oldAudits =
            scalar("select count(*) from TBL_AUDIT_RECORDS where EDITED_DATE < '2023-01-01'");
        c.notes = scalar("select count(*) from TBLX_NOTES");
        c.stock = scalar("select count(*) from TBL_STOCK");
        return c;
    }
    // Opens a new back-office connection each time. It reads committed rows only, and it throws
    // DbError while the station is shut down, as the tests below expect.
    ServedCounts counts() {
        BackOffice office(server, station);
        return countsWith([&](const char* sql) { return office.scalar(QString::fromLatin1(sql)); });
    }

    // Runs the cleaning in this process with the given host. A connection set up with the
    // station's parameters, and two queries on it, go to CleaningRun. The report is kept in
    // lastReport for the test to inspect.
    RunOutcome run(OfflineHost& host) {
        // Nine, the same value the command-line tests pass with --tick 9.
        host.tick(9);
        db::Connection conx;
        setStationParams(conx, station);
        db::Query q1(conx);
        db::Query q2(conx);
        CleaningRun cleaning(conx, q1, q2, host);
        const RunOutcome outcome = cleaning.Execute(station);
        lastReport = cleaning.report();
        return outcome;
    }

    // The back office's uncommitted note is still there, and commits.
    void expectOpenWorkKept(BackOffice& office, int noteId) {
        const QString sql =
            QStringLiteral("select count(*) from TBLX_NOTES where NOTE_ID = %1").arg(noteId);
        EXPECT_EQ(office.scalar(sql), 1);
        office.conx().CommitAndRest();
        EXPECT_EQ(BackOffice(server, station).scalar(sql), 1);
    }
    // Polls until the back office attaches again (the guardian works on its own).
    bool waitUntilOnline() {
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            try {
                BackOffice office(server, station);
                return true;
            } catch (const db::DbError&) {
                QThread::msleep(50);
            }
        }
        return false;
    }
    // Polls the markers every 20 ms for up to a minute and reports whether none is left.
    bool waitUntilNoMarker() {
        QDeadlineTimer deadline(60000);
        while (!markers().isEmpty() && !deadline.hasExpired())
            QThread::msleep(20);
        return markers().isEmpty();
    }
    // True once an open of the marker gets a non-blocking exclusive flock, which means no process
    // holds a lock on it. A marker that cannot be opened counts as not free, and polling goes on.
    // Closing the descriptor drops the test's own lock at once, so the check holds nothing.
    static bool waitUntilUnheld(const QString& marker) {
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            const int fd = ::open(QFile::encodeName(marker).constData(), O_RDONLY | O_CLOEXEC);
            const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (fd >= 0)
                ::close(fd);
            if (free)
                return true;
            QThread::msleep(20);
        }
        return false;
    }
    // Every .fbk file in the Backups folder beside the station, subfolders included.
    QStringList backupFiles() const {
        QStringList found;
        QDirIterator it(QFileInfo(station).absolutePath() + QStringLiteral("/Backups"),
                        {QStringLiteral("*.fbk")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    }
    // The counts of a backup restored into a file of the test's.
    ServedCounts restoredCounts(const QString& backup) {
        const QString restored = folder() + QStringLiteral("/restored.gdb");
        QFile::remove(restored);
        db::ConnectionFactory().services().Restore(backup, restored, {}, {});
        Peek peek(restored);
        return countsWith([&](const char* sql) { return peek.scalar(QString::fromLatin1(sql)); });
    }

    // The report of the last in-process run, set by run().
    RunReport lastReport;
};

} // namespace

// The back office commits a note before the run, and the run must keep that committed work while
// removing old prices and audits.
TEST_F(ServedRunTest, AcceptedOfferCleansTheServedFileAndTheBackOfficeSeesTheCleanedData) {
    BackOffice office(server, station);
    office.execute(QStringLiteral(
        "insert into TBLX_NOTES (NOTE_ID, NOTE_TEXT) values (900001, 'committed before')"));
    office.conx().CommitAndRest();
    const ServedCounts before = counts();
    // Without old prices the cleaned counts would equal the starting ones and prove nothing.
    ASSERT_GT(before.oldPrices, 0);

    OfflineHost host;
    EXPECT_EQ(run(host), RunOutcome::Done) << host.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lastReport.outcome(), ReportOutcome::Done)
        << lastReport.warnings().join(QLatin1Char('\n')).toStdString();
    // Asked exactly once. The question names the station and gives an estimate worded with "about
    // ".
    ASSERT_EQ(host.offlineQuestions.size(), 1);
    EXPECT_TRUE(host.offlineQuestions[0].contains(station));
    EXPECT_TRUE(host.offlineQuestions[0].contains(QStringLiteral("about ")));
    // The time offline is recorded, zero or more milliseconds.
    EXPECT_GE(lastReport.offlineMs(), 0);
    EXPECT_TRUE(host.statuses.contains(QStringLiteral("Taking the database offline")));
    EXPECT_EQ(host.statuses.last(), QStringLiteral("Done"));

    // The back office attaches again and sees the cleaned data, its own row among it.
    EXPECT_EQ(counts(), before.cleaned());
    // A second connection finds note 900001, committed before the run, among the cleaned rows.
    BackOffice again(server, station);
    EXPECT_EQ(again.scalar(QStringLiteral("select count(*) from TBLX_NOTES where NOTE_ID = "
                                          "900001")),
              1);
    // The server serves the file in the path, online, and no marker is left.
    EXPECT_FALSE(lockable(station));
    // lockable being false means the server still holds the file, and no marker means the run
    // cleared its own.
    EXPECT_TRUE(markers().isEmpty());
}

// Covers both ways the run can fail to take the station offline. Either the operator says no, or
// says yes but the non-forced terms {1, false} cannot shut the station down while the back office
// has an open transaction.
TEST_F(ServedRunTest, DeclinedOrRefusedShutdownLeavesTheStationServedAndUnchanged) {
    struct Case {
        const char* name;
        Answer answer;
        bool openTransaction;
        const char* message;
    };
    const Case cases[] = {
        {"declined", Answer::No, false, "in use by another program"},
        {"open back-office transaction", Answer::Yes, true, "did not take"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts and the back-office connection are taken afresh in each case; office leaves scope
        // at the end of each pass, closing its connection.
        const ServedCounts before = counts();
        BackOffice office(server, station);
        // The second case leaves a delete of all stock uncommitted; the first commits, so no work
        // is open.
        if (c.openTransaction)
            office.execute(QStringLiteral("delete from TBL_STOCK"));
        else
            office.conx().CommitAndRest();

        OfflineHost host;
        host.offlineAnswer = c.answer;
        host.terms = {1, false};
        // The run fails, the question was still asked once, and the last message carries the
        // case's reason.
        EXPECT_EQ(run(host), RunOutcome::Failed);
        EXPECT_EQ(host.offlineQuestions.size(), 1);
        ASSERT_FALSE(host.messages.isEmpty());
        EXPECT_TRUE(host.messages.last().contains(QString::fromLatin1(c.message)))
            << host.messages.last().toStdString();
        EXPECT_EQ(lastReport.outcome(), ReportOutcome::Failed);

        // Still served; the open work is the back office's to commit.
        EXPECT_FALSE(lockable(station));
        EXPECT_TRUE(markers().isEmpty());
        // The back office commits its delete only now, after the run. In that case the expected
        // counts are the starting ones with stock at zero.
        office.conx().CommitAndRest();
        ServedCounts expected = before;
        if (c.openTransaction)
            expected.stock = 0;
        EXPECT_EQ(counts(), expected);
    }
}

// With terms {1, true} the question warns that open work would be rolled back, and the run goes
// ahead. The back office's uncommitted delete of all stock is lost, so afterwards only the pricing
// rows change.
TEST_F(ServedRunTest, ForcedShutdownRollsOpenWorkBackAndCleans) {
    const ServedCounts before = counts();
    // Stock must start non-empty, or a lost delete could not be told from a kept one.
    ASSERT_GT(before.stock, 0);
    {
        BackOffice office(server, station);
        office.execute(QStringLiteral("delete from TBL_STOCK"));
        OfflineHost host;
        host.terms = {1, true};
        EXPECT_EQ(run(host), RunOutcome::Done)
            << host.messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(host.offlineQuestions.value(0).contains(QStringLiteral("rolled back")));
    }
    EXPECT_EQ(counts(), before.cleaned());
}

TEST_F(ServedRunTest, RunKilledAtAnyStepAfterTheShutdownLeavesTheStationOnlineAndWhole) {
    // Each point, and whether the cleaned file was in place when the run was killed there.
    struct Point {
        const char* name;
        bool cleaned;
    };
    // cleaned turns true only from after-rename on. Up to then the cleaned copy has not replaced
    // the station's file, so the station keeps exactly its committed rows.
    const Point points[] = {
        {"served-offline", false},
        {"before-copy", false},
        {"mid-copy", false},
        {"after-copy", false},
        {"table:TBL_STOCK_PRICES", false},
        {"compression", false},
        {"before-rename", false},
        {"mid-copy-back", false},
        {"after-rename", true},
        {"served-before-online", true},
    };
    // Runs the tool with the given fault point and records whether it crashed there. It returns
    // standard output and error together for failure messages.
    auto cli = [&](const QStringList& args, const QString& faultAt, bool* crashed) {
        const ProgramRun run = runProgram(QStringLiteral(DOLVANE_CLI), args, QString(), faultAt);
        *crashed = run.crashed;
        return run.out + run.err;
    };
    // Each pass commits a note with its own id, 900101 upwards, so whether the note was kept shows
    // in the counts.
    int note = 900100;
    for (const Point& p : points) {
        const QString point = QString::fromLatin1(p.name);
        SCOPED_TRACE(p.name);
        const ServedCounts before = counts();
        BackOffice office(server, station);
        office.execute(
            QStringLiteral("insert into TBLX_NOTES (NOTE_ID, NOTE_TEXT) values (%1, 'before')")
                .arg(++note));
        office.conx().CommitAndRest();
        const ServedCounts committed = counts();
        // The note must be visible through a fresh connection before the run; otherwise the
        // comparison afterwards could not show it kept.
        ASSERT_EQ(committed.notes, before.notes + 1);

        bool crashed = false;
        const QString output =
            cli({QStringLiteral("--tick"), QStringLiteral("9"), QStringLiteral("--prior-to"),
                 kCutOff, QStringLiteral("--take-offline"), QStringLiteral("5"), station},
                point, &crashed);
        // A run that did not crash never reached the point, and the rest of the pass would test
        // nothing.
        ASSERT_TRUE(crashed) << "the run did not reach the point\n" << output.toStdString();

        // Nothing starts the tool again: the run's guardian brings the station online.
        ASSERT_TRUE(waitUntilOnline()) << "the station stayed shut down";
        EXPECT_TRUE(waitUntilNoMarker());
        // Before the rename the committed rows must be untouched, and from the rename on they must
        // be cleaned; the note survives either way.
        const ServedCounts after = counts();
        EXPECT_EQ(after, p.cleaned ? committed.cleaned() : committed);
    }
}

// A run held at after-copy, with its guardian set to die before bringing the station online, is
// killed. --recover must then bring the station online, report one recovered station and clear the
// marker, and a second --recover finds nothing.
TEST_F(ServedRunTest, MarkerOfAGuardianKilledWithItsRunIsRecoveredByRecover) {
    // The run held after its copy, its guardian set to die before it brings the station
    // online: as a power cut would leave them.
    const ServedCounts before = counts();
    // Optional, so the connection can be dropped before the kill.
    std::optional<BackOffice> office(std::in_place, server, station);
    office->conx().CommitAndRest();
    QProcess run;
    FaultHold hold(folder(), QStringLiteral("after-copy"));
    QProcessEnvironment env;
    env.insert(QStringLiteral("DOLVANE_FAULT_AT"), QStringLiteral("guardian-before-online"));
    ASSERT_TRUE(startHeld(run, QStringLiteral(DOLVANE_CLI),
                          {QStringLiteral("--tick"), QStringLiteral("9"),
                           QStringLiteral("--take-offline"), QStringLiteral("5"), station},
                          hold, env))
        << run.readAllStandardError().toStdString();
    // The held run has left exactly one marker.
    ASSERT_EQ(markers().size(), 1);
    office.reset();
    run.kill();
    ASSERT_TRUE(run.waitForFinished());
    // The guardian is gone too; its marker stays, held by nobody.
    EXPECT_TRUE(waitUntilUnheld(offlineFolder() + QLatin1Char('/') + markers().value(0)));
    // Attaching still fails, because the station is still shut down; the message after << only
    // shows if the attach succeeds.
    EXPECT_THROW(BackOffice(server, station), db::DbError) << "the station is online";

    const ProgramRun recover = runProgram(QStringLiteral(DOLVANE_CLI),
                                          {QStringLiteral("--recover"), QStringLiteral("--json")});
    EXPECT_EQ(recover.exitCode, 0) << recover.err.toStdString();
    // The JSON lists stations still offline, none here, and one line per recovered station, which
    // must say the run ended without bringing it online.
    const QJsonObject json = QJsonDocument::fromJson(recover.out.toUtf8()).object();
    EXPECT_TRUE(json.value(QStringLiteral("offlineStations")).toArray().isEmpty());
    const QJsonArray lines = json.value(QStringLiteral("recovered")).toArray();
    ASSERT_EQ(lines.size(), 1) << recover.out.toStdString();
    EXPECT_TRUE(lines[0].toString().contains(QStringLiteral("ended without bringing it online")))
        << lines[0].toString().toStdString();
    EXPECT_TRUE(markers().isEmpty());
    // Counts equal the starting ones, because the kill came before the cleaned file replaced the
    // station's.
    EXPECT_EQ(counts(), before);

    // Nothing left: nothing to do, and nothing is down.
    const ProgramRun again = runProgram(QStringLiteral(DOLVANE_CLI), {QStringLiteral("--recover")});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.out.contains(QStringLiteral("No station was left shut down")));
}

// A station is shut down through the service and has a marker, but no login reaches the server.
// --recover must exit 1, list the station as offline and keep the marker, and a dry run started
// meanwhile must report it too.
TEST_F(ServedRunTest, RecoverNamesAStationItCannotBringOnlineAndFails) {
    service().Shutdown(station, {5, false});
    leaveMarker(server.serverPath(station));
    // No login anywhere: the marker stays and the station is named.
    {
        TBrevikReg store;
        RegistryAccess reg(store.root(), RegistryAccess::Rights::Full);
        ASSERT_TRUE(reg.OpenKey(kProductKey + QStringLiteral("\\Database\\List\\SHOP1"), false));
        // Only ServerUser is blanked; SetUp wrote all four entries, so the key is already there.
        reg.WriteString(QStringLiteral("ServerUser"), QString());
    }
    const ProgramRun recover = runProgram(QStringLiteral(DOLVANE_CLI),
                                          {QStringLiteral("--recover"), QStringLiteral("--json")});
    EXPECT_EQ(recover.exitCode, 1);
    const QJsonObject json = QJsonDocument::fromJson(recover.out.toUtf8()).object();
    EXPECT_EQ(json.value(QStringLiteral("offlineStations")).toArray().size(), 1)
        << recover.out.toStdString();
    EXPECT_EQ(markers().size(), 1);
    // A run started meanwhile says so too, and never ends as a plain success.
    const ProgramRun dry = runProgram(QStringLiteral(DOLVANE_CLI),
                                      {QStringLiteral("--dry-run"), QStringLiteral("--tick"),
                                       QStringLiteral("9"), QStringLiteral("--json"), station});
    // 3, not 0: the dry run found a station left shut down and must not end as a plain success.
    EXPECT_EQ(dry.exitCode, 3) << dry.out.toStdString() << dry.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(dry.out.toUtf8())
                  .object()
                  .value(QStringLiteral("offlineStations"))
                  .toArray()
                  .size(),
              1);
    // Brought online again so the station is served for what follows.
    service().Online(station);
}

// A station already shut down with no marker of the run's is cleaned, with and without a backup,
// but left shut down. The run exits 3 with warnings that point to gfix -online.
TEST_F(ServedRunTest, StationFoundShutDownWithoutMarkerIsCleanedAndReportedStillDown) {
    // A lost marker, or an administrator's shutdown: nobody here may bring it online.
    const ServedCounts before = counts();
    service().Shutdown(station, {5, false});
    // The first pass uses --backup, cleans and makes the one backup; the second pass has nothing
    // old left to remove.
    for (const bool backup : {true, false}) {
        SCOPED_TRACE(backup ? "with a backup" : "without a backup");
        QStringList args{QStringLiteral("--tick"),         QStringLiteral("9"),
                         QStringLiteral("--prior-to"),     kCutOff,
                         QStringLiteral("--take-offline"), QStringLiteral("5"),
                         QStringLiteral("--json"),         station};
        if (backup)
            args.prepend(QStringLiteral("--backup"));
        const ProgramRun r = runProgram(QStringLiteral(DOLVANE_CLI), args);
        EXPECT_EQ(r.exitCode, 3) << r.out.toStdString() << r.err.toStdString();
        const QJsonObject json = QJsonDocument::fromJson(r.out.toUtf8()).object();
        const QString warnings =
            json.value(QStringLiteral("warnings")).toVariant().toStringList().join(u'\n');
        EXPECT_TRUE(warnings.contains(QStringLiteral("stays shut down")) &&
                    warnings.contains(QStringLiteral("gfix -online")))
            << warnings.toStdString();
        // Still shut down after each pass: attaching through the server throws.
        EXPECT_THROW(BackOffice(server, station), db::DbError) << "the station was put online";
    }
    // Brought online here, then counted: only the cleaning's changes remain.
    service().Online(station);
    EXPECT_EQ(counts(), before.cleaned());
    // The backup made from the shut-down station restores to its rows before the run.
    const QStringList backups = backupFiles();
    ASSERT_EQ(backups.size(), 1);
    // The backup was taken before the cleaning, so it restores to the starting counts.
    EXPECT_EQ(restoredCounts(backups[0]), before);
}

// A run with --backup on a served station exits 0, leaves the station cleaned and online, and
// makes one backup that restores to the rows before the run.
TEST_F(ServedRunTest, ServedRunWithABackupIsBackedUpAndCleaned) {
    const ServedCounts before = counts();
    BackOffice office(server, station);
    office.conx().CommitAndRest();
    const ProgramRun r =
        runProgram(QStringLiteral(DOLVANE_CLI),
                   {QStringLiteral("--backup"), QStringLiteral("--tick"), QStringLiteral("9"),
                    QStringLiteral("--prior-to"), kCutOff, QStringLiteral("--take-offline"),
                    QStringLiteral("5"), station});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(counts(), before.cleaned());
    const QStringList backups = backupFiles();
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(restoredCounts(backups[0]), before);
}

// A run that fails its free-space check must stop before any shutdown, even with forced terms that
// would roll back the back office's open work.
TEST_F(ServedRunTest, NothingRefusingTheRunComesAfterTheShutdown) {
    // The back office's open work, which a forced shutdown would roll back.
    BackOffice office(server, station);
    office.execute(
        QStringLiteral("insert into TBLX_NOTES (NOTE_ID, NOTE_TEXT) values (900777, 'open work')"));
    // Reports 1024 bytes free for any path; it is cleared right after the run, so later code sees
    // the real space.
    setFreeSpaceSource([](const QString&) { return qint64(1024); });
    OfflineHost host;
    host.terms = {1, true};
    const RunOutcome outcome = run(host);
    setFreeSpaceSource({});
    EXPECT_EQ(outcome, RunOutcome::Failed);
    EXPECT_TRUE(host.messages.join(u'\n').contains(QStringLiteral("Not enough free space")))
        << host.messages.join(u'\n').toStdString();
    // No offline status and no marker, so the refusal came before the shutdown.
    EXPECT_FALSE(host.statuses.contains(QStringLiteral("Taking the database offline")));
    EXPECT_TRUE(markers().isEmpty());
    // Never disconnected: the open row is still there and commits.
    expectOpenWorkKept(office, 900777);
}

// The host accepts the backup, and the cleared backupResult makes the backup fail after the
// shutdown.
TEST_F(ServedRunTest, RunFailingAfterTheShutdownReportsItsTimeOfflineAndIsOnlineAgain) {
    // The backup asked for fails once the station is down: the run stops there.
    const ServedCounts before = counts();
    BackOffice office(server, station);
    office.conx().CommitAndRest();
    OfflineHost host;
    host.askAnswer = Answer::Yes;
    host.backupResult.clear();
    EXPECT_EQ(run(host), RunOutcome::Failed);
    // The backup was tried exactly once; the statuses show the shutdown happened and the run ended
    // on the failed status.
    EXPECT_EQ(host.backupCalls, 1);
    EXPECT_TRUE(host.statuses.contains(QStringLiteral("Taking the database offline")));
    EXPECT_EQ(host.statuses.last(), CleaningRun::failedStatus());
    // Even a failed run records how long the station was offline.
    EXPECT_GE(lastReport.offlineMs(), 0) << "the time offline was lost";
    EXPECT_TRUE(markers().isEmpty());
    // Counts read through the server unchanged and no marker left: the station is online again
    // with nothing cleaned.
    EXPECT_EQ(counts(), before);
}

// SIGTERM to a run held between two asks of the server, with a forced wait of 60 ahead, must end
// the run. It exits 1 with a JSON outcome of failed and a message saying stopped, before the
// station is ever taken down.
TEST_F(ServedRunTest, StopDuringTheWaitEndsItAndKeepsTheBackOfficesOpenWork) {
    BackOffice office(server, station);
    office.execute(
        QStringLiteral("insert into TBLX_NOTES (NOTE_ID, NOTE_TEXT) values (900778, 'open work')"));
    // Held between two asks of the server, a minute's forced wait ahead: the stop comes
    // in the middle of the wait.
    QProcess run;
    FaultHold hold(folder(), QStringLiteral("served-shutdown-wait"));
    ASSERT_TRUE(startHeld(run, QStringLiteral(DOLVANE_CLI),
                          {QStringLiteral("--tick"), QStringLiteral("9"),
                           QStringLiteral("--take-offline"), QStringLiteral("60"),
                           QStringLiteral("--force"), QStringLiteral("--json"), station},
                          hold));
    // signalAndFinish must see the run end within 60000 ms of the signal.
    ASSERT_TRUE(signalAndFinish(run, hold, SIGTERM, 60000)) << "the stop did not end the wait";
    EXPECT_EQ(run.exitCode(), 1);
    const QJsonObject json = QJsonDocument::fromJson(run.readAllStandardOutput()).object();
    EXPECT_EQ(json.value(QStringLiteral("outcome")).toString(), QStringLiteral("failed"));
    EXPECT_TRUE(
        json.value(QStringLiteral("message")).toString().contains(QStringLiteral("stopped")))
        << json.value(QStringLiteral("message")).toString().toStdString();
    EXPECT_TRUE(markers().isEmpty());
    // Online all along, and the open work was never rolled back.
    expectOpenWorkKept(office, 900778);
}

// A login refused by the server, taken from ISC_USER and ISC_PASSWORD, must be reported with the
// user and where the login came from. The password must never appear, and the failure must not be
// mistaken for the file being in use.
TEST_F(ServedRunTest, RefusedLoginSaysWhoseAndWhereItCameFromNeverThePassword) {
    // The back office stays attached, so the station is in use through the server during the run.
    BackOffice office(server, station);
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tempFolder());
    env.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
    env.insert(QStringLiteral("ISC_PASSWORD"), QStringLiteral("not-the-password-7"));
    run.setProcessEnvironment(env);
    run.start(QStringLiteral(DOLVANE_CLI),
              {QStringLiteral("--tick"), QStringLiteral("9"), QStringLiteral("--take-offline"),
               QStringLiteral("5"), station});
    ASSERT_TRUE(run.waitForFinished(120000));
    // Standard output and error are searched together.
    const QString out = QString::fromUtf8(run.readAllStandardOutput() + run.readAllStandardError());
    EXPECT_EQ(run.exitCode(), 1);
    EXPECT_TRUE(out.contains(QStringLiteral("refused the login of SYSDBA (the login from "
                                            "ISC_USER)")))
        << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("not-the-password-7")));
    EXPECT_FALSE(out.contains(QStringLiteral("in use by another program")));
}

// A marker for a station whose path contains a newline must still give back the exact server path,
// and recovery must bring that station online.
TEST_F(ServedRunTest, StationWhosePathHoldsANewlineIsRecovered) {
    const QString odd = folder() + QStringLiteral("/two\nlines/STATION.GDB");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(odd).absolutePath()));
    ASSERT_TRUE(QFile::copy(station, odd));
    const QString served = server.serverPath(odd);
    service().Shutdown(odd, {5, false});
    leaveMarker(served);
    // recoverOfflineStations runs in this process with the login set in the environment; the
    // variables are removed right after, so later tests do not inherit them.
    qputenv("ISC_USER", "SYSDBA");
    qputenv("ISC_PASSWORD", FirebirdServer::password().toUtf8());
    const QList<RecoveredStation> recovered = recoverOfflineStations();
    qunsetenv("ISC_USER");
    qunsetenv("ISC_PASSWORD");
    ASSERT_EQ(recovered.size(), 1);
    EXPECT_TRUE(recovered[0].online) << recovered[0].message.toStdString();
    // The recorded server path equals the one the marker was left for, newline included.
    EXPECT_EQ(recovered[0].record.serverPath, served);
    EXPECT_TRUE(markers().isEmpty());
    EXPECT_NO_THROW(BackOffice(server, odd));
}

// Without --take-offline the station is not taken down, so the run exits 1 and cleans nothing.
// With the option it exits 0 and cleans.
TEST_F(ServedRunTest, CommandLineTakesTheStationOfflineOnlyWithTakeOffline) {
    struct Case {
        const char* name;
        QStringList options;
        int exitCode;
        bool cleaned;
    };
    const Case cases[] = {
        {"without --take-offline", {}, 1, false},
        {"with --take-offline", {QStringLiteral("--take-offline"), QStringLiteral("10")}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServedCounts before = counts();
        BackOffice office(server, station);
        office.conx().CommitAndRest();
        const ProgramRun r =
            runProgram(QStringLiteral(DOLVANE_CLI),
                       QStringList{QStringLiteral("--tick"), QStringLiteral("9"),
                                   QStringLiteral("--prior-to"), kCutOff, QStringLiteral("--json")}
                           << c.options << station);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString() << r.out.toStdString();
        // The question is on stderr with its answer, whichever it was.
        EXPECT_TRUE(r.err.contains(QStringLiteral("Take it offline for the run?")))
            << r.err.toStdString();
        const QJsonObject json = QJsonDocument::fromJson(r.out.toUtf8()).object();
        // offlineMilliseconds is a number in the JSON only when the station was taken offline.
        EXPECT_EQ(json.value(QStringLiteral("offlineMilliseconds")).isDouble(), c.cleaned);
        // Attached through the server: online.
        EXPECT_EQ(counts(), c.cleaned ? before.cleaned() : before);
    }
}

// startRefusal reports the station as in use while the back office is attached. servedByAServer,
// given a login, recognises that the holder is the server serving it.
TEST_F(ServedRunTest, StationInUseByItsServerIsTakenAtTheDropOtherUsesAreRefused) {
    // The back office holds the station through the server: the run's pre-start check sees
    // it in use, and the window takes it all the same, for the run to offer the shutdown.
    BackOffice office(server, station);
    EXPECT_EQ(startRefusal(station, true), databaseInUseMessage());
    EXPECT_TRUE(servedByAServer(station, station));
    // Without a login nothing can be asked of the server: the file stays refused.
    {
        TBrevikReg store;
        RegistryAccess reg(store.root(), RegistryAccess::Rights::Full);
        ASSERT_TRUE(reg.OpenKey(kProductKey + QStringLiteral("\\Database\\List\\SHOP1"), false));
        reg.WriteString(QStringLiteral("ServerPassword"), QString());
        reg.WriteString(QStringLiteral("ServerUser"), QString());
    }
    // With both login entries blank the server cannot be asked, so the station no longer counts as
    // served.
    EXPECT_FALSE(servedByAServer(station, station));
    // A file another program holds that no server serves is refused as before.
    const QString plain = folder() + QStringLiteral("/PLAIN.GDB");
    ASSERT_TRUE(QFile::copy(templateDatabase(), plain));
    // A plain file is locked here with a non-blocking exclusive flock. It is refused as in use and
    // is not counted as served, and closing the descriptor releases the lock.
    const int fd = ::open(QFile::encodeName(plain).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(startRefusal(plain, true), databaseInUseMessage());
    EXPECT_FALSE(servedByAServer(plain, plain));
    ::close(fd);
}
