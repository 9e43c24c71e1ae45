// The component's controls and TBackup with its host window, offscreen, on real databases.

#include "BackupTestSupport.h"
#include "FtpTestServer.h"

#include "backup/BackupDialog.h"
#include "backup/BackupTargets.h"
#include "backup/FileSize.h"
#include "backup/HeadlessBackup.h"
#include "common/Clock.h"
#include "env/Log.h"
#include "support/FaultHold.h"
#include "support/StationFixture.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

using namespace backuptest;
using testing_support::filesUnder;

namespace {

// Lets the window's events run until cond holds. The bound only keeps a broken build from
// hanging the run; nothing here depends on how long anything takes.
template <typename Cond> bool waitFor(Cond cond) {
    QElapsedTimer guard;
    guard.start();
    while (!cond()) {
        // QElapsedTimer::elapsed() counts milliseconds, so the bound is 300000 ms, five minutes,
        // and waitFor then gives up with false rather than hanging the run.
        if (guard.elapsed() > 300000)
            return false;
        // Events must be handed out here for cond to change at all: queued clicks, timers and
        // signals posted from worker threads are only delivered while the loop runs. Each call
        // processes events for at most 20 ms.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The short sleep keeps the loop from spinning a core while no events are pending.
        QThread::msleep(2);
    }
    // A condition that already holds on entry returns true without any event processing.
    return true;
}

// What a control went through, noted when it finished.
struct Seen {
    // Taken from the control's className(), e.g. "TFmBackupBackup"; tests use it to tell which
    // control a recorded entry belongs to.
    QString className;
    // Property identifiers in the order they were written, whether by identifier or by name; tests
    // compare the whole sequence, so both the order and any repeats matter.
    QList<int> writes;
    // The result carried by the finished signal. Every entry pushed by recording() overwrites the
    // -1 default.
    int modalResult = -1;
    // Every declared property read by name at finish, plus SkipGarbageCollection, which
    // recording() adds on its own.
    QVariantMap values;
};

// Inherits BackupFolderTest, so each test gets its own data, tmp and logs folders and its own
// TMPDIR. That is why tests can check that tmp is empty afterwards.
class BackupWidgetsTest : public BackupFolderTest {
protected:
    // Real controls, each noted in `seen` when it finishes; onCreate may script the
    // operator.
    TBackup::ControlFactory recording(std::function<void(TVaultixControl*)> onCreate = {}) {
        // TBackup calls this factory with a class name each time it needs a control. The lambda
        // captures this, to reach seen, and takes ownership of onCreate.
        return [this, onCreate = std::move(onCreate)](const QString& className) {
            std::unique_ptr<TVaultixControl> control = createVaultixControl(className);
            TVaultixControl* c = control.get();
            // The snapshot is taken inside the finished handler, while the control still exists.
            // Tests rely on this because expectNoControls shows that TBackup holds no control once
            // its call returns. Using c as the context object drops the connection when the
            // control is destroyed.
            QObject::connect(c, &TVaultixControl::finished, c, [this, c](int result) {
                Seen s;
                s.className = QString::fromLatin1(c->className());
                s.writes = c->writes();
                s.modalResult = result;
                // properties() gives each declared property's name, and each value is read back
                // through property() by that name.
                for (const auto& p : c->properties())
                    s.values.insert(QString::fromLatin1(p.name), c->property(p.name));
                // SkipGarbageCollection is read on its own because it is not among the numbered
                // properties: the backup control's table lists ten and none has that name. It
                // comes out invalid if the control does not set it.
                s.values.insert(QStringLiteral("SkipGarbageCollection"),
                                c->property("SkipGarbageCollection"));
                seen.push_back(s);
            });
            // onCreate runs after the connect and before TBackup gets the control, so a timer it
            // schedules fires only once the host window's loop is running.
            if (onCreate)
                onCreate(c);
            return control;
        };
    }

    // After every TBackup call returns, all four control slots must be empty again, whether the
    // call succeeded, failed or was cancelled.
    static void expectNoControls(const TBackup& b) {
        EXPECT_EQ(b.backupControl(), nullptr);
        EXPECT_EQ(b.restoreControl(), nullptr);
        EXPECT_EQ(b.managerControl(), nullptr);
        EXPECT_EQ(b.transferControl(), nullptr);
    }

    // Filled in the order controls finish. It is not cleared by new TBackup instances, so tests
    // that run several cases clear it themselves.
    std::vector<Seen> seen;
};

// Clicks Start and at once Cancel once the host window runs its modal loop.
void startThenCancel(TVaultixControl* c) {
    // A zero-delay single shot runs only when the event loop next turns, which is once the host
    // window runs its modal loop. Cancel follows Start in the same callback so it reaches work
    // that has just begun. With c as context, the call is dropped if the control is destroyed
    // first.
    QTimer::singleShot(0, c, [c] {
        c->startButton()->click();
        c->cancelButton()->click();
    });
}

} // namespace

// ---------------------------------------------------------------------------------------
// Properties

TEST(VaultixControls, NumberedPropertiesByIdentifierAndByName) {
    // text marks a string property and int8 a one-byte integer. Entries with neither, such as
    // ModalResult and ExternalBackupMethod, are plain integers.
    struct Prop {
        int id;
        const char* name;
        bool text;
        bool int8;
    };
    // Identifiers depend on the class and have gaps: ModalResult is 229 on the backup control but
    // 232 on restore and manager, and the transfer control has no 231.
    struct Case {
        const char* className;
        std::vector<Prop> props;
    } cases[] = {
        {"TFmBackupBackup",
         {{229, "ModalResult", false, false},
          {230, "BackupClient", false, true},
          {231, "BackupMode", false, true},
          {232, "RemoteDBPath", true, false},
          {233, "LocalDBPath", true, false},
          {234, "BackupFileName", true, false},
          {235, "AllowClearLiveSales", false, true},
          {236, "AutoStart", false, true},
          {237, "ExternalBackupMethod", false, false},
          {238, "ExternalBackupCommand", true, false}}},
        {"TFmBackupRestore",
         {{230, "AutoStart", false, true},
          {231, "LocalDBPath", true, false},
          {232, "ModalResult", false, false},
          {233, "BackupClient", false, true},
          {234, "BackupFileName", true, false}}},
        {"TFmBackupManager",
         {{229, "BackupClient", false, true},
          {230, "LocalDBPath", true, false},
          {231, "RemoteDBPath", true, false},
          {232, "ModalResult", false, false}}},
        {"TFmBackupTransfer",
         {{229, "BackupClient", false, true},
          {230, "TransferFileName", true, false},
          {232, "ModalResult", false, false},
          {233, "RemoteFileName", true, false},
          {234, "RemoteHost", true, false},
          {235, "RemoteUser", true, false},
          {236, "RemotePass", true, false},
          {237, "BackupMode", false, true},
          {238, "RemoteDBPath", true, false},
          {239, "AutoStart", false, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        auto control = createVaultixControl(QString::fromLatin1(c.className));
        // ASSERT ends the whole test here, so a missing class is not followed by calls on a null
        // control.
        ASSERT_TRUE(control);
        EXPECT_STREQ(control->className(), c.className);
        // A control that has not finished reports ModalResult 0.
        EXPECT_EQ(control->ModalResult(), 0);
        // Exactly the listed properties are declared: ten for backup, five for restore, four for
        // manager, ten for transfer.
        EXPECT_EQ(control->properties().size(), c.props.size());
        QList<int> expectedWrites;
        for (const Prop& p : c.props) {
            SCOPED_TRACE(p.name);
            // ModalResult is only read, never written, so it adds nothing to expectedWrites.
            if (QByteArray(p.name) == "ModalResult") {
                EXPECT_EQ(control->modalResultId(), p.id);
                EXPECT_EQ(control->GetDispProperty(p.id).toInt(), 0);
                continue;
            }
            // Written by identifier, read by name, and the other way round.
            const QVariant value = p.text ? QVariant(QStringLiteral("C:/x/%1").arg(p.id))
                                          : QVariant(p.int8 ? 1 : 70000);
            // A text property gets "C:/x/" followed by its id, e.g. "C:/x/232" for the backup
            // control's RemoteDBPath. A one-byte integer gets 1, and a plain integer gets 70000,
            // which survives only because it is not truncated to a byte.
            EXPECT_TRUE(control->SetDispProperty(p.id, value));
            EXPECT_EQ(control->property(p.name), value);
            // Writes by identifier and by name both land in writes(), so each property adds two
            // entries here, and one-byte properties add a third at the 300 write.
            expectedWrites.append(p.id);
            const QVariant other = p.text ? QVariant(QStringLiteral("by name")) : QVariant(0);
            control->setProperty(p.name, other);
            EXPECT_EQ(control->GetDispProperty(p.id), other);
            expectedWrites.append(p.id);
            if (p.int8) {
                // One byte: 300 keeps its low byte.
                control->SetDispProperty(p.id, 300);
                // 300 is 256 + 44, so only the low byte, 44, is kept.
                EXPECT_EQ(control->GetDispProperty(p.id).toInt(), 44);
                expectedWrites.append(p.id);
            }
        }
        EXPECT_EQ(control->writes(), expectedWrites);
        // 228 lies just below the lowest identifier used (229) and 240 just above the highest
        // (239). Writing an unknown id returns false, and reading one gives an invalid QVariant.
        EXPECT_FALSE(control->SetDispProperty(228, 1));
        EXPECT_FALSE(control->GetDispProperty(240).isValid());
    }
    // An unknown class name gives no control at all rather than a generic one.
    EXPECT_EQ(createVaultixControl(QStringLiteral("TFmBackupUnknown")), nullptr);
}

// ---------------------------------------------------------------------------------------
// Backup

TEST_F(BackupWidgetsTest, BackupWritesInOrderAndHandsBackTheFileWritten) {
    const QString gdb = dir.file("data/SHOP.GDB");
    makeStationDb(gdb, 200);
    // The clock is pinned for the test's scope. The file name 210601143005 is that moment as year,
    // month, day, hour, minute and second in two digits each: 21 06 01 14 30 05. The folders
    // Daily/2021/06-Jun come from the same date.
    const FixedClock clock(QDateTime(QDate(2021, 6, 1), QTime(14, 30, 5)));
    TBackup backup;
    backup.setControlFactory(recording());
    QString name;
    // name goes in empty and comes back as the file written. The auto-mode argument is true here,
    // and it reaches the control as AutoStart 1.
    EXPECT_TRUE(backup.Backup(bcQelvaro, bmStandard, QStringLiteral("srv:") + gdb, gdb, name, false,
                              0, 0, true, 0, QString()));
    EXPECT_EQ(name, dir.file("data/Backups/Daily/2021/06-Jun/210601143005.fbk"));
    EXPECT_TRUE(QFileInfo(name).isFile());
    expectNoControls(backup);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].className, QStringLiteral("TFmBackupBackup"));
    // The exact order is asserted. BackupFileName (234) is written twice, once after LocalDBPath
    // and again after ExternalBackupCommand, so dropping either write or reordering them fails
    // here.
    EXPECT_EQ(seen[0].writes, QList<int>({230, 231, 232, 233, 234, 237, 238, 234, 235, 236}));
    EXPECT_EQ(seen[0].modalResult, mrSuccess);
    EXPECT_EQ(seen[0].values["RemoteDBPath"], QStringLiteral("srv:") + gdb);
    EXPECT_EQ(seen[0].values["AutoStart"], 1);
    EXPECT_EQ(seen[0].values["SkipGarbageCollection"], false);

    // The backup is a backup of that database.
    RestoreJob check(name, dir.file("copy.gdb"));
    check.run();
    check.commit();
    EXPECT_EQ(contents(dir.file("copy.gdb")), contents(gdb));
}

TEST_F(BackupWidgetsTest, WishedNamesAndModesReachTheControl) {
    const QString gdb = dir.file("data/SHOP.GDB");
    makeStationDb(gdb, 50);
    const FixedClock clock(QDateTime(QDate(2021, 6, 1), QTime(14, 30, 5)));
    // autoMode is what the caller passes, and autoStart is what the control must end up with; the
    // two differ in the SQL update case.
    struct Case {
        const char* name;
        TBackupClient client;
        TBackupMode mode;
        QString wished;
        bool autoMode;
        QString expected;
        int autoStart;
    } cases[] = {
        // An SQL update starts by itself even when the caller asked for the operator.
        {"sql update",
         bcQelvaro,
         bmSqlUpdate,
         {},
         false,
         dir.file("data/Backups/SQLUpdates/DBVer42.fbk"),
         1},
        {"month end",
         bcQelvaro,
         bmMonthEnd,
         {},
         true,
         dir.file("data/Backups/MonthEnd/2021-05.fbk"),
         1},
        {"wished name", bcQelvaro, bmMonthEnd, dir.file("mine"), true, dir.file("mine.fbk"), 1},
        {"fennrick", bcFennrick, bmSqlUpdate, dir.file("mine"), true,
         dir.file("data/Backups/Daily/2021/06-Jun/210601143005.fbk"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        TBackup backup;
        backup.setControlFactory(recording());
        // name is in-out: the wished name goes in and the file actually written comes out.
        QString name = c.wished;
        // The sixth argument reaches AllowClearLiveSales as 1, 42 names the SQL update file
        // DBVer42, the date 2021-05-31 names the month-end file 2021-05, and 7 and "cmd" reach the
        // external backup properties.
        EXPECT_TRUE(backup.Backup(c.client, c.mode, gdb, gdb, name, true, 42,
                                  valueFromDate(QDate(2021, 5, 31)), c.autoMode, 7,
                                  QStringLiteral("cmd")));
        // Per case: a month end uses the given date's year and month, a wish gets ".fbk" appended,
        // and bcFennrick ignores both mode and wish and gets the daily name from the pinned clock.
        EXPECT_EQ(name, c.expected);
        EXPECT_TRUE(QFileInfo(name).isFile());
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].values["AutoStart"], c.autoStart);
        // Client and mode are stored as the integer values of their enums.
        EXPECT_EQ(seen[0].values["BackupClient"], int(c.client));
        EXPECT_EQ(seen[0].values["BackupMode"], int(c.mode));
        EXPECT_EQ(seen[0].values["AllowClearLiveSales"], 1);
        EXPECT_EQ(seen[0].values["ExternalBackupMethod"], 7);
        EXPECT_EQ(seen[0].values["ExternalBackupCommand"], QStringLiteral("cmd"));
    }
}

TEST_F(BackupWidgetsTest, FailedBackupReturnsFalseAndAnEmptyName) {
    TBackup backup;
    backup.setControlFactory(recording());
    QString name = dir.file("wished");
    // Neither path exists, so the backup fails after the control ran once.
    EXPECT_FALSE(backup.Backup(bcQelvaro, bmStandard, dir.file("none.gdb"), dir.file("none.gdb"),
                               name, false, 0, 0, true, 0, QString()));
    // The wished name is cleared on failure, and the check below finds no file containing "wished"
    // anywhere under the test folder.
    EXPECT_TRUE(name.isEmpty());
    expectNoControls(backup);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].modalResult, mrFailed);
    EXPECT_TRUE(filesUnder(dir.path()).filter(QStringLiteral("wished")).isEmpty());
}

// ---------------------------------------------------------------------------------------
// Cancel

TEST_F(BackupWidgetsTest, CancelSetsModalResultTwo) {
    const QString gdb = dir.file("data/SHOP.GDB");
    makeStationDb(gdb, 3000);
    {
        SCOPED_TRACE("backup cancelled while it runs");
        seen.clear();
        TBackup backup;
        backup.setControlFactory(recording(startThenCancel));
        QString name;
        EXPECT_FALSE(
            backup.Backup(bcQelvaro, bmStandard, gdb, gdb, name, false, 0, 0, false, 0, QString()));
        EXPECT_TRUE(name.isEmpty());
        ASSERT_EQ(seen.size(), 1u);
        // The finished result and the ModalResult property read at that moment both hold
        // mrCancelled.
        EXPECT_EQ(seen[0].modalResult, mrCancelled);
        EXPECT_EQ(seen[0].values["ModalResult"], mrCancelled);
        // A cancelled backup leaves no partial file in the Backups tree.
        EXPECT_TRUE(filesUnder(dir.file("data/Backups")).isEmpty());
        expectNoControls(backup);
    }
    {
        SCOPED_TRACE("backup cancelled before it started");
        seen.clear();
        TBackup backup;
        // Cancel is clicked without Start; this still counts as cancelled, and the control is
        // still created once.
        backup.setControlFactory(recording([](TVaultixControl* c) {
            QTimer::singleShot(0, c, [c] { c->cancelButton()->click(); });
        }));
        QString name;
        EXPECT_FALSE(
            backup.Backup(bcQelvaro, bmStandard, gdb, gdb, name, false, 0, 0, false, 0, QString()));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].modalResult, mrCancelled);
    }
    {
        SCOPED_TRACE("restore cancelled while it runs");
        // A database of its own: the engine may still be reading the first one for the
        // backup cancelled above.
        const QString other = dir.file("other/OTHER.GDB");
        QDir().mkpath(dir.file("other"));
        makeStationDb(other, 3000);
        // The backup is built directly with a job, without TBackup or any control. made.fileName()
        // is the file it wrote.
        BackupJob made(other, dir.file("b"));
        made.run();
        made.commit();
        // A byte snapshot, so any write to the database file at all, not only changed rows, would
        // show.
        const QByteArray original = fileBytes(other);
        seen.clear();
        TBackup backup;
        // The lambdas capture made by reference; this is valid because made outlives the Restore
        // call that fires the timer.
        backup.setControlFactory(recording([&](TVaultixControl* c) {
            // The operator picks the file, starts and cancels.
            QTimer::singleShot(0, c, [c, &made] {
                c->setProperty("BackupFileName", made.fileName());
                c->startButton()->click();
                c->cancelButton()->click();
            });
        }));
        QString name;
        // Restore reports failure, but name still carries the file the operator picked.
        EXPECT_FALSE(backup.Restore(bcQelvaro, other, name, false));
        EXPECT_EQ(name, made.fileName());
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].modalResult, mrCancelled);
        EXPECT_EQ(fileBytes(other), original);
        // Only the database remains in its folder, so a cancelled restore leaves no working files
        // beside it.
        EXPECT_EQ(QDir(dir.file("other"))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList({"OTHER.GDB"}));
    }
}

// ---------------------------------------------------------------------------------------
// Restore

TEST_F(BackupWidgetsTest, RestoreOfCorruptBackupLeavesTheDatabaseUnchanged) {
    const QString gdb = dir.file("data/SHOP.GDB");
    makeStationDb(gdb, 200);
    const QByteArray original = fileBytes(gdb);
    const QString bad = dir.file("bad.fbk");
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 50000 repeated bytes make a file that exists but is not a backup.
    file.write(QByteArray(50000, '\x07'));
    file.close();

    TBackup backup;
    backup.setControlFactory(recording());
    // name goes in as the backup to restore; the last argument true matches the restore of a given
    // backup file.
    QString name = bad;
    EXPECT_FALSE(backup.Restore(bcQelvaro, gdb, name, true));
    // On failure name keeps the file that was tried.
    EXPECT_EQ(name, bad);
    EXPECT_EQ(fileBytes(gdb), original);
    expectNoControls(backup);
    ASSERT_EQ(seen.size(), 1u);
    // For the restore control these are BackupClient, LocalDBPath, AutoStart and BackupFileName,
    // in that order.
    EXPECT_EQ(seen[0].writes, QList<int>({233, 231, 230, 234}));
    EXPECT_EQ(seen[0].modalResult, mrFailed);
    // The failed restore leaves only SHOP.GDB in the data folder.
    EXPECT_EQ(
        QDir(dir.file("data")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList({"SHOP.GDB"}));
}

TEST_F(BackupWidgetsTest, RestoreDrivenByTheOperator) {
    const QString gdb = dir.file("data/SHOP.GDB");
    makeStationDb(gdb, 300);
    const auto before = contents(gdb);
    BackupJob made(gdb, dir.file("data/Backups/mine"));
    // The Backups folder is created before run() writes into it.
    QDir().mkpath(dir.file("data/Backups"));
    made.run();
    made.commit();
    deleteSales(gdb, QStringLiteral("SALES_ID > 0"));
    // Deleting every sale makes the database differ from the backup, so the restore has something
    // to undo and the equality check afterwards means something.
    ASSERT_NE(contents(gdb), before);

    TBackup backup;
    backup.setControlFactory(recording([&](TVaultixControl* c) {
        QTimer::singleShot(0, c, [c, &made] {
            auto* restore = static_cast<TFmBackupRestore*>(c);
            // Nothing chosen yet: Start waits for a file.
            EXPECT_FALSE(restore->chooseButton()->isHidden());
            // Start stays disabled until a backup file is chosen, and setting BackupFileName by
            // name enables it.
            EXPECT_FALSE(restore->startButton()->isEnabled());
            restore->setProperty("BackupFileName", made.fileName());
            EXPECT_TRUE(restore->startButton()->isEnabled());
            restore->startButton()->click();
        });
    }));
    QString name;
    // The operator's choice comes back through name, and the database matches its state when the
    // backup was taken.
    EXPECT_TRUE(backup.Restore(bcFennrick, gdb, name, false));
    EXPECT_EQ(name, made.fileName());
    EXPECT_EQ(contents(gdb), before);
    ASSERT_EQ(seen.size(), 1u);
    // TBackup writes no file name for the operator; the last write is the operator's choice.
    EXPECT_EQ(seen[0].writes, QList<int>({233, 231, 230, 234}));
}

// ---------------------------------------------------------------------------------------
// Compression through the controls

TEST_F(BackupWidgetsTest, SweepFromTheWindowShrinksTheDatabaseWithoutAnyControlOrBackupFile) {
    const QString gdb = dir.file("data/SHOP.GDB");
    makeStationDb(gdb, 20000);
    // Deleting part of the sales leaves space inside the file that the compression can give back.
    deleteSales(gdb, QStringLiteral("SALES_ID > 3000001000"));
    const auto kept = contents(gdb);
    const qint64 oldSize = GetFileSize(gdb);

    RecordingMessages messages(Answer::Yes);
    TBackup backup;
    backup.setMessages(messages);
    backup.setControlFactory(recording());
    // The window's events go on while the compression works on a thread of its own, and
    // its progress arrives on the window's thread.
    int moves = 0;
    // Each progress call must arrive on the application's main thread; moves counts the calls.
    backup.setProgress([&](qint64, qint64) {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        ++moves;
    });
    EXPECT_TRUE(backup.Sweep(bcQelvaro, gdb, gdb, false));
    const qint64 newSize = GetFileSize(gdb);
    // The file must shrink by more than a quarter: an old size of 40 MB needs a new size below 30
    // MB.
    EXPECT_LT(newSize, oldSize * 3 / 4);
    // Compression must keep every remaining row unchanged.
    EXPECT_EQ(contents(gdb), kept);
    // Exactly one info message, built by sweepReport from the sizes before and after.
    EXPECT_EQ(messages.infos, QStringList({sweepReport(oldSize, newSize)}));
    EXPECT_TRUE(messages.warnings.isEmpty());
    EXPECT_GT(moves, 0);
    expectNoControls(backup);
    // The backup streams into the restore: no control and no backup file.
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(filesUnder(dir.file("tmp")).isEmpty());
}

TEST_F(BackupWidgetsTest, SweepWhoseRestoreFailsWarnsAndLeavesTheDatabase) {
    const QString gdb = dir.file("data/SHOP.GDB");
    makeStationDb(gdb, 100);
    RecordingMessages messages(Answer::Yes);
    TBackup backup;
    backup.setMessages(messages);
    // The hook is called at named points and throws at the restore step of the compression. It is
    // active only while fail is in scope.
    const testing_support::ScopedFaultHook fail([](const char* name) {
        if (QByteArray(name) == "compression-restore-table")
            throw std::runtime_error("the restore failed here");
    });
    const auto before = contents(gdb);
    const qint64 size = GetFileSize(gdb);
    // Sweep returns false and shows exactly one warning. No question is asked, even though the
    // messages object would answer Yes.
    EXPECT_FALSE(backup.Sweep(bcQelvaro, gdb, gdb, true));
    EXPECT_EQ(messages.warnings, QStringList({sweepFailedWarning()}));
    EXPECT_TRUE(messages.infos.isEmpty());
    EXPECT_TRUE(messages.questions.isEmpty());
    EXPECT_TRUE(filesUnder(dir.file("tmp")).isEmpty());
    // After the failure the database has the same rows and the same file size as before.
    EXPECT_EQ(contents(gdb), before);
    EXPECT_EQ(GetFileSize(gdb), size);
}

// ---------------------------------------------------------------------------------------
// Controls that cannot be created

TEST_F(BackupWidgetsTest, ControlThatCannotBeCreatedRaisesOrIsShown) {
    const QString gdb = dir.file("data/SHOP.GDB");
    makeStationDb(gdb, 50);
    RecordingMessages messages(Answer::Yes);
    TBackup backup;
    backup.setMessages(messages);
    // A factory that gives no control for any class name.
    backup.setControlFactory([](const QString&) { return std::unique_ptr<TVaultixControl>(); });
    QString name;
    // Backup, Restore and SendDataForReview raise std::runtime_error when their control cannot be
    // made, and none of them leaves anything in tmp.
    EXPECT_THROW(backup.Backup(bcQelvaro, bmStandard, gdb, gdb, name, false, 0, 0, true, 0, {}),
                 std::runtime_error);
    EXPECT_THROW(backup.Restore(bcQelvaro, gdb, name, true), std::runtime_error);
    // The compression shows no control: it works without any.
    EXPECT_TRUE(backup.Sweep(bcQelvaro, gdb, gdb, true));
    EXPECT_THROW(backup.SendDataForReview(bcQelvaro, bmSendFiles, gdb, gdb, "h", "u", "p"),
                 std::runtime_error);
    EXPECT_TRUE(filesUnder(dir.file("tmp")).isEmpty());

    // Manager does not raise; it shows one error that names the missing class.
    backup.Manager(bcQelvaro, gdb, gdb);
    ASSERT_EQ(messages.errors.size(), 1);
    EXPECT_TRUE(messages.errors[0].contains(QStringLiteral("TFmBackupManager")));

    // Only the restore control is missing: a restore of a backup file raises, and leaves
    // nothing behind.
    TBackup halfway;
    // Every class except the restore control is created normally.
    halfway.setControlFactory([](const QString& className) {
        return className == QLatin1String("TFmBackupRestore") ? std::unique_ptr<TVaultixControl>()
                                                              : createVaultixControl(className);
    });
    EXPECT_THROW(halfway.Restore(bcQelvaro, gdb, name, true), std::runtime_error);
    EXPECT_TRUE(filesUnder(dir.file("tmp")).isEmpty());
    // After the raise no backup control is left held either.
    EXPECT_EQ(halfway.backupControl(), nullptr);
}

// ---------------------------------------------------------------------------------------
// Manager

TEST_F(BackupWidgetsTest, ManagerListsRestoresAndDeletesBackups) {
    const QString gdb = dir.file("data/SHOP.GDB");
    makeStationDb(gdb, 300);
    const auto before = contents(gdb);
    QString older, newer;
    {
        // The clock is pinned only inside this block, so the month-end backup is named from
        // 2021-05-31 while the later standard backup is not.
        const FixedClock clock(QDateTime(QDate(2021, 5, 31), QTime(23, 0, 0)));
        CoreBackup core;
        // CoreBackup makes the backups without any control.
        ASSERT_TRUE(core.Backup(bcQelvaro, bmMonthEnd, gdb, gdb, older, false, 0,
                                valueFromDate(QDate(2021, 5, 31)), true, 0, {}));
    }
    // Deleting the sales makes the second backup differ from the first, so a restore of the older
    // one can be told apart.
    deleteSales(gdb, QStringLiteral("SALES_ID > 0"));
    {
        CoreBackup core;
        ASSERT_TRUE(core.Backup(bcQelvaro, bmStandard, gdb, gdb, newer, false, 0, 0, true, 0, {}));
    }
    // Newest first, whatever the folder.
    {
        QFile file(older);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The older file's modification time is set to the pinned date. That fixes its place in
        // the list against the newer backup, which lives in a different folder.
        ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2021, 5, 31), QTime(23, 0)),
                                     QFileDevice::FileModificationTime));
    }

    RecordingMessages messages(Answer::Yes);
    TFmBackupManager manager;
    manager.setMessages(messages);
    // On the manager, 230 is LocalDBPath, which tells it where to look for backups.
    manager.SetDispProperty(230, gdb);
    manager.show();
    EXPECT_EQ(manager.backups(), QStringList({newer, older}));
    EXPECT_EQ(manager.list()->count(), 2);
    // Row 1 is the older backup, and its text begins with its path under the Backups folder.
    EXPECT_TRUE(manager.list()->item(1)->text().startsWith(QStringLiteral("MonthEnd/2021-05.fbk")));

    manager.list()->setCurrentRow(1);
    manager.restoreButton()->click();
    // The restore runs in the background, so the test waits until the manager is no longer busy
    // before checking the database.
    ASSERT_TRUE(waitFor([&] { return !manager.busy(); }));
    EXPECT_EQ(contents(gdb), before);
    EXPECT_TRUE(messages.errors.isEmpty());
    // A restore leaves ModalResult at 0; the manager only finishes on close.
    EXPECT_EQ(manager.ModalResult(), 0);

    manager.list()->setCurrentRow(0);
    // Row 0 is the newer backup. Deleting it removes the file and the list entry.
    manager.deleteButton()->click();
    EXPECT_FALSE(QFileInfo::exists(newer));
    EXPECT_EQ(manager.backups(), QStringList({older}));
    // Two questions were asked across the restore and the delete, and each was answered Yes.
    EXPECT_EQ(messages.questions.size(), 2);

    manager.closeButton()->click();
    // Closing finishes the manager with mrSuccess.
    EXPECT_EQ(manager.ModalResult(), mrSuccess);
}

TEST_F(BackupWidgetsTest, ManagerThroughTBackupWritesItsPropertiesAndCloses) {
    const QString gdb = dir.file("data/SHOP.GDB");
    TBackup backup;
    backup.setControlFactory(recording([](TVaultixControl* c) {
        QTimer::singleShot(0, c,
                           [c] { static_cast<TFmBackupManager*>(c)->closeButton()->click(); });
    }));
    backup.Manager(bcFennrick, QStringLiteral("srv:") + gdb, gdb);
    expectNoControls(backup);
    ASSERT_EQ(seen.size(), 1u);
    // For the manager these are BackupClient, RemoteDBPath and LocalDBPath, in that order. No
    // database exists, because the close is clicked before anything is done.
    EXPECT_EQ(seen[0].writes, QList<int>({229, 231, 230}));
    // bcFennrick arrives as 1.
    EXPECT_EQ(seen[0].values["BackupClient"], 1);
    EXPECT_EQ(seen[0].values["RemoteDBPath"], QStringLiteral("srv:") + gdb);
}

// ---------------------------------------------------------------------------------------
// Sending data for review

TEST_F(BackupWidgetsTest, SendDataForReviewUploadsToTheServer) {
    const QString gdb = dir.file("data/SHOP.GDB");
    makeStationDb(gdb, 100);
    FtpTestServer server(QStringLiteral("station"), QStringLiteral("s3cret"));
    RecordingMessages messages(Answer::Yes);
    {
        SCOPED_TRACE("the database itself");
        seen.clear();
        TBackup backup;
        backup.setMessages(messages);
        backup.setControlFactory(recording());
        // bmSendFiles uploads the database file itself under its base name, with identical bytes.
        EXPECT_TRUE(backup.SendDataForReview(bcFennrick, bmSendFiles, QStringLiteral("srv:") + gdb,
                                             gdb, server.host(), "station", "s3cret"));
        EXPECT_EQ(server.files().value(QStringLiteral("/SHOP.GDB")), fileBytes(gdb));
        EXPECT_EQ(messages.infos,
                  QStringList({QStringLiteral("Data successfully transferred for review.")}));
        // No backup was made for it.
        EXPECT_FALSE(QFileInfo::exists(dir.file("data/Backups")));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].className, QStringLiteral("TFmBackupTransfer"));
        // For the transfer control these are BackupClient, BackupMode, RemoteDBPath,
        // TransferFileName, RemoteFileName, then host, user and password, and finally AutoStart.
        EXPECT_EQ(seen[0].writes, QList<int>({229, 237, 238, 230, 233, 234, 235, 236, 239}));
        EXPECT_EQ(seen[0].values["BackupClient"], 1);
        EXPECT_EQ(seen[0].values["BackupMode"], int(bmSendFiles));
        EXPECT_EQ(seen[0].values["TransferFileName"], gdb);
        expectNoControls(backup);
    }
    {
        SCOPED_TRACE("a fresh backup");
        seen.clear();
        messages.infos.clear();
        const FixedClock clock(QDateTime(QDate(2021, 6, 1), QTime(14, 30, 5)));
        TBackup backup;
        backup.setMessages(messages);
        backup.setControlFactory(recording());
        // bmRequest first makes a daily backup through the backup control, then uploads that file
        // under its base name, so two controls are recorded, backup first.
        EXPECT_TRUE(backup.SendDataForReview(bcFennrick, bmRequest, gdb, gdb, server.host(),
                                             "station", "s3cret"));
        const QString made = dir.file("data/Backups/Daily/2021/06-Jun/210601143005.fbk");
        ASSERT_TRUE(QFileInfo(made).isFile());
        EXPECT_EQ(server.files().value(QStringLiteral("/210601143005.fbk")), fileBytes(made));
        ASSERT_EQ(seen.size(), 2u);
        // The backup is made for bcQelvaro whatever the caller's client.
        EXPECT_EQ(seen[0].values["BackupClient"], 0);
        EXPECT_EQ(seen[0].values["BackupMode"], int(bmRequest));
        // One success message covers the backup and the upload together.
        EXPECT_EQ(messages.infos.size(), 1);
    }
    {
        SCOPED_TRACE("wrong password");
        messages.infos.clear();
        TBackup backup;
        backup.setMessages(messages);
        // A rejected login returns false, shows the fixed error text, and counts one refused login
        // on the server.
        EXPECT_FALSE(backup.SendDataForReview(bcQelvaro, bmSendFiles, gdb, gdb, server.host(),
                                              "station", "guess"));
        EXPECT_EQ(messages.errors,
                  QStringList({QStringLiteral("Data could NOT be transferred for review.")}));
        EXPECT_TRUE(messages.infos.isEmpty());
        EXPECT_EQ(server.refusedLogins(), 1);
    }
    {
        SCOPED_TRACE("nothing to send");
        messages.errors.clear();
        TBackup backup;
        backup.setMessages(messages);
        // When the backup cannot be made, nothing is sent and neither an error nor an info message
        // is shown.
        EXPECT_FALSE(backup.SendDataForReview(bcQelvaro, bmRequest, dir.file("none.gdb"),
                                              dir.file("none.gdb"), server.host(), "station",
                                              "s3cret"));
        EXPECT_TRUE(messages.errors.isEmpty());
        EXPECT_TRUE(messages.infos.isEmpty());
    }
}

// ---------------------------------------------------------------------------------------
// The host window

TEST_F(BackupWidgetsTest, HostWindowIsBorderlessSizedToTheControlAndLive) {
    const QString gdb = dir.file("data/SHOP.GDB");
    makeStationDb(gdb, 3000);
    TBackup backup;
    // The host window has no frame. Its timer ticks every 100 ms and is stopped before any work
    // starts.
    EXPECT_TRUE(backup.form()->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(backup.form()->Timer1.interval(), 100);
    EXPECT_FALSE(backup.form()->Timer1.isActive());
    int ticksWhileWorking = 0;
    // Counts the lines the control adds while the host window is visible and its timer is running.
    backup.setControlFactory([&](const QString& className) {
        auto c = createVaultixControl(className);
        // The window keeps serving events while the work runs on its own thread.
        QObject::connect(c.get(), &TVaultixControl::lineAdded, c.get(),
                         [&backup, &ticksWhileWorking] {
                             if (backup.form()->isVisible() && backup.form()->Timer1.isActive())
                                 ++ticksWhileWorking;
                         });
        return c;
    });
    QString name;
    EXPECT_TRUE(backup.Backup(bcQelvaro, bmStandard, gdb, gdb, name, false, 0, 0, true, 0, {}));
    // More than ten lines arriving under those conditions show the window stayed live during the
    // work.
    EXPECT_GT(ticksWhileWorking, 10);
    // Afterwards the window keeps the size it took from the control, its timer is stopped and it
    // is hidden.
    EXPECT_EQ(backup.form()->size(), QSize(410, 251));
    EXPECT_FALSE(backup.form()->Timer1.isActive());
    EXPECT_FALSE(backup.form()->isVisible());
}
