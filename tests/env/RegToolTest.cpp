/*
 * Runs the built registry tool as a separate process and checks its files and commands against
 * what the Windows registry editor and reg command produce. runReg starts the tool, feeds its
 * standard input and collects the exit code and output. regeditText builds an export in the
 * editor's layout, which the tests import, export and compare byte for byte. Each fixture test
 * reads the hives the tool wrote back in this process through TBrevikReg and RegistryAccess, in
 * the sandbox's hive files. The last two tests call the file formatting and parsing functions
 * directly, without the tool.
 */
#include "HiveSandbox.h"
#include "env/Locations.h"
#include "env/SettingsStore.h"
#include "env/reg/RegFile.h"

#include <QProcess>
#include <QStringConverter>
#include <gtest/gtest.h>

namespace {

// Result of one tool run; both strings are decoded from the tool's output as UTF-8.
struct RegRun {
    // Stays -1 when the tool did not exit normally, so a crash never matches an expected code of 0
    // or 1.
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the tool, writes input to its standard input and waits for it to end. It uses EXPECT
// rather than ASSERT because gtest's fatal assertions need a void function. A tool that fails to
// start or times out is still reported, and the run returns whatever was read.
RegRun runReg(const QStringList& args, const QByteArray& input = QByteArray()) {
    QProcess process;
    process.start(QStringLiteral(DOLVANE_REG), args);
    EXPECT_TRUE(process.waitForStarted());
    process.write(input);
    // Closing the write side gives the tool end-of-file, so a yes/no prompt with empty input does
    // not wait forever.
    process.closeWriteChannel();
    // Two minutes, in milliseconds.
    EXPECT_TRUE(process.waitForFinished(120000));
    RegRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// An export of HKLM\SOFTWARE\Velmora as the Windows registry editor writes it, line by line:
// keys in name order, values in the order they were made, long hex data broken after the
// comma that reaches 77 characters and continued with two blanks.
const char* const kRegeditLines[] = {
    "Windows Registry Editor Version 5.00",
    "",
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora]",
    "",
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Brevik]",
    "@=\"Brevik settings\"",
    "\"ProgramFolder\"=\"/opt/velmora/brevik/\"",
    "\"LastUser\"=\"O'Brien \\\"Night\\\" C:\\\\Shift\"",
    "\"Empty\"=\"\"",
    "\"Station\"=\"Caf\xC3\xA9 N\xC3\xB8rd\"",
    "\"Rate\"=hex:00,00,00,00,00,00,f8,3f",
    "\"Logo\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\",
    "  16,17,18,19,1a,1b,1c,1d",
    "\"BackupPath\"=hex(2):25,00,44,00,41,00,54,00,41,00,25,00,2f,00,42,00,61,00,63,\\",
    "  00,6b,00,75,00,70,00,73,00,2f,00,44,00,61,00,69,00,6c,00,79,00,2f,00,00,00",
    "\"Aliases\"=hex(7):53,00,31,00,00,00,53,00,32,00,00,00,00,00",
    "\"Serial\"=hex(b):01,02,03,04,05,06,07,08",
    "\"Nothing\"=hex:",
    "",
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Brevik\\Database]",
    "\"DefaultDatabase\"=\"Shop1\"",
    "",
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Brevik\\Database\\List]",
    "",
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Brevik\\Database\\List\\Shop1]",
    "\"LocalPath\"=\"/data/SHOP.GDB\"",
    "\"ServerPath\"=\"srv:/data/SHOP.GDB\"",
    "\"Colour\"=dword:ffffff00",
    "",
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Brevik\\Debug]",
    "\"DebugLevel\"=dword:00000005",
    "",
    "", // the file ends with an empty line
};

// Joins the editor's lines with lineEnd. The table ends with two empty strings, so the join ends
// with "...dword:00000005" followed by two line ends, as the editor's file does. The default CRLF
// gives the editor's own line ends; the UTF-8 test passes "\n".
QString regeditText(const char* lineEnd = "\r\n") {
    QStringList lines;
    for (const char* line : kRegeditLines)
        lines.append(QString::fromUtf8(line));
    return lines.join(QString::fromLatin1(lineEnd));
}

class RegTool : public ::testing::Test {
protected:
    // gtest builds a new fixture for each TEST_F, so each test gets a fresh sandbox; the
    // unwritable-hive test shows the tool writes to the hive the sandbox sets.
    HiveSandbox sandbox;
};

// Import then export must give back the very bytes imported, so every value kind in the table, the
// wrapping of long hex and the order of keys survive the trip.
TEST_F(RegTool, RegeditExportRoundTripsByteForByte) {
    const QByteArray original = utf16File(regeditText());
    // utf16File must produce little-endian UTF-16 with a byte-order mark, the encoding the editor
    // writes; the zero fourth byte shows the header's first character is stored in two bytes.
    ASSERT_TRUE(original.startsWith("\xFF\xFE\x57\x00"));
    const QString in = sandbox.file(QStringLiteral("in.reg"));
    writeFile(in, original);

    RegRun run = runReg({QStringLiteral("import"), in});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The success message matches the reg command's wording and is compared after trimming the
    // line end.
    EXPECT_EQ(run.out.trimmed(), QStringLiteral("The operation completed successfully."));

    const QString out = sandbox.file(QStringLiteral("out.reg"));
    run = runReg({QStringLiteral("export"), QStringLiteral("HKLM\\SOFTWARE\\Velmora"), out});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(fileBytes(out), original);

    // Key names in the command ignore case; the file keeps the stored case.
    run = runReg({QStringLiteral("export"), QStringLiteral("hkey_local_machine\\software\\VELMORA"),
                  out, QStringLiteral("/y")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Same bytes again: the file keeps the stored names, not the command's case, and /y let the
    // export overwrite out.reg.
    EXPECT_EQ(fileBytes(out), original);

    // The product's settings read back in their kinds.
    TBrevikReg reg;
    // DebugLevel is dword 5 in the table.
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 0), 5);
    // Rate's eight hex bytes are read as a double and must equal 1.5.
    EXPECT_EQ(reg.readFloat(QString(), QStringLiteral("Rate")), 1.5);
    // The escaped quotes and double backslash in the file come back as one quote and one backslash
    // each.
    EXPECT_EQ(reg.ReadString(QString(), QStringLiteral("LastUser"), QString(), 0),
              QStringLiteral("O'Brien \"Night\" C:\\Shift"));
    {
        // Read past the store: its write-back would keep the text as plain text.
        std::unique_ptr<RegistryAccess> access;
        // Reads BackupPath through RegistryAccess at the product's root section. The hex(2) bytes
        // must decode to text with %DATA% left unexpanded.
        ASSERT_TRUE(reg.GetRegistryAtSection(QString(), access, true));
        EXPECT_EQ(access->ReadString(QStringLiteral("BackupPath")),
                  QStringLiteral("%DATA%/Backups/Daily/"));
    }
    // dword:ffffff00 is read as a signed 32-bit value. 0xFFFFFF00 is 4294967040 unsigned, and
    // subtracting 2^32 gives -256.
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Database\\List\\Shop1"), QStringLiteral("Colour"), 0),
              -256);
    // The server path matches regardless of case: "SRV:/data/shop.gdb" finds the entry whose
    // ServerPath is "srv:/data/SHOP.GDB" and returns that entry's LocalPath.
    EXPECT_EQ(LocalGDBFromRemoteGDB(QStringLiteral("SRV:/data/shop.gdb")),
              QStringLiteral("/data/SHOP.GDB"));
    // The write-backs of those reads left the export unchanged.
    run = runReg({QStringLiteral("export"), QStringLiteral("HKLM\\SOFTWARE\\Velmora"), out,
                  QStringLiteral("/y")});
    // Exported again over the earlier out.reg; comparing with the original catches any read that
    // stored a value back in another kind or with other bytes.
    EXPECT_EQ(fileBytes(out), original);
}

// The editor's lines in UTF-8 with LF ends, with and without a UTF-8 byte-order mark, must import
// to the same hive. The export is always the UTF-16, CRLF form of the same lines.
TEST_F(RegTool, Utf8FileWithUnixLineEndsImportsTheSame) {
    const QString in = sandbox.file(QStringLiteral("in.reg"));
    for (const QByteArray& bom : {QByteArray(), QByteArray("\xEF\xBB\xBF")}) {
        SCOPED_TRACE(bom.isEmpty() ? "no BOM" : "BOM");
        // regeditText("\n") gives the same text with LF ends; when present, the BOM is prepended
        // as raw bytes before the UTF-8 text.
        writeFile(in, bom + regeditText("\n").toUtf8());
        RegRun run = runReg({QStringLiteral("import"), in});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QString out = sandbox.file(QStringLiteral("out.reg"));
        run = runReg({QStringLiteral("export"), QStringLiteral("HKLM\\SOFTWARE\\Velmora"), out,
                      QStringLiteral("/y")});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        // The expected bytes are built with CRLF, so export does not copy the input's encoding or
        // line ends.
        EXPECT_EQ(fileBytes(out), utf16File(regeditText()));
    }
}

// An import is all or nothing. Each broken file is rejected with exit code 1 and an error naming
// the line, and the hives stay as the setup import left them.
TEST_F(RegTool, BrokenFileNamesTheLineAndImportsNothing) {
    const QString setup = sandbox.file(QStringLiteral("setup.reg"));
    // The setup leaves one value, Keep = "yes", in the machine hive and nothing in the user hive.
    writeFile(setup, utf16File(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Brevik]\r\n"
                                              "\"Keep\"=\"yes\"\r\n")));
    ASSERT_EQ(runReg({QStringLiteral("import"), setup}).exitCode, 0);

    // Every file first changes "Keep" and adds "New" in both hives, then goes wrong.
    const QString good = QStringLiteral("Windows Registry Editor Version 5.00\r\n"
                                        "\r\n"
                                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Brevik]\r\n"
                                        "\"Keep\"=\"no\"\r\n"
                                        "\"New\"=dword:00000001\r\n"
                                        "[HKEY_CURRENT_USER\\SOFTWARE\\Velmora\\Brevik]\r\n"
                                        "\"New\"=\"x\"\r\n");
    // One broken import: a label for the trace, the whole file text and the line the error must
    // name.
    struct Case {
        const char* label;
        QString text;
        int line;
    };
    const Case cases[] = {
        {"bad header", QStringLiteral("REGEDIT4\r\n") + good.mid(good.indexOf('\n') + 1), 1},
        {"bad dword", good + QStringLiteral("\"Bad\"=dword:1234567x\r\n"), 8},
        {"dword too long", good + QStringLiteral("\"Bad\"=dword:123456789\r\n"), 8},
        {"open quote", good + QStringLiteral("\"Bad\"=\"abc\r\n"), 8},
        {"unknown escape", good + QStringLiteral("\"Bad\"=\"C:\\Temp\"\r\n"), 8},
        {"text after quote", good + QStringLiteral("\"Bad\"=\"a\" b\r\n"), 8},
        {"unknown root", good + QStringLiteral("[HKEY_CLASSES_ROOT\\x]\r\n"), 8},
        {"key without ]", good + QStringLiteral("[HKEY_CURRENT_USER\\x\r\n"), 8},
        {"delete a root", good + QStringLiteral("[-HKEY_CURRENT_USER]\r\n"), 8},
        {"bad hex byte", good + QStringLiteral("\"Bad\"=hex:01,02,\\\r\n  03,zz\r\n"), 8},
        {"hex past the end", good + QStringLiteral("\"Bad\"=hex:01,02,\\\r\n"), 8},
        {"bad hex type", good + QStringLiteral("\"Bad\"=hex(q):01\r\n"), 8},
        {"odd text bytes", good + QStringLiteral("\"Bad\"=hex(2):41,00,00\r\n"), 8},
        {"unknown data", good + QStringLiteral("\"Bad\"=qword:1\r\n"), 8},
        {"garbage", good + QStringLiteral("\r\ngarbage\r\n"), 9},
        {"no =", good + QStringLiteral("\"Bad\" \"x\"\r\n"), 8},
        {"value before a key",
         QStringLiteral("Windows Registry Editor Version 5.00\r\n\"V\"=\"x\"\r\n"), 2},
    };
    const QString in = sandbox.file(QStringLiteral("bad.reg"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The same bad.reg is rewritten for every case, encoded as UTF-16.
        writeFile(in, utf16File(c.text));
        const RegRun run = runReg({QStringLiteral("import"), in});
        // All three signs of failure go to standard error or the exit code: exit 1, "line N:" and
        // the statement that nothing was imported.
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(QStringLiteral("line %1:").arg(c.line)))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("Nothing was imported")))
            << run.err.toStdString();

        // A new TBrevikReg per case reads the hive as the failed import left it. Only Keep is
        // there, still "yes", so neither the change to Keep nor the added New reached the machine
        // hive.
        TBrevikReg reg;
        QStringList names;
        reg.GetValueNames(QString(), names);
        EXPECT_EQ(names, QStringList{QStringLiteral("Keep")});
        std::unique_ptr<RegistryAccess> access;
        ASSERT_TRUE(reg.GetRegistryAtSection(QString(), access, true));
        EXPECT_EQ(access->ReadString(QStringLiteral("Keep")), QStringLiteral("yes"));
        // The good part also wrote to HKEY_CURRENT_USER. The user hive file not existing shows
        // that hive was never saved.
        EXPECT_FALSE(QFile::exists(hiveFilePath(HiveRoot::CurrentUser)));
    }
}

// Imports the minus forms. "[-key]" removes a key with all it holds, and "\"name\"=-" removes a
// value, both matched regardless of case. Deleting a value or key that does not exist is no error,
// since the import must still exit 0.
TEST_F(RegTool, MinusDeletesKeysAndValues) {
    const QString in = sandbox.file(QStringLiteral("in.reg"));
    writeFile(in, utf16File(QStringLiteral(
                      "Windows Registry Editor Version 5.00\r\n\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Brevik]\r\n"
                      "\"Gone\"=\"x\"\r\n\"Stays\"=\"y\"\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Brevik\\Old\\Deep]\r\n"
                      "\"V\"=dword:00000001\r\n")));
    ASSERT_EQ(runReg({QStringLiteral("import"), in}).exitCode, 0);
    // This file deletes "old" while the stored key is "Old", and "gone" while the value is "Gone".
    // The value line after the deleted key must not bring the key back, as the empty key list
    // below shows. The semicolon line is a comment.
    writeFile(in,
              utf16File(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                       "; tidy up\r\n"
                                       "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Brevik\\old]\r\n"
                                       "\"Ignored\"=\"under a deleted key\"\r\n"
                                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Brevik]\r\n"
                                       "\"gone\"=-\r\n"
                                       "\"Missing\"=-\r\n"
                                       "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Nowhere]\r\n")));
    const RegRun run = runReg({QStringLiteral("import"), in});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    TBrevikReg reg;
    QStringList names;
    reg.GetValueNames(QString(), names);
    EXPECT_EQ(names, QStringList{QStringLiteral("Stays")});
    // The list starts with "x". The empty result shows that GetKeyNames replaces the list rather
    // than appending to it, and that Old, with Deep below it, is gone.
    QStringList keys{QStringLiteral("x")};
    reg.GetKeyNames(QString(), keys);
    EXPECT_TRUE(keys.isEmpty());
}

// Command-line add, query and delete in the reg command's form. Key and value names are matched
// regardless of case, and without /f the yes/no prompts are answered from standard input.
TEST_F(RegTool, AddQueryAndDeleteLikeReg) {
    const QString key = QStringLiteral("HKLM\\SOFTWARE\\Velmora\\Brevik\\Debug");
    // "0x10" is taken as hex, so DebugLevel reads back as 16.
    RegRun run =
        runReg({QStringLiteral("add"), key, QStringLiteral("/v"), QStringLiteral("DebugLevel"),
                QStringLiteral("/t"), QStringLiteral("REG_DWORD"), QStringLiteral("/d"),
                QStringLiteral("0x10")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // REG_BINARY data is a string of hex digits, two per byte. These eight bytes are the same as
    // Rate in the editor export and read as 1.5.
    run = runReg({QStringLiteral("add"), QStringLiteral("HKLM\\SOFTWARE\\Velmora\\Brevik"),
                  QStringLiteral("/v"), QStringLiteral("Rate"), QStringLiteral("/t"),
                  QStringLiteral("REG_BINARY"), QStringLiteral("/d"),
                  QStringLiteral("000000000000F83F")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // No /t is given. This add also creates Database and List beneath the product key, and
    // Database is the one subkey left at the end.
    run = runReg({QStringLiteral("add"),
                  QStringLiteral("HKLM\\SOFTWARE\\Velmora\\Brevik\\Database\\List\\SHOP1"),
                  QStringLiteral("/v"), QStringLiteral("ServerPath"), QStringLiteral("/d"),
                  QStringLiteral("srv:/data/SHOP.GDB")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    {
        TBrevikReg reg;
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 0), 16);
        EXPECT_EQ(reg.readFloat(QString(), QStringLiteral("Rate")), 1.5);
    }

    // Lower-case key and value names find the stored entries. The output uses the stored name,
    // four-blank separators and the dword printed in hex with a 0x prefix.
    run = runReg({QStringLiteral("query"), QStringLiteral("hklm\\software\\velmora\\brevik\\debug"),
                  QStringLiteral("/v"), QStringLiteral("debuglevel")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.contains(QStringLiteral("    DebugLevel    REG_DWORD    0x10\n")))
        << run.out.toStdString();
    // A query without /v lists the key's values and then its subkeys, by full path with the root
    // written out.
    run = runReg({QStringLiteral("query"), QStringLiteral("HKLM\\SOFTWARE\\Velmora\\Brevik")});
    EXPECT_TRUE(run.out.contains(QStringLiteral("    Rate    REG_BINARY    000000000000F83F\n")));
    EXPECT_TRUE(run.out.contains(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Brevik\\Database\n")));

    // Without /f an existing value is only replaced when the answer is yes.
    run = runReg({QStringLiteral("add"), key, QStringLiteral("/v"), QStringLiteral("DebugLevel"),
                  QStringLiteral("/t"), QStringLiteral("REG_DWORD"), QStringLiteral("/d"),
                  QStringLiteral("1")},
                 "n\n");
    // Answering "n" declines the overwrite and the tool exits 1. "no" likewise declines the
    // delete, so DebugLevel stays 16.
    EXPECT_EQ(run.exitCode, 1);
    run =
        runReg({QStringLiteral("delete"), key, QStringLiteral("/v"), QStringLiteral("DebugLevel")},
               "no\n");
    EXPECT_EQ(run.exitCode, 1);
    {
        TBrevikReg reg;
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 0), 16);
    }
    // A "yes" answer lets the add replace the value; "-1" is accepted for REG_DWORD and reads back
    // as -1 through ReadInteger.
    run = runReg({QStringLiteral("add"), key, QStringLiteral("/v"), QStringLiteral("DebugLevel"),
                  QStringLiteral("/t"), QStringLiteral("REG_DWORD"), QStringLiteral("/d"),
                  QStringLiteral("-1")},
                 "yes\n");
    EXPECT_EQ(run.exitCode, 0);
    {
        TBrevikReg reg;
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 0), -1);
    }

    // /f deletes the whole Debug key without asking; a later query of it then fails with exit 1.
    run = runReg({QStringLiteral("delete"), key, QStringLiteral("/f")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    run = runReg({QStringLiteral("query"), key});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("unable to find")));

    // Bad usage and bad data change nothing.
    const QStringList bad[] = {
        {QStringLiteral("add"), key, QStringLiteral("/v"), QStringLiteral("X"),
         QStringLiteral("/t"), QStringLiteral("REG_DWORD"), QStringLiteral("/d"),
         QStringLiteral("12a")},
        {QStringLiteral("add"), key, QStringLiteral("/v"), QStringLiteral("X"),
         QStringLiteral("/t"), QStringLiteral("REG_BINARY"), QStringLiteral("/d"),
         QStringLiteral("ABC")},
        {QStringLiteral("add"), key, QStringLiteral("/v"), QStringLiteral("X"),
         QStringLiteral("/t"), QStringLiteral("REG_MULTI_SZ"), QStringLiteral("/d"),
         QStringLiteral("a")},
        {QStringLiteral("add"), QStringLiteral("HKCR\\x")},
        {QStringLiteral("frobnicate")},
        {QStringLiteral("delete"), QStringLiteral("HKLM"), QStringLiteral("/f")},
    };
    // Each bad call must exit 1 with a message starting "ERROR:". The calls are a dword "12a",
    // binary data with an odd number of digits, multi-string data the tool refuses, a root it does
    // not know, an unknown command, and deleting a root key.
    for (const QStringList& args : bad) {
        SCOPED_TRACE(args.join(' ').toStdString());
        run = runReg(args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("ERROR:"))) << run.err.toStdString();
    }
    // Only Database remains: Debug stayed deleted and no bad call created a key.
    TBrevikReg reg;
    QStringList keys;
    reg.GetKeyNames(QString(), keys);
    EXPECT_EQ(keys, QStringList{QStringLiteral("Database")});
}

// An add into a machine hive the sandbox makes unwritable must fail with exit 1 and an ERROR:
// message rather than report success.
TEST_F(RegTool, MachineHiveThatCannotBeWrittenIsAnError) {
    sandbox.setMachineHive(sandbox.unwritablePath(QStringLiteral("machine")));
    const RegRun run = runReg(
        {QStringLiteral("add"), QStringLiteral("HKLM\\SOFTWARE\\Velmora\\Brevik"),
         QStringLiteral("/v"), QStringLiteral("X"), QStringLiteral("/d"), QStringLiteral("y")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("ERROR:"))) << run.err.toStdString();
}

// regValueLine breaks hex data as the editor does. It breaks after the first comma at which the
// line reaches 77 characters, adds a backslash and CRLF, and starts each continuation line with
// two blanks. "@=hex(2):" is 9 characters and each byte with its comma is 3, so the first break
// comes after 23 bytes, at 78. The named value's 26-character prefix plus 17 bytes gives 77, and a
// continuation line of 25 bytes gives 2 + 75 = 77. The second value still breaks when only one
// byte follows.
TEST(RegFile, HexDataWrapsAsRegeditWrapsIt) {
    // Two values as a Windows registry editor exported them.
    const QString photo =
        QStringLiteral("%SystemRoot%\\System32\\rundll32.exe \"%ProgramFiles%\\Windows Photo "
                       "Viewer\\PhotoViewer.dll\", ImageView_Fullscreen %1");
    // A value with an empty name is written as @ instead of a quoted name.
    EXPECT_EQ(
        regValueLine(HiveValue::fromText(QString(), photo, RegType::ExpandString)),
        QStringLiteral(
            "@=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,25,\\\r\n"
            "  00,5c,00,53,00,79,00,73,00,74,00,65,00,6d,00,33,00,32,00,5c,00,72,00,75,00,\\\r\n"
            "  6e,00,64,00,6c,00,6c,00,33,00,32,00,2e,00,65,00,78,00,65,00,20,00,22,00,25,\\\r\n"
            "  00,50,00,72,00,6f,00,67,00,72,00,61,00,6d,00,46,00,69,00,6c,00,65,00,73,00,\\\r\n"
            "  25,00,5c,00,57,00,69,00,6e,00,64,00,6f,00,77,00,73,00,20,00,50,00,68,00,6f,\\\r\n"
            "  00,74,00,6f,00,20,00,56,00,69,00,65,00,77,00,65,00,72,00,5c,00,50,00,68,00,\\\r\n"
            "  6f,00,74,00,6f,00,56,00,69,00,65,00,77,00,65,00,72,00,2e,00,64,00,6c,00,6c,\\\r\n"
            "  00,22,00,2c,00,20,00,49,00,6d,00,61,00,67,00,65,00,56,00,69,00,65,00,77,00,\\\r\n"
            "  5f,00,46,00,75,00,6c,00,6c,00,73,00,63,00,72,00,65,00,65,00,6e,00,20,00,25,\\\r\n"
            "  00,31,00,00,00"));
    EXPECT_EQ(
        regValueLine(HiveValue::fromText(
            QStringLiteral("FriendlyTypeName"),
            QStringLiteral("@%ProgramFiles%\\Windows Photo Viewer\\PhotoViewer.dll,-3056"),
            RegType::ExpandString)),
        QStringLiteral(
            "\"FriendlyTypeName\"=hex(2):40,00,25,00,50,00,72,00,6f,00,67,00,72,00,61,00,6d,\\\r\n"
            "  00,46,00,69,00,6c,00,65,00,73,00,25,00,5c,00,57,00,69,00,6e,00,64,00,6f,00,\\\r\n"
            "  77,00,73,00,20,00,50,00,68,00,6f,00,74,00,6f,00,20,00,56,00,69,00,65,00,77,\\\r\n"
            "  00,65,00,72,00,5c,00,50,00,68,00,6f,00,74,00,6f,00,56,00,69,00,65,00,77,00,\\\r\n"
            "  65,00,72,00,2e,00,64,00,6c,00,6c,00,2c,00,2d,00,33,00,30,00,35,00,36,00,00,\\\r\n"
            "  00"));
}

// Text holding CR and LF cannot sit in a quoted string, so it is written as hex(1), its UTF-16
// bytes; parsing the line back must give the same data.
TEST(RegFile, TextThatCannotBeQuotedTravelsAsHexAndComesBack) {
    const HiveValue note =
        HiveValue::fromText(QStringLiteral("Note"), QStringLiteral("two\r\nlines"));
    const QString line = regValueLine(note);
    EXPECT_TRUE(line.startsWith(QStringLiteral("\"Note\"=hex(1):74,00,77,00,6f,00,0d,00,0a,00,")))
        << line.toStdString();
    // The line is put in a minimal file with the header and an HKCU key, encoded with
    // encodeRegFile and parsed again. The key line shows the short root name HKCU is accepted in a
    // file.
    const auto changes = parseRegFile(
        encodeRegFile(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n[HKCU\\K]\r\n") +
                      line + QStringLiteral("\r\n")));
    // Two changes come back, and the value is the second, under HKEY_CURRENT_USER with path K.
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[1].kind, RegChange::Kind::SetValue);
    EXPECT_EQ(changes[1].key.root, HiveRoot::CurrentUser);
    EXPECT_EQ(changes[1].key.path, QStringLiteral("K"));
    // sameData compares the value's data, so CR and LF came through unchanged.
    EXPECT_TRUE(changes[1].value.sameData(note));
}

} // namespace
