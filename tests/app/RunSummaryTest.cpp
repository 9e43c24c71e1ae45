// What a run shows before it works: the line saying what it will do, and nothing left of an
// earlier run while the backup question waits.

#include "app/RunSummary.h"
#include "AppTestSupport.h"
#include "app/ProgressRing.h"
#include "common/Clock.h"
#include "common/DateTime.h"
#include "env/SettingsStore.h"
#include "env/ToolSettings.h"

using namespace app_testing;

namespace {

// Each case builds a fresh tree, toggles each listed id, and compares runSummary's text. Ids 11
// and 71 both carry the name "Transactions", so each is shown with its parent in brackets.
TEST(RunSummaryLine, NamesTheModeTheCutOffAndTheTickedBranches) {
    struct Case {
        const char* name;
        std::vector<int> clicks; // category ids clicked
        bool priorTo;
        QDate cutOff;
        QString expected;
    };
    const Case cases[] = {
        {"Sales, Purchases and Pricing prior to a date",
         {3, 4, 9},
         true,
         {2023, 1, 1},
         "Remove Data Prior To: 01/01/2023 - Sales, Purchases, Pricing"},
        {"a ticked branch is named once", {1}, false, {}, "Remove All Selected Data - Suppliers"},
        {"a name the tree holds twice says its parent",
         {11, 71},
         false,
         {},
         "Remove All Selected Data - Transactions (Suppliers), Transactions (Debtors)"},
        {"a branch with one child unticked names the rest",
         {8, 83},
         true,
         {2020, 2, 29},
         "Remove Data Prior To: 29/02/2020 - Tanks, PDTs, Scales"},
        {"nothing ticked",
         {},
         true,
         {2024, 1, 1},
         "Remove Data Prior To: 01/01/2024 - nothing ticked"},
        {"no cut-off date", {3}, true, {}, "Remove Data Prior To: no date - Sales"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CategoryTree tree;
        for (int id : c.clicks)
            tree.toggle(tree.indexOfCategory(id));
        // An invalid QDate is passed as 0, which the last case expects to be shown as "no date".
        const TDateTime cutOff = c.cutOff.isValid() ? valueFromDate(c.cutOff) : 0;
        EXPECT_EQ(runSummary(tree, c.priorTo, cutOff), c.expected);
    }
}

class RunStateTest : public WindowTest {
protected:
    struct AtQuestion {
        bool seen = false;
        QString status;
        QString summary;
        QString label1, label2;
        QImage ring1, ring2;
    };
    // Captures the status, summary, step labels and ring pixmaps while the backup question is up,
    // before any work. The run then goes on to its end inside clickStart, and whileShown is
    // cleared so later messages are not captured.
    AtQuestion atTheBackupQuestion() {
        AtQuestion seen;
        messages.whileShown = [&](const SeenMessage& m) {
            if (!m.text.startsWith(QLatin1String("Do you wish")))
                return;
            seen.seen = true;
            seen.status = window->statusText();
            seen.summary = child<QLabel>("lbRunSummary")->text();
            seen.label1 = label("lbStatus1");
            seen.label2 = label("lbStatus2");
            seen.ring1 = child<QLabel>("Image1")->pixmap().toImage();
            seen.ring2 = child<QLabel>("Image2")->pixmap().toImage();
        };
        messages.answer = 7;
        clickStart();
        messages.whileShown = {};
        return seen;
    }
};

// A first run ends at Done with its labels moved; a new drop enables a second run, at whose
// question the status is empty, both labels read "Step 0 of 0" and both rings match one drawn at 0
// percent.
TEST_F(RunStateTest, ASecondRunStartsClearAndSaysWhatItWillDo) {
    ASSERT_NO_FATAL_FAILURE(dropStation());
    clickCategory(3);
    child<TQelCalendar>("QelCalendar1")->SetDate(valueFromDate(QDate(2023, 1, 1)));

    const AtQuestion first = atTheBackupQuestion();
    ASSERT_TRUE(first.seen);
    EXPECT_EQ(first.summary, QStringLiteral("Remove Data Prior To: 01/01/2023 - Sales"));
    EXPECT_TRUE(child("lbRunSummary")->isVisible());
    ASSERT_EQ(window->lastOutcome(), RunOutcome::Done);
    ASSERT_EQ(window->statusText(), QStringLiteral("Done"));
    ASSERT_NE(label("lbStatus1"), QStringLiteral("Step 0 of 0"));

    // A further drop allows a further run: at its backup question nothing of the first
    // run is left on screen.
    ASSERT_NO_FATAL_FAILURE(dropStation());
    const AtQuestion second = atTheBackupQuestion();
    ASSERT_TRUE(second.seen);
    EXPECT_EQ(second.status, QString());
    EXPECT_EQ(second.label1, QStringLiteral("Step 0 of 0"));
    EXPECT_EQ(second.label2, QStringLiteral("Step 0 of 0"));
    // The reference ring uses the label's device pixel ratio, so it matches the label's pixmap at
    // that ratio.
    QImage empty = makeRingSurface(80, child("Image1")->devicePixelRatioF());
    drawProgressRing(empty, 0, toQColor(clBtnFace));
    EXPECT_EQ(second.ring1.convertToFormat(empty.format()), empty);
    EXPECT_EQ(second.ring2.convertToFormat(empty.format()), empty);
    EXPECT_EQ(second.summary, QStringLiteral("Remove Data Prior To: 01/01/2023 - Sales"));
    EXPECT_EQ(window->lastOutcome(), RunOutcome::Done);
}

TEST_F(RunStateTest, WithAnArchiveFolderThePlanSaysWhereTheArchiveGoes) {
    // The fixed clock makes the archive name predictable: 2024-03-09 14:05:07 becomes
    // 20240309-140507 in the name.
    const FixedClock clock(QDateTime(QDate(2024, 3, 9), QTime(14, 5, 7)));
    const QString archives = folder() + QStringLiteral("/archives");
    ASSERT_TRUE(QDir().mkpath(archives));
    TBrevikReg().WriteString(kToolSection, QStringLiteral("ArchiveFolder"), archives,
                             RegMode::Text);
    // The setting goes however the test ends: the window's other tests run without it.
    struct SettingRemover {
        ~SettingRemover() { TBrevikReg().deleteKey(kToolSection, QStringLiteral("ArchiveFolder")); }
    } remover;
    ASSERT_NO_FATAL_FAILURE(dropStation());
    clickCategory(3);
    child<TQelCalendar>("QelCalendar1")->SetDate(valueFromDate(QDate(2023, 1, 1)));
    QString plan;
    messages.whileShown = [&](const SeenMessage& m) {
        if (m.text.startsWith(QLatin1String("Do you wish")))
            plan = child<QLabel>("lbRunSummary")->toolTip();
    };
    messages.answer = 7;
    clickStart();
    messages.whileShown = {};

    const QString archive = archives + QStringLiteral("/STATION-20240309-140507.sqlite");
    EXPECT_TRUE(plan.contains(QStringLiteral("Archive: ") + archive)) << plan.toStdString();
    EXPECT_TRUE(child<QLabel>("lbRunSummary")
                    ->text()
                    .startsWith(QStringLiteral("Remove Data Prior To: 01/01/2023 - Sales - Arch")));
    EXPECT_EQ(window->lastOutcome(), RunOutcome::Done);
    EXPECT_TRUE(QFileInfo(archive).size() > 0);
    // The archive folder must hold only that one file.
    EXPECT_EQ(QDir(archives).entryList(QDir::Files), QStringList{QFileInfo(archive).fileName()});
}

TEST_F(RunStateTest, TheSummaryLineSitsBetweenTheDropAreaAndTheStatusLine) {
    ASSERT_NO_FATAL_FAILURE(dropStation());
    clickCategory(7);
    QTest::mouseClick(child<QRadioButton>("RadioButton1"), Qt::LeftButton);
    const AtQuestion seen = atTheBackupQuestion();
    ASSERT_TRUE(seen.seen);
    EXPECT_EQ(seen.summary, QStringLiteral("Remove All Selected Data - Debtors"));
    // The summary line must sit between the drop area's bottom and the status panel's top, and be
    // at least as wide as its own text in its font, so the text is not clipped.
    const QRect line = child("lbRunSummary")->geometry();
    EXPECT_GE(line.top(), dropArea()->geometry().bottom() + 1);
    EXPECT_LE(line.bottom(), child("pnStatusText")->geometry().top() - 1);
    EXPECT_GE(line.width(), child("lbRunSummary")->fontMetrics().horizontalAdvance(seen.summary));
    // The run state keeps its designed height.
    EXPECT_EQ(window->size(), QSize(505, 374));
}

} // namespace
