// What dolvane-cli tells a script that reads only its exit status and its JSON report: the
// outcome of the run itself (never its last status line), its warnings, the plan it states
// first, and the states of a station database it must refuse or give back as it found it.

#include "cleaning/DatabaseFileCheck.h"
#include "cleaning/RunArguments.h"
#include "cli/CliOptions.h"
#include "common/Clock.h"
#include "db/ConnectionFactory.h"
#include "db/Service.h"
#include "support/FaultHold.h"
#include "support/StationFixture.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace testing_support;

namespace {

using Mode = db::Service::ShutdownMode;

// Writes garbage over the first data page of a table the Sales rule leaves alone: the
// cleaning never reads it, the compression's backup does and fails.
void damageStockPage(const QString& station) {
    qint64 relation = 0;
    qint64 pageSize = 0;
    {
        Peek peek(station);
        relation = peek.scalar(QStringLiteral(
            "select rdb$relation_id from rdb$relations where rdb$relation_name = 'TBL_STOCK'"));
        pageSize = peek.scalar(QStringLiteral("select mon$page_size from mon$database"));
    }
    QFile file(station);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // A data page: type 5 at 0, its relation (16 bits, little-endian) at 20.
    for (qint64 at = 0; at + pageSize <= file.size(); at += pageSize) {
        ASSERT_TRUE(file.seek(at));
        const QByteArray head = file.read(22);
        if (quint8(head[0]) != 5 || (quint8(head[20]) | (quint8(head[21]) << 8)) != relation)
            continue;
        QByteArray garbage(int(pageSize), '\0');
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 151 + 7) & 0xff);
        ASSERT_TRUE(file.seek(at));
        ASSERT_EQ(file.write(garbage), pageSize);
        return;
    }
    FAIL() << "no data page of TBL_STOCK";
}

void setShutdown(const QString& station, Mode mode) {
    db::ConnectionFactory().services().SetShutdownMode(station, mode);
}

class RunOutcomeTest : public StationTest {
protected:
    ProgramRun cli(const QStringList& args) {
        return runProgram(QStringLiteral(DOLVANE_CLI), args);
    }
    static QJsonObject json(const ProgramRun& r) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
        return doc.object();
    }
    static QStringList strings(const QJsonValue& array) {
        QStringList list;
        for (const QJsonValue v : array.toArray())
            list << v.toString();
        return list;
    }
    static QString lastStep(const QJsonObject& o) {
        const QJsonArray steps = o["steps"].toArray();
        return steps.isEmpty() ? QString() : steps.last()["status"].toString();
    }
};

// Each outcome with its exit status and JSON word. Two of the cases end with the status
// line "Done" but are not done; one fails before any status line.
TEST_F(RunOutcomeTest, ExitStatusAndOutcomeComeFromTheRunNotFromItsLastStatus) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> prepare;
        int exitStatus;
        const char* outcome;
        const char* lastStep;
        const char* warningHas; // a warning holding this text, or none at all
        const char* messageHas; // the failure's message holding this text
        QStringList extra = {};
    };
    const Case cases[] = {
        {"done", nullptr, 0, "done", "Done", nullptr, nullptr},
        {"a listed table missing",
         [](const QString& s) {
             Peek peek(s);
             peek.execute(QStringLiteral("drop table TBL_PROMO_FPHITS"));
             peek.commit();
         },
         3, "done-with-warnings", "Done", "TBL_PROMO_FPHITS", nullptr},
        {"compression failed", damageStockPage, 3, "done-with-warnings", "Done",
         "compression was NOT successful", nullptr},
        {"read-only database",
         [](const QString& s) { db::ConnectionFactory().services().SetReadOnly(s, true); }, 1,
         "failed", "Failed - original database unchanged", nullptr, "read-only"},
        {"backup folder cannot be made",
         [](const QString& s) {
             QFile blocker(QFileInfo(s).absolutePath() + QStringLiteral("/Backups"));
             ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
         },
         1,
         "failed",
         "Failed - original database unchanged",
         nullptr,
         "backup",
         {"--backup"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QFile::remove(station));
        QFile::remove(QFileInfo(station).absolutePath() + QStringLiteral("/Backups"));
        ASSERT_TRUE(QFile::copy(templateDatabase(), station));
        if (c.prepare)
            c.prepare(station);
        const QByteArray before = fileBytes(station);

        const ProgramRun r = cli(
            c.extra + QStringList{"--tick", "3", "--prior-to", "2023-01-01", "--json", station});
        EXPECT_EQ(r.exitCode, c.exitStatus) << r.err.toStdString();
        const QJsonObject o = json(r);
        EXPECT_EQ(o["outcome"].toString(), QLatin1String(c.outcome));
        EXPECT_EQ(lastStep(o), QLatin1String(c.lastStep));
        const QStringList warnings = strings(o["warnings"]);
        if (c.warningHas) {
            ASSERT_FALSE(warnings.isEmpty());
            EXPECT_TRUE(warnings.join(u'\n').contains(QLatin1String(c.warningHas)))
                << warnings.join(u'\n').toStdString();
        } else {
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
        }
        if (c.exitStatus == 1) {
            EXPECT_TRUE(o["message"].toString().contains(QLatin1String(c.messageHas)))
                << o["message"].toString().toStdString();
            // The messages name where the station file is (the backup's reason names its
            // folder beside it), never the temporary folder.
            EXPECT_TRUE(
                strings(o["messages"]).join(u'\n').contains(QFileInfo(station).absolutePath()))
                << strings(o["messages"]).join(u'\n').toStdString();
            EXPECT_EQ(fileBytes(station), before);
        } else {
            EXPECT_FALSE(o.contains(QStringLiteral("message")));
            EXPECT_GT(o["rowsRemoved"].toObject()[QStringLiteral("TBL_SALES")].toInteger(-1), 0);
            EXPECT_NE(fileBytes(station), before);
        }
        // Every message breaks its lines with "\n" alone, in the JSON and on the terminal
        // (where only the progress bar goes back to the start of its line).
        for (const QString& text : warnings + strings(o["messages"]))
            EXPECT_FALSE(text.contains(u'\r')) << text.toStdString();
        EXPECT_FALSE(QString(r.err).remove(QStringLiteral("\r\033[K")).contains(u'\r'))
            << r.err.toStdString();
        // Whatever happened, the work copy is gone and no message names it.
        EXPECT_TRUE(workFilesLeft().isEmpty());
        EXPECT_FALSE(r.out.contains(tempFolder()));
        EXPECT_FALSE(r.err.contains(tempFolder()));
    }
}

// A restore that fails (something takes the restored copy's place while the run is held
// before the compression's two halves start): the cleaned, uncompressed copy goes back, the
// run is done with the compression's warning, and the process ends normally every time,
// never with a crash.
TEST_F(RunOutcomeTest, FailedRestoreIsDoneWithWarningsAndNeverCrashesAtExit) {
    const QString holds = folder() + QStringLiteral("/holds");
    ASSERT_TRUE(QDir().mkpath(holds));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(QFile::remove(station));
        ASSERT_TRUE(QFile::copy(templateDatabase(), station));
        for (const QString& name : QDir(holds).entryList(QDir::Files))
            QFile::remove(holds + u'/' + name);
        const FaultHold hold(holds, QStringLiteral("compression"));
        QProcess p;
        ASSERT_TRUE(startHeld(p, QStringLiteral(DOLVANE_CLI),
                              {"--tick", "3", "--prior-to", "2023-01-01", "--json", station},
                              hold));
        // The work copy, and the private folder its restored copy is to be made in: a file
        // already there makes the restore fail.
        QStringList workCopies;
        for (const QString& file : filesUnder(tempFolder()))
            if (file.endsWith(QStringLiteral(".gdb")))
                workCopies << file;
        ASSERT_EQ(workCopies.size(), 1);
        const QFileInfo workCopy(workCopies.first());
        const QStringList restoring = workCopy.dir().entryList(
            {QStringLiteral(".*.restoring*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        ASSERT_EQ(restoring.size(), 1);
        QFile taken(workCopy.dir().filePath(restoring.first()) + u'/' + workCopy.fileName());
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
        taken.write(QByteArray(4096, 'x'));
        taken.close();
        hold.release();
        ASSERT_TRUE(p.waitForFinished(120000));
        ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 3) << p.readAllStandardError().toStdString();
        const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        EXPECT_EQ(o["outcome"].toString(), QStringLiteral("done-with-warnings"));
        EXPECT_TRUE(strings(o["warnings"]).join(u' ').contains(QStringLiteral("compression")));
        EXPECT_GT(o["rowsRemoved"].toObject()[QStringLiteral("TBL_SALES")].toInteger(-1), 0);
        EXPECT_TRUE(workFilesLeft().isEmpty());
        Peek peek(station);
        EXPECT_EQ(peek.scalar(QStringLiteral("select count(*) from TBL_SALES where TRANS_DATE < "
                                             "'2023-01-01' or SALES_DATE < '2023-01-01'")),
                  0);
    }
}

// TBL_VOIDS goes by its first column's value when that column is no key: a recent row that
// shares its value with an old one goes with it, and a row whose value is null stays. The
// dry run cleans a throwaway copy with the same code, so it counts exactly what the run
// then removes, table by table.
TEST_F(RunOutcomeTest, DryRunCountsWhatTheRunRemovesTableByTable) {
    {
        Peek peek(station);
        peek.execute(QStringLiteral("drop table TBL_VOIDS"));
        peek.commit();
        peek.execute(QStringLiteral("create table TBL_VOIDS (VOID_ID integer, TRANS_DATE "
                                    "timestamp, SALES_DATE timestamp)"));
        peek.commit();
        const char* rows[] = {
            "1, '2020-05-01', null",         // old
            "1, '2024-05-01', '2024-05-01'", // recent, shares its first column with an old row
            "2, '2020-05-01', '2020-05-02'", // old
            "2, '2024-06-01', null",         // recent, shares its first column with an old row
            "3, '2024-05-01', null",         // recent
            "null, '2020-05-01', null",      // old, but no value to delete it by
            "4, null, '2021-01-01'",         // old twice over the same value
            "4, '2021-02-01', null",
        };
        for (const char* row : rows)
            peek.execute(
                QStringLiteral("insert into TBL_VOIDS values (%1)").arg(QLatin1String(row)));
        peek.commit();
    }
    const QByteArray before = fileBytes(station);
    const QStringList args{"--tick", "1", "--prior-to", "2023-01-01", "--json"};
    const ProgramRun dry = cli(args + QStringList{"--dry-run", station});
    ASSERT_EQ(dry.exitCode, 0) << dry.err.toStdString();
    EXPECT_EQ(fileBytes(station), before);
    const ProgramRun run = cli(args + QStringList{station});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    const QJsonObject counted = json(dry)["rowsRemoved"].toObject();
    const QJsonObject removed = json(run)["rowsRemoved"].toObject();
    EXPECT_EQ(counted.keys(), removed.keys());
    for (const QString& table : removed.keys()) {
        SCOPED_TRACE(table.toStdString());
        EXPECT_EQ(counted[table].toInteger(-1), removed[table].toInteger(-2));
    }
    // A count of the selected rows would say 5: the null row stays, two recent rows go.
    EXPECT_EQ(removed[QStringLiteral("TBL_VOIDS")].toInteger(-1), 6);
    Peek peek(station);
    EXPECT_EQ(peek.scalar(QStringLiteral("select count(*) from TBL_VOIDS")), 2);
    EXPECT_EQ(peek.scalar(QStringLiteral("select count(*) from TBL_VOIDS where VOID_ID = 3 or "
                                         "VOID_ID is null")),
              2);
}

// The dry run refuses what the run refuses, before it copies anything.
TEST_F(RunOutcomeTest, ReadOnlyDatabaseIsRefusedByTheRunAndTheDryRun) {
    db::ConnectionFactory().services().SetReadOnly(station, true);
    const QByteArray before = fileBytes(station);
    for (const QStringList& extra : {QStringList{}, QStringList{"--dry-run"}}) {
        SCOPED_TRACE(extra.join(u' ').toStdString());
        const ProgramRun r = cli(extra + QStringList{"--tick", "3", "--json", station});
        EXPECT_EQ(r.exitCode, 1);
        const QJsonObject o = json(r);
        EXPECT_EQ(o["outcome"].toString(), QStringLiteral("failed"));
        EXPECT_TRUE(o["message"].toString().contains(QStringLiteral("read-only")));
        for (const QJsonValue step : o["steps"].toArray())
            EXPECT_NE(step["status"].toString(), QStringLiteral("Copying GDB to temp folder"));
        EXPECT_EQ(fileBytes(station), before);
        EXPECT_TRUE(workFilesLeft().isEmpty());
    }
}

// A database its administrator shut down is cleaned and comes back in the same mode.
TEST_F(RunOutcomeTest, ShutDownDatabaseIsCleanedAndKeepsItsShutdownMode) {
    const std::pair<const char*, Mode> cases[] = {
        {"full", Mode::Full}, {"single", Mode::Single}, {"multi", Mode::Multi}};
    for (const auto& [name, mode] : cases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(QFile::remove(station));
        ASSERT_TRUE(QFile::copy(templateDatabase(), station));
        qint64 oldSales = 0;
        {
            Peek peek(station);
            oldSales = peek.scalar(QStringLiteral(
                "select count(*) from TBL_SALES where TRANS_DATE < '2023-01-01' or SALES_DATE < "
                "'2023-01-01'"));
        }
        ASSERT_GT(oldSales, 0);
        setShutdown(station, mode);

        const ProgramRun r = cli({"--tick", "3", "--prior-to", "2023-01-01", "--json", station});
        // Cleaned, and the operator hears that the station stays shut down.
        ASSERT_EQ(r.exitCode, 3) << r.err.toStdString() << r.out.toStdString();
        EXPECT_TRUE(json(r)["warnings"].toArray().first().toString().contains(
            QStringLiteral("stays shut down")))
            << r.out.toStdString();
        EXPECT_EQ(json(r)["rowsRemoved"].toObject()[QStringLiteral("TBL_SALES")].toInteger(-1),
                  oldSales);
        const auto state = readHeaderState(station);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->shutdown, mode);
        EXPECT_FALSE(state->readOnly);
        // Online again, the file holds the cleaned data.
        setShutdown(station, Mode::Online);
        Peek peek(station);
        EXPECT_EQ(peek.scalar(QStringLiteral("select count(*) from TBL_SALES where TRANS_DATE < "
                                             "'2023-01-01' or SALES_DATE < '2023-01-01'")),
                  0);
        EXPECT_TRUE(workFilesLeft().isEmpty());
    }
}

// A dialect-1 station database is cleaned as its dialect-3 twin is.
TEST_F(RunOutcomeTest, DialectOneDatabaseIsCleanedLikeAnyOther) {
    {
        // Names that need quotes cannot exist in a dialect-1 database.
        Peek peek(station);
        peek.execute(QStringLiteral("drop trigger \"Tsales ex guard\""));
        peek.execute(QStringLiteral("drop trigger \"TPOS \"\"import\"\" guard\""));
        peek.commit();
    }
    const QString twin = folder() + QStringLiteral("/station/TWIN.GDB");
    ASSERT_TRUE(QFile::copy(station, twin));
    db::ConnectionFactory().services().SetSqlDialect(station, 1);
    const QStringList args{"--tick", "1", "--prior-to", "2023-01-01", "--no-compress", "--json"};
    const ProgramRun one = cli(args + QStringList{station});
    const ProgramRun three = cli(args + QStringList{twin});
    ASSERT_EQ(one.exitCode, 0) << one.err.toStdString() << one.out.toStdString();
    ASSERT_EQ(three.exitCode, 0) << three.err.toStdString();
    const QJsonObject rows = json(one)["rowsRemoved"].toObject();
    EXPECT_EQ(rows, json(three)["rowsRemoved"].toObject());
    EXPECT_GT(json(one)["totalRowsRemoved"].toInteger(-1), 0);
}

// The plan comes first, on stderr, before the first step; the text report repeats the
// cut-off and ends with the outcome.
TEST_F(RunOutcomeTest, PlanFirstAndTheTextReportEndsWithCutOffAndOutcome) {
    const ProgramRun r =
        cli({"--tick", "3", "--tick", "9", "--prior-to", "1/2/2023", "--no-compress", station});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList err = r.err.split(u'\n');
    const qsizetype firstStep = err.indexOf(QStringLiteral("Copying GDB to temp folder"));
    ASSERT_GT(firstStep, 0);
    const QString plan = err.mid(0, firstStep).join(u'\n');
    EXPECT_TRUE(plan.contains(station)) << plan.toStdString();
    EXPECT_TRUE(plan.contains(QStringLiteral("Remove Data Prior To: 01/02/2023")));
    EXPECT_TRUE(plan.contains(QStringLiteral("Removes: Sales, Pricing")));
    EXPECT_TRUE(plan.contains(QStringLiteral("Backup: no")));
    EXPECT_TRUE(plan.contains(QStringLiteral("Compression: no")));
    const QStringList out = r.out.trimmed().split(u'\n');
    ASSERT_GE(out.size(), 2);
    EXPECT_EQ(out[out.size() - 2], QStringLiteral("Remove Data Prior To: 01/02/2023"));
    EXPECT_EQ(out.last(), QStringLiteral("Outcome: Done"));
}

// A cut-off after today is bad usage, refused before anything with the date as it was read;
// --keep-months counts back from the first day of this month.
TEST_F(RunOutcomeTest, FutureCutOffIsRefusedWithTheDateAsRead) {
    const QByteArray before = fileBytes(station);
    const ProgramRun r = cli({"--tick", "3", "--prior-to", "1/1/79", station});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("01/01/2079"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("Copying GDB")));
    EXPECT_EQ(fileBytes(station), before);
    EXPECT_TRUE(workFilesLeft().isEmpty());
}

TEST(KeepMonths, CutOffIsTheFirstOfTheMonthNMonthsBack) {
    const FixedClock clock(QDateTime(QDate(2024, 3, 31), QTime(23, 0)));
    struct Case {
        QStringList args;
        QDate cutOff; // invalid: bad usage
    };
    const Case cases[] = {
        {{"--keep-months", "0"}, QDate(2024, 3, 1)},
        {{"--keep-months", "1"}, QDate(2024, 2, 1)},
        {{"--keep-months", "3"}, QDate(2023, 12, 1)},
        {{"--keep-months", "27"}, QDate(2021, 12, 1)},
        {{"--keep-months", "-1"}, QDate()},
        {{"--keep-months", "x"}, QDate()},
        {{"--keep-months", "3", "--prior-to", "2023-01-01"}, QDate()},
        {{"--keep-months", "3", "--all"}, QDate()},
        {{"--keep-months", "3", "--keep-months", "4"}, QDate()},
        {{"--prior-to", "2024-04-01"}, QDate()}, // after today
        {{"--prior-to", "2024-03-31"}, QDate(2024, 3, 31)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        QString error;
        const auto o = parseCliArguments(c.args + QStringList{"/data/SHOP.GDB"}, &error);
        ASSERT_EQ(bool(o), c.cutOff.isValid()) << error.toStdString();
        if (o) {
            EXPECT_TRUE(o->priorTo);
            EXPECT_EQ(o->cutOff.date(), c.cutOff);
        }
    }
}

} // namespace
