/*
 * Tests the logging module against a fake clock, a temporary logs folder and a sandboxed settings
 * hive. The fixture installs process-wide overrides in SetUp and removes them in TearDown, so each
 * test starts with logs under a fresh temporary folder, a module named Dolvane and the clock fixed
 * at 2021-06-01 09:05:07, a Tuesday of ISO week 22. Tests create a CLog before calling DebugOut,
 * because without one nothing is written. Cases cover file names by week, line stamping and
 * indentation, level masks read from Debug/DebugLevel, the one-object rule, the choice of logs
 * folder and the refusal of planted files.
 */
#include "env/Log.h"
#include "HiveSandbox.h"
#include "common/Clock.h"
#include "env/Locations.h"
#include "env/SettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The default time of 09:05:07 is the stamp that the expected lines below spell out, as in
// "21-06-01 09:05:07".
QDateTime at(int y, int m, int d, int hh = 9, int mm = 5, int ss = 7) {
    return QDateTime(QDate(y, m, d), QTime(hh, mm, ss));
}

// A missing file and an empty file both give an empty array, so isEmpty checks in the tests cover
// both.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// fSandbox is declared first, so the hive variables point at temporary files before any test reads
// the debug level.
class Log : public ::testing::Test {
protected:
    void SetUp() override {
        // The logs folder is only a path at this point; the tests expect the log code to create
        // it.
        fLogs = fDir.file(QStringLiteral("logs"));
        setLogsFolderOverride(fLogs);
        setModuleNameOverride(QStringLiteral("/opt/prog/Dolvane"));
        setNow(at(2021, 6, 1));
    }
    // The overrides are process-wide, so they must be reset here or the next test would inherit
    // them. Clearing the clock source also drops the lambda that captures this before the fixture
    // is destroyed.
    void TearDown() override {
        clearLogRefusals();
        setLogsFolderOverride(QString());
        setModuleNameOverride(QString());
        setCurrentDateTimeSource({});
    }
    void setNow(const QDateTime& now) {
        fNow = now;
        // The lambda reads fNow on each call, so a later setNow takes effect for the next message.
        setCurrentDateTimeSource([this] { return fNow; });
    }
    // This writes into the sandboxed hive. The level test changes it between messages with one
    // CLog alive, so the tests rely on the level being read per message.
    void setMask(int mask) {
        TBrevikReg reg;
        reg.WriteInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), mask);
    }
    // fLogs has no trailing slash, so the separator is added here.
    QString logFile(const QString& name) const { return fLogs + QLatin1Char('/') + name; }
    QStringList logFiles() const { return QDir(fLogs).entryList(QDir::Files, QDir::Name); }

    HiveSandbox fSandbox;
    TempDir fDir;
    QString fLogs;
    QDateTime fNow;
};

// ISO weeks start on Monday, and week 1 holds the year's first Thursday. So 2021-01-01 to
// 2021-01-03 still belong to week 53 of 2020, 2019-12-30 already belongs to week 1 of 2020, and
// 2027-01-02, a Saturday, belongs to week 53 of 2026. Week numbers are padded to two digits.
TEST_F(Log, WeeklyFileIsNamedByTheIsoWeekAndItsYear) {
    CLog log;
    struct Case {
        QDate day;
        const char* name;
    };
    const Case cases[] = {
        {QDate(2020, 12, 31), "Dolvane_2020_53.log"}, {QDate(2021, 1, 1), "Dolvane_2020_53.log"},
        {QDate(2021, 1, 3), "Dolvane_2020_53.log"},   {QDate(2021, 1, 4), "Dolvane_2021_01.log"},
        {QDate(2021, 6, 1), "Dolvane_2021_22.log"},   {QDate(2019, 12, 30), "Dolvane_2020_01.log"},
        {QDate(2024, 12, 30), "Dolvane_2025_01.log"}, {QDate(2027, 1, 2), "Dolvane_2026_53.log"},
    };
    // The clock stays at the last case's day, 2027-01-02, after the loop, which is why the call
    // for another module below expects Vaultix_2026_53.log.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setNow(QDateTime(c.day, QTime(12, 0)));
        EXPECT_EQ(log.GetFileName(), logFile(QString::fromUtf8(c.name)));
    }
    // Another module: its own name without the extension.
    EXPECT_EQ(log.GetFileName(QStringLiteral("/srv/x/Vaultix.bin")),
              logFile(QStringLiteral("Vaultix_2026_53.log")));
}

// Named logs pair the ISO week with the calendar year, so 2021-01-01 gives Import_2021_53 while
// the weekly log gives 2020_53. Only the last extension is dropped ("a.b.c" becomes "a.b"), a name
// holding '_' is expected unchanged, and an empty name falls back to the weekly log's name.
TEST_F(Log, NamedFilesTakeTheCalendarYearWithTheIsoWeek) {
    struct Case {
        QDate day;
        const char* logName;
        const char* file;
    };
    const Case cases[] = {
        {QDate(2021, 6, 1), "Import", "Import_2021_22.log"},
        // Around New Year the named and the weekly log disagree about the year.
        {QDate(2021, 1, 1), "Import", "Import_2021_53.log"},
        {QDate(2021, 6, 1), "Import.txt", "Import_2021_22.log"},
        {QDate(2021, 6, 1), "a.b.c", "a.b_2021_22.log"},
        {QDate(2021, 6, 1), "My_Import.txt", "My_Import.txt"},
        {QDate(2021, 6, 1), "", "Dolvane_2021_22.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logName);
        setNow(QDateTime(c.day, QTime(12, 0)));
        EXPECT_EQ(GetLogFileName(QString::fromUtf8(c.logName)), logFile(QString::fromUtf8(c.file)));
    }
}

// Weekly lines start with an 18-character "yy-MM-dd HH:mm:ss " stamp, and every further line is
// indented by 18 spaces. CRLF, a lone LF and a lone CR all count as one break and are written as
// CRLF. Trimming applies only to the ends of the whole message: "DELETE FROM SALES: " keeps its
// inner trailing space.
TEST_F(Log, WeeklyLinesAreStampedIndentedAndTrimmed) {
    CLog log;
    const QString file = logFile(QStringLiteral("Dolvane_2021_22.log"));
    // The file exists as soon as the log object does, before any message.
    EXPECT_TRUE(QFileInfo::exists(file)); // created empty with the log
    EXPECT_TRUE(readAll(file).isEmpty());
    struct Case {
        const char* label;
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {"one line", "hello", "21-06-01 09:05:07 hello\r\n"},
        {"statement and error", "DELETE FROM SALES: \r\nlock conflict",
         "21-06-01 09:05:07 DELETE FROM SALES: \r\n                  lock conflict\r\n"},
        {"three lines", "a\r\nb\r\nc",
         "21-06-01 09:05:07 a\r\n                  b\r\n                  c\r\n"},
        {"trailing break trimmed", "ends\r\n", "21-06-01 09:05:07 ends\r\n"},
        {"blanks and controls trimmed", " \t padded \x01\r\n", "21-06-01 09:05:07 padded\r\n"},
        // Engine messages break their own lines with LF: each line is indented too.
        {"engine message after the statement",
         "DELETE FROM SALES: \r\nlock conflict\ndeadlock\n"
         "concurrent transaction number is 42",
         "21-06-01 09:05:07 DELETE FROM SALES: \r\n                  lock conflict\r\n"
         "                  deadlock\r\n                  concurrent transaction number is 42\r\n"},
        {"a lone LF is a break", "a\nb", "21-06-01 09:05:07 a\r\n                  b\r\n"},
        {"a lone CR is a break", "a\rb", "21-06-01 09:05:07 a\r\n                  b\r\n"},
        {"UTF-8", "Caf\xC3\xA9 \xE2\x9C\x93", "21-06-01 09:05:07 Caf\xC3\xA9 \xE2\x9C\x93\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Removing the file makes each case's read hold only that case's line, and it shows that a
        // write creates the file again.
        QFile::remove(file);
        DebugOut(QString::fromUtf8(c.text));
        EXPECT_EQ(readAll(file), QByteArray(c.line));
    }
    // Lines are appended.
    setNow(at(2021, 6, 2, 23, 59, 59));
    // 2021-06-02 is still in week 22, so the line is appended after the last case's line in the
    // same file.
    DebugOut(QStringLiteral("second"));
    EXPECT_EQ(readAll(file), QByteArray("21-06-01 09:05:07 Caf\xC3\xA9 \xE2\x9C\x93\r\n"
                                        "21-06-02 23:59:59 second\r\n"));
}

// Named lines use a "yyMMdd HHmmss: " stamp, and the message is kept byte for byte, with no
// trimming or indentation. When the message holds a CR, a CRLF after the stamp puts it on a line
// of its own, and every entry ends with CRLF.
TEST_F(Log, NamedLinesStartOnTheirOwnLineWhenTheMessageHoldsACarriageReturn) {
    CLog log;
    DebugOut(QStringLiteral("one"), 0, QStringLiteral("Import"));
    DebugOut(QStringLiteral(" two\r\nthree "), 0, QStringLiteral("Import"));
    DebugOut(QStringLiteral("cr\ronly"), 0, QStringLiteral("Import"));
    EXPECT_EQ(readAll(logFile(QStringLiteral("Import_2021_22.log"))),
              QByteArray("210601 090507: one\r\n"
                         "210601 090507: \r\n two\r\nthree \r\n"
                         "210601 090507: \r\ncr\ronly\r\n"));
    // The weekly log got nothing.
    EXPECT_TRUE(readAll(logFile(QStringLiteral("Dolvane_2021_22.log"))).isEmpty());
}

// A line is written when level & mask equals level. For example, mask 3 with level 2 gives 2,
// which is written. Mask 6 with level 3 gives 2, not 3, so that line is dropped. Level 0 passes
// any mask, and mask -1 has every bit set.
TEST_F(Log, LevelsAreWrittenWhenAllTheirBitsAreInTheMask) {
    CLog log;
    struct Case {
        int mask;
        int level;
        bool written;
    };
    const Case cases[] = {
        {0, 0, true},  {0, 1, false}, {0, 4, false}, {4, 4, true},   {4, 1, false},
        {4, 0, true},  {3, 3, true},  {3, 1, true},  {3, 2, true},   {3, 4, false},
        {1, 3, false}, {6, 2, true},  {6, 3, false}, {-1, 12, true},
    };
    const QString file = logFile(QStringLiteral("Dolvane_2021_22.log"));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " level " << c.level);
        setMask(c.mask);
        QFile::remove(file);
        DebugOut(QStringLiteral("x"), c.level);
        // A non-empty file is the only sign that the line was written.
        EXPECT_EQ(!readAll(file).isEmpty(), c.written);
    }
}

// DebugLevel is stored as the string "4" rather than an integer. Reading the level then fails, and
// nothing is written at any level. The weekly file exists only because CLog creates it, and no
// Import file appears.
TEST_F(Log, FailingLevelReadWritesNothingEvenAtLevelZero) {
    CLog log;
    TBrevikReg reg;
    reg.WriteString(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), QStringLiteral("4"), 0);
    EXPECT_NO_THROW(DebugOut(QStringLiteral("x")));
    EXPECT_NO_THROW(DebugOut(QStringLiteral("x"), 0, QStringLiteral("Import")));
    EXPECT_EQ(logFiles(), QStringList{QStringLiteral("Dolvane_2021_22.log")});
    EXPECT_TRUE(readAll(logFile(QStringLiteral("Dolvane_2021_22.log"))).isEmpty());
}

// With no CLog alive, neither the logs folder nor any file appears.
TEST_F(Log, NothingIsWrittenWithoutTheLogObject) {
    DebugOut(QStringLiteral("x"));
    DebugOut(QStringLiteral("x"), 0, QStringLiteral("Import"));
    // The machine hive file stays absent, which the test takes as proof that the level was never
    // read.
    EXPECT_TRUE(logFiles().isEmpty());
    // Not even the debug level is read.
    EXPECT_FALSE(QFile::exists(hiveFilePath(HiveRoot::LocalMachine)));
}

TEST_F(Log, UnwritableLogsFolderIsSwallowed) {
    // The folder lies below a regular file, so it can never be created.
    const QString blocked = folderPart(fSandbox.unwritablePath(QStringLiteral("logs")));
    setLogsFolderOverride(blocked);
    // The optional lets construction sit inside EXPECT_NO_THROW while the object stays usable
    // afterwards.
    std::optional<CLog> log;
    EXPECT_NO_THROW(log.emplace());
    EXPECT_NO_THROW(DebugOut(QStringLiteral("lost")));
    EXPECT_NO_THROW(DebugOut(QStringLiteral("lost"), 0, QStringLiteral("Import")));
    // Construction, both kinds of write and logMessage must all fail quietly.
    EXPECT_NO_THROW(log->logMessage(QStringLiteral("lost")));
    EXPECT_FALSE(QFileInfo::exists(blocked));
}

// A second CLog throws SilentAbort while the first lives, and the first stays registered and keeps
// writing. Once it is gone, DebugOut writes nothing, and a new CLog may be created.
TEST_F(Log, OnlyOneLogObjectAtATime) {
    {
        CLog first;
        EXPECT_THROW(CLog second, SilentAbort);
        // The failed second object did not unregister the first.
        DebugOut(QStringLiteral("still logging"));
        EXPECT_FALSE(readAll(logFile(QStringLiteral("Dolvane_2021_22.log"))).isEmpty());
    }
    // The file is removed first so that its absence afterwards proves nothing was written.
    QFile::remove(logFile(QStringLiteral("Dolvane_2021_22.log")));
    DebugOut(QStringLiteral("after shutdown"));
    EXPECT_FALSE(QFile::exists(logFile(QStringLiteral("Dolvane_2021_22.log"))));
    EXPECT_NO_THROW(CLog again);
}

// The file is chosen per message, not fixed when the log is created, so Sunday's line stays in
// week 22 and Monday's goes to week 23.
TEST_F(Log, FirstMessageOfANewWeekGoesToANewFile) {
    CLog log;
    setNow(at(2021, 6, 6, 23, 59, 59)); // Sunday of week 22
    DebugOut(QStringLiteral("sunday"));
    setNow(at(2021, 6, 7, 0, 0, 1)); // Monday of week 23
    DebugOut(QStringLiteral("monday"));
    EXPECT_EQ(readAll(logFile(QStringLiteral("Dolvane_2021_22.log"))),
              QByteArray("21-06-06 23:59:59 sunday\r\n"));
    EXPECT_EQ(readAll(logFile(QStringLiteral("Dolvane_2021_23.log"))),
              QByteArray("21-06-07 00:00:01 monday\r\n"));
}

// logsFolder prefers a "logs/" folder beside the program and creates it there. Otherwise it uses
// $XDG_STATE_HOME/dolvane/logs/. Both paths end with a slash.
TEST_F(Log, LogsFolderBesideTheProgramElseInTheStateFolder) {
    setLogsFolderOverride(QString());
    // XDG_STATE_HOME is saved so that the last line can restore it for later tests.
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(fDir.file(QStringLiteral("state"))));

    QDir().mkpath(fDir.file(QStringLiteral("prog")));
    setModuleNameOverride(fDir.file(QStringLiteral("prog/Dolvane")));
    EXPECT_EQ(logsFolder(), fDir.file(QStringLiteral("prog/logs/")));
    EXPECT_TRUE(QFileInfo(fDir.file(QStringLiteral("prog/logs"))).isDir());

    // A program folder that cannot take a "logs" folder sends the log to the state folder.
    setModuleNameOverride(fSandbox.unwritablePath(QStringLiteral("prog")));
    // The fallback file takes the module's base name: "registry.sqlite" from the unwritable path
    // gives registry_2021_22.log.
    EXPECT_EQ(logsFolder(), fDir.file(QStringLiteral("state/dolvane/logs/")));
    CLog log;
    DebugOut(QStringLiteral("here"));
    EXPECT_FALSE(
        readAll(fDir.file(QStringLiteral("state/dolvane/logs/registry_2021_22.log"))).isEmpty());

    // An installed program logs to the state folder, also when run by root, who could
    // write beside it; no "logs" folder appears among the system's programs.
    for (const char* installed : {"/usr/bin/dolvane-cli", "/usr/local/bin/dolvane"}) {
        // Both paths sit among the system's programs, so the state folder is expected even when
        // the test runs as root.
        SCOPED_TRACE(installed);
        setModuleNameOverride(QString::fromLatin1(installed));
        EXPECT_EQ(logsFolder(), fDir.file(QStringLiteral("state/dolvane/logs/")));
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(QString::fromLatin1(installed)).path() +
                                       QStringLiteral("/logs")));
    }

    qputenv("XDG_STATE_HOME", oldState);
}

// What a hostile logs folder may hold in place of a log file, made by the test; the
// victim file must come out of every write untouched.
struct PlantedLog {
    // Plants marked needsRoot hand a file to another account, which only root can do.
    const char* label;
    bool needsRoot; // the plant belongs to another account
    std::function<void(const QString& logPath, const QString& victim)> plant;
};

// The uid and gid given to planted files by chown and lchown; giving them away needs root.
const uid_t kNobody = 65534;

const PlantedLog kPlantedLogs[] = {
    {"symbolic link to another file", false,
     [](const QString& log, const QString& victim) { ASSERT_TRUE(QFile::link(victim, log)); }},
    {"dangling symbolic link", false,
     [](const QString& log, const QString& victim) {
         // Following this link would create victim + ".new", which the test checks stays absent.
         ASSERT_TRUE(QFile::link(victim + QStringLiteral(".new"), log));
     }},
    {"hard link to another file", false,
     [](const QString& log, const QString& victim) {
         // A hard link shares the victim's inode, so appending through it would change the victim.
         ASSERT_EQ(
             ::link(QFile::encodeName(victim).constData(), QFile::encodeName(log).constData()), 0);
     }},
    {"FIFO", false,
     [](const QString& log, const QString&) {
         // A plain open for writing blocks on a FIFO until a reader opens it.
         ASSERT_EQ(::mkfifo(QFile::encodeName(log).constData(), 0666), 0);
     }},
    {"file of another account", true,
     [](const QString& log, const QString&) {
         QFile file(log);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         file.close();
         ASSERT_EQ(::chown(QFile::encodeName(log).constData(), kNobody, kNobody), 0);
     }},
};

// Each plant is tried at both the weekly and the named log path. The victim holds "secret\n" with
// mode 0600 and must stay unchanged. Exactly one refusal must name the target, even for the weekly
// log, whose path both the constructor and the write meet.
TEST_F(Log, PlantedLogFilesAreRefusedAndReported) {
    const bool root = ::geteuid() == 0;
    const QString victim = fDir.file(QStringLiteral("root-only"));
    struct Target {
        const char* label;
        QString file;
        std::function<void()> write;
    };
    const Target targets[] = {
        {"weekly log", logFile(QStringLiteral("Dolvane_2021_22.log")),
         [] { DebugOut(QStringLiteral("DELETE FROM SALES: \r\nlock conflict")); }},
        {"named log", logFile(QStringLiteral("Import_2021_22.log")),
         [] { DebugOut(QStringLiteral("x"), 0, QStringLiteral("Import")); }},
    };
    for (const PlantedLog& planted : kPlantedLogs) {
        // Non-root runs skip plants that need chown.
        if (planted.needsRoot && !root)
            continue; // covered by the runs as root
        for (const Target& target : targets) {
            SCOPED_TRACE(std::string(planted.label) + " as " + target.label);
            // Refusals, the logs folder and the victim are reset before each pair, so results from
            // earlier pairs cannot leak in.
            clearLogRefusals();
            QDir(fLogs).removeRecursively();
            QFile::remove(victim);
            QDir().mkpath(fLogs);
            writeFile(victim, "secret\n");
            ::chmod(QFile::encodeName(victim).constData(), 0600);
            planted.plant(target.file, victim);
            {
                // The inner block destroys the log before the checks, so everything it did is
                // covered.
                std::optional<CLog> log;
                ASSERT_NO_THROW(log.emplace());
                EXPECT_NO_THROW(target.write());
            }
            EXPECT_EQ(readAll(victim), QByteArray("secret\n"));
            EXPECT_FALSE(QFileInfo::exists(victim + QStringLiteral(".new")));
            const QStringList refusals = logRefusals();
            ASSERT_FALSE(refusals.isEmpty());
            // filter matches entries that contain the path, so the count shows the target was
            // reported exactly once.
            EXPECT_TRUE(refusals.filter(target.file).size() == 1)
                << refusals.join('\n').toStdString();
        }
    }
}

// The link itself is handed to nobody with lchown, which changes the link and not its target.
// While nobody owns it, the link must not be followed and a refusal must be recorded. Once root
// owns it, the link is followed.
TEST_F(Log, LogsFolderIsNeverReachedThroughALinkOfAnotherAccount) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the link to another account";
    // An account that may write the program's folder puts "logs" there as a link into a
    // folder of root's.
    const QString prog = fDir.file(QStringLiteral("prog"));
    const QString rootsFolder = fDir.file(QStringLiteral("etc"));
    QDir().mkpath(prog);
    QDir().mkpath(rootsFolder);
    ASSERT_TRUE(QFile::link(rootsFolder, prog + QStringLiteral("/logs")));
    ASSERT_EQ(
        ::lchown(QFile::encodeName(prog + QStringLiteral("/logs")).constData(), kNobody, kNobody),
        0);
    setLogsFolderOverride(prog + QStringLiteral("/logs"));
    {
        CLog log;
        DebugOut(QStringLiteral("x"));
        DebugOut(QStringLiteral("x"), 0, QStringLiteral("Import"));
    }
    // Neither the weekly nor the named log may land in root's folder.
    EXPECT_TRUE(QDir(rootsFolder).isEmpty());
    EXPECT_FALSE(logRefusals().isEmpty());

    // The same link made by root itself is the administrator's and is followed.
    ASSERT_EQ(::lchown(QFile::encodeName(prog + QStringLiteral("/logs")).constData(), 0, 0), 0);
    {
        CLog log;
        DebugOut(QStringLiteral("x"));
    }
    // Only the weekly message is written this time, so it is the only file.
    EXPECT_EQ(QDir(rootsFolder).entryList(QDir::Files),
              QStringList{QStringLiteral("Dolvane_2021_22.log")});
}

} // namespace
