// The run on the file a station gave it: refused when it is in use or cannot work, with
// room checked first, work files private to this account, the replaced file keeping its
// owner, group and mode, and copies that fail part-way leaving the original as it was.

#include "BackupTestSupport.h"
#include "WorkingHost.h"

#include "backup/HeadlessBackup.h"
#include "cleaning/CleaningRun.h"
#include "cleaning/DatabaseFileCheck.h"
#include "cleaning/FreeSpaceCheck.h"
#include "cleaning/WorkFiles.h"
#include "env/DatabaseLock.h"
#include "env/RunFolder.h"
#include "support/StationFixture.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using testing_support::fileBytes;
using testing_support::filesUnder;
using testing_support::RecordingHost;

using backuptest::nobody;
using backuptest::nogroup;

using backuptest::entriesUnder;
using backuptest::WorkingHost;

struct stat statOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// Fixture whose `station` path names the station database file; the helpers run a cleaning on a
// given path and list everything in the station's folder.
class RunSafetyTest : public testing_support::StationTest {
protected:
    // Both hooks are cleared before the base teardown because the fakes that tests install capture
    // their locals by reference, and a hook left set would reach into a finished test's stack
    // during the next test's run.
    void TearDown() override {
        setFreeSpaceSource({});
        setCopyReadFault({});
        StationTest::TearDown();
    }
    // The dropped path need not be the station file itself: tests pass pipes, device links,
    // folders, missing names and symbolic links through here.
    RunOutcome run(RecordingHost& host, const QString& dropped) {
        return backuptest::runCleaning(host, dropped);
    }
    RunOutcome run(RecordingHost& host) { return run(host, station); }
    QString stationFolder() const { return QFileInfo(station).absolutePath(); }
    // Hidden and system entries are listed too, so a leftover dot-file or temporary beside the
    // station makes comparisons against just "STATION.GDB" fail.
    QStringList stationFolderEntries() const {
        return QDir(stationFolder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

TEST_F(RunSafetyTest, DatabaseHeldOpenByAnotherAttachmentIsRefusedAndUntouched) {
    // An attachment of its own to the station, as the back-office program would hold.
    const auto other = backuptest::attach(station);
    // The attachment lives until `other` leaves scope at the end of the test, so it is still held
    // while the run looks at the file.
    const QByteArray before = fileBytes(station);
    RecordingHost host;
    host.tick(3);
    EXPECT_EQ(run(host), RunOutcome::Failed);
    EXPECT_EQ(host.messages, QStringList{databaseInUseMessage()});
    // The previous check only compares the run's message with the function's own result; this one
    // pins the wording the operator sees.
    EXPECT_EQ(databaseInUseMessage(),
              QStringLiteral("The database is in use by another program. Close it (the "
                             "back-office program or its database server) and try again."));
    EXPECT_EQ(host.statuses.last(), CleaningRun::failedStatus());
    // No sweep is made when the database is in use, so the in-use refusal comes before any sweep.
    EXPECT_EQ(host.sweepCalls, 0);
    EXPECT_EQ(fileBytes(station), before);
    // The temporary folder, the station's bytes and the station's folder are all checked, so a
    // refusal may leave no work copy, lock file or partial replacement anywhere.
    EXPECT_TRUE(entriesUnder(tempFolder()).isEmpty())
        << entriesUnder(tempFolder()).join(' ').toStdString();
    EXPECT_EQ(stationFolderEntries(), QStringList{"STATION.GDB"});
}

TEST_F(RunSafetyTest, TemporaryFolderTooSmallIsRefusedBeforeAnyChange) {
    // Needed figures round up to whole MB: if the file were 1,500,000 bytes, two copies are
    // 3,000,000 bytes, and (3,000,000 + 1,048,575) / 1,048,576 = 3 MB.
    const qint64 size = QFileInfo(station).size();
    constexpr qint64 mb = qint64(1024) * 1024;
    struct Case {
        const char* name;
        bool compress;
        qint64 free;
        bool refused;
        qint64 neededMB;
        // Defaults to false so the four full-run cases need not spell it out.
        bool dryRun = false;
    };
    // Test folders share one file system: the work copy and its compressed copy at once (the
    // compression's backup streams into its restore and takes no room), or the work copy and
    // the copy back beside the station. A dry run makes the work copy only, whatever the
    // compression setting says.
    const Case cases[] = {
        {"compression, a byte short", true, 2 * size - 1, true, (2 * size + mb - 1) / mb},
        {"compression, just enough", true, 2 * size, false, 0},
        {"no compression, a byte short", false, 2 * size - 1, true, (2 * size + mb - 1) / mb},
        {"no compression, just enough", false, 2 * size, false, 0},
        {"dry run, room for the copy only", true, size, false, 0, true},
        {"dry run, a byte short", true, size - 1, true, (size + mb - 1) / mb, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = fileBytes(station);
        // One figure answers for every folder asked, matching the shared file system the case
        // table assumes.
        setFreeSpaceSource([&](const QString&) { return c.free; });
        WorkingHost host;
        host.compress = c.compress;
        // The run is built by hand, not through run(), so that setDryRun can be applied before
        // Execute.
        db::Connection conx;
        testing_support::setStationParams(conx, station);
        db::Query q1(conx), q2(conx);
        CleaningRun cleaning(conx, q1, q2, host);
        cleaning.setDryRun(c.dryRun);
        const RunOutcome outcome = cleaning.Execute(station);
        // Each case sits exactly one byte either side of the limit, so an off-by-one in the
        // comparison fails a case.
        if (c.refused) {
            EXPECT_EQ(outcome, RunOutcome::Failed);
            EXPECT_EQ(
                host.messages,
                QStringList{
                    QStringLiteral("Not enough free space in %1: %2 MB needed for %3, %4 MB "
                                   "free")
                        .arg(tempFolder() + QLatin1Char('/'))
                        .arg(c.neededMB)
                        .arg(c.dryRun ? QStringLiteral("the work copy (the size of the "
                                                       "database file)")
                             : c.compress
                                 ? QStringLiteral("the work copy and its compressed copy, or the "
                                                  "work copy and the copy back (two times the "
                                                  "database file)")
                                 : QStringLiteral("the work copy and the copy back (two "
                                                  "times the database file)"))
                        .arg(c.free / mb)});
            EXPECT_EQ(fileBytes(station), before);
        } else {
            EXPECT_EQ(outcome, RunOutcome::Done) << host.messages.join('|').toStdString();
        }
        // Checked on both branches: a refused run and a completed run must both leave the
        // temporary folder empty and the station folder holding only the station.
        EXPECT_TRUE(entriesUnder(tempFolder()).isEmpty());
        EXPECT_EQ(stationFolderEntries(), QStringList{"STATION.GDB"});
    }
}

TEST_F(RunSafetyTest, AStationFolderOnAnotherFileSystemIsAskedForItsOwnRoom) {
    // /dev/shm is a file system of its own: the temporary folder there holds the work, the
    // station's folder the copy back (and the backup), each asked on its own.
    const QString shm = QStringLiteral("/dev/shm");
    // Two folders on one device would make the test meaningless, so it stops unless the device
    // numbers differ.
    ASSERT_NE(statOf(shm).st_dev, statOf(stationFolder()).st_dev);
    const qint64 size = QFileInfo(station).size();
    // Two to the fiftieth power bytes, so the temporary folder's check always passes and only the
    // figure beside the station decides each case.
    constexpr qint64 plenty = qint64(1) << 50;
    struct Case {
        const char* name;
        qint64 besideStation;
        bool backup;
        bool refused;
    };
    // Beside the station the copy back needs one file size, and a backup adds one more: with a
    // backup, 2*size - 1 is refused and 2*size passes.
    const Case cases[] = {
        {"room for the copy back", size, false, false},
        {"a byte short of the copy back", size - 1, false, true},
        {"room for the copy back, not for the backup too", 2 * size - 1, true, true},
        {"room for both", 2 * size, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setFreeSpaceSource(
            [&](const QString& folder) { return folder == shm ? plenty : c.besideStation; });
        bool refused = false;
        try {
            checkFreeSpace(shm, stationFolder(), size, true, c.backup);
        } catch (const NotEnoughSpace& e) {
            refused = true;
            // The refusal must name the station's folder rather than /dev/shm, which shows it was
            // the station-side check that refused.
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(
                QStringLiteral("Not enough free space in ") + stationFolder()))
                << e.what();
        }
        EXPECT_EQ(refused, c.refused);
    }
}

TEST_F(RunSafetyTest, FileThatCannotWorkIsRefusedBeforeAnythingIsCopied) {
    // Each kind of unusable file is made beside the station, so the station-folder listing also
    // shows that no refusal removes or adds anything there.
    const QString dir = stationFolder() + QLatin1Char('/');
    const QString fifo = dir + QStringLiteral("PIPE.GDB");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString linkToDevice = dir + QStringLiteral("ZERO.GDB");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), linkToDevice));
    const QString aFolder = dir + QStringLiteral("FOLDER.GDB");
    ASSERT_TRUE(QDir().mkpath(aFolder));
    const QString notes = dir + QStringLiteral("NOTES.GDB");
    writeFile(notes, QByteArray(4096, 'x'));
    const QString empty = dir + QStringLiteral("EMPTY.GDB");
    // A zero-length file is refused on its header just as the 4096-byte text file is.
    QFile(empty).open(QIODevice::WriteOnly);
    const QString linked = dir + QStringLiteral("LINKED.GDB");
    ASSERT_TRUE(QFile::copy(station, linked));
    const QString secondName = dir + QStringLiteral("SECOND_NAME.GDB");
    // A second hard link gives LINKED.GDB a link count of 2, which the refusal's text reports.
    ASSERT_EQ(
        ::link(QFile::encodeName(linked).constData(), QFile::encodeName(secondName).constData()),
        0);

    struct Case {
        QString path;
        QString reason;
    };
    const Case cases[] = {
        {fifo, QStringLiteral("it is a pipe, not a regular file")},
        {linkToDevice, QStringLiteral("it is a device, not a regular file")},
        {QStringLiteral("/dev/zero"), QStringLiteral("it is a device, not a regular file")},
        {aFolder, QStringLiteral("it is a folder, not a file")},
        {notes, QStringLiteral("it does not start with a Firebird database header")},
        {empty, QStringLiteral("it does not start with a Firebird database header")},
        {dir + QStringLiteral("MISSING.GDB"), QStringLiteral("No such file or directory")},
        {linked, QStringLiteral("it has 2 hard links, and replacing it would separate them; "
                                "remove the other links first")},
    };
    // Taken after every test file exists, so each refusal must leave exactly this listing.
    const QStringList entries = stationFolderEntries();
    const QByteArray linkedBytes = fileBytes(linked);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        RecordingHost host;
        // The backup offer would be accepted if asked, so an empty question list proves the
        // refusal came before the offer.
        host.askAnswer = Answer::Yes;
        host.tick(3);
        EXPECT_EQ(run(host, c.path), RunOutcome::Failed);
        EXPECT_EQ(host.messages, QStringList{QStringLiteral("The database file ") + c.path +
                                             QStringLiteral(" cannot be cleaned: ") + c.reason});
        EXPECT_EQ(host.statuses, QStringList{CleaningRun::failedStatus()});
        // Refused before the backup offer, so no backup of it is made either.
        EXPECT_TRUE(host.questions.isEmpty());
        EXPECT_TRUE(entriesUnder(tempFolder()).isEmpty());
        EXPECT_EQ(stationFolderEntries(), entries);
        // The stand-alone check returns the same full sentence the run reports, and for the good
        // station it returns an empty string.
        EXPECT_EQ(databaseFileRefusal(c.path), host.messages.value(0));
    }
    // The hard-linked file's bytes are compared after all cases to show that no refusal wrote to
    // it.
    EXPECT_EQ(fileBytes(linked), linkedBytes);
    EXPECT_EQ(databaseFileRefusal(station), QString());
}

TEST_F(RunSafetyTest, ADatabaseTheEngineDoesNotOpenIsRefusedFromItsHeaderPageAlone) {
    // The checks read what the engine needs from the header page instead of attaching (an
    // attachment writes that page); each file refused so is one the engine refuses too.
    struct Case {
        const char* name;
        int at;
        QByteArray bytes;
        QString reason; // empty: the engine opens it
    };
    const QString older = QStringLiteral("(a database of an older Firebird: its server upgrades "
                                         "it with a backup and restore)");
    const QString engine = QStringLiteral(", and the Firebird engine of this tool opens version "
                                          "12.0 only ");
    // An empty reason marks the one case the engine opens; each other case alters bytes in the
    // header page only.
    const Case cases[] = {
        {"as generated", 18, QByteArray("\x0c\x80", 2), QString()},
        {"Firebird 2.5", 18, QByteArray("\x0b\x80", 2),
         QStringLiteral("its on-disk structure is version 11.0") + engine + older},
        {"Firebird 4", 18, QByteArray("\x0d\x80", 2),
         QStringLiteral("its on-disk structure is version 13.0") + engine +
             QStringLiteral("(a database of a newer Firebird)")},
        {"a later minor version", 64, QByteArray("\x01\x00", 2),
         QStringLiteral("its on-disk structure is version 12.1") + engine +
             QStringLiteral("(a database of a newer Firebird)")},
        {"pages of 32 KB", 16, QByteArray("\x00\x80", 2),
         QStringLiteral("its page size is 32768 bytes, and the Firebird engine of this tool "
                        "opens pages of 4096 to 16384 bytes only")},
    };
    const QByteArray generated = fileBytes(station);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts again from the generated file, and the replacement has the same length
        // as the bytes it covers, so the file size stays the same.
        QByteArray bytes = generated;
        bytes.replace(c.at, c.bytes.size(), c.bytes);
        ASSERT_TRUE(QFile::remove(station));
        writeFile(station, bytes);
        const QString refusal = databaseFileRefusal(station);
        EXPECT_EQ(refusal, c.reason.isEmpty()
                               ? QString()
                               : QStringLiteral("The database file ") + station +
                                     QStringLiteral(" cannot be cleaned: ") + c.reason);
        // The check must leave the file byte for byte as written, since it reads the header
        // without attaching.
        EXPECT_EQ(fileBytes(station), bytes);
        QString engineSays;
        try {
            // Peek opens the file through the engine; an exception means the engine refused it,
            // and that verdict must agree with the check's in every case.
            testing_support::Peek peek(station);
        } catch (const std::exception& e) {
            engineSays = QString::fromUtf8(e.what());
        }
        EXPECT_EQ(engineSays.isEmpty(), c.reason.isEmpty()) << engineSays.toStdString();
    }
}

// Root may read and write anything, so these run the check as an ordinary account.
TEST_F(RunSafetyTest, UnreadableFileAndReadOnlyFolderAreRefusedForAnOrdinaryAccount) {
    // Root is needed to chown the files and then drop to the unprivileged account and back.
    ASSERT_EQ(::geteuid(), 0u) << "the tests run as root";
    const QString open = folder() + QStringLiteral("/open");
    ASSERT_TRUE(QDir().mkpath(open + QStringLiteral("/ro")));
    // The outer folder is opened to 0755 so the unprivileged account can reach `open`, and `open`
    // is 0777 so a replacement could be created there.
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    const QString unreadable = open + QStringLiteral("/UNREADABLE.GDB");
    ASSERT_TRUE(QFile::copy(station, unreadable));
    ASSERT_EQ(::chown(QFile::encodeName(unreadable).constData(), 0, 0), 0);
    // Root-owned and 0600, so the unprivileged account cannot read it at all.
    ASSERT_EQ(::chmod(QFile::encodeName(unreadable).constData(), 0600), 0);
    const QString inReadOnly = open + QStringLiteral("/ro/STATION.GDB");
    ASSERT_TRUE(QFile::copy(station, inReadOnly));
    ASSERT_EQ(::chown(QFile::encodeName(inReadOnly).constData(), nobody, nogroup), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(inReadOnly).constData(), 0600), 0);
    // The folder is made read-only after the copy: the file belongs to the unprivileged account
    // and is readable and writable by it, but no replacement can be created beside it.
    ASSERT_EQ(::chmod(QFile::encodeName(open + QStringLiteral("/ro")).constData(), 0555), 0);
    const QString othersGroup = open + QStringLiteral("/GROUP.GDB");
    ASSERT_TRUE(QFile::copy(station, othersGroup));
    ASSERT_EQ(::chown(QFile::encodeName(othersGroup).constData(), 0, 0), 0);
    // Mode 0666 lets the unprivileged account read and write it, but a new file it makes could not
    // be chowned to root's 0:0.
    ASSERT_EQ(::chmod(QFile::encodeName(othersGroup).constData(), 0666), 0);

    struct Case {
        QString path;
        QString reason;
    };
    const Case cases[] = {
        {unreadable, QStringLiteral("Permission denied")},
        {inReadOnly, QStringLiteral("the replacement cannot be created in its folder ") + open +
                         QStringLiteral("/ro: Permission denied")},
        // Readable and writable, but the replacement could not be given back root's owner.
        {othersGroup, QStringLiteral("the replacement cannot be given the file's owner and "
                                     "group (0:0): Operation not permitted")},
    };
    QStringList refusals;
    // The group is dropped before the user, because once the effective user is no longer root
    // changing the group is not permitted; the user is restored first for the same reason.
    ASSERT_EQ(::setegid(nogroup), 0);
    ASSERT_EQ(::seteuid(nobody), 0);
    // Only the checks run unprivileged; root is back before any comparison is made.
    for (const Case& c : cases)
        refusals << databaseFileRefusal(c.path);
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_EQ(::setegid(0), 0);
    for (int i = 0; i < int(std::size(cases)); ++i)
        EXPECT_EQ(refusals[i], QStringLiteral("The database file ") + cases[i].path +
                                   QStringLiteral(" cannot be cleaned: ") + cases[i].reason);
    // The refusals leave each folder as it was, with no replacement or temporary file created in
    // `open` or in `ro`.
    EXPECT_EQ(
        QDir(open).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
        QStringList({"GROUP.GDB", "UNREADABLE.GDB", "ro"}));
    EXPECT_EQ(QDir(open + QStringLiteral("/ro"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"STATION.GDB"}));
}

TEST_F(RunSafetyTest, ReplacedFileKeepsOwnerGroupAndModeAndWorkFilesStayPrivate) {
    struct Case {
        const char* name;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool compress;
    };
    const Case cases[] = {
        {"another account, compressed", nobody, nogroup, 0640, true},
        {"another account, not compressed", nobody, nogroup, 0640, false},
        {"root's group-writable file, compressed", 0, nogroup, 0660, true},
        {"owner only, not compressed", 1234, 5678, 0600, false},
        {"readable by all, compressed", 0, 0, 0644, true},
        // A group-shared folder's files keep their setgid bit; the others go along as well.
        {"group-shared with its setgid bit", 0, nogroup, 02660, false},
        {"set-user-id and sticky bits", 0, 0, 05640, true},
    };
    const QString template_ = testing_support::templateDatabase();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QFile::remove(station));
        ASSERT_TRUE(QFile::copy(template_, station));
        const QByteArray path = QFile::encodeName(station);
        ASSERT_EQ(::chown(path.constData(), c.uid, c.gid), 0);
        ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
        const QByteArray before = fileBytes(station);

        WorkingHost host;
        host.compress = c.compress;
        host.tick(3);
        // Accepting the offer means an operator backup is made in each case, which the checks at
        // the end inspect.
        host.askAnswer = Answer::Yes; // the operator's backup too
        QStringList seen;
        QStringList tooOpen;
        // Each work file is 0600, or made by the engine inside a folder only this account
        // may enter (it gets the work copy's mode before it takes the work copy's place).
        host.onStep = [&] {
            for (const QString& entry : entriesUnder(tempFolder())) {
                seen << QFileInfo(entry).fileName();
                const QString parent = QFileInfo(entry).absolutePath();
                // A private folder is a subfolder of the temporary folder with no group or other
                // bits: a 0644 file inside a 0700 folder passes, while the same file directly
                // under the temporary folder fails.
                const bool inPrivateFolder =
                    parent != tempFolder() && (statOf(parent).st_mode & 077) == 0;
                if ((statOf(entry).st_mode & 077) != 0 && !inPrivateFolder)
                    tooOpen << entry + QStringLiteral(" at ") + host.statuses.last();
                // Entries directly under the temporary folder are run folders, and each must be
                // exactly 0700.
                if (parent == tempFolder() && (statOf(entry).st_mode & 0777) != 0700)
                    tooOpen << entry + QStringLiteral(" (the run folder) at ") +
                                   host.statuses.last();
            }
        };
        ASSERT_EQ(run(host), RunOutcome::Done) << host.messages.join('|').toStdString();
        EXPECT_NE(fileBytes(station), before);
        const struct stat after = statOf(station);
        EXPECT_EQ(after.st_uid, c.uid);
        EXPECT_EQ(after.st_gid, c.gid);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_TRUE(tooOpen.isEmpty()) << tooOpen.join('\n').toStdString();
        // The work copy was looked at, and with compression the pipe its backup streams
        // through and its restored copy; no backup file was ever made.
        EXPECT_TRUE(seen.filter(QRegularExpression(QStringLiteral("^[0-9A-F]+\\.gdb$"))).size() >
                    0);
        EXPECT_TRUE(seen.filter(QStringLiteral(".fbk")).isEmpty()) << seen.join(' ').toStdString();
        EXPECT_TRUE(seen.filter(QStringLiteral(".tmp")).isEmpty()) << seen.join(' ').toStdString();
        if (c.compress) {
            EXPECT_FALSE(seen.filter(QStringLiteral("backup.pipe")).isEmpty())
                << seen.join(' ').toStdString();
            EXPECT_FALSE(seen.filter(QStringLiteral(".restoring")).isEmpty())
                << seen.join(' ').toStdString();
        }
        EXPECT_TRUE(entriesUnder(tempFolder()).isEmpty());

        // The operator's backup is never more open than the database it holds.
        const QStringList backups = filesUnder(stationFolder() + QStringLiteral("/Backups"));
        ASSERT_EQ(backups.size(), 1);
        // Masking with ~mode leaves only permission bits the station lacks: a 0640 station with a
        // 0644 backup leaves 0004 and fails.
        EXPECT_EQ(statOf(backups.first()).st_mode & 0777 & ~c.mode, 0u)
            << backups.first().toStdString();
        // The backups are removed so the next case again finds exactly one backup and a station
        // folder holding only the station.
        QDir(stationFolder() + QStringLiteral("/Backups")).removeRecursively();
        EXPECT_EQ(stationFolderEntries(), QStringList{"STATION.GDB"});
    }
}

TEST_F(RunSafetyTest, BackupsGetTheModesOfTheOperatorsUmaskAndTheStationFilesGroup) {
    // The station's support account reads the backups through the station file's group;
    // only the run's own work files are private, and the umask is the operator's throughout.
    struct Case {
        mode_t umask;
        mode_t folders;
        mode_t backup;
    };
    const Case cases[] = {
        {022, 0755, 0640},
        {027, 0750, 0640},
        {077, 0700, 0600},
    };
    const QString template_ = testing_support::templateDatabase();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.umask);
        ASSERT_TRUE(QFile::remove(station));
        ASSERT_TRUE(QFile::copy(template_, station));
        ASSERT_EQ(::chown(QFile::encodeName(station).constData(), 0, nogroup), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(station).constData(), 0640), 0);
        // The previous umask is kept and restored straight after the run, before any assertion can
        // end the test.
        const mode_t before = ::umask(c.umask);
        std::set<mode_t> umasks;
        WorkingHost host;
        host.tick(3);
        host.askAnswer = Answer::Yes;
        host.onStep = [&] {
            // A umask can be read only by setting it, so it is set to 0 and immediately put back.
            const mode_t now = ::umask(0);
            ::umask(now);
            umasks.insert(now);
        };
        const RunOutcome outcome = run(host);
        ::umask(before);
        ASSERT_EQ(outcome, RunOutcome::Done) << host.messages.join('|').toStdString();
        // A set with the single case value shows the run never changed the umask at any step.
        EXPECT_EQ(umasks, std::set<mode_t>{c.umask});
        const QString backups = stationFolder() + QStringLiteral("/Backups");
        QStringList folders{backups};
        QStringList files;
        for (const QString& entry : entriesUnder(backups))
            (QFileInfo(entry).isDir() ? folders : files) << entry;
        // The Backups folder and the three levels named in the trailing comment make four folders,
        // each given the umask's folder mode.
        EXPECT_EQ(folders.size(), 4) << folders.join(' ').toStdString(); // Daily/yyyy/MM-MMM
        for (const QString& folder : folders)
            EXPECT_EQ(statOf(folder).st_mode & 07777, c.folders) << folder.toStdString();
        ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
        EXPECT_EQ(statOf(files.first()).st_mode & 07777, c.backup);
        // The backup takes the station file's group, through which the support account reads it.
        EXPECT_EQ(statOf(files.first()).st_gid, nogroup);
        EXPECT_EQ(statOf(station).st_mode & 07777, 0640u);
        QDir(backups).removeRecursively();
    }
}

TEST_F(RunSafetyTest, ReadFailingPartWayThroughACopyEndsTheRunWithTheOriginalUnchanged) {
    struct Case {
        const char* name;
        bool copyBack; // else the copy into the temporary folder
        RunOutcome outcome;
        const char* message;
    };
    const Case cases[] = {
        {"copy to the temporary folder", false, RunOutcome::CopyToTempFailed,
         "Could not copy GDB to temp folder: "},
        {"copy back", true, RunOutcome::CopyBackFailed, "Could not copy GDB back to original: "},
    };
    // More than one read is needed so that a fault at a non-zero offset fails a copy after some
    // data has already been written.
    ASSERT_GT(QFileInfo(station).size(), 1024 * 1024) << "the copies must take more than one read";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = fileBytes(station);
        QString failedFile;
        // Returning 0 lets a read through and returning an errno fails it; the first read of each
        // file always passes, and later reads fail only for the source picked by the case: the
        // station for the copy in, any other file for the copy back.
        setCopyReadFault([&](const QString& file, qint64 offset) {
            const bool isOriginal = file == station;
            if (offset == 0 || isOriginal == c.copyBack)
                return 0;
            failedFile = file;
            return EIO;
        });
        RecordingHost host;
        host.priorTo = false;
        host.tick(3);
        EXPECT_EQ(run(host), c.outcome);
        // Cleared at once, so nothing later in the case can trip the fault.
        setCopyReadFault({});
        ASSERT_FALSE(failedFile.isEmpty());
        // The work copy is named by the station file the operator gave.
        const QString named =
            c.copyBack ? QStringLiteral("the run's copy of ") + station : failedFile;
        EXPECT_EQ(host.errors, QStringList{QLatin1String(c.message) + named +
                                           QStringLiteral(": Input/output error")});
        // Even a copy back that fails part-way must leave the station's bytes exactly as they were
        // before the run.
        EXPECT_EQ(fileBytes(station), before);
        EXPECT_TRUE(entriesUnder(tempFolder()).isEmpty());
        EXPECT_EQ(stationFolderEntries(), QStringList{"STATION.GDB"});
    }
}

TEST_F(RunSafetyTest, SymbolicLinkStaysALinkToTheCleanedFile) {
    const QString link = folder() + QStringLiteral("/LINK.GDB");
    ASSERT_TRUE(QFile::link(station, link));
    RecordingHost host;
    host.priorTo = false;
    host.tick(3);
    ASSERT_EQ(run(host, link), RunOutcome::Done) << host.messages.join('|').toStdString();
    // The link must still point at the station, and the station itself must be the file cleaned,
    // with no rows left in TBL_SALES.
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), station);
    EXPECT_EQ(backuptest::rowCount(station, QStringLiteral("TBL_SALES")), 0);
    EXPECT_EQ(stationFolderEntries(), QStringList{"STATION.GDB"});
}

TEST_F(RunSafetyTest, StaleRunFoldersAreRemovedAndNothingElse) {
    const QString tmp = tempFolder() + QLatin1Char('/');
    // A run that was killed: its folder and lock file are there, the lock is free.
    const QString stale = tmp + QStringLiteral("dolvane-run-Ab12Cd");
    ASSERT_TRUE(QDir().mkpath(stale));
    QFile(stale + QStringLiteral("/owner.lock")).open(QIODevice::WriteOnly);
    QFile(stale + QStringLiteral("/1A2B.gdb")).open(QIODevice::WriteOnly);
    // Not recognisably ours: no lock file, a plain file, another prefix, another length.
    const QStringList foreign = {
        QStringLiteral("dolvane-run-Xy34Zw"), QStringLiteral("dolvane-run-file"),
        QStringLiteral("other-run-Ab12Cd"), QStringLiteral("dolvane-run-Ab12Cd9")};
    ASSERT_TRUE(QDir().mkpath(tmp + foreign[0]));
    QFile(tmp + foreign[1]).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDir().mkpath(tmp + foreign[2]));
    QFile(tmp + foreign[2] + QStringLiteral("/owner.lock")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDir().mkpath(tmp + foreign[3]));
    QFile(tmp + foreign[3] + QStringLiteral("/owner.lock")).open(QIODevice::WriteOnly);
    // A live run's folder (its lock is held through another open file, as by another process).
    const RunFolder live(tempFolder());
    QFile(live.filePath(QStringLiteral("ABCD.gdb"))).open(QIODevice::WriteOnly);

    // The sweep returns how many folders it removed, and only the stale one may go.
    EXPECT_EQ(sweepStaleRunFolders(tempFolder()), 1);
    EXPECT_FALSE(QFileInfo::exists(stale));
    for (const QString& name : foreign)
        EXPECT_TRUE(QFileInfo::exists(tmp + name)) << name.toStdString();
    EXPECT_TRUE(QFileInfo::exists(live.filePath(QStringLiteral("ABCD.gdb"))));
    EXPECT_EQ(statOf(live.path()).st_mode & 0777, 0700u);
    // A file inside a live run folder maps back to that folder, while a path inside a folder
    // without a lock file maps to an empty string.
    EXPECT_EQ(runFolderOf(live.filePath(QStringLiteral("ABCD.gdb"))), live.path());
    EXPECT_EQ(runFolderOf(tmp + foreign[0] + QStringLiteral("/X.gdb")), QString());
}

} // namespace
