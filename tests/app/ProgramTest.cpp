// The dolvane program itself, started as a process offscreen: the screenshot of the
// selection state and a whole run driven through the window by the developer options.

#include "AppTestSupport.h"

#include <QImage>
#include <QProcess>

using namespace app_testing;
using testing_support::Peek;

namespace {

struct ProgramResult {
    // It stays -1 when the process does not end normally, e.g. after a crash, so such a run never
    // passes as exit code 0.
    int exitCode = -1;
    QString out;
    QString err;
};

class ProgramTest : public testing_support::StationTest {
protected:
    // Offscreen, or with displayless true on a platform that needs a display, without one.
    ProgramResult dolvane(const QStringList& args, bool displayless = false) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The program's temporary files go into the test's temp folder rather than the machine's.
        env.insert(QStringLiteral("TMPDIR"), tempFolder());
        // With displayless set, xcb is chosen and the display variables are removed, so any option
        // that tries to open a window fails.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"),
                   displayless ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
        if (displayless) {
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        }
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(DOLVANE_EXE), args);
        // The wait is at most 300000 ms, five minutes; EXPECT rather than ASSERT lets the output
        // still be read after a timeout.
        EXPECT_TRUE(p.waitForFinished(300000));
        ProgramResult r;
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
};

TEST_F(ProgramTest, ScreenshotShowsTheSelectionStateAfterTheDrop) {
    const QString png = folder() + QStringLiteral("/window.png");
    const ProgramResult r = dolvane({"--drop", station, "--tick", "1", "--screenshot", png});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QImage shot(png);
    // 505 x 474 is the selection state's size, as MainWindowTest expects.
    ASSERT_EQ(shot.size(), QSize(505, 474));
    EXPECT_EQ(shot.pixelColor(1, 200), QColor(Qt::white));
}

TEST_F(ProgramTest, RunOptionCleansTheFileThroughTheWindow) {
    qint64 orders = 0;
    {
        // The block ends peek before the program starts, so the test's own view of the file is
        // closed during the run.
        Peek peek(station);
        ASSERT_GT(peek.count(QStringLiteral("TBL_SALES")), 0);
        // Orders are counted to show that the run, with one category ticked, empties TBL_SALES but
        // leaves this table at its count.
        orders = peek.count(QStringLiteral("TBL_ORDER_HEADER"));
    }
    // The program's drop finds the file free however long the engine takes to let go.
    engineLetGo(station);
    const QString png = folder() + QStringLiteral("/run.png");
    const ProgramResult r =
        dolvane({"--run", station, "--tick", "3", "--all", "--answer-no", "--screenshot", png});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Message: Do you wish to do a backup beforehand?")));
    EXPECT_TRUE(r.err.contains(QStringLiteral("Status: Done"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Run time: ")));
    Peek peek(station);
    EXPECT_EQ(peek.count(QStringLiteral("TBL_SALES")), 0);
    EXPECT_EQ(peek.count(QStringLiteral("TBL_ORDER_HEADER")), orders);
    // Taken half-way through a table: the run state's height.
    EXPECT_EQ(QImage(png).size(), QSize(505, 374));
    // The run must leave none of its work files behind.
    EXPECT_TRUE(workFilesLeft().isEmpty()) << workFilesLeft().join(u' ').toStdString();
}

TEST_F(ProgramTest, RunOptionFailsWhenTheFileIsNoDatabase) {
    const QString text = folder() + QStringLiteral("/notes.txt");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a database\n");
    f.close();
    const ProgramResult r = dolvane({"--run", text, "--answer-no"});
    // Exit code 1 means the program ran but could not start a run, because Start stayed off for
    // this file.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Start is not enabled"))) << r.err.toStdString();
}

TEST_F(ProgramTest, BadUsageEndsWithStatus2) {
    // A non-numeric tick is a usage error, which ends with code 2 and the usage text.
    const ProgramResult r = dolvane({"--tick", "nine"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("usage: dolvane")));
}

TEST_F(ProgramTest, HelpVersionAndBadUsageNeedNoDisplay) {
    struct Case {
        QStringList args;
        int exitCode;
        const char* out;
        const char* err;
    };
    // The last case passes the file both as an argument and with --drop, which counts as two
    // files.
    const Case cases[] = {
        {{"--help"}, 0, "usage: dolvane [FILE]", ""},
        {{"-h"}, 0, "usage: dolvane [FILE]", ""},
        {{"--version"}, 0, "dolvane 0.", ""},
        {{"--tick", "nine"}, 2, "", "usage: dolvane"},
        {{station, "--drop", station}, 2, "", "one file only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const ProgramResult r = dolvane(c.args, true);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        // An empty expected output means standard output must stay empty.
        if (*c.out)
            EXPECT_TRUE(r.out.startsWith(QLatin1String(c.out))) << r.out.toStdString();
        else
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        // An empty expected error is contained in any text, so those cases accept whatever
        // standard error holds.
        EXPECT_TRUE(r.err.contains(QLatin1String(c.err))) << r.err.toStdString();
    }
}

// `dolvane FILE` opens the window with FILE taken as a drop: the window looks exactly as
// after dropping the file, and not as without one.
TEST_F(ProgramTest, FileArgumentOpensTheWindowWithTheFileDropped) {
    // Each call adds the same tick and screenshot options, so the three images differ only in how
    // the file is given.
    auto shot = [&](const QStringList& args, const char* name) {
        const QString png = folder() + u'/' + QLatin1String(name);
        const ProgramResult r = dolvane(args + QStringList{"--tick", "3", "--screenshot", png});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QImage(png);
    };
    const QImage opened = shot({station}, "opened.png");
    const QImage dropped = shot({"--drop", station}, "dropped.png");
    const QImage none = shot({}, "none.png");
    ASSERT_FALSE(opened.isNull());
    // QImage equality compares every pixel, so opening with FILE must look exactly like the drop.
    EXPECT_EQ(opened, dropped);
    EXPECT_NE(opened, none);
}

} // namespace
