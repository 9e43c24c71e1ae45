// The window during a run on a station of two million sales rows: the run works on its own
// thread, so while the engine's delete loop works the window's event loop turns, draws the
// run's progress, and refuses a drop, a second Start and Close. Checked from inside the
// delete loop through its fault point, not by timing.

#include "AppTestSupport.h"
#include "backup/BackupDialog.h"
#include "common/FaultPoint.h"

#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <cstring>
#include <memory>

using namespace app_testing;

namespace {

// What the window was like while the run stood at one of its delete loop's progress rows.
struct Turn {
    bool fromOtherThread = false;
    bool loopTurned = false;
    bool active = false;
    QString status;
    qint64 phaseCurrent = 0;
    qint64 phaseMaximum = 0;
    bool dropTaken = true;
    bool closeEnabled = true;
    bool visibleAfterClose = false;
    bool startEnabled = true;
};

class ResponsiveRunTest : public WindowTest {};

TEST_F(ResponsiveRunTest, TheEventLoopTurnsWhileTwoMillionRowsAreDeleted) {
    const QString big = folder() + QStringLiteral("/station/BIG.GDB");
    ASSERT_TRUE(QFile::copy(testing_support::templateDatabase(2'000'000, 11), big));
    const QString other = folder() + QStringLiteral("/OTHER.GDB");
    ASSERT_TRUE(QFile::copy(station, other));

    ASSERT_TRUE(dropFiles(dropArea(), {big}));
    ASSERT_TRUE(startButton()->isEnabled()) << messages.texts().join(u'|').toStdString();
    clickCategory(1);
    // The compression is the backup component's; the delete loop is what is looked at.
    window->setCompress(false);

    constexpr int looks = 8;
    std::vector<Turn> turns;
    std::atomic<int> hits{0};
    QThread* const windowThread = QThread::currentThread();
    const FaultHook previous = setFaultHook([&](const char* name) {
        if (std::strcmp(name, "rows-walked") != 0 || hits.fetch_add(1) >= looks)
            return;
        // Here the run stands inside the delete loop and waits; only a turning event loop
        // can take what is posted to the window, look at it and let the run go on.
        // Shared: a turn the window never takes must not be written after it was given up.
        const auto shared = std::make_shared<Turn>();
        const auto looked = std::make_shared<QSemaphore>();
        shared->fromOtherThread = QThread::currentThread() != windowThread;
        QMetaObject::invokeMethod(
            window.get(),
            [this, other, shared, looked] {
                Turn& turn = *shared;
                turn.loopTurned = true;
                turn.active = window->runActive();
                turn.status = window->statusText();
                turn.phaseCurrent = window->progressCurrent(2);
                turn.phaseMaximum = window->progressMaximum(2);
                turn.startEnabled = startButton()->isEnabled();
                turn.closeEnabled = closeButton()->isEnabled();
                turn.dropTaken = dropFiles(dropArea(), {other});
                QTest::mouseClick(startButton(), Qt::LeftButton);
                window->close();
                turn.visibleAfterClose = window->isVisible();
                // The window draws meanwhile.
                window->repaint();
                looked->release();
            },
            Qt::QueuedConnection);
        // A window thread that does not turn leaves this unanswered: the run goes on and the
        // turn says so.
        Turn seen;
        seen.fromOtherThread = shared->fromOtherThread;
        // A run on the window's own thread would wait here for itself: not waited for.
        if (seen.fromOtherThread && looked->tryAcquire(1, 120000))
            seen = *shared;
        turns.push_back(seen);
    });
    messages.answer = 7;
    clickStart();
    setFaultHook(previous);

    EXPECT_EQ(window->lastOutcome(), RunOutcome::Done);
    EXPECT_EQ(window->statusText(), QStringLiteral("Done"));
    ASSERT_GT(window->lastRemoved().total(), 1'000'000u);
    ASSERT_EQ(turns.size(), size_t(looks));
    const Turn* last = nullptr;
    bool phaseMoved = false;
    for (const Turn& t : turns) {
        EXPECT_TRUE(t.fromOtherThread);
        EXPECT_TRUE(t.loopTurned);
        EXPECT_TRUE(t.active);
        EXPECT_TRUE(t.status.startsWith(QLatin1String("Cleaning: "))) << t.status.toStdString();
        EXPECT_FALSE(t.dropTaken);
        EXPECT_FALSE(t.startEnabled);
        EXPECT_FALSE(t.closeEnabled);
        EXPECT_TRUE(t.visibleAfterClose);
        // The phase ring follows each table's loop as it goes.
        if (last && last->status == t.status) {
            EXPECT_GE(t.phaseCurrent, last->phaseCurrent) << t.status.toStdString();
        }
        EXPECT_LE(t.phaseCurrent, t.phaseMaximum);
        phaseMoved = phaseMoved || t.phaseCurrent > 0;
        last = &t;
    }
    EXPECT_TRUE(phaseMoved);
    // Only the one question; the refused drops told the operator nothing.
    EXPECT_EQ(messages.seen.size(), 1u) << messages.texts().join(u'|').toStdString();
    EXPECT_EQ(window->GDB(), big);
}

TEST_F(ResponsiveRunTest, TheEventLoopTurnsWhileTheBackupAndTheCompressionWork) {
    ASSERT_TRUE(dropFiles(dropArea(), {station}));
    ASSERT_TRUE(startButton()->isEnabled()) << messages.texts().join(u'|').toStdString();
    clickCategory(1);

    // Each point stands in a job of the backup component: the backup the operator asked
    // for, the compression's backup, and the check of its restored copy.
    struct Look {
        QString point;
        bool fromOtherThread = false;
        bool loopTurned = false;
        bool controlShown = false;
        QString status;
    };
    std::vector<Look> looks;
    QThread* const windowThread = QThread::currentThread();
    const FaultHook previous = setFaultHook([&](const char* name) {
        if (std::strcmp(name, "backup-written") != 0 && std::strcmp(name, "compression-check") != 0)
            return;
        const auto shared = std::make_shared<Look>();
        const auto looked = std::make_shared<QSemaphore>();
        shared->point = QLatin1String(name);
        shared->fromOtherThread = QThread::currentThread() != windowThread;
        QMetaObject::invokeMethod(
            window.get(),
            [this, shared, looked] {
                shared->loopTurned = true;
                shared->status = window->statusText();
                // The component's host window shows its control while the job works.
                for (QWidget* w : QApplication::topLevelWidgets())
                    shared->controlShown =
                        shared->controlShown || (qobject_cast<TBackupForm*>(w) && w->isVisible());
                window->repaint();
                looked->release();
            },
            Qt::QueuedConnection);
        Look seen;
        seen.point = shared->point;
        seen.fromOtherThread = shared->fromOtherThread;
        if (seen.fromOtherThread && looked->tryAcquire(1, 120000))
            seen = *shared;
        looks.push_back(seen);
    });
    messages.answer = 6;
    clickStart();
    setFaultHook(previous);

    EXPECT_EQ(window->lastOutcome(), RunOutcome::Done);
    // The backup before the run in the component's control; the compression streams its
    // backup into its restore on a thread of its own, with the rings moving instead.
    struct Expected {
        const char* point;
        const char* status;
        bool controlShown;
    };
    const Expected expected[] = {{"backup-written", "Backing up GDB", true},
                                 {"compression-check", "Compressing Data", false}};
    ASSERT_EQ(looks.size(), std::size(expected));
    for (size_t i = 0; i < looks.size(); ++i) {
        const Look& l = looks[i];
        SCOPED_TRACE(l.point.toStdString());
        EXPECT_EQ(l.point, QLatin1String(expected[i].point));
        EXPECT_TRUE(l.fromOtherThread);
        EXPECT_TRUE(l.loopTurned);
        EXPECT_EQ(l.controlShown, expected[i].controlShown);
        EXPECT_EQ(l.status, QLatin1String(expected[i].status));
    }
}

} // namespace
