// The lock a run holds on the station file, and everything that must never be lost around
// it: rows committed between two runs, a file another program put in place, backups made in
// the same second, leftovers of killed runs and a compressed copy that is not whole.

#include "BackupTestSupport.h"
#include "WorkingHost.h"

#include "backup/BackupOperations.h"
#include "backup/CompressionCheck.h"
#include "backup/HeadlessBackup.h"
#include "backup/VaultixJobs.h"
#include "cleaning/CleaningRun.h"
#include "cleaning/FreeSpaceCheck.h"
#include "cleaning/WorkFiles.h"
#include "common/Clock.h"
#include "db/Connection.h"
#include "db/Query.h"
#include "env/DatabaseLock.h"
#include "env/FileSafety.h"
#include "env/RunFolder.h"
#include "support/FaultHold.h"
#include "support/FileLocks.h"
#include "support/StationFixture.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::FaultHold;
using testing_support::fileBytes;
using testing_support::RecordingHost;

using backuptest::nobody;
using backuptest::nogroup;

const QStringList runArgs = {QStringLiteral("--tick"),     QStringLiteral("3"),
                             QStringLiteral("--tick"),     QStringLiteral("4"),
                             QStringLiteral("--prior-to"), QStringLiteral("2023-01-01")};

// dolvane-cli started in the background, optionally held at a fault point.
class CliProcess {
public:
    CliProcess(const QString& tempFolder, const QStringList& args, const FaultHold* hold = nullptr,
               const QString& workingFolder = QString()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tempFolder);
        if (hold)
            hold->addTo(env);
        fProcess.setProcessEnvironment(env);
        if (!workingFolder.isEmpty())
            fProcess.setWorkingDirectory(workingFolder);
        fProcess.start(QStringLiteral(DOLVANE_CLI), args);
    }
    // The exit status, or -1 when it crashed or did not end.
    int finish() {
        if (!fProcess.waitForFinished(300000))
            return -1;
        fErr = QString::fromUtf8(fProcess.readAllStandardError());
        fOut = QString::fromUtf8(fProcess.readAllStandardOutput());
        return fProcess.exitStatus() == QProcess::NormalExit ? fProcess.exitCode() : -1;
    }
    const QString& err() const { return fErr; }
    const QString& out() const { return fOut; }

private:
    QProcess fProcess;
    QString fErr;
    QString fOut;
};

using testing_support::lockable;

using backuptest::entriesUnder;
using backuptest::WorkingHost;

class LockSafetyTest : public testing_support::StationTest {
protected:
    void TearDown() override {
        setFreeSpaceSource({});
        setRestoredCopyHook({});
        StationTest::TearDown();
    }
    RunOutcome run(RecordingHost& host, const QString& dropped) {
        return backuptest::runCleaning(host, dropped);
    }
    QString holdFolder() const { return folder(); }
    QStringList stationFolderEntries(const QString& path) const {
        return QDir(QFileInfo(path).absolutePath())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

} // namespace

TEST_F(LockSafetyTest, SecondRunWaitingWhileTheFirstRenamesGoesOnWithTheNewFile) {
    // The back office's row, in a table no category cleans.
    backuptest::execute(station, {QStringLiteral("create table BACK_OFFICE (NOTE varchar(20))")});

    // The first run stands right before its rename, holding the lock.
    const FaultHold firstHold(holdFolder(), QStringLiteral("before-rename"));
    CliProcess first(tempFolder(), QStringList(runArgs) << station, &firstHold);
    ASSERT_TRUE(firstHold.waitUntilHeld()) << first.finish() << first.err().toStdString();

    // The second has opened the file the path names now, and is about to lock it.
    const FaultHold secondHold(holdFolder(), QStringLiteral("lock-opened"));
    CliProcess second(tempFolder(), QStringList(runArgs) << station, &secondHold);
    ASSERT_TRUE(secondHold.waitUntilHeld()) << second.finish() << second.err().toStdString();

    // The first renames its copy over the path and ends; the back office commits a row in
    // the new file before the second run goes on.
    firstHold.release();
    ASSERT_EQ(first.finish(), 0) << first.err().toStdString();
    backuptest::execute(station, {QStringLiteral("insert into BACK_OFFICE values ('committed')")});

    secondHold.release();
    const int second_exit = second.finish();
    EXPECT_TRUE(second_exit == 0 || second_exit == 1) << second.err().toStdString();
    EXPECT_EQ(backuptest::rowCount(station, QStringLiteral("BACK_OFFICE")), 1)
        << second.err().toStdString();
    EXPECT_TRUE(entriesUnder(tempFolder()).isEmpty());
}

TEST_F(LockSafetyTest, FileChangedByAnotherProgramDuringTheRunIsLeftAsItIs) {
    const QString other = folder() + QStringLiteral("/other.GDB");
    ASSERT_TRUE(QFile::copy(station, other));
    backuptest::execute(other, {QStringLiteral("create table FROM_HEAD_OFFICE (X integer)")});

    // What a restore tool does: cp other.gdb x.new && mv x.new STATION.GDB.
    const auto renameOther = [&](const QString& path) {
        const QString fresh = path + QStringLiteral(".new");
        ASSERT_TRUE(QFile::copy(other, fresh));
        ASSERT_EQ(
            ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()), 0);
    };
    struct Case {
        const char* name;
        const char* point;
        // What the other program does to the station file while the run is held.
        std::function<void(const QString& station)> change;
    };
    const Case cases[] = {
        {"a new file renamed over the path after the copy", "after-copy", renameOther},
        {"a new file renamed over the path during the copy back", "before-rename", renameOther},
        {"the file written in place, ignoring the lock", "before-rename",
         [&](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write(QByteArray(8192, '\0'));
         }},
    };
    const QByteArray original = fileBytes(station);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QFile::remove(station));
        writeFile(station, original);
        const FaultHold hold(holdFolder(), QString::fromLatin1(c.point));
        CliProcess cli(tempFolder(), QStringList(runArgs) << station, &hold);
        ASSERT_TRUE(hold.waitUntilHeld()) << cli.finish() << cli.err().toStdString();
        c.change(station);
        const QByteArray changed = fileBytes(station);
        hold.release();
        EXPECT_EQ(cli.finish(), 1) << cli.err().toStdString();
        EXPECT_TRUE(cli.err().contains(databaseReplacedMessage())) << cli.err().toStdString();
        EXPECT_TRUE(cli.err().contains(CleaningRun::failedStatus()));
        // The station file lost no row, whatever the run's copy lost.
        EXPECT_TRUE(cli.out().contains(QRegularExpression(QStringLiteral("\\nTotal +0\\n"))))
            << cli.out().toStdString();
        EXPECT_EQ(fileBytes(station), changed);
        EXPECT_TRUE(entriesUnder(tempFolder()).isEmpty())
            << entriesUnder(tempFolder()).join(' ').toStdString();
        EXPECT_EQ(stationFolderEntries(station), QStringList{"STATION.GDB"});
        QFile::remove(hold.heldFile());
        QFile::remove(folder() + QLatin1Char('/') + QString::fromLatin1(c.point) +
                      QStringLiteral(".go"));
    }
}

TEST_F(LockSafetyTest, RunHoldsAnExclusiveLockFromTheCopyToTheRename) {
    // At each of these steps another program can take no lock on the station file, not
    // even a shared one (the engine's own open would be refused the same way).
    for (const char* point : {"before-copy", "after-copy", "mid-copy-back", "before-rename"}) {
        SCOPED_TRACE(point);
        const FaultHold hold(holdFolder() + QLatin1Char('/') + QString::fromLatin1(point),
                             QString::fromLatin1(point));
        QDir().mkpath(holdFolder() + QLatin1Char('/') + QString::fromLatin1(point));
        CliProcess cli(tempFolder(), QStringList(runArgs) << station, &hold);
        ASSERT_TRUE(hold.waitUntilHeld()) << cli.finish() << cli.err().toStdString();
        EXPECT_FALSE(lockable(station, LOCK_SH));
        EXPECT_FALSE(lockable(station, LOCK_EX));
        if (QLatin1String(point) == QLatin1String("after-copy")) {
            // The run's files are for its own account only.
            const QStringList runFolders =
                QDir(tempFolder()).entryList({QStringLiteral("dolvane-run-*")}, QDir::Dirs);
            ASSERT_EQ(runFolders.size(), 1);
            const QString runFolder = tempFolder() + QLatin1Char('/') + runFolders.first();
            const QStringList paths = QStringList(runFolder) + entriesUnder(runFolder);
            for (const QString& path : paths) {
                struct stat st {};
                ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
                EXPECT_EQ(st.st_mode & 077, 0u) << path.toStdString();
            }
        }
        hold.release();
        EXPECT_EQ(cli.finish(), 0) << cli.err().toStdString();
    }
}

TEST_F(LockSafetyTest, DryRunOnAFileHeldOpenIsRefused) {
    const auto other = backuptest::attach(station);
    const QByteArray before = fileBytes(station);
    CliProcess cli(tempFolder(), QStringList(runArgs) << QStringLiteral("--dry-run") << station);
    EXPECT_EQ(cli.finish(), 1) << cli.err().toStdString();
    EXPECT_TRUE(cli.err().contains(databaseInUseMessage())) << cli.err().toStdString();
    EXPECT_EQ(fileBytes(station), before);
    EXPECT_TRUE(entriesUnder(tempFolder()).isEmpty());
}

TEST_F(LockSafetyTest, BackupsInTheSameSecondNeverReplaceEachOther) {
    // Two stations in one folder, and one station backed up twice, all in one second.
    const QString second = QFileInfo(station).absolutePath() + QStringLiteral("/SECOND.GDB");
    ASSERT_TRUE(QFile::copy(station, second));
    backuptest::execute(second, {QStringLiteral("create table ONLY_IN_SECOND (X integer)")});
    const FixedClock clock(QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30)));
    QStringList made;
    for (const QString& database : {station, second, station}) {
        QString error;
        const QString file = backupBeforeRun(database, database, QString(), &error);
        ASSERT_FALSE(file.isEmpty()) << error.toStdString();
        made << file;
    }
    EXPECT_EQ(made.size(), QSet<QString>(made.begin(), made.end()).size())
        << made.join(' ').toStdString();
    for (const QString& file : made)
        EXPECT_TRUE(QFileInfo(file).isFile()) << file.toStdString();
    EXPECT_TRUE(made[0].endsWith(QStringLiteral("/260304102030.fbk"))) << made[0].toStdString();
    EXPECT_TRUE(made[1].endsWith(QStringLiteral("/260304102030-2.fbk"))) << made[1].toStdString();
    // Each backup holds its own station's data.
    const QString restored = folder() + QStringLiteral("/restored.GDB");
    CoreBackup core;
    QString name = made[1];
    ASSERT_TRUE(core.Restore(bcQelvaro, restored, name, true)) << core.lastError().toStdString();
    EXPECT_EQ(backuptest::rowCount(restored, QStringLiteral("ONLY_IN_SECOND")), 0);
}

TEST_F(LockSafetyTest, BackupIsMadeFromTheWorkCopyAndAFailureStopsTheRun) {
    const QByteArray before = fileBytes(station);
    // The run fails after its backup (a cleaning step throws): the station file is not
    // even attached, so its bytes stay the same, and the backup stays.
    {
        const testing_support::ScopedFaultHook failing([](const char* name) {
            if (QByteArray(name).startsWith("table:"))
                throw std::runtime_error("the disk went away");
        });
        WorkingHost host;
        host.askAnswer = Answer::Yes;
        host.tick(3);
        EXPECT_EQ(run(host, station), RunOutcome::Failed);
        EXPECT_EQ(host.backupCalls, 1);
        ASSERT_EQ(host.backupSources.size(), 1);
        EXPECT_NE(host.backupSources.first(), station);
        EXPECT_EQ(fileBytes(station), before);
        QStringList backups;
        QDirIterator it(QFileInfo(station).absolutePath() + QStringLiteral("/Backups"),
                        {QStringLiteral("*.fbk")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            backups << it.next();
        EXPECT_EQ(backups.size(), 1) << backups.join(' ').toStdString();
    }
    // A backup that cannot be made (a file where the Backups folder goes) stops the run
    // before anything changes.
    QDir(QFileInfo(station).absolutePath() + QStringLiteral("/Backups")).removeRecursively();
    {
        QFile blocker(QFileInfo(station).absolutePath() + QStringLiteral("/Backups"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    WorkingHost host;
    host.askAnswer = Answer::Yes;
    host.tick(3);
    EXPECT_EQ(run(host, station), RunOutcome::Failed);
    EXPECT_EQ(host.sweepCalls, 0);
    EXPECT_EQ(host.statuses.last(), CleaningRun::failedStatus());
    EXPECT_TRUE(host.messages.contains(CleaningRun::backupFailedMessage()))
        << host.messages.join('|').toStdString();
    EXPECT_EQ(fileBytes(station), before);
    EXPECT_TRUE(entriesUnder(tempFolder()).isEmpty());
}

TEST_F(LockSafetyTest, FreeSpaceOfEitherFolderRefusesTheRunBeforeAnythingIsMade) {
    const QString stationFolder = QFileInfo(station).absolutePath();
    const qint64 size = QFileInfo(station).size();
    struct Case {
        const char* name;
        bool tempShort;
        bool backup;
    };
    const Case cases[] = {
        {"the temporary folder is short", true, false},
        {"the database's folder is short", false, false},
        {"the database's folder has no room for the backup too", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = fileBytes(station);
        setFreeSpaceSource([&](const QString& f) -> qint64 {
            const bool inTemp = f.startsWith(tempFolder());
            if (c.tempShort)
                return inTemp ? size : qint64(1) << 40;
            if (inTemp)
                return qint64(1) << 40;
            // Room for everything but the backup: the work copy and its compressed copy, or
            // the work copy and the copy back.
            return c.backup ? 2 * size : size;
        });
        WorkingHost host;
        host.askAnswer = c.backup ? Answer::Yes : Answer::No;
        host.tick(3);
        EXPECT_EQ(run(host, station), RunOutcome::Failed);
        ASSERT_EQ(host.messages.size(), 1);
        EXPECT_TRUE(host.messages.first().startsWith(QStringLiteral("Not enough free space in ") +
                                                     (c.tempShort ? tempFolder() : stationFolder)))
            << host.messages.first().toStdString();
        EXPECT_EQ(host.backupCalls, 0);
        EXPECT_EQ(fileBytes(station), before);
        EXPECT_TRUE(entriesUnder(tempFolder()).isEmpty());
        // Not even the backup folders were made.
        EXPECT_EQ(stationFolderEntries(station), QStringList{"STATION.GDB"});
    }
}

TEST_F(LockSafetyTest, PathsWithAColonWorkForTheBackupTheRunAndTheTemporaryFolder) {
    // The engine reads "srv:1/SHOP.GDB" as a file on the host "srv"; it must never be given
    // such a path, neither the station's nor the temporary folder's.
    WorkingHost reference;
    reference.tick(3);
    ASSERT_EQ(run(reference, station), RunOutcome::Done)
        << reference.messages.join('|').toStdString();
    const auto expected = backuptest::rowCounts(station);

    const QString served = folder() + QStringLiteral("/srv:1/SHOP.GDB");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(served).absolutePath()));
    ASSERT_TRUE(QFile::copy(testing_support::templateDatabase(), served));
    const QString colonTemp = folder() + QStringLiteral("/tmp:2");
    ASSERT_TRUE(QDir().mkpath(colonTemp));
    qputenv("TMPDIR", colonTemp.toLocal8Bit());
    WorkingHost host;
    host.askAnswer = Answer::Yes;
    host.tick(3);
    const RunOutcome outcome = run(host, served);
    qputenv("TMPDIR", tempFolder().toLocal8Bit());
    EXPECT_EQ(outcome, RunOutcome::Done) << host.messages.join('|').toStdString();
    EXPECT_TRUE(host.messages.isEmpty()) << host.messages.join('|').toStdString();
    // Read back through a name the engine takes as local.
    const QString readable = folder() + QStringLiteral("/served-copy.GDB");
    ASSERT_TRUE(QFile::copy(served, readable));
    EXPECT_EQ(backuptest::rowCounts(readable), expected);
    QStringList backups;
    QDirIterator it(QFileInfo(served).absolutePath() + QStringLiteral("/Backups"),
                    {QStringLiteral("*.fbk")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        backups << it.next();
    ASSERT_EQ(backups.size(), 1);
    // The backup holds the station's rows as they were before the run.
    CoreBackup core;
    QString name = backups.first();
    const QString restored = folder() + QStringLiteral("/from-backup.GDB");
    ASSERT_TRUE(core.Restore(bcQelvaro, restored, name, true)) << core.lastError().toStdString();
    EXPECT_EQ(backuptest::rowCounts(restored),
              backuptest::rowCounts(testing_support::templateDatabase()));
    EXPECT_TRUE(entriesUnder(colonTemp).isEmpty());

    // On the command line, a file of the current folder named like "host:path" is that file.
    ASSERT_TRUE(QFile::copy(testing_support::templateDatabase(), folder() + "/a:b.gdb"));
    CliProcess cli(tempFolder(),
                   QStringList(runArgs) << QStringLiteral("--backup") << QStringLiteral("a:b.gdb"),
                   nullptr, folder());
    EXPECT_EQ(cli.finish(), 0) << cli.err().toStdString();
    EXPECT_TRUE(QFileInfo(folder() + QStringLiteral("/Backups")).isDir());
}

TEST_F(LockSafetyTest, LeftoversOfKilledRunsAreSweptAndLiveOnesKept) {
    const QString dir = QFileInfo(station).absolutePath();
    const QString stale = dir + QStringLiteral("/.STATION.GDB.dolvane-aB3dE9");
    const QString live = dir + QStringLiteral("/.STATION.GDB.dolvane-Zx81Qw");
    for (const QString& path : {stale, live})
        writeFile(path, QByteArray(4096, 'x'));
    // The killed run's replacement took the station owner's account.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(stale).constData(), nobody, nogroup), 0);
    }
    // A copy back still running holds its file locked.
    const int liveFd = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(liveFd, 0);
    ASSERT_EQ(::flock(liveFd, LOCK_EX | LOCK_NB), 0);

    RecordingHost host;
    host.tick(3);
    EXPECT_EQ(run(host, station), RunOutcome::Done) << host.messages.join('|').toStdString();
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(live));
    ::close(liveFd);

    // Backup part folders: a killed backup's goes, a live one's stays.
    const QString backups = dir + QStringLiteral("/Backups/Daily/2026/03-Mar");
    ASSERT_TRUE(QDir().mkpath(backups + QStringLiteral("/260304102030.fbk.part")));
    ASSERT_TRUE(QDir().mkpath(backups + QStringLiteral("/260304102031.fbk.part")));
    writeFile(backups + QStringLiteral("/260304102030.fbk.part/backup.part"),
              QByteArray(4096, 'x'));
    const int partFd =
        ::open(QFile::encodeName(backups + QStringLiteral("/260304102031.fbk.part")).constData(),
               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(partFd, 0);
    ASSERT_EQ(::flock(partFd, LOCK_EX | LOCK_NB), 0);
    const FixedClock clock(QDateTime(QDate(2026, 3, 4), QTime(10, 21, 0)));
    QString error;
    const QString made = backupBeforeRun(station, station, QString(), &error);
    ASSERT_FALSE(made.isEmpty()) << error.toStdString();
    EXPECT_EQ(QDir(backups).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"260304102031.fbk.part", "260304102100.fbk"}));
    ::close(partFd);
}

TEST_F(LockSafetyTest, ABackupSweepsKilledBackupsInEveryFolderOfItsBackupTree) {
    // Backups are filed by month: a part a backup killed in January left (as large as the
    // database) is swept by a backup in March. A live backup's part stays, and so does
    // whatever lies behind a symbolic link or deeper than backups are ever filed.
    const QString dir = QFileInfo(station).absolutePath();
    const QString backups = dir + QStringLiteral("/Backups");
    const QString elsewhere = folder() + QStringLiteral("/elsewhere");
    struct Part {
        QString path;
        bool swept;
    };
    const Part parts[] = {
        {backups + QStringLiteral("/Daily/2026/01-Jan/260115093000.fbk.part"), true},
        {backups + QStringLiteral("/Daily/2025/12-Dec/251231235959.fbk.part2"), true},
        {backups + QStringLiteral("/MonthEnd/2026-02.fbk.part"), true},
        {backups + QStringLiteral("/Daily/2026/02-Feb/260210080000.fbk.part"), false}, // live
        {elsewhere + QStringLiteral("/260101000000.fbk.part"), false},
        {backups + QStringLiteral("/a/b/c/d/e/260101000000.fbk.part"), false},
    };
    for (const Part& p : parts) {
        ASSERT_TRUE(QDir().mkpath(p.path));
        writeFile(p.path + QStringLiteral("/backup.part"), QByteArray(4096, 'x'));
    }
    ASSERT_TRUE(QFile::link(elsewhere, backups + QStringLiteral("/Daily/2024")));
    const int liveFd =
        ::open(QFile::encodeName(parts[3].path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(liveFd, 0);
    ASSERT_EQ(::flock(liveFd, LOCK_EX | LOCK_NB), 0);

    const FixedClock clock(QDateTime(QDate(2026, 3, 4), QTime(10, 21, 0)));
    QString error;
    const QString made = backupBeforeRun(station, station, QString(), &error);
    ASSERT_FALSE(made.isEmpty()) << error.toStdString();
    EXPECT_EQ(made, backups + QStringLiteral("/Daily/2026/03-Mar/260304102100.fbk"));
    for (const Part& p : parts)
        EXPECT_EQ(QFileInfo::exists(p.path), !p.swept) << p.path.toStdString();
    ::close(liveFd);
}

TEST_F(LockSafetyTest, ALockTakenWhileAnotherProgramRenamesOverThePathHoldsTheNewFile) {
    // The file is opened, then another program renames a file over the path before the
    // lock is taken: the lock must end up on the file the path names, not on the old one
    // nobody can open any more.
    const QString other = folder() + QStringLiteral("/OTHER.GDB");
    ASSERT_TRUE(QFile::copy(station, other));
    const FileIdentity before = fileIdentity(station);
    int renames = 0;
    const FaultHook previous = setFaultHook([&](const char* point) {
        if (QByteArray(point) == "lock-opened" && renames++ == 0) {
            EXPECT_EQ(::rename(QFile::encodeName(other).constData(),
                               QFile::encodeName(station).constData()),
                      0);
        }
    });
    const DatabaseLock lock(station);
    setFaultHook(previous);
    EXPECT_EQ(renames, 2) << "the lock looked at the path once only";
    const FileIdentity now = fileIdentity(station);
    EXPECT_FALSE(now.sameFile(before));
    EXPECT_TRUE(lock.identity().sameFile(now));
    EXPECT_FALSE(lockable(station, LOCK_SH));
}

TEST_F(LockSafetyTest, ADryRunHoldsTheLockForAsLongAsItCopies) {
    int copies = 0;
    bool lockedWhileCopying = true;
    const FaultHook previous = setFaultHook([&](const char* point) {
        if (QByteArray(point) == "mid-copy") {
            ++copies;
            lockedWhileCopying = lockedWhileCopying && !lockable(station, LOCK_SH);
        }
    });
    RecordingHost host;
    host.tick(3);
    db::Connection conx;
    testing_support::setStationParams(conx, station);
    db::Query q1(conx), q2(conx);
    CleaningRun cleaning(conx, q1, q2, host);
    cleaning.setDryRun(true);
    EXPECT_EQ(cleaning.Execute(station), RunOutcome::Done) << host.messages.join('|').toStdString();
    setFaultHook(previous);
    EXPECT_EQ(copies, 1);
    EXPECT_TRUE(lockedWhileCopying);
    // Done: the lock is gone again.
    EXPECT_TRUE(lockable(station, LOCK_EX));
}

TEST_F(LockSafetyTest, TheCopyBackIsOnTheDiskBeforeItIsRenamedOverTheStationFile) {
    QStringList synced;
    setSyncObserver([&](const QString& name) { synced << QFileInfo(name).fileName(); });
    QStringList syncedAtRename;
    const FaultHook previous = setFaultHook([&](const char* point) {
        if (QByteArray(point) == "before-rename")
            syncedAtRename = synced;
    });
    RecordingHost host;
    host.tick(3);
    EXPECT_EQ(run(host, station), RunOutcome::Done) << host.messages.join('|').toStdString();
    setFaultHook(previous);
    setSyncObserver({});
    EXPECT_EQ(syncedAtRename
                  .filter(QRegularExpression(
                      QStringLiteral("^\\.STATION\\.GDB\\.dolvane-[A-Za-z0-9]{6}$")))
                  .size(),
              1)
        << syncedAtRename.join(u' ').toStdString();
}

TEST_F(LockSafetyTest, SweepOfTheTemporaryFolderLeavesAnotherAccountsRunFolders) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder of another account";
    // A run folder of another account, with its lock free (its run may be any state).
    const QString theirs = tempFolder() + QStringLiteral("/dolvane-run-Ab12Cd");
    ASSERT_TRUE(QDir().mkpath(theirs));
    {
        QFile lock(theirs + QStringLiteral("/owner.lock"));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    }
    for (const QString& path : QDir(theirs).entryList(QDir::Files | QDir::Hidden))
        ASSERT_EQ(::chown(QFile::encodeName(theirs + QLatin1Char('/') + path).constData(), nobody,
                          nogroup),
                  0);
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), nobody, nogroup), 0);
    // The same folder of our own would be swept.
    const QString ours = tempFolder() + QStringLiteral("/dolvane-run-Ef34Gh");
    ASSERT_TRUE(QDir().mkpath(ours));
    for (const QString& name : QDir(theirs).entryList(QDir::Files | QDir::Hidden)) {
        QFile lock(ours + QLatin1Char('/') + name);
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(sweepStaleRunFolders(tempFolder()), 1);
    EXPECT_TRUE(QFileInfo(theirs).isDir());
    EXPECT_FALSE(QFileInfo::exists(ours));
}

TEST_F(LockSafetyTest, RestoredCopyThatIsNotWholeNeverGoesLive) {
    // The rows a run leaves when its compression works.
    const QString fresh = folder() + QStringLiteral("/fresh.GDB");
    ASSERT_TRUE(QFile::copy(station, fresh));
    TableRowCounts reported;
    setRestoredCopyHook([&](const QString&, TableRowCounts& rows) { reported = rows; });
    {
        WorkingHost host;
        host.tick(3);
        ASSERT_EQ(run(host, station), RunOutcome::Done);
        ASSERT_EQ(host.sweepFailures, 0);
    }
    const auto cleaned = backuptest::contents(station);
    // The restore's own lines gave every table's rows (an empty table has no line).
    ASSERT_FALSE(reported.empty());
    for (auto it = cleaned.begin(); it != cleaned.end(); ++it) {
        const auto found = reported.find(it.key());
        EXPECT_EQ(found == reported.end() ? 0 : found->second,
                  it.value().section(QLatin1Char(' '), 0, 0).toLongLong())
            << it.key().toStdString();
    }

    struct Case {
        const char* name;
        std::function<void(const QString& restored, TableRowCounts& rows)> damage;
    };
    const Case cases[] = {
        {"a table restored with a row missing",
         [](const QString&, TableRowCounts& rows) { --rows[QStringLiteral("TBL_SALES")]; }},
        {"a table that did not restore",
         [](const QString&, TableRowCounts& rows) { rows.erase(QStringLiteral("TBL_SALES")); }},
        {"an index left inactive",
         [](const QString& restored, TableRowCounts&) {
             backuptest::execute(restored,
                                 {QStringLiteral("alter index IX_SALES_TRANS_DATE inactive")});
         }},
        {"a copy that does not attach",
         [](const QString& restored, TableRowCounts&) {
             QFile file(restored);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.write(QByteArray(1024, 'x'));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QFile::remove(station));
        ASSERT_TRUE(QFile::copy(fresh, station));
        int damaged = 0;
        setRestoredCopyHook([&](const QString& restored, TableRowCounts& rows) {
            ++damaged;
            c.damage(restored, rows);
        });
        WorkingHost host;
        host.tick(3);
        EXPECT_EQ(run(host, station), RunOutcome::Done);
        EXPECT_EQ(damaged, 1);
        EXPECT_EQ(host.sweepFailures, 1);
        // The cleaned copy went back uncompressed: every row the run keeps, every index.
        EXPECT_EQ(backuptest::contents(station), cleaned);
        EXPECT_EQ(activeIndices(station), activeIndices(fresh));
        EXPECT_TRUE(entriesUnder(tempFolder()).isEmpty());
    }
}

TEST_F(LockSafetyTest, CopyOfAFileThatEndsEarlyFailsInsteadOfMakingAShortDatabase) {
    ASSERT_GT(QFileInfo(station).size(), 1024 * 1024) << "the copy must take more than one read";
    // Another program cuts the file while it is copied (it ignores the lock).
    const testing_support::ScopedFaultHook cut([&](const char* name) {
        if (QByteArray(name) == "mid-copy") {
            ASSERT_EQ(::truncate(QFile::encodeName(station).constData(), 1024 * 1024), 0);
        }
    });
    RecordingHost host;
    host.tick(3);
    EXPECT_EQ(run(host, station), RunOutcome::CopyToTempFailed);
    ASSERT_EQ(host.errors.size(), 1);
    EXPECT_TRUE(host.errors.first().contains(QStringLiteral("the file ended after 1048576 of ")))
        << host.errors.first().toStdString();
    EXPECT_TRUE(entriesUnder(tempFolder()).isEmpty());
}
