// The window never stands in the back office's way: every way of opening a file only reads
// it and lets go at once, so another program opens the station file while the window shows
// it, and the file's bytes and modification time stay as they were. What the run would refuse
// before it starts (a database in use, no room, no database) is refused at the drop and again at
// Start, in the run's own words; Start is on only while the file shown has passed; a cut-off after
// today starts nothing.

#include "AppTestSupport.h"
#include "app/DatabaseDialog.h"
#include "cleaning/FreeSpaceCheck.h"
#include "cleaning/RunArguments.h"
#include "cleaning/StartCheck.h"
#include "common/Clock.h"
#include "common/PathBytes.h"
#include "env/DatabaseLock.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace app_testing;
using testing_support::fileBytes;
using testing_support::fileState;

namespace {

// Another program on the machine with the station database open, as the back-office
// program keeps it while it works.
class OtherProgram final {
public:
    explicit OtherProgram(const QString& path) {
        fProcess.start(QStringLiteral(DOLVANE_ATTACH_PROBE), {path, QStringLiteral("--hold")});
        while (fProcess.waitForReadyRead(60000)) {
            if (fProcess.readAll().contains("attached"))
                return;
        }
        ADD_FAILURE() << "the other program did not attach: "
                      << fProcess.readAllStandardError().toStdString();
    }
    ~OtherProgram() {
        fProcess.closeWriteChannel();
        if (!fProcess.waitForFinished(60000))
            fProcess.kill();
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

private:
    QProcess fProcess;
};

// Opens the database from another process and reads it; the engine's message when it
// cannot.
QString openFromAnotherProgram(const QString& path) {
    QProcess p;
    p.start(QStringLiteral(DOLVANE_ATTACH_PROBE), {path});
    if (!p.waitForFinished(60000))
        return QStringLiteral("did not finish");
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString::fromUtf8(p.readAllStandardError()) +
               QStringLiteral(" (exit %1)").arg(p.exitCode());
    return p.readAllStandardOutput().trimmed().toLongLong() > 0 ? QString()
                                                                : QStringLiteral("no rows read");
}

class DropCheckTest : public WindowTest {
protected:
    void TearDown() override {
        setDatabaseDialogHook({});
        setFreeSpaceSource({});
        WindowTest::TearDown();
    }

    void chooseInDialog(const QString& path) {
        setDatabaseDialogHook([path](QFileDialog& dialog) {
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(path);
            QMetaObject::invokeMethod(&dialog, "accept", Qt::DirectConnection);
        });
        QTest::mouseClick(dropArea(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 20));
    }

    bool inSelectionState() const { return child("pn01")->isVisible() && !window->runActive(); }
};

TEST_F(DropCheckTest, EveryWayOfOpeningAFileLetsGoOfItAtOnce) {
    struct Case {
        const char* name;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"a drop", [this] { dropFiles(dropArea(), {station}); }},
        {"the file dialog", [this] { chooseInDialog(station); }},
        // `dolvane FILE` hands the file to the drop area this way.
        {"the file named at start",
         [this] { dropArea()->WMDropFiles({QUrl::fromLocalFile(station)}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openWindow();
        messages.seen.clear();
        c.open();
        ASSERT_EQ(window->GDB(), station);
        EXPECT_TRUE(startButton()->isEnabled()) << messages.texts().join(u'|').toStdString();
        EXPECT_TRUE(messages.seen.empty()) << messages.texts().join(u'|').toStdString();
        // The back office opens its database while the window shows it, again and again.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(openFromAnotherProgram(station), QString());
        EXPECT_TRUE(window->isVisible());
    }
}

TEST_F(DropCheckTest, ADatabaseAnotherProgramHasOpenIsRefusedAtTheDropInPlainWords) {
    {
        const OtherProgram backOffice(station);
        EXPECT_TRUE(dropFiles(dropArea(), {station}));
        ASSERT_EQ(messages.seen.size(), 1u);
        EXPECT_EQ(messages.seen.front().text, databaseInUseMessage());
        EXPECT_TRUE(messages.seen.front().plainBox);
        EXPECT_EQ(messages.seen.front().icon, QMessageBox::Critical);
        // The caption shows what was dropped; Start waits for it to be free.
        EXPECT_EQ(dropArea()->caption(), station);
        EXPECT_FALSE(startButton()->isEnabled());
    }
    // Closed in the back office: the same file passes.
    messages.seen.clear();
    dropFiles(dropArea(), {station});
    EXPECT_TRUE(startButton()->isEnabled());
    EXPECT_TRUE(messages.seen.empty()) << messages.texts().join(u'|').toStdString();
}

TEST_F(DropCheckTest, StartChecksTheFileAgainAndStartsNothingWhenItIsRefused) {
    constexpr qint64 noRoom = 1024;
    struct Case {
        const char* name;
        std::function<std::unique_ptr<OtherProgram>()> meanwhile;
        QString message; // "" : begins with "Not enough free space in "
    };
    const Case cases[] = {
        {"the back office opened it", [this] { return std::make_unique<OtherProgram>(station); },
         databaseInUseMessage()},
        {"the disk filled up",
         [] {
             setFreeSpaceSource([](const QString&) { return noRoom; });
             return std::unique_ptr<OtherProgram>();
         },
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openWindow();
        ASSERT_NO_FATAL_FAILURE(dropStation());
        clickCategory(3);
        messages.seen.clear();
        const auto other = c.meanwhile();
        // Start attaches to nothing: from here on the window writes nothing to the file.
        const QByteArray before = fileBytes(station);
        clickStart();
        ASSERT_EQ(messages.seen.size(), 1u);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(
                messages.seen.front().text.startsWith(QLatin1String("Not enough free space in ")))
                << messages.seen.front().text.toStdString();
        } else {
            EXPECT_EQ(messages.seen.front().text, c.message);
        }
        EXPECT_TRUE(inSelectionState());
        EXPECT_FALSE(startButton()->isEnabled());
        EXPECT_TRUE(window->statusText().isEmpty());
        setFreeSpaceSource({});
        EXPECT_EQ(fileBytes(station), before);
    }
    EXPECT_TRUE(workFilesLeft().isEmpty()) << workFilesLeft().join(u' ').toStdString();
}

TEST_F(DropCheckTest, ADropAndARefusedStartOnlyReadTheStationFile) {
    // The station's backup software compares the bytes and the modification time: a look
    // at the file must change neither.
    const auto before = fileState(station);
    dropFiles(dropArea(), {station});
    ASSERT_TRUE(startButton()->isEnabled()) << messages.texts().join(u'|').toStdString();
    EXPECT_EQ(fileState(station), before);
    clickCategory(3);
    setFreeSpaceSource([](const QString&) { return qint64(0); });
    clickStart();
    ASSERT_EQ(messages.seen.size(), 1u);
    EXPECT_TRUE(inSelectionState());
    EXPECT_EQ(fileState(station), before);
}

TEST_F(DropCheckTest, AStationFileOfMode0444IsTakenAtTheDropAsTheRunTakesIt) {
    // Root may write any file, so the drop is made as the file's owner, an ordinary
    // account: it may replace the file (the folder is its own) but not write to it.
    constexpr uid_t nobody = 65534;
    constexpr gid_t nogroup = 65534;
    ASSERT_EQ(::geteuid(), 0u) << "the tests run as root";
    const QString own = folder() + QStringLiteral("/own");
    ASSERT_TRUE(QDir().mkpath(own));
    const QString file = own + QStringLiteral("/STATION.GDB");
    ASSERT_TRUE(QFile::copy(station, file));
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    ASSERT_EQ(::chown(QFile::encodeName(own).constData(), nobody, nogroup), 0);
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), nobody, nogroup), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
    const auto before = fileState(file);
    ASSERT_EQ(::setegid(nogroup), 0);
    ASSERT_EQ(::seteuid(nobody), 0);
    dropFiles(dropArea(), {file});
    const bool startOn = startButton()->isEnabled();
    const QString refusal = startRefusal(file, true);
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_EQ(::setegid(0), 0);
    EXPECT_TRUE(messages.seen.empty()) << messages.texts().join(u'|').toStdString();
    EXPECT_TRUE(startOn);
    EXPECT_EQ(refusal, QString());
    EXPECT_EQ(fileState(file), before);
}

TEST_F(DropCheckTest, ADatabaseTheEngineDoesNotOpenIsRefusedAtTheDropWithBothVersions) {
    // A database of an older Firebird: on-disk structure 11.2 in its header page.
    QByteArray bytes = fileBytes(station);
    bytes[18] = char(11);
    bytes[64] = char(2);
    writeFile(station, bytes);
    dropFiles(dropArea(), {station});
    ASSERT_EQ(messages.seen.size(), 1u);
    EXPECT_EQ(messages.seen.front().text,
              QStringLiteral("The database file ") + station +
                  QStringLiteral(" cannot be cleaned: its on-disk structure is version 11.2, "
                                 "and the Firebird engine of this tool opens version 12.0 only "
                                 "(a database of an older Firebird: its server upgrades it "
                                 "with a backup and restore)"));
    EXPECT_EQ(messages.seen.front().icon, QMessageBox::Critical);
    EXPECT_FALSE(startButton()->isEnabled());
    EXPECT_EQ(fileBytes(station), bytes);
}

TEST_F(DropCheckTest, NoRoomForTheRunIsRefusedAtTheDrop) {
    setFreeSpaceSource([](const QString&) { return qint64(0); });
    dropFiles(dropArea(), {station});
    ASSERT_EQ(messages.seen.size(), 1u);
    EXPECT_TRUE(messages.seen.front().text.startsWith(QLatin1String("Not enough free space in ")))
        << messages.seen.front().text.toStdString();
    EXPECT_FALSE(startButton()->isEnabled());
}

TEST_F(DropCheckTest, ANameThatIsNotUtf8IsRefusedInTheRunsWordsWhicheverWayItComes) {
    // The file is there under bytes that are not UTF-8: never "not found", never a name
    // with U+FFFD; the run's own refusal, Start off, the file untouched.
    const QByteArray path = QFile::encodeName(folder()) + QByteArrayLiteral("/bad\xff\xfeutf.gdb");
    {
        const QByteArray bytes = fileBytes(station);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
    }
    const QString name = pathFromBytes(path);
    const auto before = fileState(name);
    struct Case {
        const char* how;
        std::function<void()> open;
    };
    const Case cases[] = {
        // A file manager sends the name percent-encoded, byte by byte.
        {"a drop",
         [&] {
             QMimeData data;
             data.setData(QStringLiteral("text/uri-list"),
                          QByteArrayLiteral("file://") + path.toPercentEncoding("/") + "\r\n");
             dragAndDrop(dropArea(), data);
         }},
        // `dolvane FILE` hands the file to the drop area this way.
        {"the file named at start", [&] { dropArea()->WMDropFiles({fileUrlOfPath(name)}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        openWindow();
        dropFiles(dropArea(), {station});
        ASSERT_TRUE(startButton()->isEnabled());
        messages.seen.clear();
        c.open();
        ASSERT_EQ(messages.seen.size(), 1u);
        EXPECT_EQ(messages.seen.front().text, nameNotUtf8Refusal(name));
        EXPECT_TRUE(messages.seen.front().text.contains(QStringLiteral("bad\\xFF\\xFEutf.gdb")))
            << messages.seen.front().text.toStdString();
        EXPECT_EQ(messages.seen.front().icon, QMessageBox::Critical);
        EXPECT_EQ(dropArea()->caption(), readablePath(name));
        // Nothing of the file dropped before stays startable.
        EXPECT_FALSE(startButton()->isEnabled());
        EXPECT_TRUE(window->GDB().isEmpty());
        EXPECT_EQ(fileState(name), before);
    }
}

TEST_F(DropCheckTest, StartIsOnOnlyWhileTheFileShownHasPassed) {
    QDir(folder()).mkpath(QStringLiteral("a folder"));
    const QString notes = folder() + QStringLiteral("/NOTES.GDB");
    writeFile(notes, QByteArray(4096, 'x'));
    struct Step {
        QString path;
        bool start;
    };
    const Step steps[] = {
        {station, true}, {folder() + QStringLiteral("/a folder"), false},
        {station, true}, {notes, false},
        {station, true}, {folder() + QStringLiteral("/GONE.GDB"), false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.path.toStdString());
        dropArea()->WMDropFiles({QUrl::fromLocalFile(s.path)});
        EXPECT_EQ(dropArea()->caption(), s.path);
        EXPECT_EQ(startButton()->isEnabled(), s.start);
    }
}

TEST_F(DropCheckTest, ACutOffAfterTodayIsRefusedAtStartAndNothingStarts) {
    const FixedClock clock(QDateTime(QDate(2024, 6, 15), QTime(9, 0)));
    struct Case {
        const char* typed;
        QDate read;
    };
    const Case cases[] = {
        {"16/06/2024", QDate(2024, 6, 16)},
        // Two digits of the year are read in this century.
        {"1/1/79", QDate(2079, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        openWindow();
        ASSERT_NO_FATAL_FAILURE(dropStation());
        clickCategory(3);
        QLineEdit* edit = child<TQelCalendar>("QelCalendar1")->edit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, QLatin1String(c.typed));
        QTest::keyClick(edit, Qt::Key_Return);
        ASSERT_EQ(window->cutOffDate().date(), c.read);
        messages.seen.clear();
        const QByteArray before = fileBytes(station);
        clickStart();
        EXPECT_EQ(messages.texts(), QStringList{futureCutOffRefusal(c.read)});
        EXPECT_TRUE(messages.texts().value(0).contains(c.read.toString("dd/MM/yyyy")));
        EXPECT_TRUE(inSelectionState());
        EXPECT_TRUE(window->statusText().isEmpty());
        // The operator corrects the date and starts again.
        EXPECT_TRUE(startButton()->isEnabled());
        EXPECT_EQ(fileBytes(station), before);
    }
    EXPECT_TRUE(workFilesLeft().isEmpty()) << workFilesLeft().join(u' ').toStdString();
}

} // namespace
