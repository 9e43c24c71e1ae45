// The run's plan: resolved once from the front's choices and the database list, then taken
// as it is by the run on its worker thread, whatever the front or the settings say by then.

#include "cleaning/RunPlan.h"
#include "CleaningTest.h"
#include "cleaning/CategoryRules.h"
#include "cleaning/RunWorker.h"
#include "env/SettingsStore.h"

#include <functional>

using testing_support::fileBytes;
using testing_support::Peek;
using testing_support::RecordingHost;

namespace {

// The server path that resolveRunPlan is given; the database list maps it to a local file.
const QString served = QStringLiteral("srv:/data/SHOP.GDB");

// Points the SHOP1 list entry from the served path to a local file; calling it again later
// re-points the same entry.
void listStation(const QString& local) {
    TBrevikReg reg;
    reg.WriteString(QStringLiteral("Database\\List\\SHOP1"), QStringLiteral("ServerPath"), served,
                    0);
    reg.WriteString(QStringLiteral("Database\\List\\SHOP1"), QStringLiteral("LocalPath"), local, 0);
}

class RunPlanTest : public CleaningTest {
protected:
    // Deletes the SHOP1 entry so that the mapping does not carry over into other tests.
    void TearDown() override {
        TBrevikReg reg;
        reg.deleteSection(QStringLiteral("Database\\List\\SHOP1"));
        CleaningTest::TearDown();
    }
};

TEST_F(RunPlanTest, APlanRunsAsResolvedWhateverChangesAfterwards) {
    // Through the worker, as both programs run it, and by the run itself with a host whose
    // choices differ from the plan's.
    for (const bool throughWorker : {true, false}) {
        SCOPED_TRACE(throughWorker ? "the worker" : "the run");
        // Each pass starts from a fresh template copy, so the second pass sees the same rows as
        // the first.
        ASSERT_TRUE(QFile::remove(station));
        ASSERT_TRUE(QFile::copy(testing_support::templateDatabase(), station));
        const QString other = folder() + QStringLiteral("/station/OTHER.GDB");
        // QFile::copy does not overwrite an existing file, so a copy left by the first pass is
        // removed first.
        QFile::remove(other);
        ASSERT_TRUE(QFile::copy(station, other));
        listStation(station);
        RecordingHost host;
        // These are the choices at resolve time: sales only, removing rows dated before 1 January
        // 2023.
        host.tick(categorySales);
        host.priorTo = true;
        host.cutOff = QDateTime(QDate(2023, 1, 1), QTime(0, 0));

        // The plan takes its local file from the list entry, which is why plan.local equals
        // station and not the served path.
        const RunPlan plan = resolveRunPlan(served, host, false);
        ASSERT_EQ(plan.refused, RunPlan::Refusal::None) << plan.refusal.toStdString();
        EXPECT_EQ(plan.local, station);
        EXPECT_EQ(plan.removing, QStringList{"Sales"});
        EXPECT_TRUE(plan.lines().contains(QStringLiteral("Mode: Remove Data Prior To: 01/01/2023 "
                                                         "(rows dated before this day)")));

        // Everything the plan was made of changes before the run starts.
        listStation(other);
        // After resolving, the host's choices no longer match the plan: the categories are ticked
        // again, purchases are added and priorTo is off, so a run that read the host would remove
        // all sales and purchases.
        host.tick(categorySales);
        host.tick(categoryPurchases);
        host.priorTo = false;
        // The other file's bytes are taken now to show later that the run never opened it.
        const QByteArray otherBytes = fileBytes(other);
        qint64 salesBefore = 0, purchasesBefore = 0;
        {
            Peek peek(station);
            salesBefore = peek.count(QStringLiteral("TBL_SALES"));
            purchasesBefore = peek.count(QStringLiteral("TBL_ORDER_HEADER"));
        }

        db::Connection conx;
        testing_support::setStationParams(conx, station);
        db::Query q1(conx), q2(conx);
        RemovalReport removed;
        // Both branches get the same plan, so either entry point has to ignore the host's later
        // choices.
        if (throughWorker) {
            RunWorker worker(conx, q1, q2, host);
            ASSERT_EQ(worker.runAndWait(plan), RunOutcome::Done)
                << worker.report().failureReason().toStdString();
            removed = worker.removed();
        } else {
            CleaningRun run(conx, q1, q2, host);
            ASSERT_EQ(run.Execute(plan), RunOutcome::Done)
                << run.report().failureReason().toStdString();
            removed = run.removed();
        }

        // The planned file lost its old sales and nothing else; the file the list names now
        // was never touched.
        EXPECT_EQ(fileBytes(other), otherBytes);
        Peek peek(station);
        const qint64 salesAfter = peek.count(QStringLiteral("TBL_SALES"));
        EXPECT_LT(salesAfter, salesBefore);
        // Some sales remain only if the plan's prior-to mode and cut-off were used instead of the
        // host's later remove-all choice.
        EXPECT_GT(salesAfter, 0) << "prior to the cut-off, not everything";
        // Purchases keep every row even though the host now ticks them.
        EXPECT_EQ(peek.count(QStringLiteral("TBL_ORDER_HEADER")), purchasesBefore);
        quint64 salesRemoved = 0;
        for (const auto& [table, rows] : removed.rows()) {
            EXPECT_NE(table, QStringLiteral("TBL_ORDER_HEADER"));
            if (table == QLatin1String("TBL_SALES"))
                salesRemoved = rows;
        }
        // The reported sales figure has to match the actual drop in TBL_SALES rows.
        EXPECT_EQ(salesRemoved, quint64(salesBefore - salesAfter));
        EXPECT_EQ(host.statuses.last(), QStringLiteral("Done"));
    }
}

TEST_F(RunPlanTest, ARefusedPlanIsTheRunsRefusalAndTouchesNothing) {
    struct Case {
        const char* name;
        std::function<void(RecordingHost&)> choose;
        QString file;
        RunPlan::Refusal refused;
        RunOutcome outcome;
    };
    // Each case pairs a refusal kind with the outcome the worker returns for it; an unknown server
    // path comes back as CopyToTempFailed, the other two as Failed.
    const Case cases[] = {
        {"a cut-off after today",
         [](RecordingHost& h) { h.cutOff = QDateTime(QDate::currentDate().addDays(2), {}); },
         station, RunPlan::Refusal::CutOff, RunOutcome::Failed},
        {"a server path the list does not know", [](RecordingHost&) {},
         QStringLiteral("srv:/data/UNKNOWN.GDB"), RunPlan::Refusal::NoLocalFile,
         RunOutcome::CopyToTempFailed},
        {"no database file", [](RecordingHost&) {}, folder() + QStringLiteral("/station/NONE.GDB"),
         RunPlan::Refusal::File, RunOutcome::Failed},
    };
    // The station bytes are read once, and every case must leave them unchanged.
    const QByteArray before = fileBytes(station);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        host.tick(categorySales);
        c.choose(host);
        const RunPlan plan = resolveRunPlan(c.file, host, false);
        EXPECT_EQ(plan.refused, c.refused);
        ASSERT_FALSE(plan.refusal.isEmpty());

        db::Connection conx;
        testing_support::setStationParams(conx, station);
        db::Query q1(conx), q2(conx);
        RunWorker worker(conx, q1, q2, host);
        EXPECT_EQ(worker.runAndWait(plan), c.outcome);
        // Told once, in the plan's words, before anything was asked.
        EXPECT_EQ(worker.report().outcome(), ReportOutcome::Failed);
        // The refusal text is the report's only message, and it is given before any question is
        // asked of the host.
        EXPECT_EQ(worker.report().messages(), QStringList{plan.refusal});
        EXPECT_TRUE(host.questions.isEmpty());
        EXPECT_EQ(fileBytes(station), before);
        // A refused plan leaves no working files behind.
        EXPECT_TRUE(workFilesLeft().isEmpty());
    }
}

} // namespace
