// Hives and .reg files that someone else made: locked, special, damaged, absurdly deep or
// holding NUL characters. Every program must answer at once or say why it waits, and never
// crash or write where it must not.

#include "HiveSandbox.h"
#include "env/SettingsStore.h"
#include "env/reg/RegCommand.h"
#include "env/reg/RegFile.h"

#include <QProcess>
#include <QStringConverter>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// The outcome of one command: exit code, standard output and standard error as text.
struct RegRun {
    int exitCode = -1; // -1: the program crashed
    QString out;
    QString err;
};

// Starts the dolvane-reg program built at DOLVANE_REG and waits up to two minutes for it. A crash
// or kill is reported as -1 through exitStatus, kept apart from any exit code the program returns
// itself.
RegRun runReg(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(DOLVANE_REG), args);
    EXPECT_TRUE(process.waitForStarted());
    // With its input closed, a command that reads input gets end of input instead of waiting for
    // the test.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(120000)) << "dolvane-reg did not end";
    RegRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The same command in this process, where the test holds the other side of a lock.
RegRun runRegHere(const QStringList& args) {
    // Runs the command through runRegCommand with streams backed by strings and an empty input.
    QString out, err, input;
    QTextStream outStream(&out), errStream(&err), inStream(&input);
    RegRun run;
    run.exitCode = runRegCommand(args, outStream, errStream, inStream);
    // QTextStream buffers its writes, so both streams are flushed before their strings are read.
    outStream.flush();
    errStream.flush();
    run.out = out;
    run.err = err;
    return run;
}

// A plain SQLite connection to a hive, as another program would hold one.
class RawHive final {
public:
    // Opens the hive file directly with SQLite, outside the settings code; a failure to open is
    // reported through the test.
    explicit RawHive(const QString& path) {
        EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &fDb), SQLITE_OK);
    }
    ~RawHive() { sqlite3_close(fDb); }
    RawHive(const RawHive&) = delete;
    RawHive& operator=(const RawHive&) = delete;
    // Reports a failed statement with SQLite's message and the statement text, then frees the
    // message.
    void exec(const char* sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(fDb, sql, nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "") << " in " << sql;
        sqlite3_free(error);
    }
    // Returns the first column of the first row, or -1 when the query yields no row.
    qint64 count(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(fDb, sql, -1, &stmt, nullptr), SQLITE_OK);
        const qint64 n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        return n;
    }

private:
    sqlite3* fDb = nullptr;
};

class HiveHostile : public ::testing::Test {
protected:
    // Writes one value through the settings store, so the machine hive file and its tables exist
    // before a test opens them with RawHive; later tests read this Debug\Note value back.
    void SetUp() override {
        TBrevikReg reg;
        reg.WriteString(QStringLiteral("Debug"), QStringLiteral("Note"), QStringLiteral("x"), 0);
    }
    // Resets the wait limit after each test so a limit set by one test does not carry into the
    // next.
    void TearDown() override { setHiveWaitLimit(0); }
    QString machineHive() const { return hiveFilePath(HiveRoot::LocalMachine); }
    QString reg(const char* name) const { return sandbox.file(QString::fromUtf8(name)); }

    HiveSandbox sandbox;
};

// The exact announcement text; the tests count it to check it is said once per wait.
const QString kWaiting =
    QStringLiteral("Waiting for the settings (another program is writing them)...");

TEST_F(HiveHostile, LockedHiveWaitIsAnnouncedAndGivesUpAtTheLimit) {
    RawHive other(machineHive());
    // BEGIN IMMEDIATE takes SQLite's write lock at once and keeps it until ROLLBACK, so the
    // command meets a hive that another program is writing.
    other.exec("BEGIN IMMEDIATE");
    setHiveWaitLimit(1500);
    const RegRun run = runRegHere({QStringLiteral("add"), QStringLiteral("HKLM\\SOFTWARE\\New"),
                                   QStringLiteral("/v"), QStringLiteral("A"), QStringLiteral("/d"),
                                   QStringLiteral("1"), QStringLiteral("/f")});
    // The add announces its wait once, then gives up with exit code 1 and says the hive stayed
    // locked.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.count(kWaiting), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("stayed locked by another program")))
        << run.err.toStdString();
    other.exec("ROLLBACK");
    // After the other program rolls back, no key named New exists: the refused add left nothing
    // behind.
    EXPECT_EQ(other.count("SELECT count(*) FROM keys WHERE name = 'New'"), 0);
}

TEST_F(HiveHostile, WriteGoesOnOnceTheOtherProgramHasFinished) {
    RawHive other(machineHive());
    other.exec("BEGIN IMMEDIATE");
    // The other program's uncommitted row is a key under the root, whose id is 0.
    other.exec("INSERT INTO keys (parent, name, fold) VALUES (0, 'Other', 'OTHER')");
    QStringList said;
    // The other program commits when the wait is announced, long before the limit.
    const HiveWaitNotifier previous = setHiveWaitNotifier([&](const QString& text) {
        said.append(text);
        other.exec("COMMIT");
    });
    {
        // Scoped so the store is destroyed before the checks below; the value must read back as
        // written once the lock is gone.
        TBrevikReg store;
        store.WriteString(QStringLiteral("Debug"), QStringLiteral("After"), QStringLiteral("y"), 0);
        EXPECT_EQ(store.ReadString(QStringLiteral("Debug"), QStringLiteral("After"), QString(), 0),
                  QStringLiteral("y"));
    }
    setHiveWaitNotifier(previous);
    // Exactly one announcement for the whole write and read.
    EXPECT_EQ(said, QStringList{kWaiting});
    // The other program's committed row survives the store's later write.
    EXPECT_EQ(other.count("SELECT count(*) FROM keys WHERE name = 'Other'"), 1);
}

TEST_F(HiveHostile, HivePathThatIsNoRegularFileIsRefusedAtOnce) {
    const QString fifo = sandbox.file(QStringLiteral("fifo.sqlite"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = sandbox.file(QStringLiteral("folder.sqlite"));
    QDir().mkpath(folder);
    const QStringList commands[] = {
        {QStringLiteral("query"), QStringLiteral("HKLM\\SOFTWARE"), QStringLiteral("/s")},
        {QStringLiteral("add"), QStringLiteral("HKLM\\SOFTWARE\\A"), QStringLiteral("/f")},
        {QStringLiteral("export"), QStringLiteral("HKLM\\SOFTWARE"), reg("out.reg")},
    };
    // A FIFO, a folder and a character device stand in as the machine hive. Each command must end
    // with exit code 1 and say the path is no regular file, rather than block opening the FIFO or
    // treat the device as empty.
    for (const QString& hive : {fifo, folder, QStringLiteral("/dev/null")}) {
        sandbox.setMachineHive(hive);
        for (const QStringList& command : commands) {
            SCOPED_TRACE((hive + QLatin1Char(' ') + command.join(QLatin1Char(' '))).toStdString());
            const RegRun run = runReg(command);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_TRUE(run.err.contains(QStringLiteral("is not a regular file")))
                << run.err.toStdString();
        }
    }
    // The import of a FIFO as a .reg file is refused as well, instead of waiting for a writer.
    const RegRun run = runReg({QStringLiteral("import"), fifo});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("is not a regular file"))) << run.err.toStdString();
}

// Builds a path whose depth, counting SOFTWARE as 1, is levels: SOFTWARE\Deep is 2 and each \k
// adds one. For example, nestedKeys(4) ends in Deep\k\k.
QString nestedKeys(int levels) {
    QString path = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Deep");
    for (int i = 2; i < levels; ++i)
        path += QStringLiteral("\\k");
    return path;
}

TEST_F(HiveHostile, AKeysDepthIsCountedFromTheRootWhateverKeyItIsCreatedUnder) {
    Hive hive(machineHive(), Hive::Access::Write);
    const Hive::KeyId deep = hive.createKey(QStringLiteral("SOFTWARE\\Deep"));
    // keyDepth counts from the root, so SOFTWARE\Deep is at depth 2, matching nestedKeys.
    ASSERT_EQ(hive.keyDepth(deep), 2);
    // Under a key two levels deep, 510 more levels reach the limit and 511 pass it.
    const QString fits = QStringList(kMaxKeyDepth - 2, QStringLiteral("k")).join(u'\\');
    // One component past the limit makes the whole createKey throw.
    EXPECT_THROW(hive.createKey(fits + QStringLiteral("\\more"), deep), HiveError);
    // No part of the refused chain was created: not even its first key k exists.
    EXPECT_FALSE(hive.findKey(QStringLiteral("k"), deep));
    // Exactly at the limit the chain is created, and its last key is kMaxKeyDepth deep.
    const Hive::KeyId deepest = hive.createKey(fits, deep);
    EXPECT_EQ(hive.keyDepth(deepest), kMaxKeyDepth);
}

TEST_F(HiveHostile, KeysDeeperThanTheRegistryAllowsAreRefusedWhole) {
    const QString file = reg("deep.reg");
    // Line 3 is fine, line 5 one level too deep: nothing of the file may be imported.
    const auto content = [](int levels) {
        return utf16File(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Shallow]\r\n\r\n[") +
                         nestedKeys(levels) + QStringLiteral("]\r\n\"v\"=\"1\"\r\n"));
    };
    writeFile(file, content(kMaxKeyDepth + 1));
    RegRun run = runReg({QStringLiteral("import"), file});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("line 5: the key is 513 levels deep; keys nest at "
                                                "most 512 levels")))
        << run.err.toStdString();
    EXPECT_EQ(runReg({QStringLiteral("query"), QStringLiteral("HKLM\\SOFTWARE\\Shallow")}).exitCode,
              1);

    // At exactly kMaxKeyDepth levels the same file imports.
    writeFile(file, content(kMaxKeyDepth));
    run = runReg({QStringLiteral("import"), file});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();

    // One more level below the deepest key, by the command line and by the settings store.
    const QString deepest = nestedKeys(kMaxKeyDepth);
    // One level below the deepest key, the add is refused and names the depth.
    run = runReg({QStringLiteral("add"), deepest + QStringLiteral("\\more"), QStringLiteral("/f")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("513 levels deep"))) << run.err.toStdString();
    // The settings store cannot go there either: its write is skipped whole.
    const QString tooDeep = QStringList(kMaxKeyDepth, QStringLiteral("k")).join(QLatin1Char('\\'));
    {
        TBrevikReg store;
        // The path has kMaxKeyDepth components below the store's own key, so it passes the limit.
        // The write is skipped without throwing.
        EXPECT_NO_THROW(store.WriteString(tooDeep, QStringLiteral("v"), QStringLiteral("1"), 0));
    }
    const Hive hive(machineHive(), Hive::Access::Read);
    // Not even the first k was created under the store's key.
    EXPECT_FALSE(hive.findKey(QStringLiteral("SOFTWARE\\Velmora\\Brevik\\k")));
    // The keys at the limit can be removed again.
    run = runReg(
        {QStringLiteral("delete"), QStringLiteral("HKLM\\SOFTWARE\\Deep"), QStringLiteral("/f")});
    // A key whose subtree reaches the limit is still deleted whole.
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
}

// A chain of keys far deeper than any program allows, written straight into the file as a
// careless or hostile program could.
void plantChain(const QString& hivePath, int levels) {
    // Writes straight into the hive's tables, so no depth check of the settings code applies.
    RawHive raw(hivePath);
    raw.exec("BEGIN");
    // Deep gets id 1000000 under parent 1, the SOFTWARE key that the store creates.
    raw.exec("INSERT INTO keys (id, parent, name, fold) VALUES (1000000, 1, 'Deep', 'DEEP')");
    // The recursive query inserts levels keys named k, each key 1000000 + i under 1000000 + i - 1,
    // in one statement rather than one per level.
    const QByteArray sql =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        QByteArray::number(levels) +
        ") INSERT INTO keys (id, parent, name, fold) SELECT 1000000 + i, 1000000 + i - 1, 'k', 'K'"
        " FROM n";
    raw.exec(sql.constData());
    // A value on key 1000005, five levels below Deep, so the deletion must remove values deep in
    // the chain as well as keys.
    raw.exec("INSERT INTO vals (key, name, fold, type, data) VALUES (1000005, 'v', 'V', 1, 'x')");
    raw.exec("COMMIT");
}

TEST_F(HiveHostile, TreeDeeperThanAnyProgramAllowsIsWalkedAndDeletedWithoutACrash) {
    {
        TBrevikReg store; // makes SOFTWARE (id 1)
    }
    // A chain of 200000 levels, far past the 512 any program allows.
    plantChain(machineHive(), 200000);
    const QString exported = reg("deep-export.reg");
    RegRun run = runReg(
        {QStringLiteral("query"), QStringLiteral("HKLM\\SOFTWARE\\Deep"), QStringLiteral("/s")});
    // Exit code 1 because part of the tree was left out; the error says so.
    EXPECT_EQ(run.exitCode, 1); // something was left out, and said so
    EXPECT_TRUE(run.err.contains(QStringLiteral("deeper than 512 levels")))
        << run.err.toStdString();
    // Deep is level 2; levels 2 to 512 are shown.
    EXPECT_EQ(run.out.count(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Deep")), 511);

    run = runReg({QStringLiteral("export"), QStringLiteral("HKLM\\SOFTWARE\\Deep"), exported});
    EXPECT_EQ(run.exitCode, 1);
    // The export is UTF-16LE; the first two bytes, the byte order mark, are skipped before
    // decoding.
    const QString text = QStringDecoder(QStringConverter::Utf16LE)(fileBytes(exported).mid(2));
    // The export stops at the same depth as the query and notes what it left out.
    EXPECT_EQ(text.count(QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Deep")), 511);
    EXPECT_TRUE(text.contains(QStringLiteral("; Not exported: ")));
    // What was exported imports again.
    EXPECT_EQ(runReg({QStringLiteral("import"), exported}).exitCode, 0);

    // Far past SQLite's 1,000 levels of cascading deletes, the key goes whole.
    run = runReg(
        {QStringLiteral("delete"), QStringLiteral("HKLM\\SOFTWARE\\Deep"), QStringLiteral("/f")});
    // The delete of the 200000-level chain ends normally with exit code 0.
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    RawHive raw(machineHive());
    // No planted key and no planted value is left, and the root row with id 0 remains.
    EXPECT_EQ(raw.count("SELECT count(*) FROM keys WHERE id >= 1000000"), 0);
    EXPECT_EQ(raw.count("SELECT count(*) FROM vals WHERE key >= 1000000"), 0);
    EXPECT_EQ(raw.count("SELECT count(*) FROM keys WHERE id = 0"), 1);
}

TEST_F(HiveHostile, KeysBentIntoALoopEndTheWalk) {
    {
        TBrevikReg store;
        store.WriteString(QStringLiteral("Loop\\Inner"), QStringLiteral("v"), QStringLiteral("1"),
                          0);
    }
    {
        // The root made a child of the innermost key: the tree is now a circle.
        RawHive raw(machineHive());
        // The root is made a child of the innermost key, so following parents from any key loops
        // forever.
        raw.exec(
            "UPDATE keys SET parent = (SELECT id FROM keys WHERE name = 'Inner') WHERE id = 0");
    }
    RegRun run = runReg({QStringLiteral("query"), QStringLiteral("HKLM"), QStringLiteral("/s")});
    // Any exit code passes except -1: the walk must end and report the loop, not crash.
    EXPECT_NE(run.exitCode, -1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("its own ancestor"))) << run.err.toStdString();
    run = runReg({QStringLiteral("delete"), QStringLiteral("HKLM\\SOFTWARE\\Velmora"),
                  QStringLiteral("/f")});
    // Deleting a key inside the loop still succeeds, and the root row survives.
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    RawHive raw(machineHive());
    EXPECT_EQ(raw.count("SELECT count(*) FROM keys WHERE id = 0"), 1);
}

TEST_F(HiveHostile, DamagedHiveIsNeverWrittenAndTheMessageSaysHowToRestoreIt) {
    {
        Hive hive(machineHive(), Hive::Access::Write);
        Hive::WriteTransaction tx(hive);
        const Hive::KeyId bulk = hive.createKey(QStringLiteral("SOFTWARE\\Bulk"));
        // 2000 values of 50 characters each make the file span many pages, so a page near the
        // middle holds stored data.
        for (int i = 0; i < 2000; ++i)
            hive.setValue(bulk, HiveValue::fromText(QStringLiteral("v%1").arg(i),
                                                    QString(50, QLatin1Char('x'))));
        tx.commit();
    }
    QByteArray bytes = fileBytes(machineHive());
    // A 4096-byte boundary near the middle of the file: a file of 409600 bytes gives 4096 * 50 =
    // 204800. Bytes 100 to 299 past that offset are overwritten.
    const qsizetype page = 4096 * (bytes.size() / 4096 / 2);
    for (qsizetype i = page + 100; i < page + 300; ++i)
        bytes[i] = 'Z';
    writeFile(machineHive(), bytes);

    RegRun run = runReg({QStringLiteral("add"), QStringLiteral("HKLM\\SOFTWARE\\New"),
                         QStringLiteral("/v"), QStringLiteral("A"), QStringLiteral("/f")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("is damaged and was not written")))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("dolvane-reg export HKLM\\SOFTWARE saved.reg")))
        << run.err.toStdString();
    // The refused add left the damaged file exactly as it was, byte for byte.
    EXPECT_EQ(fileBytes(machineHive()), bytes);

    // The export saves what can be read, says what it could not, and a fresh hive takes it.
    const QString saved = reg("saved.reg");
    // The export may end with an error but must not crash, and it must still leave a file.
    run = runReg({QStringLiteral("export"), QStringLiteral("HKLM\\SOFTWARE"), saved});
    EXPECT_NE(run.exitCode, -1);
    EXPECT_TRUE(QFileInfo::exists(saved)) << run.err.toStdString();
    // A new hive file takes the saved export; the Debug\Note value written in SetUp must be among
    // what was saved.
    sandbox.setMachineHive(sandbox.file(QStringLiteral("fresh.sqlite")));
    run = runReg({QStringLiteral("import"), saved});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(
        runReg({QStringLiteral("query"), QStringLiteral("HKLM\\SOFTWARE\\Velmora\\Brevik\\Debug"),
                QStringLiteral("/v"), QStringLiteral("Note")})
            .exitCode,
        0);
}

TEST_F(HiveHostile, NulInANameIsRefusedWithItsLineAndInTextIsKept) {
    struct Case {
        const char* label;
        QString line;
        const char* error; // empty: imported
    };
    // A one-character string holding only NUL, spliced into the test lines.
    const QString nul(QChar(0));
    const Case cases[] = {
        {"key name", QStringLiteral("[HKEY_CURRENT_USER\\SOFTWARE\\a") + nul + QStringLiteral("b]"),
         "line 3: a key name holds a NUL character"},
        {"value name", QStringLiteral("\"a") + nul + QStringLiteral("b\"=\"x\""),
         "line 4: a value name holds a NUL character"},
        {"quoted text", QStringLiteral("\"Text\"=\"a") + nul + QStringLiteral("b\""), ""},
        {"hex(1) text", QStringLiteral("\"Text\"=hex(1):61,00,00,00,62,00,00,00"), ""},
        {"hex(1) text ending in NUL",
         QStringLiteral("\"Text\"=hex(1):61,00,00,00,62,00,00,00,00,00"), ""},
    };
    // Matched to cases by index: empty for the two refused cases, and the text that must be read
    // back for the others. The hex case with two more zero bytes keeps a trailing NUL.
    const QString expected[] = {{},
                                {},
                                QStringLiteral("a") + nul + QStringLiteral("b"),
                                QStringLiteral("a") + nul + QStringLiteral("b"),
                                QStringLiteral("a") + nul + QStringLiteral("b") + nul};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        const QString file = reg("nul.reg");
        const bool isKey = c.line.startsWith(QLatin1Char('['));
        writeFile(file, utf16File(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n") +
                                  (isKey ? QString()
                                         : QStringLiteral("[HKEY_CURRENT_USER\\SOFTWARE\\N]\r\n")) +
                                  c.line + QStringLiteral("\r\n")));
        RegRun run = runReg({QStringLiteral("import"), file});
        // A non-empty expected error means the import must be refused with that line's message.
        if (*c.error) {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.error))) << run.err.toStdString();
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const Hive hive(hiveFilePath(HiveRoot::CurrentUser), Hive::Access::Read);
        const auto key = hive.findKey(QStringLiteral("SOFTWARE\\N"));
        ASSERT_TRUE(key);
        const auto value = hive.value(*key, QStringLiteral("Text"));
        ASSERT_TRUE(value);
        EXPECT_EQ(value->text, expected[i]);
        // Exported and imported again, the text is the same.
        const QString out = reg("nul-out.reg");
        // /y lets the export overwrite the file left by the previous case.
        ASSERT_EQ(runReg({QStringLiteral("export"), QStringLiteral("HKCU\\SOFTWARE\\N"), out,
                          QStringLiteral("/y")})
                      .exitCode,
                  0);
        // The key is deleted first, so the value read below must come from the re-import alone.
        ASSERT_EQ(runReg({QStringLiteral("delete"), QStringLiteral("HKCU\\SOFTWARE\\N"),
                          QStringLiteral("/f")})
                      .exitCode,
                  0);
        ASSERT_EQ(runReg({QStringLiteral("import"), out}).exitCode, 0);
        const Hive again(hiveFilePath(HiveRoot::CurrentUser), Hive::Access::Read);
        EXPECT_EQ(
            again.value(*again.findKey(QStringLiteral("SOFTWARE\\N")), QStringLiteral("Text"))
                ->text,
            expected[i]);
    }
}

} // namespace
