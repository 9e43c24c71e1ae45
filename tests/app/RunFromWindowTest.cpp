// Start pressed in the real window on generated station databases: the run state, the
// questions, the status line and counters at the end, the rows removed, the dropped file
// replaced; and a drop and a Close in the middle of a run.

#include "AppTestSupport.h"
#include "app/ProgressRing.h"
#include "backup/CompressionCheck.h"
#include "cleaning/CleaningRun.h"
#include "cleaning/RunReport.h"
#include "common/FaultPoint.h"
#include "env/DatabaseLock.h"
#include "env/Locations.h"
#include "env/Log.h"

#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QRegularExpression>

using namespace app_testing;
using testing_support::fileBytes;
using testing_support::fileState;
using testing_support::Peek;
using testing_support::RecordingHost;

namespace {

const QStringList countedTables = {"TBL_SALES",        "TBL_SALES_EX",     "TBL_ORDER_HEADER",
                                   "TBL_ORDER_DETAIL", "TBL_STOCK_PRICES", "TBL_AUDIT_RECORDS"};

// Opens the file through Peek and counts each listed table into a map keyed by table name, so
// comparing two such maps checks every name and count at once, as the full-run test does against
// the reference copy.
std::map<QString, qint64> tableCounts(const QString& path) {
    std::map<QString, qint64> counts;
    Peek peek(path);
    for (const QString& t : countedTables)
        counts[t] = peek.count(t);
    return counts;
}

// What the window looked like at a moment of the run.
struct RunStateSeen {
    // Only look() sets this, so a test can tell a snapshot that was taken from one left
    // default-built because its trigger never fired.
    bool seen = false;
    bool active = false;
    // Start and Close default to enabled, the opposite of what a run should show, so a snapshot
    // that was never taken fails these checks instead of passing them.
    bool startEnabled = true;
    bool closeEnabled = true;
    bool selectionVisible = true;
    QSize size;
    // Filled by look() only while the matching panel is visible; a hidden panel leaves an empty
    // QRect, which compares unequal to any expected place.
    QRect status, overall, phase, buttons;
};

class RunFromWindowTest : public WindowTest {
protected:
    // Reads the window's state at the moment it is called; tests call it from a status-change
    // callback so it runs while the run is still going. The buttons panel is always read, the
    // other three only when visible.
    RunStateSeen look() const {
        RunStateSeen s;
        s.seen = true;
        s.active = window->runActive();
        s.startEnabled = startButton()->isEnabled();
        s.closeEnabled = closeButton()->isEnabled();
        // The visibility of pn01 is what the tests treat as the category selection being shown.
        s.selectionVisible = child("pn01")->isVisible();
        s.size = window->size();
        s.status = child("pnStatusText")->isVisible() ? child("pnStatusText")->geometry() : QRect();
        s.overall = child("Panel6")->isVisible() ? child("Panel6")->geometry() : QRect();
        s.phase = child("Panel5")->isVisible() ? child("Panel5")->geometry() : QRect();
        s.buttons = child("Panel2")->geometry();
        return s;
    }

    // Types the cut-off the way a user would: focus, then select all so the typed text replaces
    // what the field held, then Return to commit it. The full-run test checks cutOffDate()
    // afterwards to confirm the typed text was taken.
    void typeCutOff(const QString& text) {
        auto* calendar = child<TQelCalendar>("QelCalendar1");
        QLineEdit* edit = calendar->edit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    void pressStart() { clickStart(); }

    // Every status text the window emitted since watchStatuses connected, in order; tests compare
    // slices of it and look up positions in it.
    QStringList statuses;
    // Kept so a test that watches again on a new window can disconnect the earlier watch first, as
    // the failed-run cases do at the end of each pass.
    QMetaObject::Connection statusWatch;

    // Appends each status before calling also, so a callback that acts at a named status already
    // sees that status in the list. The callback is moved into the lambda and lives as long as the
    // connection.
    void watchStatuses(std::function<void(const QString&)> also = {}) {
        statusWatch = QObject::connect(window.get(), &TfmMain::statusChanged,
                                       [this, also = std::move(also)](const QString& s) {
                                           statuses << s;
                                           if (also)
                                               also(s);
                                       });
    }
};

// A direct CleaningRun on a copy with the same choices gives the expected removal report; the
// window's run on the dropped file must then match it row for row and table for table.
TEST_F(RunFromWindowTest, FullRunCleansTheDroppedDatabaseAndShowsTheEnd) {
    // What the same choices remove when the run is driven without the window.
    const QString reference = folder() + QStringLiteral("/REFERENCE.GDB");
    ASSERT_TRUE(QFile::copy(station, reference));
    RemovalReport expected;
    {
        RecordingHost host;
        // The host's tick, prior-to flag and cut-off mirror clickCategory(1), the prior-to mode
        // and the 01/01/2023 typed into the calendar below.
        host.tick(1);
        host.priorTo = true;
        host.cutOff = QDateTime(QDate(2023, 1, 1), QTime(0, 0));
        db::Connection conx;
        testing_support::setStationParams(conx, reference);
        db::Query q1(conx), q2(conx);
        CleaningRun run(conx, q1, q2, host);
        ASSERT_EQ(run.Execute(reference), RunOutcome::Done);
        expected = run.removed();
    }
    // The reference run must remove something, or the later equality of counts would hold even if
    // neither run did anything.
    ASSERT_GT(expected.total(), 0u);
    const auto before = tableCounts(station);
    // The original bytes are kept to prove that the dropped file itself was replaced by the
    // cleaned result.
    const QByteArray originalBytes = fileBytes(station);

    ASSERT_NO_FATAL_FAILURE(dropStation());
    clickCategory(1);
    typeCutOff(QStringLiteral("01/01/2023"));
    ASSERT_EQ(window->cutOffDate(), QDateTime(QDate(2023, 1, 1), QTime(0, 0)));
    ASSERT_TRUE(window->priorToMode());

    RunStateSeen during;
    // The snapshot is taken at "Disabling Triggers", a status the run passes while it works, so
    // the layout checked is the mid-run one.
    watchStatuses([&](const QString& s) {
        if (s == QLatin1String("Disabling Triggers"))
            during = look();
    });
    messages.answer = 7;
    pressStart();

    // The run state while it worked: 374 high, status line and both channels between
    // the drop band and the buttons; Start and Close off.
    ASSERT_TRUE(during.seen);
    EXPECT_TRUE(during.active);
    EXPECT_FALSE(during.startEnabled);
    EXPECT_FALSE(during.closeEnabled);
    EXPECT_FALSE(during.selectionVisible);
    // The rects stack with no gap: status 85 to 109, overall 109 to 209, phase 209 to 309, buttons
    // 309 to 370, inside the 374-high window.
    EXPECT_EQ(during.size, QSize(505, 374));
    EXPECT_EQ(during.buttons, QRect(0, 309, 501, 61));
    EXPECT_EQ(during.phase, QRect(0, 209, 501, 100));
    EXPECT_EQ(during.overall, QRect(0, 109, 501, 100));
    EXPECT_EQ(during.status, QRect(0, 85, 501, 24));

    // One question, no error.
    ASSERT_EQ(messages.seen.size(), 1u) << messages.texts().join(u'|').toStdString();
    EXPECT_EQ(messages.seen[0].text, QStringLiteral("Do you wish to do a backup beforehand?"));
    EXPECT_FALSE(messages.seen[0].plainBox);
    EXPECT_EQ(messages.seen[0].caption, QStringLiteral("Pellisar"));

    // The end: "Done", the counters at their maximum, the rings showing them.
    EXPECT_EQ(window->lastOutcome(), RunOutcome::Done);
    EXPECT_EQ(window->statusText(), QStringLiteral("Done"));
    // The status line of an earlier run is cleared first.
    EXPECT_EQ(statuses.mid(0, 2), (QStringList{"", "Copying GDB to temp folder"}));
    EXPECT_EQ(statuses.mid(statuses.size() - 4),
              (QStringList{"Enabling Triggers", "Compressing Data",
                           "Copying file to original location", "Done"}));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Cleaning: TBL_SALES")));
    EXPECT_EQ(label("lbStatus1"), QStringLiteral("Step 11 of 11"));
    EXPECT_EQ(window->progressCurrent(1), 11);
    // The phase ring's last phase is the compression: every table backed up and restored.
    const QRegularExpressionMatch phaseSteps =
        QRegularExpression(QStringLiteral("^Step (\\d+) of (\\d+)$")).match(label("lbStatus2"));
    ASSERT_TRUE(phaseSteps.hasMatch()) << label("lbStatus2").toStdString();
    EXPECT_EQ(phaseSteps.captured(1), phaseSteps.captured(2));
    EXPECT_EQ(phaseSteps.captured(2).toInt() % 2, 0);
    EXPECT_GT(phaseSteps.captured(2).toInt(), 2 * 7);
    // The reference is a ring drawn at 100 percent on an 80-pixel surface in the button-face
    // colour; both labels' pixmaps must equal it pixel for pixel once converted to its format.
    QImage full = makeRingSurface(80);
    drawProgressRing(full, 100, toQColor(clBtnFace));
    EXPECT_EQ(child<QLabel>("Image1")->pixmap().toImage().convertToFormat(full.format()), full);
    EXPECT_EQ(child<QLabel>("Image2")->pixmap().toImage().convertToFormat(full.format()), full);

    // The window stays in the run state; Start waits for another drop.
    const RunStateSeen after = look();
    EXPECT_FALSE(after.active);
    EXPECT_FALSE(after.startEnabled);
    EXPECT_TRUE(after.closeEnabled);
    EXPECT_FALSE(after.selectionVisible);
    EXPECT_EQ(after.size, QSize(505, 374));

    // The same rows went as without the window, and the dropped file holds the result.
    EXPECT_EQ(window->lastRemoved().rows(), expected.rows());
    // The dropped file must hold exactly the counts of the reference, and no table may have grown;
    // sales must have shrunk, so the equality cannot come from two untouched files.
    const auto afterCounts = tableCounts(station);
    EXPECT_EQ(afterCounts, tableCounts(reference));
    for (const QString& t : countedTables)
        EXPECT_LE(afterCounts.at(t), before.at(t)) << t.toStdString();
    EXPECT_LT(afterCounts.at("TBL_SALES"), before.at("TBL_SALES"));
    EXPECT_NE(fileBytes(station), originalBytes);
    // No temporary copy or other work file may be left after a successful run.
    EXPECT_TRUE(workFilesLeft().isEmpty()) << workFilesLeft().join(u' ').toStdString();
}

TEST_F(RunFromWindowTest, RemoveAllModeEmptiesOnlyTheTickedCategories) {
    const auto before = tableCounts(station);
    ASSERT_NO_FATAL_FAILURE(dropStation());
    clickCategory(3); // Sales
    // The click lands at (8, 8) inside the radio button rather than at its centre; the assertion
    // below confirms that the mode really switched to remove-all.
    QTest::mouseClick(child<QRadioButton>("RadioButton1"), Qt::LeftButton, Qt::NoModifier,
                      QPoint(8, 8));
    ASSERT_FALSE(window->priorToMode());
    pressStart();

    EXPECT_EQ(window->lastOutcome(), RunOutcome::Done);
    EXPECT_EQ(label("lbStatus1"), QStringLiteral("Step 5 of 5"));
    const auto after = tableCounts(station);
    // Remove-all empties both sales tables while the tables outside the ticked category keep their
    // counts. The reported removal for TBL_SALES must equal its whole starting count.
    EXPECT_EQ(after.at("TBL_SALES"), 0);
    EXPECT_EQ(after.at("TBL_SALES_EX"), 0);
    EXPECT_EQ(after.at("TBL_ORDER_HEADER"), before.at("TBL_ORDER_HEADER"));
    EXPECT_EQ(after.at("TBL_STOCK_PRICES"), before.at("TBL_STOCK_PRICES"));
    EXPECT_EQ(window->lastRemoved().removed(QStringLiteral("TBL_SALES")),
              quint64(before.at("TBL_SALES")));
}

TEST_F(RunFromWindowTest, RingsAreRedrawnOnlyWhenTheirPercentageMoves) {
    struct Redraw {
        int id;
        qint64 current, maximum;
    };
    std::vector<Redraw> redraws;
    ASSERT_NO_FATAL_FAILURE(dropStation());
    // Each redraw records the ring's current and maximum at that moment, so the percentage it
    // showed can be recomputed afterwards.
    QObject::connect(window.get(), &TfmMain::ringRedrawn, [&](int id) {
        redraws.push_back({id, window->progressCurrent(id), window->progressMaximum(id)});
    });
    clickCategory(1);
    pressStart();
    ASSERT_EQ(window->lastOutcome(), RunOutcome::Done);

    const quint64 removed = window->lastRemoved().total();
    ASSERT_GT(removed, 1000u);
    int phaseRedraws = 0;
    // Indexed directly by ring id; -1 matches no percentage, so the first redraw of either ring
    // always counts as a change.
    int last[3] = {-1, -1, -1};
    for (const Redraw& r : redraws) {
        const int percent = progressPercent(r.current, r.maximum);
        // A redraw at 0 of a maximum starts a phase; any other shows a new percentage.
        if (r.current != 0) {
            // With a non-zero current, a redraw must show a percentage that differs from the same
            // ring's previous one: after a redraw at 5 of 200, one at 6 of 200 passes only if
            // progressPercent gives the two different values.
            EXPECT_NE(percent, last[r.id]) << r.id << ": " << r.current << " of " << r.maximum;
        }
        last[r.id] = percent;
        phaseRedraws += r.id == 2 ? 1 : 0;
    }
    // Far fewer redraws than rows stepped over.
    EXPECT_LT(quint64(phaseRedraws), removed);
    EXPECT_EQ(label("lbStatus1"), QStringLiteral("Step 11 of 11"));
}

TEST_F(RunFromWindowTest, ADropAndACloseDuringARunChangeNothing) {
    const QString other = folder() + QStringLiteral("/OTHER.GDB");
    ASSERT_TRUE(QFile::copy(station, other));
    const QByteArray otherBytes = fileBytes(other);
    const qint64 salesBefore = tableCounts(station).at("TBL_SALES");

    ASSERT_NO_FATAL_FAILURE(dropStation());
    clickCategory(3);

    // Both at the backup question and while a table is cleaned.
    struct Attempt {
        bool active = false;
        bool dragTaken = true;
        bool visibleAfterClose = false;
        bool closeEnabled = true;
    };
    std::vector<Attempt> attempts;
    // Tries a drop of the other file, a click on Close and close() while the run works, then lets
    // events run so a deferred close or hide has taken effect before visibility is read.
    auto tryToDisturb = [&] {
        Attempt a;
        a.active = window->runActive();
        a.dragTaken = dropFiles(dropArea(), {other});
        a.closeEnabled = closeButton()->isEnabled();
        QTest::mouseClick(closeButton(), Qt::LeftButton);
        window->close();
        QCoreApplication::processEvents();
        a.visibleAfterClose = window->isVisible();
        attempts.push_back(a);
    };
    // The first attempt happens while the backup question is shown, the second when the status
    // reaches "Cleaning: TBL_SALES". Each fires once, so exactly two attempts are expected.
    messages.whileShown = [&](const SeenMessage& m) {
        if (m.text.startsWith(QLatin1String("Do you wish")))
            tryToDisturb();
    };
    watchStatuses([&](const QString& s) {
        if (s == QLatin1String("Cleaning: TBL_SALES"))
            tryToDisturb();
    });
    pressStart();

    ASSERT_EQ(attempts.size(), 2u);
    for (const Attempt& a : attempts) {
        EXPECT_TRUE(a.active);
        EXPECT_FALSE(a.dragTaken);
        EXPECT_FALSE(a.closeEnabled);
        EXPECT_TRUE(a.visibleAfterClose);
    }
    // The run went on to the end on the database it started with.
    EXPECT_EQ(window->lastOutcome(), RunOutcome::Done);
    EXPECT_EQ(window->statusText(), QStringLiteral("Done"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->GDB(), station);
    EXPECT_EQ(dropArea()->caption(), station);
    EXPECT_FALSE(startButton()->isEnabled());
    // The refused drop left the other file byte for byte as it was, and the run still cleaned the
    // file it started with.
    EXPECT_EQ(fileBytes(other), otherBytes);
    EXPECT_LT(tableCounts(station).at("TBL_SALES"), salesBefore);
    // Only the backup question was shown: the refused drop and Close raised no message.
    EXPECT_EQ(messages.seen.size(), 1u) << messages.texts().join(u'|').toStdString();

    // Once the run is over both work again.
    EXPECT_TRUE(dropFiles(dropArea(), {other}));
    EXPECT_EQ(window->GDB(), other);
    EXPECT_EQ(dropArea()->caption(), other);
    EXPECT_TRUE(startButton()->isEnabled());
    EXPECT_FALSE(child("pn01")->isVisible());
    QTest::mouseClick(closeButton(), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(RunFromWindowTest, AFailingRunShowsItsMessageAndLeavesTheFileAlone) {
    testing_support::breakAuditTable(station);
    // Once the engine has let go of the file, nothing of the window writes to it: not the
    // drop, not Start, not the failed run.
    engineLetGo(station);
    const auto before = fileState(station);
    ASSERT_NO_FATAL_FAILURE(dropStation());
    clickCategory(3);
    clickCategory(9);
    pressStart();

    EXPECT_EQ(window->lastOutcome(), RunOutcome::Failed);
    // The two messages are the backup question and then the failure, shown in a plain box with a
    // non-empty text.
    ASSERT_EQ(messages.seen.size(), 2u) << messages.texts().join(u'|').toStdString();
    EXPECT_TRUE(messages.seen[1].plainBox);
    EXPECT_FALSE(messages.seen[1].text.isEmpty());
    EXPECT_EQ(window->statusText(), CleaningRun::failedStatus());
    EXPECT_EQ(fileState(station), before);
    EXPECT_TRUE(workFilesLeft().isEmpty());
    EXPECT_TRUE(closeButton()->isEnabled());
}

TEST_F(RunFromWindowTest, AFailedRunClaimsNoFinishedStepAndShowsItsMessageAsAnError) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const QString other = folder() + QStringLiteral("/OTHER.GDB");
    // Each case makes the run fail at a different place: one at the copy back at the end, one at
    // the backup at the start.
    const Case cases[] = {
        // Another program puts a file at the path while the run cleans: the run stops at
        // the copy back, its last step.
        {"the file replaced during the run",
         [&] {
             ASSERT_TRUE(QFile::copy(station, other));
             // At the "before-rename" fault point the other file is renamed over the station path,
             // so a different file sits there when the run copies its result back.
             setFaultHook([&](const char* point) {
                 if (QByteArray(point) == "before-rename")
                     ::rename(QFile::encodeName(other).constData(),
                              QFile::encodeName(station).constData());
             });
         }},
        {"the backup that cannot be made",
         [&] {
             // A plain file named Backups sits where the backup folder would be created, so the
             // backup the answer asks for cannot be made.
             QFile blocker(QFileInfo(station).absolutePath() + QStringLiteral("/Backups"));
             ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
         }},
    };
    const QString fresh = folder() + QStringLiteral("/fresh.GDB");
    ASSERT_TRUE(QFile::copy(station, fresh));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString backups = QFileInfo(station).absolutePath() + QStringLiteral("/Backups");
        // Both a Backups file and a Backups folder are removed, since either may be left by an
        // earlier case; the station is then restored from the fresh copy.
        QFile::remove(backups);
        QDir(backups).removeRecursively();
        ASSERT_TRUE(QFile::remove(station));
        ASSERT_TRUE(QFile::copy(fresh, station));
        // Each case gets a new window with a cleared status list and a new watch, and an empty
        // message record.
        openWindow();
        statuses.clear();
        watchStatuses();
        messages.seen.clear();
        messages.answer = 6; // the backup is made, and named while it is made
        ASSERT_NO_FATAL_FAILURE(dropStation());
        clickCategory(3);
        c.prepare();
        pressStart();
        // The hook is cleared right after the run so the first case's rename cannot fire in a
        // later case.
        setFaultHook({});
        EXPECT_EQ(window->lastReportOutcome(), ReportOutcome::Failed)
            << messages.texts().join(u'|').toStdString();
        EXPECT_EQ(window->statusText(), CleaningRun::failedStatus());
        // Whichever case failed, the status right after the copy to the temp folder must be
        // "Backing up GDB", since answer 6 asks for the backup.
        const int copied = int(statuses.indexOf(QStringLiteral("Copying GDB to temp folder")));
        ASSERT_GE(copied, 0) << statuses.join(u'|').toStdString();
        EXPECT_EQ(statuses.value(copied + 1), QStringLiteral("Backing up GDB"))
            << statuses.join(u'|').toStdString();
        ASSERT_FALSE(messages.seen.empty());
        EXPECT_TRUE(messages.seen.back().plainBox);
        EXPECT_EQ(messages.seen.back().icon, QMessageBox::Critical);
        // Neither ring shows a whole run or a whole phase ("Step 11 of 11").
        for (const char* label : {"lbStatus1", "lbStatus2"}) {
            // Each label must split into four words, "Step n of m", and n of m must stay under 100
            // percent, so "Step 11 of 11" fails.
            const QStringList words = child<QLabel>(label)->text().split(u' ');
            ASSERT_EQ(words.size(), 4) << label;
            EXPECT_LT(progressPercent(words[1].toInt(), words[3].toInt()), 100)
                << child<QLabel>(label)->text().toStdString();
        }
        // The phase label's current step must be 0.
        EXPECT_EQ(child<QLabel>("lbStatus2")->text().section(u' ', 1, 1), QStringLiteral("0"));
        EXPECT_TRUE(workFilesLeft().isEmpty());
        // Disconnects this case's watch before the next case opens a new window and watches it.
        QObject::disconnect(statusWatch);
    }
}

TEST_F(RunFromWindowTest, AnsweringYesBacksTheDroppedDatabaseUpFirst) {
    ASSERT_NO_FATAL_FAILURE(dropStation());
    messages.answer = 6;
    pressStart();

    EXPECT_EQ(window->lastOutcome(), RunOutcome::Done);
    QStringList backups;
    // Searches the station's folder and every folder below it for .fbk files: exactly one backup
    // must exist, and only the backup question was asked.
    QDirIterator it(QFileInfo(station).absolutePath(), {QStringLiteral("*.fbk")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        backups << it.next();
    EXPECT_EQ(backups.size(), 1) << messages.texts().join(u'|').toStdString();
    EXPECT_EQ(messages.texts(), QStringList{"Do you wish to do a backup beforehand?"});
}

} // namespace

TEST_F(RunFromWindowTest, EachOutcomeIsShownAsTheRunsReportHasIt) {
    struct Case {
        const char* name;
        // Makes the case on the fresh station file before it is dropped.
        std::function<void(const QString& station)> prepare;
        int answer; // to the backup question
        ReportOutcome outcome;
        QString statusStart;
        QString shownText; // in a dialog the window showed
    };
    // Each case gives a change made to the fresh file, the answer to the backup question, the
    // outcome and status start expected, and a text that a shown dialog must contain.
    const Case cases[] = {
        {"a plain run", [](const QString&) {}, 7, ReportOutcome::Done, QStringLiteral("Done"),
         QString()},
        {"a table the database lacks",
         [](const QString& path) {
             Peek peek(path);
             // Dropping TBL_VOIDS makes the run meet a table the database lacks, which must give a
             // warning naming that table, not a failure.
             peek.execute(QStringLiteral("drop table TBL_VOIDS"));
             peek.commit();
         },
         7, ReportOutcome::DoneWithWarnings, QStringLiteral("Done - "),
         QStringLiteral("TBL_VOIDS")},
        {"a compression whose restored copy is not whole", [](const QString&) {}, 7,
         ReportOutcome::DoneWithWarnings,
         QStringLiteral("Done - Unfortunately the database compression was NOT successful."),
         QStringLiteral("compression was NOT successful")},
        {"a backup that cannot be made",
         [](const QString& path) {
             QFile blocker(QFileInfo(path).absolutePath() + QStringLiteral("/Backups"));
             ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
         },
         6, ReportOutcome::Failed, CleaningRun::failedStatus(), CleaningRun::backupFailedMessage()},
    };
    const QString fresh = folder() + QStringLiteral("/fresh.GDB");
    ASSERT_TRUE(QFile::copy(station, fresh));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the blocking Backups file the backup case creates, then restores the station
        // from the fresh copy before each case.
        QFile::remove(QFileInfo(station).absolutePath() + QStringLiteral("/Backups"));
        ASSERT_TRUE(QFile::remove(station));
        ASSERT_TRUE(QFile::copy(fresh, station));
        c.prepare(station);
        // The compression case is chosen by its name. The hook takes one row off TBL_SALES's count
        // for the restored copy, so the copy seems not whole; every other case leaves the counts
        // alone.
        const bool damageRestore = QByteArray(c.name).contains("compression");
        setRestoredCopyHook([damageRestore](const QString&, TableRowCounts& rows) {
            if (damageRestore)
                --rows[QStringLiteral("TBL_SALES")];
        });
        messages.seen.clear();
        messages.answer = c.answer;
        ASSERT_NO_FATAL_FAILURE(dropStation());
        // The window is not reopened between cases, so category 3 is clicked only when it is not
        // already ticked; this keeps it ticked whatever an earlier case left.
        if (!window->tree().isTicked(window->tree().indexOfCategory(3)))
            clickCategory(3);
        pressStart();
        setRestoredCopyHook({});
        EXPECT_EQ(window->lastReportOutcome(), c.outcome)
            << messages.texts().join(u'|').toStdString();
        EXPECT_TRUE(window->statusText().startsWith(c.statusStart))
            << window->statusText().toStdString();
        if (c.outcome == ReportOutcome::Done) {
            EXPECT_EQ(window->statusText(), QStringLiteral("Done"));
        }
        if (!c.shownText.isEmpty()) {
            EXPECT_TRUE(messages.texts().join(u'|').contains(c.shownText))
                << messages.texts().join(u'|').toStdString();
            // For a warning, the text must appear in the status line as well as in a dialog.
            if (c.outcome == ReportOutcome::DoneWithWarnings) {
                EXPECT_TRUE(window->statusText().contains(c.shownText))
                    << window->statusText().toStdString();
            }
        }
        if (c.outcome == ReportOutcome::Failed) {
            // A failed case must leave the station at the fresh copy's size.
            EXPECT_EQ(fileBytes(station).size(), fileBytes(fresh).size());
        }
        EXPECT_TRUE(workFilesLeft().isEmpty());
    }
}

TEST_F(RunFromWindowTest, ALogFilePlantedAsALinkIsLeftAloneAndShownAfterTheRun) {
    // The program's logs folder holds Vaultix.log as a link to a file it must never write.
    const QString program = folder() + QStringLiteral("/prog/dolvane");
    // The program path is overridden to a name inside prog, so the logs folder the run writes to
    // is prog/logs, where the log file is planted as a link to a file outside it.
    ASSERT_TRUE(QDir().mkpath(folder() + QStringLiteral("/prog/logs")));
    setModuleNameOverride(program);
    const QString victim = folder() + QStringLiteral("/root-only");
    writeFile(victim, "untouched\n");
    const QString planted = folder() + QStringLiteral("/prog/logs/Vaultix.log");
    ASSERT_TRUE(QFile::link(victim, planted));
    // Refusals are cleared before the run so none from other tests shows up here, and again at the
    // end so this one does not reach later tests.
    clearLogRefusals();

    // Answer 6 requests the backup, which writes the log file through the planted link's path.
    messages.answer = 6; // the backup writes Vaultix.log
    ASSERT_NO_FATAL_FAILURE(dropStation());
    clickCategory(9);
    pressStart();
    // The override is reset right after the run so later code sees the real program path again.
    setModuleNameOverride(QString());
    // The file the link points to must keep its one line, and the refusal naming the link must be
    // among the shown messages.
    EXPECT_EQ(fileBytes(victim), QByteArray("untouched\n"));
    const QString refusal =
        QStringLiteral("Refused to write %1: it is a symbolic link").arg(planted);
    EXPECT_TRUE(messages.texts().join(u'|').contains(refusal))
        << messages.texts().join(u'|').toStdString();
    clearLogRefusals();
}
