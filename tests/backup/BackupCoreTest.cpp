// The backup component's work and the front without a window: real backups and restores
// of generated station databases through the engine's services manager.

#include "BackupTestSupport.h"

#include "backup/BackupTargets.h"
#include "backup/CompressionCheck.h"
#include "backup/CompressionJob.h"
#include "backup/FileSize.h"
#include "backup/HeadlessBackup.h"
#include "backup/VaultixJobs.h"
#include "backup/VaultixLog.h"
#include "common/Clock.h"
#include "env/Log.h"
#include "support/FaultHold.h"
#include "support/TempDir.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace backuptest;

namespace {

// Builds on BackupFolderTest, whose dir holds the databases, backups and the tmp folder checked by
// these tests.
class BackupCoreTest : public BackupFolderTest {
protected:
    // A station database at data/SHOP.GDB and a finished backup of it; returns the
    // backup file.
    QString stationWithBackup(std::int64_t salesRows, const QString& target) {
        // Makes the database, backs it up and commits, so the returned name is the finished .fbk
        // beside the target.
        makeStationDb(dir.file("data/SHOP.GDB"), salesRows);
        BackupJob backup(dir.file("data/SHOP.GDB"), target);
        backup.run();
        backup.commit();
        return backup.fileName();
    }
    // Lists everything, hidden entries included, in the fixture's tmp folder; tests expect it
    // empty after each job.
    QStringList tempFiles() const {
        return QDir(dir.file("tmp"))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // Lists the entries of a file's folder sorted by name, hidden ones included, so a stray
    // partial or temporary file changes the result.
    QStringList filesBeside(const QString& path) const {
        return QFileInfo(path).dir().entryList(
            QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

} // namespace

TEST_F(BackupCoreTest, BackupThenRestoreGivesTheSameRows) {
    const QString gdb = dir.file("data/SHOP.GDB");
    makeStationDb(gdb, 3000);
    // Snapshot of the rows; more than ten entries makes the later equality checks meaningful.
    const auto before = contents(gdb);
    ASSERT_GT(before.size(), 10);

    BackupJob backup(gdb, dir.file("data/SHOP-backup"));
    // Each pair is (position, maximum) as the backup reports it.
    std::vector<std::pair<qint64, qint64>> progress;
    QStringList lines;
    backup.run([&](const QString& l) { lines.append(l); },
               [&](qint64 p, qint64 m) { progress.emplace_back(p, m); });
    // Nothing carries the backup's name before it is kept.
    EXPECT_FALSE(QFileInfo::exists(backup.fileName()));
    // The target was given without extension; commit puts the backup in place as SHOP-backup.fbk.
    backup.commit();
    ASSERT_TRUE(QFileInfo(dir.file("data/SHOP-backup.fbk")).isFile());
    // Only the backup and the database are left, no temporary files.
    EXPECT_EQ(filesBeside(gdb), QStringList({"SHOP-backup.fbk", "SHOP.GDB"}));
    EXPECT_TRUE(lines.contains(QStringLiteral("writing data for table TBL_SALES")));
    // One step per table, from the first to the last.
    ASSERT_FALSE(progress.empty());
    // The last step reaches the maximum, which is at least the number of snapshot entries.
    EXPECT_EQ(progress.back().first, progress.back().second);
    EXPECT_GE(progress.back().second, before.size());
    // Pairs sort by position first, so sorted means the position never goes back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    // Change the database, then restore the backup over it: the rows of the backup return.
    deleteSales(gdb, QStringLiteral("SALES_ID > 0"));
    execute(gdb, {QStringLiteral("insert into TBL_STOCK (STOCK_CODE) values ('NEW')")});
    // Ensures the change took effect, so an equal result after the restore can only come from the
    // backup.
    ASSERT_NE(contents(gdb), before);
    RestoreJob restore(backup.fileName(), gdb);
    progress.clear();
    // No line callback, only progress.
    restore.run({}, [&](qint64 p, qint64 m) { progress.emplace_back(p, m); });
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().first, progress.back().second);
    EXPECT_GE(progress.back().second, before.size());
    // Nothing is in place before the restore is kept.
    EXPECT_NE(contents(gdb), before);
    restore.commit();
    // After commit the database's rows match the snapshot taken before the backup.
    EXPECT_EQ(contents(gdb), before);
    EXPECT_EQ(filesBeside(gdb), QStringList({"SHOP-backup.fbk", "SHOP.GDB"}));

    // Each job's lines go to the shared log with its kind in brackets; the restore's line names
    // the database it replaced.
    const QString log = QString::fromUtf8(fileBytes(vaultixLogFileName()));
    EXPECT_TRUE(log.contains(QStringLiteral("[Backup] writing data for table TBL_SALES")));
    EXPECT_TRUE(log.contains(QStringLiteral("[Restore] Restored over ") + gdb));
}

TEST_F(BackupCoreTest, RestoreOfCorruptBackupLeavesDatabaseByteForByteUnchanged) {
    const QString gdb = dir.file("data/SHOP.GDB");
    // A real backup cut short, and files that are no backup at all.
    const QByteArray good = fileBytes(stationWithBackup(200, dir.file("good")));
    // Taken after the backup, which itself touches the database's header page.
    const QByteArray original = fileBytes(gdb);
    ASSERT_FALSE(original.isEmpty());
    // Three bad backups: half of a real one, 20000 bytes of 'x', and an empty file.
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"truncated", good.left(good.size() / 2)},
        {"garbage", QByteArray(20000, 'x')},
        {"empty", QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString bad = dir.file(QString::fromLatin1(c.name) + ".fbk");
        QFile file(bad);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();

        // A fresh front per case, so lastError reflects only this restore.
        CoreBackup front;
        QString name = bad;
        EXPECT_FALSE(front.Restore(bcQelvaro, gdb, name, true));
        // The name, passed by reference, is left as it was when the restore fails.
        EXPECT_EQ(name, bad);
        EXPECT_FALSE(front.lastError().isEmpty());
        EXPECT_EQ(fileBytes(gdb), original);
        // No file with ".restoring" anywhere in its name is left beside the database.
        EXPECT_TRUE(filesBeside(gdb).filter(QStringLiteral(".restoring")).isEmpty());
    }
    // A missing backup file fails the same way.
    CoreBackup front;
    QString missing = dir.file("missing.fbk");
    // A backup file that does not exist also fails and leaves the database bytes as they were.
    EXPECT_FALSE(front.Restore(bcQelvaro, gdb, missing, true));
    EXPECT_EQ(fileBytes(gdb), original);
}

TEST_F(BackupCoreTest, FailedBackupKeepsAnEarlierBackupOfTheSameName) {
    const QString gdb = dir.file("data/SHOP.GDB");
    makeStationDb(gdb, 100);
    CoreBackup front;
    QString name = dir.file("data/Backups/MonthEnd/2021-05");
    QDir().mkpath(dir.file("data/Backups/MonthEnd"));
    // The name is given without extension; a successful backup writes the full .fbk path back into
    // it.
    ASSERT_TRUE(front.Backup(bcQelvaro, bmMonthEnd, gdb, gdb, name, false, 0, 0, true, 0, {}));
    EXPECT_EQ(name, dir.file("data/Backups/MonthEnd/2021-05.fbk"));
    const QByteArray earlier = fileBytes(name);

    QString again = dir.file("data/Backups/MonthEnd/2021-05");
    // The source database does not exist, so this backup to the same name must fail.
    EXPECT_FALSE(front.Backup(bcQelvaro, bmMonthEnd, dir.file("gone.gdb"), dir.file("gone.gdb"),
                              again, false, 0, 0, true, 0, {}));
    // On failure the name is emptied and the error names the missing file.
    EXPECT_TRUE(again.isEmpty());
    EXPECT_TRUE(front.lastError().contains(QStringLiteral("gone.gdb")));
    // The earlier backup is untouched and is the only entry in its folder.
    EXPECT_EQ(fileBytes(name), earlier);
    EXPECT_EQ(QDir(dir.file("data/Backups/MonthEnd"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"2021-05.fbk"}));
}

TEST_F(BackupCoreTest, CancelledJobsLeaveNoFiles) {
    const QString gdb = dir.file("data/SHOP.GDB");
    // 2000 rows keeps the engine busy long enough for the cancel from the first line to land
    // mid-job.
    const QString good = stationWithBackup(2000, dir.file("data/good"));
    const QByteArray original = fileBytes(gdb);

    // Each job is cancelled from inside its own first line: the engine is surely still at
    // work then.
    RestoreJob restore(good, gdb);
    // cancel from inside the line callback makes run throw JobCancelled.
    EXPECT_THROW(restore.run([&](const QString&) { restore.cancel(); }), JobCancelled);
    EXPECT_EQ(fileBytes(gdb), original);
    // With QDir::Name the sort is case-sensitive, so SHOP.GDB ('S' is 0x53) comes before good.fbk
    // ('g' is 0x67).
    EXPECT_EQ(filesBeside(gdb), QStringList({"SHOP.GDB", "good.fbk"}));

    BackupJob backup(gdb, dir.file("data/b"));
    EXPECT_THROW(backup.run([&](const QString&) { backup.cancel(); }), JobCancelled);
    // No b.fbk, and no temporary file, survives the cancelled backup.
    EXPECT_EQ(filesBeside(gdb), QStringList({"SHOP.GDB", "good.fbk"}));
}

TEST_F(BackupCoreTest, DiscardedRestoreLeavesTheDatabaseAlone) {
    const QString gdb = dir.file("data/SHOP.GDB");
    const QString backupFile = stationWithBackup(100, dir.file("data/b"));
    deleteSales(gdb, QStringLiteral("SALES_ID > 0"));
    const QByteArray changed = fileBytes(gdb);
    {
        RestoreJob restore(backupFile, gdb);
        restore.run();
        // discard returns true and puts nothing in place.
        EXPECT_TRUE(restore.discard());
    }
    {
        RestoreJob restore(backupFile, gdb);
        // This job is destroyed without commit or discard.
        restore.run();
        // Dropped without commit.
    }
    // Neither dropped job changed the database or left files beside it.
    EXPECT_EQ(fileBytes(gdb), changed);
    EXPECT_EQ(filesBeside(gdb), QStringList({"SHOP.GDB", "b.fbk"}));
}

TEST_F(BackupCoreTest, RestoredDatabaseKeepsThePermissionsOfTheOneItReplaces) {
    const QString gdb = dir.file("data/SHOP.GDB");
    const QString backupFile = stationWithBackup(50, dir.file("b"));
    // Read and write for the owner, read for group and others; the restored file must end with the
    // same permissions.
    const auto wanted = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser |
                        QFile::ReadGroup | QFile::ReadOther;
    ASSERT_TRUE(QFile::setPermissions(gdb, wanted));
    RestoreJob restore(backupFile, gdb);
    restore.run();
    restore.commit();
    EXPECT_EQ(QFile::permissions(gdb), wanted);
}

// ---------------------------------------------------------------------------------------
// Targets

TEST_F(BackupCoreTest, TargetsByCaseWithAFixedClock) {
    // D ends with a slash, so the expected paths below are built by plain appending.
    const QString D = dir.path() + QStringLiteral("/Data/");
    const QString db = D + QStringLiteral("SHOP.GDB");
    const QDateTime june(QDate(2021, 6, 1), QTime(14, 30, 5));
    const TDateTime may31 = valueFromDate(QDate(2021, 5, 31));
    // folderMade is the folder backupTarget must create; empty means no Backups folder may appear
    // at all.
    struct Case {
        const char* name;
        TBackupClient client;
        TBackupMode mode;
        QString wished;
        int sqlVersion;
        TDateTime monthEnd;
        QString expected;
        QString folderMade;
    } cases[] = {
        {"daily",
         bcQelvaro,
         bmStandard,
         {},
         0,
         0,
         D + "Backups/Daily/2021/06-Jun/210601143005",
         D + "Backups/Daily/2021/06-Jun"},
        {"request is daily",
         bcQelvaro,
         bmRequest,
         {},
         0,
         0,
         D + "Backups/Daily/2021/06-Jun/210601143005",
         D + "Backups/Daily/2021/06-Jun"},
        {"month end",
         bcQelvaro,
         bmMonthEnd,
         {},
         0,
         may31,
         D + "Backups/MonthEnd/2021-05",
         D + "Backups/MonthEnd"},
        {"sql update",
         bcQelvaro,
         bmSqlUpdate,
         {},
         123,
         0,
         D + "Backups/SQLUpdates/DBVer123",
         D + "Backups/SQLUpdates"},
        {"wished name wins for any mode",
         bcQelvaro,
         bmSqlUpdate,
         "/x/wish",
         123,
         may31,
         "/x/wish",
         {}},
        {"wished name, month end", bcQelvaro, bmMonthEnd, "/x/wish", 0, may31, "/x/wish", {}},
        {"fennrick ignores the wish", bcFennrick, bmMonthEnd, "/x/wish", 0, may31,
         D + "Backups/Daily/2021/06-Jun/210601143005", D + "Backups/Daily/2021/06-Jun"},
        {"fennrick sql update is daily",
         bcFennrick,
         bmSqlUpdate,
         {},
         7,
         0,
         D + "Backups/Daily/2021/06-Jun/210601143005",
         D + "Backups/Daily/2021/06-Jun"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the data folder before each case, so a folder found afterwards was made by that
        // case's call.
        QDir(D).removeRecursively();
        // The fixed clock holds 2021-06-01 14:30:05 while it lives, giving 06-Jun for the folder
        // and 210601143005 (yyMMddhhmmss) for the daily name.
        const FixedClock clock(june);
        // Month end takes its name from the monthEnd value, 2021-05 from may31, not from the
        // clock; SQL updates use DBVer with the version; a wished name is returned as given;
        // Fennrick always gets the daily name in these cases.
        EXPECT_EQ(backupTarget(c.client, c.mode, c.wished, db, c.sqlVersion, c.monthEnd),
                  c.expected);
        if (!c.folderMade.isEmpty())
            EXPECT_TRUE(QFileInfo(c.folderMade).isDir());
        else
            EXPECT_FALSE(QFileInfo::exists(D + "Backups"));
    }
}

TEST_F(BackupCoreTest, DailyTargetReadsTheClockOnceForTheFolderAndOnceForTheName) {
    // The first reading falls on the last second of May, the second on 1 June.
    QList<QDateTime> readings = {QDateTime(QDate(2021, 5, 31), QTime(23, 59, 59)),
                                 QDateTime(QDate(2021, 6, 1), QTime(0, 0, 0))};
    // Each clock read takes the next listed time; takeFirst on an empty list is not allowed, so
    // exactly two reads are allowed.
    setCurrentDateTimeSource([&] { return readings.takeFirst(); });
    const QString target = dailyBackupTarget(dir.file("SHOP.GDB"));
    setCurrentDateTimeSource({});
    // The folder comes from the first reading (05-May) and the name from the second
    // (210601000000), so they can disagree across midnight.
    EXPECT_EQ(target, dir.file("Backups/Daily/2021/05-May/210601000000"));
    // Both readings were used.
    EXPECT_TRUE(readings.isEmpty());
}

TEST_F(BackupCoreTest, PathWithoutFolderGivesARelativeTarget) {
    const QString previous = QDir::currentPath();
    // With a bare file name the targets are relative, so the current folder decides where the
    // Backups folder is made.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const FixedClock clock(QDateTime(QDate(2021, 6, 1), QTime(14, 30, 5)));
    const QString daily = dailyBackupTarget(QStringLiteral("SHOP.GDB"));
    const QString sql = sqlUpdateBackupTarget(QStringLiteral("SHOP.GDB"), 5);
    // The current folder is restored before any check, so a failing check cannot leave it changed
    // for later tests.
    QDir::setCurrent(previous);
    EXPECT_EQ(daily, QStringLiteral("Backups/Daily/2021/06-Jun/210601143005"));
    EXPECT_EQ(sql, QStringLiteral("Backups/SQLUpdates/DBVer5"));
    EXPECT_TRUE(QFileInfo(dir.file("Backups/Daily/2021/06-Jun")).isDir());
}

TEST_F(BackupCoreTest, BackupBeforeRunGoesToTheDailyFolderBesideTheDatabase) {
    const QString gdb = dir.file("data/SHOP.GDB");
    makeStationDb(gdb, 100);
    const FixedClock clock(QDateTime(QDate(2021, 6, 1), QTime(14, 30, 5)));
    QString error;
    // The first argument has a prefix before the path; the backup still goes to the daily folder
    // beside gdb, named from the fixed clock with .fbk added.
    const QString file = backupBeforeRun(QStringLiteral("srv:") + gdb, gdb, QString(), &error);
    EXPECT_EQ(file, dir.file("data/Backups/Daily/2021/06-Jun/210601143005.fbk"));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_TRUE(QFileInfo(file).isFile());

    // What was written is a backup of that database.
    RestoreJob restore(file, dir.file("copy.gdb"));
    // Restoring the result into a new file proves it is a backup of this database.
    restore.run();
    restore.commit();
    EXPECT_EQ(contents(dir.file("copy.gdb")), contents(gdb));

    // A missing database gives an empty result and fills the error.
    EXPECT_TRUE(backupBeforeRun(dir.file("nothing.gdb"), dir.file("nothing.gdb"), QString(), &error)
                    .isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

// ---------------------------------------------------------------------------------------
// Compression

TEST_F(BackupCoreTest, SweepOfDatabaseWithManyDeletedRowsMakesItSmallerAndReportsSizes) {
    const QString gdb = dir.file("data/SHOP.GDB");
    makeStationDb(gdb, 20000);
    // Deletes the sales rows past that id and every audit record, leaving dead space for the sweep
    // to reclaim.
    deleteSales(gdb, QStringLiteral("SALES_ID > 3000002000"));
    execute(gdb, {QStringLiteral("delete from TBL_AUDIT_RECORDS")});
    const auto kept = contents(gdb);
    const qint64 oldSize = GetFileSize(gdb);

    // RecordingMessages answers every question with Yes and records questions, warnings and infos.
    RecordingMessages messages(Answer::Yes);
    CoreBackup front;
    front.setMessages(messages);
    EXPECT_TRUE(front.Sweep(bcQelvaro, gdb, gdb, false));
    const qint64 newSize = GetFileSize(gdb);
    // The file must shrink by over a quarter: from 10 MB, under 7.5 MB.
    EXPECT_LT(newSize, oldSize * 3 / 4);
    EXPECT_EQ(contents(gdb), kept);

    // One question, no warning, and one info holding the size report.
    EXPECT_EQ(messages.questions, QStringList({sweepQuestion()}));
    EXPECT_TRUE(messages.warnings.isEmpty());
    ASSERT_EQ(messages.infos.size(), 1);
    const QString report = messages.infos.first();
    EXPECT_EQ(report, sweepReport(oldSize, newSize));
    // The report uses CRLF line breaks and two decimals for both sizes and the rate.
    const QRegularExpression shape(QStringLiteral(
        "^Database compression successful\\.\r\n\r\nOld size: (\\d+\\.\\d\\d)MB\r\nNew size: "
        "(\\d+\\.\\d\\d)MB\r\nCompression Rate: (\\d+\\.\\d\\d)%$"));
    const auto match = shape.match(report);
    ASSERT_TRUE(match.hasMatch()) << report.toStdString();
    // Sizes are in MiB; 0.006 covers rounding to two decimals (at most 0.005) plus floating-point
    // error.
    EXPECT_NEAR(match.captured(1).toDouble(), oldSize / 1048576.0, 0.006);
    EXPECT_NEAR(match.captured(2).toDouble(), newSize / 1048576.0, 0.006);
    // Rate is 100 - 100 * new / old: old 10 MB and new 7 MB give 30.00.
    EXPECT_NEAR(match.captured(3).toDouble(), 100.0 - 100.0 * newSize / oldSize, 0.006);

    // The temporary backup is gone, and nothing was left beside the database.
    EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(' ').toStdString();
    EXPECT_EQ(filesBeside(gdb), QStringList({"SHOP.GDB"}));
}

TEST_F(BackupCoreTest, SweepDeclinedTouchesNothing) {
    const QString gdb = dir.file("data/SHOP.GDB");
    makeStationDb(gdb, 100);
    const QByteArray original = fileBytes(gdb);
    RecordingMessages messages(Answer::No);
    CoreBackup front;
    front.setMessages(messages);
    // Answering No makes Sweep return false before any work.
    EXPECT_FALSE(front.Sweep(bcQelvaro, gdb, gdb, false));
    EXPECT_EQ(fileBytes(gdb), original);
    // The single question is the only message; nothing is reported or left in tmp.
    EXPECT_EQ(messages.questions.size(), 1);
    EXPECT_TRUE(messages.infos.isEmpty());
    EXPECT_TRUE(messages.warnings.isEmpty());
    EXPECT_TRUE(tempFiles().isEmpty());
}

TEST_F(BackupCoreTest, AutoStartedSweepAsksNothingButStillWarnsOnFailure) {
    const QString gdb = dir.file("data/SHOP.GDB");
    makeStationDb(gdb, 100);
    {
        RecordingMessages messages(Answer::No);
        // compressDatabase asks nothing, so even the No answer does not stop it, and a success
        // shows no message.
        EXPECT_TRUE(compressDatabase(gdb, gdb, messages));
        EXPECT_TRUE(messages.questions.isEmpty());
        EXPECT_TRUE(messages.infos.isEmpty());
        EXPECT_TRUE(messages.warnings.isEmpty());
    }
    {
        RecordingMessages messages(Answer::Yes);
        // A missing database fails with exactly the failure warning, and compressDatabase does not
        // create the file.
        EXPECT_FALSE(compressDatabase(dir.file("missing.gdb"), dir.file("missing.gdb"), messages));
        EXPECT_TRUE(messages.questions.isEmpty());
        EXPECT_EQ(messages.warnings, QStringList({sweepFailedWarning()}));
        EXPECT_FALSE(QFileInfo::exists(dir.file("missing.gdb")));
    }
    EXPECT_TRUE(tempFiles().isEmpty());
    // The failure is also written to the shared log under the Compression tag.
    EXPECT_TRUE(QString::fromUtf8(fileBytes(vaultixLogFileName()))
                    .contains(QStringLiteral("[Compression] Failed: ")));
}

TEST(SweepReport, SizesInMegabytesWithTwoDecimals) {
    struct Case {
        // Sizes are in bytes; the expected text divides by 1048576 for MB.
        qint64 oldSize, newSize;
        const char* expected;
    } cases[] = {
        {10485760, 7340032,
         "Database compression successful.\r\n\r\nOld size: 10.00MB\r\nNew size: 7.00MB\r\n"
         "Compression Rate: 30.00%"},
        // Beyond 32 bits: 3 GiB down to 1.5 GiB.
        {3221225472LL, 1610612736LL,
         "Database compression successful.\r\n\r\nOld size: 3,072.00MB\r\nNew size: "
         "1,536.00MB\r\nCompression Rate: 50.00%"},
        // A file that grew gives a negative rate.
        {1048576, 1572864,
         "Database compression successful.\r\n\r\nOld size: 1.00MB\r\nNew size: 1.50MB\r\n"
         "Compression Rate: -50.00%"},
        {0, 1048576,
         "Database compression successful.\r\n\r\nOld size: 0.00MB\r\nNew size: 1.00MB\r\n"
         "Compression Rate: n/a%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // 3221225472 bytes is 3,072.00MB, shown with a thousands separator; an old size of 0 gives
        // the rate as n/a.
        EXPECT_EQ(sweepReport(c.oldSize, c.newSize), QString::fromLatin1(c.expected));
    }
}

TEST(GetFileSize, SizesAndMissingFiles) {
    TempDir dir;
    QFile small(dir.file("a.gdb"));
    ASSERT_TRUE(small.open(QIODevice::WriteOnly));
    small.write(QByteArray(1234, 'a'));
    small.close();
    // A sparse file of 3 GiB: its size does not fit 32 bits.
    QFile big(dir.file("big.gdb"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // resize makes the file 3 GiB without writing its data, so its size needs more than 32 bits.
    ASSERT_TRUE(big.resize(3221225472LL));
    big.close();

    EXPECT_EQ(GetFileSize(dir.file("a.gdb")), 1234);
    EXPECT_EQ(GetFileSize(dir.file("big.gdb")), 3221225472LL);
    // A missing file and an empty path both give -1.
    EXPECT_EQ(GetFileSize(dir.file("missing.gdb")), -1);
    EXPECT_EQ(GetFileSize(QString()), -1);
    // Wildcards take the first match by name.
    EXPECT_EQ(GetFileSize(dir.file("?.gdb")), 1234);
    // ? matches one character, so only a.gdb fits "?.gdb"; "b*" matches big.gdb; nothing matches
    // *.fbk, which gives -1.
    EXPECT_EQ(GetFileSize(dir.file("b*")), 3221225472LL);
    EXPECT_EQ(GetFileSize(dir.file("*.fbk")), -1);
}

TEST_F(BackupCoreTest, CompressionWhoseEitherHalfFailsLeavesTheDatabaseInPlaceAndUsable) {
    const QString gdb = dir.file("data/SHOP.GDB");
    makeStationDb(gdb, 3000);
    const auto rows = contents(gdb);
    // Size and rows are taken once and must be the same after every failed run.
    const qint64 size = GetFileSize(gdb);
    // Either half fails while the other one runs: at the backup's or at the restore's
    // start of the sales table, as the engine's error or a handler would end it.
    for (const char* point : {"compression-backup-table", "compression-restore-table"}) {
        SCOPED_TRACE(point);
        int reached = 0;
        // The hook is called with the name of each point the compression reaches; it counts only
        // calls with this loop's name.
        const testing_support::ScopedFaultHook fail([&](const char* name) {
            // The third call at that point throws, so the failure comes after that half has
            // already passed the point twice.
            if (QByteArray(name) == point && ++reached == 3)
                throw std::runtime_error("the half failed here");
        });
        RecordingMessages messages(Answer::Yes);
        CoreBackup front;
        front.setMessages(messages);
        // The thrown error fails the whole sweep rather than only the half it was thrown in.
        EXPECT_FALSE(front.Sweep(bcQelvaro, gdb, gdb, true));
        // Exactly three calls: after the throw the failed run does not reach that point again.
        EXPECT_EQ(reached, 3);
        EXPECT_EQ(messages.warnings, QStringList({sweepFailedWarning()}));
        // lastError carries the thrown text.
        EXPECT_TRUE(front.lastError().contains(QStringLiteral("the half failed here")))
            << front.lastError().toStdString();
        // The database file is not replaced (the halves' attachments only touch its header).
        EXPECT_EQ(GetFileSize(gdb), size);
        EXPECT_EQ(contents(gdb), rows);
        // Neither the pipe nor the partial restored copy is left.
        EXPECT_EQ(filesBeside(gdb), QStringList({"SHOP.GDB"}));
        // Nothing is left in tmp either.
        EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(' ').toStdString();
    }
    // The database still compresses afterwards.
    RecordingMessages messages(Answer::Yes);
    // No pipe, lock or partial copy from the failed runs blocks a later compression.
    EXPECT_TRUE(compressDatabase(gdb, gdb, messages));
    EXPECT_EQ(contents(gdb), rows);
}

TEST(CompressionCheckLines, EachHalfsLastCountOfATableIsItsTotalWhateverTheInterleaving) {
    // The backup's and the restore's lines as the stream hands them on: one half's table
    // may start while the other half is still counting another one, and large tables
    // are counted on the way.
    const QStringList backup = {"writing data for table A", "10000 records written",
                                "20000 records written",    "20413 records written",
                                "writing data for table B", "0 records written"};
    const QStringList restore = {"restoring data for table A", "10000 records restored",
                                 "20000 records restored",     "20412 records restored",
                                 "restoring data for table B", "0 records restored"};
    // lag delays the restore's lines by that many steps; from 0 to 6 this covers restore lines
    // arriving before, among and after the backup's.
    for (int lag = 0; lag <= int(backup.size()); ++lag) {
        SCOPED_TRACE(lag);
        CompressionCheck check;
        // The loop runs lag extra steps so every restore line is fed: with lag 2 the last one,
        // index 5, is fed at i = 7.
        for (int i = 0; i < int(backup.size() + lag); ++i) {
            if (i < backup.size())
                check.feed(backup[i]);
            if (i >= lag && i - lag < restore.size())
                check.feed(restore[i - lag]);
        }
        // The last count of each table wins, and a table counted as 0 is kept with 0, not dropped.
        EXPECT_EQ(check.written(), (TableRowCounts{{"A", 20413}, {"B", 0}}));
        EXPECT_EQ(check.restored(), (TableRowCounts{{"A", 20412}, {"B", 0}}));
    }
}

TEST_F(BackupCoreTest, CancelledCompressionStopsBothHalvesAndLeavesTheDatabase) {
    const QString gdb = dir.file("data/SHOP.GDB");
    makeStationDb(gdb, 3000);
    const auto rows = contents(gdb);
    for (const char* point : {"compression-backup-table", "compression-restore-table"}) {
        SCOPED_TRACE(point);
        // A new job per point; the hook below is declared after it, so the hook is removed before
        // the job it refers to is destroyed.
        CompressionJob job(gdb);
        int reached = 0;
        const testing_support::ScopedFaultHook stop([&](const char* name) {
            // Cancels on the second call at the point, so the cancel falls while the other half
            // runs too.
            if (QByteArray(name) == point && ++reached == 2)
                job.cancel();
        });
        EXPECT_THROW(job.run(), JobCancelled);
        // The rows are unchanged and only the database is left beside it.
        EXPECT_EQ(contents(gdb), rows);
        EXPECT_EQ(filesBeside(gdb), QStringList({"SHOP.GDB"}));
    }
}

TEST_F(BackupCoreTest, CompressionWritesNoBackupFileAndMovesItsProgressPerTable) {
    const QString gdb = dir.file("data/SHOP.GDB");
    makeStationDb(gdb, 3000);
    const auto rows = contents(gdb);
    // Whenever either half starts a table's data, every file under the test's folders is
    // the database, its restored copy (of the same name) or the pipe between the halves.
    QStringList seen;
    int looks = 0;
    // At each compression point the hook walks every file under the test folder, including hidden
    // and system ones.
    const testing_support::ScopedFaultHook look([&](const char* name) {
        if (!QByteArray(name).startsWith("compression-"))
            return;
        ++looks;
        QDirIterator it(dir.path(), QDir::Files | QDir::System | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo file(it.next());
            // Log files and any file named SHOP.GDB, the database and its restored copy, are
            // allowed.
            if (file.suffix() == QLatin1String("log") ||
                file.fileName() == QLatin1String("SHOP.GDB"))
                continue;
            struct stat st {};
            // lstat tells a named pipe from a regular file without following links; only a FIFO
            // named backup.pipe is allowed.
            const bool pipe = ::lstat(QFile::encodeName(file.filePath()).constData(), &st) == 0 &&
                              S_ISFIFO(st.st_mode);
            if (!(pipe && file.fileName() == QLatin1String("backup.pipe")))
                seen << file.filePath();
        }
    });
    std::vector<std::pair<qint64, qint64>> moves;
    RecordingMessages messages(Answer::Yes);
    // The fourth argument is null; the progress callback records each (position, maximum).
    EXPECT_TRUE(compressDatabase(gdb, gdb, messages, nullptr, [&](qint64 position, qint64 maximum) {
        moves.emplace_back(position, maximum);
    }));
    // More than ten calls shows the check ran through many tables of both halves.
    EXPECT_GT(looks, 10);
    EXPECT_TRUE(seen.isEmpty()) << seen.join(' ').toStdString();
    EXPECT_EQ(contents(gdb), rows);
    // Each table moves the position twice, backed up and restored, up to twice the tables.
    ASSERT_FALSE(moves.empty());
    const qint64 maximum = moves.back().second;
    EXPECT_GT(maximum, 10);
    // maximum is twice the table count, so it is even: 12 tables give 24.
    EXPECT_EQ(maximum % 2, 0);
    EXPECT_EQ(moves.back().first, maximum);
    // Positions never go back across the whole run, both halves together.
    for (size_t i = 1; i < moves.size(); ++i)
        EXPECT_LE(moves[i - 1].first, moves[i].first);
    // At least half the maximum moves, 12 of them for 24, report the final maximum.
    EXPECT_GE(std::count_if(moves.begin(), moves.end(),
                            [&](const auto& m) { return m.second == maximum; }),
              maximum / 2);
}
