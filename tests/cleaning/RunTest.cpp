// The Start sequence end to end on generated station databases: what happens to the
// dropped file, the work copy, the triggers, the progress and the messages.

#include "CleaningTest.h"
#include "common/Clock.h"
#include "db/StatementBuilder.h"
#include "env/Log.h"
#include "env/SettingsStore.h"

#include <QDir>
#include <QFileInfo>

using namespace testing_support;

namespace {

const QStringList switchedTriggers = {
    "TPOS \"import\" guard", "TRG_ORDER_HEADER_AD", "TRG_SALES_BD", "TRG_SALES_BI",
    "TRG_STOCK_PRICES_BI",   "Tsales ex guard",     "TX_NOTES_BU"};

using RunTest = CleaningTest;

TEST_F(RunTest, NothingTickedStillCopiesSwitchesTriggersAndCopiesBack) {
    // An unusual mode, to see that the replaced file keeps it.
    const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                    QFile::WriteGroup | QFile::ReadOther;
    ASSERT_TRUE(QFile::setPermissions(station, mode));
    RecordingHost host;
    qint64 sales = 0;
    {
        // The braces end this Peek before run() is called, so the count is taken with no
        // attachment of the test left open on the dropped file.
        Peek peek(station);
        sales = peek.count(QStringLiteral("TBL_SALES"));
    }
    ASSERT_EQ(run(host), RunOutcome::Done);

    // The run's own step count and the last position shown on progress channel 1 both come to 4,
    // so the bar ends full.
    EXPECT_EQ(steps, 4);
    EXPECT_EQ(host.position[1], 4);
    EXPECT_EQ(triggers, switchedTriggers); // sorted ignoring case
    // With nothing ticked no rule runs, so the report counts no removed rows.
    EXPECT_EQ(report.total(), 0u);
    const QStringList expected = {"Copying GDB to temp folder",
                                  "Disabling Triggers",
                                  "Enabling Triggers",
                                  "Compressing Data",
                                  "Copying file to original location",
                                  "Done"};
    // No "Cleaning: …" status appears, because no table was visited; the copy, the two trigger
    // passes, the compression and the copy back still happen in this order.
    EXPECT_EQ(host.statuses, expected);
    // The compression gets the work copy, not the dropped file.
    ASSERT_EQ(host.sweepCalls, 1);
    EXPECT_EQ(host.sweepPaths[0], host.sweepPaths[1]);
    EXPECT_NE(host.sweepPaths[0], station);
    EXPECT_TRUE(host.sweepPaths[0].startsWith(tempFolder()));
    EXPECT_TRUE(workFilesLeft().isEmpty());
    EXPECT_EQ(QFileInfo(station).permissions() & ~(QFile::ReadUser | QFile::WriteUser), mode);
    Peek peek(station);
    // The file written back holds as many TBL_SALES rows as before, since nothing ticked deletes
    // nothing.
    EXPECT_EQ(peek.count(QStringLiteral("TBL_SALES")), sales);
}

TEST_F(RunTest, DroppedFileKeepsItsForcedWritesSetting) {
    for (const bool forced : {true, false}) {
        SCOPED_TRACE(forced);
        {
            // The setting is written in its own block, and the connection ends before the run
            // starts.
            db::Connection conx;
            setStationParams(conx, station);
            conx.SetForcedWrites(forced);
        }
        RecordingHost host;
        host.tick(3);
        ASSERT_EQ(run(host), RunOutcome::Done);
        db::Connection conx;
        setStationParams(conx, station);
        // A fresh attachment after the run reads the setting from the file that was copied back.
        conx.Open();
        EXPECT_EQ(conx.ForcedWrites(), forced);
    }
}

TEST_F(RunTest, BackupIsOfferedAndMadeOnlyOnYes) {
    for (const Answer answer : {Answer::No, Answer::Yes}) {
        SCOPED_TRACE(answer == Answer::Yes ? "Yes" : "No");
        RecordingHost host;
        // askAnswer is what the host returns to the backup question; backupCalls counts the calls
        // to the backup component.
        host.askAnswer = answer;
        ASSERT_EQ(run(host), RunOutcome::Done);
        EXPECT_EQ(host.questions, QStringList{"Do you wish to do a backup beforehand?"});
        EXPECT_EQ(host.backupCalls, answer == Answer::Yes ? 1 : 0);
    }
}

TEST_F(RunTest, TriggersAreOffWhileDeletingAndOnAfterwards) {
    RecordingHost host;
    host.tick(2);
    // Look into the work copy from a second attachment once every rule has run.
    std::map<QString, int> inactiveDuringRun;
    host.onStatus = [&](const QString& s) {
        if (s != QLatin1String("Enabling Triggers"))
            return;
        const QStringList work = workCopies();
        ASSERT_EQ(work.size(), 1);
        Peek peek(work.first());
        db::Query& q = peek.query();
        q.SetSQL(QStringLiteral("select RDB$TRIGGER_NAME, RDB$TRIGGER_INACTIVE from RDB$TRIGGERS "
                                "where RDB$SYSTEM_FLAG = 0"));
        const db::ResultSet rs = q.Open();
        for (qsizetype r = 0; r < rs.rowCount(); ++r)
            inactiveDuringRun[rs.asString(r, 0)] = rs.asInt32(r, 1);
        q.Close();
    };
    qint64 pricesBefore = 0;
    {
        Peek peek(station);
        pricesBefore = peek.count(QStringLiteral("TBL_STOCK_PRICES"));
    }
    ASSERT_EQ(run(host), RunOutcome::Done);
    // Had the guards on TBL_SALES and TBL_SALES_EX fired, every delete would have failed.
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join(u'\n').toStdString();
    // Rows removed from both guarded tables show that the guards did not fire during the deletes.
    EXPECT_GT(report.removed(QStringLiteral("TBL_SALES")), 0u);
    EXPECT_GT(report.removed(QStringLiteral("TBL_SALES_EX")), 0u);

    ASSERT_FALSE(inactiveDuringRun.empty());
    // operator[] gives 0 for a name that was never read, so a missing trigger fails here just as
    // an active one would.
    for (const QString& name : switchedTriggers)
        EXPECT_EQ(inactiveDuringRun[name], 1) << name.toStdString();
    // These two user triggers are not in the switched list and stayed active throughout.
    EXPECT_EQ(inactiveDuringRun["LOG_PRICE_DELETE"], 0);
    EXPECT_EQ(inactiveDuringRun["TRG_STATION_INFO_BU"], 0);

    Peek peek(station);
    // After the run no user trigger is left inactive in the file that was copied back.
    EXPECT_EQ(peek.scalar(
                  QStringLiteral("select count(*) from RDB$TRIGGERS where RDB$SYSTEM_FLAG = 0 and "
                                 "RDB$TRIGGER_INACTIVE = 1")),
              0);
    // The trigger not starting with T stayed active: every deleted price was logged.
    const qint64 removedPrices = pricesBefore - peek.count(QStringLiteral("TBL_STOCK_PRICES"));
    EXPECT_GT(removedPrices, 0);
    // One log row per deleted price shows that LOG_PRICE_DELETE fired for every delete.
    EXPECT_EQ(peek.count(QStringLiteral("TBL_PRICE_LOG")), removedPrices);
    // The switched-off bookkeeping trigger of the order headers did not run.
    EXPECT_EQ(peek.count(QStringLiteral("TBL_DELETE_LOG")), 0);
}

TEST_F(RunTest, TriggerSwitchedOffBeforeTheRunStaysOff) {
    struct Case {
        const char* offBefore; // empty: none
    };
    // Each case other than the first switches one trigger off before the run; both quoted and
    // plain names are covered.
    const Case cases[] = {{""}, {"TX_NOTES_BU"}, {"TPOS \"import\" guard"}, {"TRG_SALES_BD"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offBefore);
        // The station is rebuilt from the template for each case, so deletes and trigger states
        // from the previous case do not carry over.
        ASSERT_TRUE(QFile::remove(station));
        ASSERT_TRUE(QFile::copy(templateDatabase(), station));
        const QString off = QString::fromUtf8(c.offBefore);
        if (!off.isEmpty()) {
            Peek peek(station);
            // quotedIdentifier is needed because some trigger names hold spaces and double quotes.
            peek.execute(QStringLiteral("alter trigger ") + db::quotedIdentifier(off) +
                         QStringLiteral(" inactive"));
            peek.commit();
        }
        RecordingHost host;
        host.tick(3);
        ASSERT_EQ(run(host), RunOutcome::Done);
        // The run lists the same seven triggers whether or not one of them was already off.
        EXPECT_EQ(triggers, switchedTriggers);

        Peek peek(station);
        db::Query& q = peek.query();
        q.SetSQL(QStringLiteral("select RDB$TRIGGER_NAME, RDB$TRIGGER_INACTIVE from RDB$TRIGGERS "
                                "where RDB$SYSTEM_FLAG = 0"));
        const db::ResultSet rs = q.Open();
        std::map<QString, int> inactive;
        for (qsizetype r = 0; r < rs.rowCount(); ++r)
            inactive[rs.asString(r, 0)] = rs.asInt32(r, 1);
        q.Close();
        // The seven switched triggers plus the two that are never switched make 9 user triggers.
        ASSERT_EQ(inactive.size(), size_t(switchedTriggers.size() + 2));
        for (const auto& [name, flag] : inactive)
            EXPECT_EQ(flag, name == off ? 1 : 0) << name.toStdString();
    }
}

TEST_F(RunTest, StatusAndProgressFollowTheRun) {
    RecordingHost host;
    host.tick(9); // Pricing alone
    ASSERT_EQ(run(host), RunOutcome::Done);
    const QStringList expected = {"Copying GDB to temp folder",
                                  "Disabling Triggers",
                                  "Cleaning: TBL_STOCK_PRICES",
                                  "Cleaning: TBL_AUDIT_RECORDS",
                                  "Enabling Triggers",
                                  "Compressing Data",
                                  "Copying file to original location",
                                  "Done"};
    EXPECT_EQ(host.statuses, expected);
    // Ticking Pricing adds one step to the four of an empty run, so the count is 5. The maximum
    // and the last position of channel 1 match it.
    EXPECT_EQ(steps, 5);
    EXPECT_EQ(host.maximum[1], 5);
    EXPECT_EQ(host.position[1], 5);
    // Channel 1 is initialised once; channel 2 once per trigger pass and once per table.
    int init1 = 0, init2 = 0, steps1 = 0;
    // Progress events are tagged with 'I' for an initialisation and 'S' for a step, together with
    // the channel id.
    for (const auto& e : host.progress) {
        init1 += e.kind == 'I' && e.id == 1;
        init2 += e.kind == 'I' && e.id == 2;
        steps1 += e.kind == 'S' && e.id == 1;
    }
    EXPECT_EQ(init1, 1);
    // The 4 comes from two trigger passes (off and on) plus two tables, TBL_STOCK_PRICES and
    // TBL_AUDIT_RECORDS.
    EXPECT_EQ(init2, 4);
    EXPECT_EQ(steps1, 5);
}

TEST_F(RunTest, TickingSuppliersRunsAllThreeRulesInTreeOrder) {
    RecordingHost host;
    host.tick(1);
    ASSERT_EQ(run(host), RunOutcome::Done);
    EXPECT_EQ(steps, 11);
    // indexOf gives -1 for a missing status; once sales is known to be at least 0, a missing later
    // table makes the following EXPECT_LT checks fail.
    const qsizetype sales = host.statuses.indexOf(QStringLiteral("Cleaning: TBL_SALES"));
    const qsizetype orders = host.statuses.indexOf(QStringLiteral("Cleaning: TBL_ORDER_BUNKERED"));
    const qsizetype pricing = host.statuses.indexOf(QStringLiteral("Cleaning: TBL_STOCK_PRICES"));
    ASSERT_GE(sales, 0);
    EXPECT_LT(sales, orders);
    EXPECT_LT(orders, pricing);
    // TBL_SALES appears only once, although three rules run.
    EXPECT_EQ(host.statuses.count(QStringLiteral("Cleaning: TBL_SALES")), 1);
}

// A cut-off after today is refused by the run itself, whichever front set it, before
// anything is asked or copied; remove-all mode has no cut-off to refuse.
TEST_F(RunTest, FutureCutOffIsRefusedBeforeAnything) {
    // The clock pins today at 2024-06-15, so a cut-off in 2079 lies in the future.
    const FixedClock clock(QDateTime(QDate(2024, 6, 15), QTime(9, 0)));
    const QByteArray original = fileBytes(station);
    RecordingHost host;
    host.tick(3);
    // Remove-all mode is off here, so the cut-off applies.
    host.cutOff = QDateTime(QDate(2079, 1, 1), QTime(0, 0));
    EXPECT_EQ(run(host), RunOutcome::Failed);
    ASSERT_EQ(host.messages.size(), 1);
    // The one message names the refused date.
    EXPECT_TRUE(host.messages.first().contains(QStringLiteral("01/01/2079")));
    EXPECT_TRUE(host.questions.isEmpty());
    // Only the failed status is shown; no copy status comes first.
    EXPECT_EQ(host.statuses, QStringList{CleaningRun::failedStatus()});
    EXPECT_EQ(told.outcome(), ReportOutcome::Failed);
    // The dropped file is left byte for byte as it was.
    EXPECT_EQ(fileBytes(station), original);
    EXPECT_TRUE(workFilesLeft().isEmpty());

    RecordingHost all;
    all.tick(3);
    // Remove-all mode turns the same future date into no refusal, and the run completes.
    all.priorTo = false;
    all.cutOff = host.cutOff;
    EXPECT_EQ(run(all), RunOutcome::Done);
}

// A station of an older product version lacks a listed table: the table is skipped with a
// warning that names it, every other table is cleaned, and the run is done with warnings.
TEST_F(RunTest, MissingTableIsSkippedWithAWarningAndTheRestIsCleaned) {
    qint64 salesBefore = 0;
    {
        Peek peek(station);
        // Dropping TBL_VOIDS stands in for an older station that lacks the table.
        peek.execute(QStringLiteral("drop table TBL_VOIDS"));
        peek.commit();
        salesBefore = peek.count(QStringLiteral("TBL_SALES"));
    }
    const QByteArray original = fileBytes(station);
    RecordingHost host;
    host.tick(3);
    EXPECT_EQ(run(host), RunOutcome::Done);
    ASSERT_EQ(host.warnings.size(), 1);
    EXPECT_TRUE(host.warnings.first().contains(QStringLiteral("TBL_VOIDS")))
        << host.warnings.first().toStdString();
    // A missing table is shown only as a warning, never as an error message.
    EXPECT_TRUE(host.messages.isEmpty());
    EXPECT_EQ(told.warnings(), host.warnings);
    EXPECT_EQ(told.outcome(), ReportOutcome::DoneWithWarnings);
    EXPECT_EQ(host.statuses.last(), QStringLiteral("Done"));
    EXPECT_EQ(report.removed(QStringLiteral("TBL_VOIDS")), 0u);
    EXPECT_GT(report.removed(QStringLiteral("TBL_SALES")), 0u);
    EXPECT_GT(report.removed(QStringLiteral("TBL_DAILY_SALES")), 0u); // listed after it
    EXPECT_NE(fileBytes(station), original);
    Peek peek(station);
    // The file written back lost exactly the rows the report counts as removed.
    EXPECT_EQ(peek.count(QStringLiteral("TBL_SALES")),
              salesBefore - qint64(report.removed(QStringLiteral("TBL_SALES"))));
    EXPECT_TRUE(workFilesLeft().isEmpty());
}

TEST_F(RunTest, FailingDeleteIsReportedAndTheRunGoesOn) {
    // A row another table still refers to cannot be deleted.
    qint64 oldRows = 0;
    {
        Peek peek(station);
        // The new table refers to the oldest old TBL_SALES_EX row, so deleting that row breaks the
        // foreign key while the other old rows can still go.
        peek.execute(QStringLiteral("create table TBL_EX_REF (REF_ID integer not null primary key, "
                                    "SALES_EX_ID integer references TBL_SALES_EX (SALES_EX_ID))"));
        peek.commit();
        peek.execute(
            QStringLiteral("insert into TBL_EX_REF values (1, (select min(SALES_EX_ID) from "
                           "TBL_SALES_EX where TRANS_DATE < '2023-01-01'))"));
        peek.commit();
        oldRows = peek.scalar(
            QStringLiteral("select count(*) from TBL_SALES_EX where TRANS_DATE < '2023-01-01'"));
        // More than one old row is needed, so that some deletes succeed beside the one that fails.
        ASSERT_GT(oldRows, 1);
    }
    setLogsFolderOverride(folder() + QStringLiteral("/logs"));
    CLog log;
    RecordingHost host;
    host.tick(3);
    ASSERT_EQ(run(host), RunOutcome::Done);
    // The failing statement went to the weekly log with its marker, and the error text.
    const QString logged = QString::fromUtf8(fileBytes(log.GetFileName()));
    setLogsFolderOverride(QString());
    EXPECT_TRUE(
        logged.contains(QStringLiteral("delete from TBL_SALES_EX where SALES_EX_ID = :V1: \r\n")))
        << logged.toStdString();
    ASSERT_EQ(host.errors.size(), 1);
    // The first line of the error shown to the operator also appears in the log.
    EXPECT_TRUE(logged.contains(host.errors.first().section(u'\n', 0, 0))) << logged.toStdString();
    EXPECT_TRUE(host.errors.first().contains(QStringLiteral("FOREIGN KEY"), Qt::CaseInsensitive))
        << host.errors.first().toStdString();
    // All old rows but the referenced one are counted; for example, 5 old rows give 4 removed.
    EXPECT_EQ(report.removed(QStringLiteral("TBL_SALES_EX")), quint64(oldRows - 1));
    // The tables after the failing one were cleaned too.
    EXPECT_GT(report.removed(QStringLiteral("TBL_DAILY_SALES")), 0u);
    Peek peek(station);
    // Exactly the referenced old row is left in the file written back.
    EXPECT_EQ(peek.scalar(QStringLiteral(
                  "select count(*) from TBL_SALES_EX where TRANS_DATE < '2023-01-01'")),
              1);
}

TEST_F(RunTest, CopyBackThatCannotWriteLeavesTheOriginalUnchanged) {
    const QByteArray original = fileBytes(station);
    const QString stationFolder = QFileInfo(station).absolutePath();
    const QString movedFolder = stationFolder + QStringLiteral(".moved");
    RecordingHost host;
    // Remove-all mode together with the hook below makes the copy back the step that fails.
    host.priorTo = false;
    host.tick(2);
    // Just before the copy back the station folder is replaced by a plain file, so no
    // temporary file can be made beside the original (this holds for root as well).
    host.onStatus = [&](const QString& s) {
        if (s != QLatin1String("Copying file to original location"))
            return;
        // The folder is moved aside and a plain file takes its name, so any path inside it fails
        // with "Not a directory".
        ASSERT_TRUE(QDir().rename(stationFolder, movedFolder));
        QFile blocker(stationFolder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    };
    EXPECT_EQ(run(host), RunOutcome::CopyBackFailed);
    // The folder is restored before the asserts below, so that an assertion failure cannot leave
    // the station moved for the teardown.
    ASSERT_TRUE(QFile::remove(stationFolder));
    ASSERT_TRUE(QDir().rename(movedFolder, stationFolder));

    // The message goes on with the file and the system's reason.
    ASSERT_EQ(host.errors.size(), 1);
    // The error gives the fixed text, the path of the original and the system's reason, separated
    // by ": ".
    EXPECT_EQ(host.errors.first(), QStringLiteral("Could not copy GDB back to original: ") +
                                       station + QStringLiteral(": Not a directory"));
    // No "Done" or failed status follows the failed copy back.
    EXPECT_EQ(host.statuses.last(), QStringLiteral("Copying file to original location"));
    EXPECT_EQ(fileBytes(station), original);
    // Besides the original no file is left in the folder, not even a hidden one.
    EXPECT_EQ(QDir(stationFolder).entryList(QDir::Files | QDir::Hidden),
              QStringList{"STATION.GDB"});
    EXPECT_TRUE(workFilesLeft().isEmpty());
}

TEST_F(RunTest, PathsWithoutALocalFileEndBeforeAnythingIsCopied) {
    const QString missing = folder() + QStringLiteral("/NO_SUCH.GDB");
    struct Case {
        QString dropped;
        RunOutcome outcome;
        QStringList errors;
        QStringList messages;
        QStringList statuses;
    };
    // The server-style path with no known local file fails as a copy-to-temp error without any
    // status. The missing local file fails with a message and the failed status.
    const Case cases[] = {
        {QStringLiteral("srv:/data/SHOP.GDB"),
         RunOutcome::CopyToTempFailed,
         {QStringLiteral("Could not copy GDB to temp folder: srv:/data/SHOP.GDB: no local file is "
                         "known for it")},
         {},
         {}},
        {missing,
         RunOutcome::Failed,
         {},
         {QStringLiteral("The database file ") + missing +
          QStringLiteral(" cannot be cleaned: No such file or directory")},
         {CleaningRun::failedStatus()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dropped.toStdString());
        RecordingHost host;
        // Yes is the answer ready for the backup question, so backupCalls would rise if that
        // question were ever reached.
        host.askAnswer = Answer::Yes;
        EXPECT_EQ(run(host, c.dropped), c.outcome);
        EXPECT_EQ(host.errors, c.errors);
        EXPECT_EQ(host.messages, c.messages);
        EXPECT_EQ(host.statuses, c.statuses);
        // Found out before the backup is offered.
        EXPECT_TRUE(host.questions.isEmpty());
        EXPECT_EQ(host.backupCalls, 0);
        EXPECT_TRUE(workFilesLeft().isEmpty());
    }
}

TEST_F(RunTest, UnreadableDatabaseListEndsTheRunNotTheProgram) {
    // The product's database list holds the station with a local path of the wrong type.
    {
        TBrevikReg reg;
        // The entry maps the server path to a LocalPath that is stored as an integer instead of a
        // string.
        reg.WriteString(QStringLiteral("Database\\List\\SHOP1"), QStringLiteral("ServerPath"),
                        QStringLiteral("srv:/data/SHOP.GDB"), 0);
        reg.WriteInteger(QStringLiteral("Database\\List\\SHOP1"), QStringLiteral("LocalPath"), 7);
    }
    RecordingHost host;
    EXPECT_EQ(run(host, QStringLiteral("srv:/data/SHOP.GDB")), RunOutcome::Failed);
    {
        TBrevikReg reg;
        // The registry section is removed before the asserts, so a failing one cannot leave it
        // behind for other tests.
        reg.deleteSection(QStringLiteral("Database\\List\\SHOP1"));
    }
    ASSERT_EQ(host.messages.size(), 1);
    // The one message names the LocalPath value that could not be read.
    EXPECT_TRUE(host.messages.first().contains(QStringLiteral("LocalPath")))
        << host.messages.first().toStdString();
    EXPECT_EQ(host.statuses.last(), CleaningRun::failedStatus());
    EXPECT_TRUE(workFilesLeft().isEmpty());
}

TEST_F(RunTest, FileThatIsNoDatabaseFailsWithFirebirdsMessage) {
    const QString notes = folder() + QStringLiteral("/station/NOTES.GDB");
    // The file has the database's name but holds plain text.
    writeFile(notes, "shift notes, not a database\n");
    const QByteArray original = fileBytes(notes);
    RecordingHost host;
    EXPECT_EQ(run(host, notes), RunOutcome::Failed);
    ASSERT_EQ(host.messages.size(), 1);
    // Only a non-empty message is checked; its exact text is Firebird's.
    EXPECT_FALSE(host.messages.first().isEmpty());
    EXPECT_EQ(host.statuses.last(), CleaningRun::failedStatus());
    // The failed run does not change the file.
    EXPECT_EQ(fileBytes(notes), original);
    EXPECT_TRUE(workFilesLeft().isEmpty());
}

} // namespace

namespace {

// A host whose window is asked to close once the run shows a given status (at once for an
// empty one).
class StoppingHost final : public RecordingHost {
public:
    // An empty stopAt makes fStop true from the start, so a stop is requested before the first
    // status. Otherwise the hook sets fStop when the given status is shown.
    explicit StoppingHost(const QString& stopAt) : fStop(stopAt.isEmpty()) {
        onStatus = [this, stopAt](const QString& s) {
            if (s == stopAt)
                fStop = true;
        };
    }
    // The run polls this override to learn whether a stop has been asked for.
    bool stopRequested() const override { return fStop; }

private:
    bool fStop = false;
};

TEST_F(RunTest, AStopRequestEndsTheRunAtItsNextSafePointWithTheOriginalUnchanged) {
    struct Case {
        const char* stopAt;
        QString lastStatus; // the last status before the failure
        int sweeps;
    };
    // Each case gives the status that triggers the stop, the last status expected before the
    // failed status, and the number of sweeps.
    const Case cases[] = {
        // Asked while the backup question waits: nothing is copied.
        {"", QString(), 0},
        // Before the first rule, after the last one, and after the compression: the copy
        // back never starts.
        {"Disabling Triggers", "Disabling Triggers", 0},
        {"Cleaning: TBL_SALES", "Cleaning: TBL_DAILY_SALES", 0},
        {"Compressing Data", "Compressing Data", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopAt);
        const QByteArray before = fileBytes(station);
        StoppingHost host{QLatin1String(c.stopAt)};
        host.tick(3);
        EXPECT_EQ(run(host), RunOutcome::Failed);
        // The run shows the stop as the one message: the text of RunStopped.
        EXPECT_EQ(host.messages, QStringList{QString::fromUtf8(RunStopped().what())});
        // value() gives an empty QString for an index out of range. In the first case the only
        // status is the failed one, so index -1 yields QString(), which matches the expected
        // value.
        EXPECT_EQ(host.statuses.value(host.statuses.size() - 2), c.lastStatus);
        EXPECT_EQ(host.statuses.last(), CleaningRun::failedStatus());
        // A sweep happens only when the stop comes at "Compressing Data", because that sweep has
        // already started.
        EXPECT_EQ(host.sweepCalls, c.sweeps);
        // Whenever the stop comes, the dropped file keeps its bytes, because the copy back never
        // starts.
        EXPECT_EQ(fileBytes(station), before);
        EXPECT_TRUE(workFilesLeft().isEmpty()) << workFilesLeft().join(u' ').toStdString();
    }
}

} // namespace
