// dolvane-cli stopped hard at every step of a run: the station file is always either as it
// was or completely cleaned, and the next run cleans it and leaves no work file behind.

#include "BackupTestSupport.h"

#include "env/DatabaseLock.h"
#include "support/StationFixture.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace {

using testing_support::fileBytes;

using Finished = testing_support::ProgramRun;

class CliFaultTest : public testing_support::StationTest {
protected:
    // Starts the command-line program with the shared fault machinery; faultAt names the step at
    // which the run is to be stopped hard.
    Finished cli(const QStringList& args, const QString& faultAt = QString()) {
        return runProgram(QStringLiteral(DOLVANE_CLI), args, QString(), faultAt);
    }
    // Recursive, and counts hidden and system entries too, so a dot-named work file or a run
    // folder nested in the temporary folder still shows up; an empty list means the run left
    // nothing behind.
    QStringList leftInTemp() const {
        QStringList all;
        QDirIterator it(tempFolder(),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            all << it.next();
        return all;
    }
    // Lists only the station file's own folder, not its subfolders, to catch a leftover dot-named
    // copy or a Backups folder beside the station file.
    QStringList stationFolderEntries() const {
        return QDir(QFileInfo(station).absolutePath())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

// Every run here gets the same arguments, so each one removes the same rows and all runs can be
// compared with the reference run.
const QStringList runArgs = {QStringLiteral("--tick"),     QStringLiteral("3"),
                             QStringLiteral("--tick"),     QStringLiteral("4"),
                             QStringLiteral("--prior-to"), QStringLiteral("2023-01-01")};

} // namespace

TEST_F(CliFaultTest, KilledAtAnyStepLeavesTheOriginalWholeAndTheNextRunCleansUp) {
    const QString fresh = folder() + QStringLiteral("/fresh.GDB");
    ASSERT_TRUE(QFile::copy(station, fresh));
    // With more than one read per copy, the mid-copy and mid-copy-back points fall inside a copy
    // rather than at its end.
    ASSERT_GT(QFileInfo(fresh).size(), 1024 * 1024) << "the copies must take more than one read";

    // A run that is not stopped gives the rows every other run must end with, and the
    // tables it cleans.
    const Finished reference = cli(QStringList(runArgs) << station);
    ASSERT_EQ(reference.exitCode, 0) << reference.err.toStdString();
    const auto cleaned = backuptest::rowCounts(station);
    const auto original = backuptest::rowCounts(fresh);
    // If the reference run removed nothing, the later row checks could not tell a cleaned file
    // from an untouched one.
    ASSERT_NE(cleaned, original);
    QStringList points = {QStringLiteral("before-copy"), QStringLiteral("mid-copy")};
    const QRegularExpression table(QStringLiteral("^Cleaning: (\\S+)$"),
                                   QRegularExpression::MultilineOption);
    // Each "Cleaning: NAME" line the reference run wrote to standard error adds the point
    // "table:NAME". The size check below then needs at least three such tables besides the two
    // copy points.
    for (auto it = table.globalMatch(reference.err); it.hasNext();)
        points << QStringLiteral("table:") + it.next().captured(1);
    ASSERT_GE(points.size(), 5) << reference.err.toStdString();
    points << QStringLiteral("compression") << QStringLiteral("restored")
           << QStringLiteral("mid-copy-back") << QStringLiteral("after-rename");

    for (const QString& point : points) {
        SCOPED_TRACE(point.toStdString());
        ASSERT_TRUE(QFile::remove(station));
        ASSERT_TRUE(QFile::copy(fresh, station));
        const QByteArray before = fileBytes(station);

        const Finished killed = cli(QStringList(runArgs) << station, point);
        EXPECT_TRUE(killed.crashed)
            << "the fault point was not reached: " << killed.err.toStdString();
        // By after-rename the cleaned copy has already replaced the station file; at every earlier
        // point the file must be byte for byte as it was.
        if (point == QLatin1String("after-rename")) {
            EXPECT_EQ(backuptest::rowCounts(station), cleaned);
        } else {
            EXPECT_EQ(fileBytes(station), before);
        }

        // A normal run after the killed one must clean the file and remove every leftover the
        // killed run made.
        const Finished next = cli(QStringList(runArgs) << station);
        EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
        EXPECT_EQ(backuptest::rowCounts(station), cleaned);
        EXPECT_TRUE(leftInTemp().isEmpty()) << leftInTemp().join(' ').toStdString();
        EXPECT_EQ(stationFolderEntries(), QStringList{"STATION.GDB"});
    }
}

TEST_F(CliFaultTest, DatabaseHeldOpenByAnotherProgramIsRefusedWithExitOne) {
    // The attachment stays open until the end of the test, so the run sees the file in use from
    // start to finish.
    const auto other = backuptest::attach(station);
    const QByteArray before = fileBytes(station);
    const Finished r = cli(QStringList(runArgs) << station);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(databaseInUseMessage())) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("Done")));
    EXPECT_EQ(fileBytes(station), before);
    EXPECT_TRUE(leftInTemp().isEmpty()) << leftInTemp().join(' ').toStdString();
    EXPECT_EQ(stationFolderEntries(), QStringList{"STATION.GDB"});
}
