// The report of what a run told the operator: its outcome is the run's own result, and
// every message passing to the operator lands in it once, whichever way it went.

#include "cleaning/RunReport.h"
#include "cleaning/ReportingHost.h"
#include "common/Messages.h"
#include "support/StationFixture.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

TEST(RunReport, OutcomeIsTheRunsResultWithWhatItShowed) {
    struct Case {
        const char* name;
        bool finished;
        bool reachedDone;
        const char* warning;
        const char* message;
        ReportOutcome outcome;
        int exitStatus;
        const char* key;
    };
    const Case cases[] = {
        {"done", true, true, nullptr, nullptr, ReportOutcome::Done, 0, "done"},
        {"done with a warning", true, true, "not compressed", nullptr,
         ReportOutcome::DoneWithWarnings, 3, "done-with-warnings"},
        {"done with an error shown", true, true, nullptr, "a row stayed",
         ReportOutcome::DoneWithWarnings, 3, "done-with-warnings"},
        {"failed", true, false, nullptr, "no room", ReportOutcome::Failed, 1, "failed"},
        {"failed with a warning", true, false, "not compressed", nullptr, ReportOutcome::Failed, 1,
         "failed"},
        {"never finished", false, true, nullptr, nullptr, ReportOutcome::Failed, 1, "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunReport report;
        // The last status says "Done" in every case: the outcome must not be read from it.
        report.addStatus(QStringLiteral("Done"));
        if (c.warning)
            report.addWarning(QLatin1String(c.warning));
        if (c.message)
            report.addMessage(QLatin1String(c.message));
        if (c.finished)
            report.finish(c.reachedDone);
        EXPECT_EQ(report.outcome(), c.outcome);
        EXPECT_EQ(exitStatusOf(report.outcome()), c.exitStatus);
        EXPECT_EQ(outcomeKey(report.outcome()), QLatin1String(c.key));
    }
}

TEST(ReportingHost, EveryMessageShownLandsInTheReportOnce) {
    RecordingHost host;
    RunReport report;
    ReportingHost reporting(host, report);
    // What the run hands the backup component: its messages go through the same host.
    HostMessages told(reporting);
    reporting.SetStatus(QStringLiteral("Cleaning: TBL_SALES"));
    reporting.DlgError(QStringLiteral("row 7 stayed"));
    reporting.DlgWarning(QStringLiteral("TBL_X is missing"));
    reporting.ShowMessage(QStringLiteral("plain"));
    told.warning(QStringLiteral("compression failed"));
    told.error(QStringLiteral("backup failed"));
    reporting.nameWorkCopy(QStringLiteral("/tmp/run/1.gdb"), QStringLiteral("/data/S.GDB"));
    reporting.ShowMessage(QStringLiteral("database /tmp/run/1.gdb shutdown"));
    told.error(QStringLiteral("gbak: cannot open /tmp/run/1.gdb"));

    EXPECT_EQ(report.statuses(), QStringList{"Cleaning: TBL_SALES"});
    EXPECT_EQ(report.messages(), (QStringList{"row 7 stayed", "plain", "backup failed",
                                              "database the run's copy of /data/S.GDB shutdown",
                                              "gbak: cannot open the run's copy of /data/S.GDB"}));
    EXPECT_EQ(report.warnings(), (QStringList{"TBL_X is missing", "compression failed"}));
    // Everything reached the operator once, through the host.
    EXPECT_EQ(host.errors, (QStringList{"row 7 stayed", "backup failed",
                                        "gbak: cannot open the run's copy of /data/S.GDB"}));
    EXPECT_EQ(host.warnings, (QStringList{"TBL_X is missing", "compression failed"}));
    EXPECT_EQ(host.messages.last(),
              QStringLiteral("database the run's copy of /data/S.GDB shutdown"));
}

} // namespace
