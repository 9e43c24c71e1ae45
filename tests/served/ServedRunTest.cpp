// The run on a station whose database a real Firebird server serves, with the back office
// attached: taken offline through the server with the operator's consent, cleaned, brought
// back; refused with the station served and unchanged when the server cannot shut it down;
// and always online again, even after a run killed at any step after the shutdown.

#include "ServedTestSupport.h"

#include "cleaning/CleaningRun.h"
#include "cleaning/ServedStationRun.h"
#include "cleaning/StartCheck.h"
#include "env/DatabaseLock.h"
#include "env/RegistryAccess.h"
#include "env/SettingsStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace testing_support;

namespace {

const QString kCutOff = QStringLiteral("2023-01-01");

// A host that answers the question of taking the station offline on its own.
class OfflineHost final : public RecordingHost {
public:
    Answer offlineAnswer = Answer::Yes;
    OfflineTerms terms{5, false};
    QStringList offlineQuestions;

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

    bool operator==(const ServedCounts& o) const {
        return prices == o.prices && oldPrices == o.oldPrices && audits == o.audits &&
               oldAudits == o.oldAudits && notes == o.notes && stock == o.stock;
    }
    // What the pricing category leaves of these counts.
    ServedCounts cleaned() const {
        ServedCounts c = *this;
        c.prices -= oldPrices;
        c.audits -= oldAudits;
        c.oldPrices = 0;
        c.oldAudits = 0;
        return c;
    }
};

std::ostream& operator<<(std::ostream& os, const ServedCounts& c) {
    return os << "prices " << c.prices << " (old " << c.oldPrices << "), audits " << c.audits
              << " (old " << c.oldAudits << "), notes " << c.notes << ", stock " << c.stock;
}

class ServedRunTest : public ServedStationTest {
protected:
    void SetUp() override {
        ServedStationTest::SetUp();
        if (HasFatalFailure())
            return;
        // The database list names the station by its file and by the server that serves it;
        // the login is the station's own.
        TBrevikReg store;
        RegistryAccess reg(store.root(), RegistryAccess::Rights::Full);
        ASSERT_TRUE(reg.OpenKey(kProductKey + QStringLiteral("\\Database\\List\\SHOP1"), true));
        reg.WriteString(QStringLiteral("LocalPath"), station);
        reg.WriteString(QStringLiteral("ServerPath"), server.serverPath(station));
        reg.WriteString(QStringLiteral("ServerUser"), QStringLiteral("SYSDBA"));
        reg.WriteString(QStringLiteral("ServerPassword"), FirebirdServer::password());
    }
    void TearDown() override {
        TBrevikReg store;
        store.deleteSection(QStringLiteral("Database"));
        ServedStationTest::TearDown();
    }

    ServedCounts counts() {
        BackOffice office(server, station);
        auto scalar = [&](const char* sql) { return office.scalar(QString::fromLatin1(sql)); };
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

    RunOutcome run(OfflineHost& host) {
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

    RunReport lastReport;
};

} // namespace

TEST_F(ServedRunTest, AcceptedOfferCleansTheServedFileAndTheBackOfficeSeesTheCleanedData) {
    BackOffice office(server, station);
    office.execute(QStringLiteral(
        "insert into TBLX_NOTES (NOTE_ID, NOTE_TEXT) values (900001, 'committed before')"));
    office.conx().CommitAndRest();
    const ServedCounts before = counts();
    ASSERT_GT(before.oldPrices, 0);

    OfflineHost host;
    EXPECT_EQ(run(host), RunOutcome::Done) << host.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lastReport.outcome(), ReportOutcome::Done)
        << lastReport.warnings().join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(host.offlineQuestions.size(), 1);
    EXPECT_TRUE(host.offlineQuestions[0].contains(station));
    EXPECT_TRUE(host.offlineQuestions[0].contains(QStringLiteral("about ")));
    EXPECT_GE(lastReport.offlineMs(), 0);
    EXPECT_TRUE(host.statuses.contains(QStringLiteral("Taking the database offline")));
    EXPECT_EQ(host.statuses.last(), QStringLiteral("Done"));

    // The back office attaches again and sees the cleaned data, its own row among it.
    EXPECT_EQ(counts(), before.cleaned());
    BackOffice again(server, station);
    EXPECT_EQ(again.scalar(QStringLiteral("select count(*) from TBLX_NOTES where NOTE_ID = "
                                          "900001")),
              1);
    // The server serves the file in the path, online, and no marker is left.
    EXPECT_FALSE(lockable(station));
    EXPECT_TRUE(markers().isEmpty());
}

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
        const ServedCounts before = counts();
        BackOffice office(server, station);
        if (c.openTransaction)
            office.execute(QStringLiteral("delete from TBL_STOCK"));
        else
            office.conx().CommitAndRest();

        OfflineHost host;
        host.offlineAnswer = c.answer;
        host.terms = {1, false};
        EXPECT_EQ(run(host), RunOutcome::Failed);
        EXPECT_EQ(host.offlineQuestions.size(), 1);
        ASSERT_FALSE(host.messages.isEmpty());
        EXPECT_TRUE(host.messages.last().contains(QString::fromLatin1(c.message)))
            << host.messages.last().toStdString();
        EXPECT_EQ(lastReport.outcome(), ReportOutcome::Failed);

        // Still served; the open work is the back office's to commit.
        EXPECT_FALSE(lockable(station));
        EXPECT_TRUE(markers().isEmpty());
        office.conx().CommitAndRest();
        ServedCounts expected = before;
        if (c.openTransaction)
            expected.stock = 0;
        EXPECT_EQ(counts(), expected);
    }
}

TEST_F(ServedRunTest, ForcedShutdownRollsOpenWorkBackAndCleans) {
    const ServedCounts before = counts();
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
    auto cli = [&](const QStringList& args, const QString& faultAt, bool* crashed) {
        const ProgramRun run = runProgram(QStringLiteral(DOLVANE_CLI), args, QString(), faultAt);
        *crashed = run.crashed;
        return run.out + run.err;
    };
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
        ASSERT_EQ(committed.notes, before.notes + 1);

        bool crashed = false;
        const QString output =
            cli({QStringLiteral("--tick"), QStringLiteral("9"), QStringLiteral("--prior-to"),
                 kCutOff, QStringLiteral("--take-offline"), QStringLiteral("5"), station},
                point, &crashed);
        ASSERT_TRUE(crashed) << "the run did not reach the point\n" << output.toStdString();
        EXPECT_THROW(BackOffice(server, station), db::DbError) << "the station is still online";

        // The next start brings the station online before it does anything else.
        const QString next = cli(
            {QStringLiteral("--dry-run"), QStringLiteral("--tick"), QStringLiteral("9"), station},
            QString(), &crashed);
        EXPECT_FALSE(crashed);
        EXPECT_TRUE(next.contains(QStringLiteral("online again"))) << next.toStdString();
        EXPECT_TRUE(markers().isEmpty());
        const ServedCounts after = counts();
        EXPECT_EQ(after, p.cleaned ? committed.cleaned() : committed);
    }
}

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
        EXPECT_EQ(json.value(QStringLiteral("offlineMilliseconds")).isDouble(), c.cleaned);
        // Attached through the server: online.
        EXPECT_EQ(counts(), c.cleaned ? before.cleaned() : before);
    }
}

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
    EXPECT_FALSE(servedByAServer(station, station));
    // A file another program holds that no server serves is refused as before.
    const QString plain = folder() + QStringLiteral("/PLAIN.GDB");
    ASSERT_TRUE(QFile::copy(templateDatabase(), plain));
    const int fd = ::open(QFile::encodeName(plain).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(startRefusal(plain, true), databaseInUseMessage());
    EXPECT_FALSE(servedByAServer(plain, plain));
    ::close(fd);
}
