// The window program ends on SIGTERM, SIGINT and SIGHUP as Close ends it (the embedded
// engine's own handlers never take them): at once without a run; during a run, the run
// stops at its next safe point, the station file is unchanged and the work files gone.

#include "AppTestSupport.h"
#include "support/FaultHold.h"

#include <QProcess>
#include <csignal>

using testing_support::FaultHold;
using testing_support::fileBytes;

namespace {

struct Ended {
    bool finished = false;
    bool normalExit = false;
    int exitCode = -1;
    QString err;
};

class EndSignalTest : public testing_support::StationTest {
protected:
    // Starts the window program held at a point, sends the signal once it stands there,
    // lets it go on and waits for its end. The station's bytes while it was held.
    Ended signalWhileHeld(const QStringList& args, const char* point, int signal,
                          QByteArray* bytesWhileHeld) {
        const QString holdDir = folder() + QStringLiteral("/hold-") + QString::number(signal) +
                                QLatin1Char('-') + QString::number(++fHolds);
        QDir().mkpath(holdDir);
        const FaultHold hold(holdDir, QLatin1String(point));
        QProcess p;
        QProcessEnvironment offscreen;
        offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        Ended e;
        if (!startHeld(p, QStringLiteral(DOLVANE_EXE), args, hold, offscreen)) {
            abandon(p);
            e.err = QString::fromUtf8(p.readAllStandardError());
            return e;
        }
        *bytesWhileHeld = fileBytes(station);
        e.finished = signalAndFinish(p, hold, signal);
        e.normalExit = p.exitStatus() == QProcess::NormalExit;
        e.exitCode = p.exitCode();
        e.err = QString::fromUtf8(p.readAllStandardError());
        return e;
    }

private:
    // Each hold its own folder: a point held twice starts afresh.
    int fHolds = 0;
};

TEST_F(EndSignalTest, ASignalClosesTheWindowShowingADatabase) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        QByteArray held;
        // Held once the dropped file has passed its check: the window shows it.
        const Ended e = signalWhileHeld({station}, "drop-checked", signal, &held);
        ASSERT_TRUE(e.finished) << e.err.toStdString();
        EXPECT_TRUE(e.normalExit) << e.err.toStdString();
        EXPECT_EQ(e.exitCode, 0) << e.err.toStdString();
        EXPECT_EQ(fileBytes(station), held);
        EXPECT_TRUE(workFilesLeft().isEmpty()) << workFilesLeft().join(u' ').toStdString();
    }
}

TEST_F(EndSignalTest, ASignalDuringARunStopsItAtTheNextSafePoint) {
    QByteArray held;
    // Held in the middle of the run, while it cleans its first table on the work copy.
    const Ended e = signalWhileHeld({"--run", station, "--tick", "3", "--all", "--answer-no"},
                                    "table:TBL_SALES", SIGTERM, &held);
    ASSERT_TRUE(e.finished) << e.err.toStdString();
    // Ended by the program itself, reporting the run as failed, not killed by the signal.
    EXPECT_TRUE(e.normalExit) << e.err.toStdString();
    EXPECT_EQ(e.exitCode, 1) << e.err.toStdString();
    EXPECT_TRUE(e.err.contains(QStringLiteral("Status: Failed - original database unchanged")))
        << e.err.toStdString();
    // The run went no further than the table it was cleaning.
    EXPECT_FALSE(e.err.contains(QStringLiteral("Compressing Data"))) << e.err.toStdString();
    EXPECT_EQ(fileBytes(station), held);
    EXPECT_TRUE(workFilesLeft().isEmpty()) << workFilesLeft().join(u' ').toStdString();
}

TEST_F(EndSignalTest, ASignalAtAnyStepBeforeTheRenameLeavesTheFileAsItWas) {
    // The compression's jobs run under the backup component's control; the window's end
    // cancels them as it cancels the engine's statement, and the copy back up to its rename.
    struct Case {
        const char* point;
        const char* backupAnswer;
        bool inCopyBack = false;
    };
    const Case cases[] = {
        {"after-copy", "--answer-no"},
        // The backup the operator asked for, then the compression's two halves.
        {"backup-written", "--answer-yes"},
        {"rows-walked", "--answer-no"},
        {"compression-backup-table", "--answer-no"},
        {"compression-restore-table", "--answer-no"},
        {"compression", "--answer-no"},
        {"compression-check", "--answer-no"},
        {"restored", "--answer-no"},
        {"mid-copy-back", "--answer-no", true},
        {"before-rename", "--answer-no", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.point) + " " + c.backupAnswer);
        QByteArray held;
        const Ended e = signalWhileHeld({"--run", station, "--tick", "3", "--all", c.backupAnswer},
                                        c.point, SIGTERM, &held);
        ASSERT_TRUE(e.finished) << e.err.toStdString();
        EXPECT_TRUE(e.normalExit) << e.err.toStdString();
        EXPECT_EQ(e.exitCode, 1) << e.err.toStdString();
        EXPECT_EQ(e.err.contains(QStringLiteral("Copying file to original location")), c.inCopyBack)
            << e.err.toStdString();
        EXPECT_TRUE(e.err.contains(QStringLiteral("Status: Failed - original database unchanged")))
            << e.err.toStdString();
        EXPECT_EQ(fileBytes(station), held);
        EXPECT_TRUE(workFilesLeft().isEmpty()) << workFilesLeft().join(u' ').toStdString();
        // Nor a half-made copy back beside the station file.
        const QStringList beside =
            QFileInfo(station).dir().entryList(QDir::Files | QDir::Hidden | QDir::System);
        EXPECT_EQ(beside, QStringList{QFileInfo(station).fileName()})
            << beside.join(u' ').toStdString();
    }
}

} // namespace
