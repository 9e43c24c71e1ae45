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

// A sink that keeps what reaches it, like the window's dialogs.
class KeepingSink final : public MessageSink {
public:
    QStringList shown;
    void error(const QString& m, const QString&) override { shown << QStringLiteral("E:") + m; }
    void warning(const QString& m, const QString&) override { shown << QStringLiteral("W:") + m; }
    void info(const QString& m, const QString&) override { shown << QStringLiteral("I:") + m; }
    int ask(const QString&, const QString&) override { return idNo; }
};

// A host that shows its errors through the process's sink, as the window's dialogs do.
class SinkShowingHost final : public RecordingHost {
public:
    void DlgError(const QString& message) override {
        RecordingHost::DlgError(message);
        showError(message);
    }
};

TEST(ReportingHost, EveryMessageShownLandsInTheReportOnce) {
    const auto sink = std::make_shared<KeepingSink>();
    const auto previous = setMessageSink(sink);
    SinkShowingHost host;
    RunReport report;
    ReportingHost reporting(host, report);
    {
        const MessageCapture capture(reporting);
        reporting.SetStatus(QStringLiteral("Cleaning: TBL_SALES"));
        reporting.DlgError(QStringLiteral("row 7 stayed"));
        reporting.DlgWarning(QStringLiteral("TBL_X is missing"));
        reporting.ShowMessage(QStringLiteral("plain"));
        showWarning(QStringLiteral("compression failed"));
        showError(QStringLiteral("backup failed"));
        showInfo(QStringLiteral("sizes"));
        reporting.nameWorkCopy(QStringLiteral("/tmp/run/1.gdb"), QStringLiteral("/data/S.GDB"));
        reporting.ShowMessage(QStringLiteral("database /tmp/run/1.gdb shutdown"));
    }
    showWarning(QStringLiteral("after the run"));
    setMessageSink(previous);

    EXPECT_EQ(report.statuses(), QStringList{"Cleaning: TBL_SALES"});
    EXPECT_EQ(report.messages(), (QStringList{"row 7 stayed", "plain", "backup failed",
                                              "database the run's copy of /data/S.GDB shutdown"}));
    EXPECT_EQ(report.warnings(), (QStringList{"TBL_X is missing", "compression failed"}));
    // Everything still reached the operator: the host, then the sink that was current.
    EXPECT_EQ(host.errors, QStringList{"row 7 stayed"});
    EXPECT_EQ(host.warnings, QStringList{"TBL_X is missing"});
    EXPECT_EQ(host.messages.last(),
              QStringLiteral("database the run's copy of /data/S.GDB shutdown"));
    EXPECT_EQ(sink->shown, (QStringList{"E:row 7 stayed", "W:compression failed", "E:backup failed",
                                        "I:sizes", "W:after the run"}));
}

} // namespace
