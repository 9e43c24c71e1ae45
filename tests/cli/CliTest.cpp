// dolvane-cli as a script would use it: arguments, exit status, the per-table figures on
// stdout, and what happens to the database file.

#include "cleaning/CleaningRun.h"
#include "cleaning/RunArguments.h"
#include "cli/CliOptions.h"
#include "cli/CliProgram.h"
#include "common/Clock.h"
#include "support/FaultHold.h"
#include "support/StationFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

// What a stream written by the program in this process holds.
class CapturedStream {
public:
    // std::tmpfile gives an unnamed file opened for reading and writing, which the C library
    // removes when it is closed; the unique_ptr closes it with fclose when the CapturedStream
    // goes.
    CapturedStream() : fFile(std::tmpfile(), &std::fclose) {}
    std::FILE* get() const { return fFile.get(); }
    QString text() const {
        // The flush moves whatever the program left in the FILE buffer into the file, and the
        // rewind reads from the start. Each call therefore rereads the whole stream, and a second
        // call returns the same text plus anything written since.
        std::fflush(fFile.get());
        std::rewind(fFile.get());
        QByteArray bytes;
        char buffer[4096];
        size_t n = 0;
        // Reads in chunks of up to 4096 bytes until fread returns 0 at the end of the file. The
        // bytes are decoded as UTF-8 only once they have all been read, so a character split
        // across two chunks is not broken.
        while ((n = std::fread(buffer, 1, sizeof buffer, fFile.get())) > 0)
            bytes.append(buffer, qsizetype(n));
        return QString::fromUtf8(bytes);
    }

private:
    // The deleter's type is fclose's own signature, so the pointer must be built with
    // &std::fclose, as the constructor does.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> fFile;
};

// The fixture runs dolvane-cli against the station database that StationTest provides. Its helpers
// read the program's text report back as numbers.
class CliTest : public StationTest {
protected:
    // Runs the program built at the DOLVANE_CLI path. An empty workingFolder leaves the choice of
    // folder to runProgram.
    ProgramRun cli(const QStringList& args, const QString& workingFolder = QString()) {
        return runProgram(QStringLiteral(DOLVANE_CLI), args, workingFolder);
    }
    // The "Size ..." lines of the text report, in bytes.
    static qint64 sizeLine(const QString& out, const QString& label) {
        // Example: with the label "File size before" and the line "File size before   1048576
        // bytes", mid drops the label, the split gives ["1048576", "bytes"], and value(0) yields
        // 1048576. A line that starts with the label but holds no number gives 0, from toLongLong.
        for (const QString& line : out.split(u'\n')) {
            if (line.startsWith(label))
                return line.mid(label.size()).split(u' ', Qt::SkipEmptyParts).value(0).toLongLong();
        }
        // A missing line gives -1, which no real file size equals, so the size checks in the tests
        // fail on it.
        return -1;
    }
    // The "TABLE  ROWS" lines of the report: the table ends at its first blank line.
    static std::map<QString, qint64> figures(const QString& out) {
        std::map<QString, qint64> rows;
        // section keeps everything before the first blank line, and mid(1) drops its header line.
        // Example: "TABLE  ROWS\nTBL_SALES  40\nTotal  40\n\nFile size..." gives {TBL_SALES: 40,
        // Total: 40}.
        const QStringList lines = out.section(QStringLiteral("\n\n"), 0, 0).split(u'\n');
        for (const QString& line : lines.mid(1)) {
            const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
            // Only a line that splits into exactly a name and a count is kept. If a name appears
            // twice, its last count wins.
            if (parts.size() == 2)
                rows[parts[0]] = parts[1].toLongLong();
        }
        return rows;
    }
    // How a run sent a signal while held at a fault point ended.
    struct Signalled {
        // started stays false when the program never reached the hold point. In that case only err
        // is filled and the other fields keep these defaults.
        bool started = false;
        bool normalExit = false;
        int exitCode = -1;
        QString err;
        QJsonObject json;
    };
    // Runs dolvane-cli with args (and --json) on the station, held at point in a hold
    // folder of its own; sends signal once it stands there, lets it go on and waits.
    Signalled signalWhileHeld(const char* point, int signal, const QStringList& args) {
        // Each call gets a fresh folder made from the point name and a counter. For example, the
        // second hold at "rows-walked" in one test uses hold-rows-walked-2, so holds from earlier
        // calls never meet.
        const QString holdDir =
            folder() + QStringLiteral("/hold-%1-%2").arg(QLatin1String(point)).arg(++fHolds);
        QDir().mkpath(holdDir);
        // The same hold object goes to startHeld and to signalAndFinish, so the signal is sent to
        // the run that stands at this point.
        const FaultHold hold(holdDir, QLatin1String(point));
        QProcess p;
        Signalled s;
        // --json and the station come after the caller's args, so the station is always the last
        // argument.
        s.started = startHeld(p, QStringLiteral(DOLVANE_CLI),
                              args + QStringList{QStringLiteral("--json"), station}, hold);
        // When the program did not reach the point, abandon(p) runs before stderr is read. The
        // caller's ASSERT on started then shows why the program did not get there.
        if (!s.started) {
            abandon(p);
            s.err = QString::fromUtf8(p.readAllStandardError());
            return s;
        }
        signalAndFinish(p, hold, signal);
        // A normal exit means the program dealt with the signal and returned on its own. A process
        // killed by the signal reports a crash exit instead, which every caller of this helper
        // treats as a failure.
        s.normalExit = p.exitStatus() == QProcess::NormalExit;
        s.exitCode = p.exitCode();
        s.err = QString::fromUtf8(p.readAllStandardError());
        // If stdout is not a JSON object, object() yields an empty object. The callers' value
        // checks then fail on the missing keys.
        s.json = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        return s;
    }

private:
    // This counter is used only to keep the hold folder names apart within one test.
    int fHolds = 0;
};

// Each mode starts from a fresh copy of the template. It is first run with --dry-run and then for
// real with the same arguments, and the two reports' per-table counts are compared.
TEST_F(CliTest, DryRunFiguresEqualWhatTheRunThenRemoves) {
    struct Case {
        QStringList mode;
    };
    // The prior-to date is given day first, a form the parser accepts (see DatesDayFirstOrIso).
    const Case cases[] = {{{"--prior-to", "01/01/2023"}}, {{"--all"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.join(u' ').toStdString());
        // The old file is removed before copying because QFile::copy does not overwrite an
        // existing file. The second case therefore starts from the template, not from the first
        // case's cleaned file.
        ASSERT_TRUE(QFile::remove(station));
        ASSERT_TRUE(QFile::copy(templateDatabase(), station));
        const QByteArray before = fileBytes(station);

        const ProgramRun dry = cli(c.mode + QStringList{"--tick", "1", "--dry-run", station});
        ASSERT_EQ(dry.exitCode, 0) << dry.err.toStdString();
        // A dry run changes nothing and leaves nothing behind.
        EXPECT_EQ(fileBytes(station), before);
        EXPECT_TRUE(workFilesLeft().isEmpty());

        const ProgramRun real = cli(c.mode + QStringList{"--tick", "1", station});
        ASSERT_EQ(real.exitCode, 0) << real.err.toStdString();
        EXPECT_TRUE(real.err.contains(QStringLiteral("Done")));
        const auto expected = figures(dry.out);
        EXPECT_EQ(expected.size(), 23u); // 22 tables and the total
        // A positive total shows the template holds old rows in this mode. Without them, the equal
        // counts checked below would prove nothing.
        EXPECT_GT(expected.at(QStringLiteral("Total")), 0);
        EXPECT_EQ(figures(real.out), expected);
        // The real run must change the file, in contrast to the dry run above.
        EXPECT_NE(fileBytes(station), before);
        EXPECT_TRUE(workFilesLeft().isEmpty());
        // The text report ends with the file's size before and after and the space won.
        const qint64 after = QFileInfo(station).size();
        EXPECT_EQ(sizeLine(real.out, QStringLiteral("File size before")), before.size());
        EXPECT_EQ(sizeLine(real.out, QStringLiteral("File size after")), after);
        // Example: 1,000,000 bytes before and 600,000 after give a "Space won" of 400,000.
        EXPECT_EQ(sizeLine(real.out, QStringLiteral("Space won")), before.size() - after);
    }
}

// The done case and the failed case, made to fail by breaking the audit table, must both print one
// parseable JSON object on stdout.
TEST_F(CliTest, JsonReportIsOneObjectForDoneAndFailedRuns) {
    struct Case {
        const char* name;
        bool breakAudit; // makes the Pricing rule fail
        QStringList args;
        const char* outcome;
    };
    const Case cases[] = {
        {"done", false, {"--tick", "3", "--tick", "9", "--prior-to", "2023-01-01"}, "done"},
        {"failed", true, {"--tick", "9", "--prior-to", "2023-01-01"}, "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QFile::remove(station));
        ASSERT_TRUE(QFile::copy(templateDatabase(), station));
        if (c.breakAudit)
            breakAuditTable(station);
        std::map<QString, qint64> dry;
        // Dry-run counts are needed only for the done case, so the failed case leaves dry empty.
        if (!c.breakAudit) {
            const ProgramRun d = cli(c.args + QStringList{"--dry-run", station});
            ASSERT_EQ(d.exitCode, 0) << d.err.toStdString();
            dry = figures(d.out);
        }
        // The size is taken after any breaking and after the dry run, so it is the size of the
        // file the real run starts from.
        const qint64 sizeBefore = QFileInfo(station).size();

        const ProgramRun r = cli(c.args + QStringList{"--json", station});
        // Exit status 1 for a failed run and 0 for a done one.
        EXPECT_EQ(r.exitCode, c.breakAudit ? 1 : 0) << r.err.toStdString();
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &parseError);
        ASSERT_EQ(parseError.error, QJsonParseError::NoError)
            << parseError.errorString().toStdString() << "\n"
            << r.out.toStdString();
        ASSERT_TRUE(doc.isObject());
        const QJsonObject o = doc.object();
        EXPECT_EQ(o["outcome"].toString(), QLatin1String(c.outcome));
        EXPECT_EQ(o["file"].toString(), station);
        EXPECT_EQ(o["sizeBefore"].toInteger(-1), sizeBefore);
        // Both sizes are read after the run. For the failed run the file is unchanged, so spaceWon
        // must be 0, which is checked again below.
        EXPECT_EQ(o["sizeAfter"].toInteger(-1), QFileInfo(station).size());
        EXPECT_EQ(o["spaceWon"].toInteger(-1), sizeBefore - QFileInfo(station).size());

        // The steps in the order of the status lines, each timed.
        QStringList statuses;
        // The steps array is in the same order as the status lines. The default of -1 makes a step
        // without milliseconds fail the check.
        for (const QJsonValue step : o["steps"].toArray()) {
            statuses << step["status"].toString();
            EXPECT_GE(step["milliseconds"].toInteger(-1), 0);
        }
        ASSERT_FALSE(statuses.isEmpty());
        EXPECT_EQ(statuses.first(), QStringLiteral("Copying GDB to temp folder"));
        EXPECT_TRUE(statuses.contains(QStringLiteral("Cleaning: TBL_STOCK_PRICES")));

        if (c.breakAudit) {
            EXPECT_FALSE(o["message"].toString().isEmpty());
            // The message field must equal the last entry of the messages array.
            EXPECT_EQ(o["messages"].toArray().last().toString(), o["message"].toString());
            EXPECT_EQ(statuses.last(), QStringLiteral("Failed - original database unchanged"));
            EXPECT_EQ(o["spaceWon"].toInteger(-1), 0);
        } else {
            // A done report has no message key at all, rather than an empty one.
            EXPECT_FALSE(o.contains(QStringLiteral("message")));
            EXPECT_EQ(statuses.last(), QStringLiteral("Done"));
            EXPECT_TRUE(statuses.contains(QStringLiteral("Compressing Data")));
            // The same rows per table as the dry run counted.
            const QJsonObject rows = o["rowsRemoved"].toObject();
            qint64 total = 0;
            for (auto it = rows.begin(); it != rows.end(); ++it) {
                // dry[it.key()] inserts 0 for a table the dry run did not list, so a table with a
                // nonzero count that only the real run reports fails here.
                EXPECT_EQ(it.value().toInteger(-1), dry[it.key()]) << it.key().toStdString();
                total += it.value().toInteger();
            }
            // dry also holds the Total line, so the JSON must list exactly as many tables as the
            // dry run did.
            EXPECT_EQ(rows.size() + 1, qsizetype(dry.size())); // and the total line
            EXPECT_GT(total, 0);
            EXPECT_EQ(o["totalRowsRemoved"].toInteger(-1), total);
        }
        EXPECT_TRUE(workFilesLeft().isEmpty());
    }
}

// Help goes to stdout with exit status 0 and an empty stderr. The version output must be exactly
// "dolvane-cli ", then the version, then a newline.
TEST_F(CliTest, HelpVersionAndTheEndOfTheOptions) {
    const ProgramRun help = cli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("usage: dolvane-cli")))
        << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("--json")));
    EXPECT_TRUE(help.err.isEmpty());

    const ProgramRun version = cli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QStringLiteral("dolvane-cli ") + programVersion() + u'\n');

    // A file whose name begins with a dash: an option unless "--" comes first.
    const QString dashed = QStringLiteral("-x.gdb");
    // The copy is made under the dashed name, and both runs below use folder() as their working
    // folder so the relative name is found.
    ASSERT_TRUE(QFile::copy(station, folder() + u'/' + dashed));
    const QByteArray before = fileBytes(folder() + u'/' + dashed);
    // Without "--", -x.gdb is read as an option. The run ends with the usage exit status 2 and
    // leaves the file's bytes unchanged.
    const ProgramRun asOption = cli({"--tick", "3", "--all", dashed}, folder());
    EXPECT_EQ(asOption.exitCode, 2);
    EXPECT_EQ(fileBytes(folder() + u'/' + dashed), before);
    const ProgramRun asFile = cli({"--tick", "3", "--all", "--", dashed}, folder());
    EXPECT_EQ(asFile.exitCode, 0) << asFile.err.toStdString();
    EXPECT_TRUE(asFile.err.contains(QStringLiteral("Done")));
    Peek peek(folder() + u'/' + dashed);
    // No TBL_SALES rows are left in the dashed copy, which shows the --all run cleaned that file.
    EXPECT_EQ(peek.count(QStringLiteral("TBL_SALES")), 0);
}

// Without --prior-to the run removes what is dated before 1 January of the current year,
// by the clock the rest of the program reads: the run is made in this process with the
// clock fixed in mid-year, so rows of this year before today must stay.
TEST_F(CliTest, DefaultCutOffIsFirstOfJanuaryOfThisYearByTheProgramsClock) {
    // clock stays in scope across the runCli call below. That call runs the program in this
    // process, which is how the fixed time reaches it.
    const FixedClock clock(QDateTime(QDate(2025, 6, 15), QTime(12, 0)));
    const QString firstOfYear = QStringLiteral("'2025-01-01'");
    struct Case {
        const char* table;
        const char* anyBefore; // %1: the day
        const char* anyThisYearBeforeToday;
    };
    // TBL_SALES has two date columns, and a row counts as old when either one is before the day.
    // For example, its anyBefore becomes "TRANS_DATE < '2025-01-01' or SALES_DATE < '2025-01-01'".
    const Case cases[] = {
        {"TBL_SALES", "TRANS_DATE < %1 or SALES_DATE < %1",
         "(TRANS_DATE >= %1 and TRANS_DATE < '2025-06-15') or (SALES_DATE >= %1 and SALES_DATE "
         "< '2025-06-15')"},
        {"TBL_HSALES", "TRANS_DATE < %1", "TRANS_DATE >= %1 and TRANS_DATE < '2025-06-15'"},
        {"TBL_SALES_EX", "TRANS_DATE < %1", "TRANS_DATE >= %1 and TRANS_DATE < '2025-06-15'"},
    };
    // Builds "select count(*) from TABLE where CONDITION", with %1 in the condition replaced by
    // the quoted first of the year.
    auto count = [&](Peek& peek, const Case& c, const char* where) {
        return peek.scalar(
            QStringLiteral("select count(*) from %1 where %2")
                .arg(QLatin1String(c.table), QString::fromLatin1(where).arg(firstOfYear)));
    };
    // The counts are recorded per table before the run so the numbers after it can be checked
    // against them.
    std::map<QString, std::pair<qint64, qint64>> before; // total, old
    {
        // Peek lives only in this block, so it is gone before the run starts.
        Peek peek(station);
        for (const Case& c : cases) {
            const qint64 old = count(peek, c, c.anyBefore);
            before[QLatin1String(c.table)] = {peek.count(QLatin1String(c.table)), old};
            // The data must hold rows on both sides, and this year's before today.
            ASSERT_GT(old, 0) << c.table;
            ASSERT_GT(count(peek, c, c.anyThisYearBeforeToday), 0) << c.table;
        }
    }
    CapturedStream out, err;
    // Neither --prior-to nor --all is given, so the default cut-off is what gets tested. The run's
    // exit status must be 0, and its stderr is shown if it is not.
    ASSERT_EQ(runCli({"--tick", "3", "--no-compress", "--json", station}, out.get(), err.get()), 0)
        << err.text().toStdString();
    const QJsonObject report = QJsonDocument::fromJson(out.text().toUtf8()).object();
    // With the clock at 15 June 2025, the default cut-off is 2025-01-01.
    EXPECT_EQ(report["mode"].toString(), QStringLiteral("prior-to"));
    EXPECT_EQ(report["cutOff"].toString(), QStringLiteral("2025-01-01"));
    Peek peek(station);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const auto [total, old] = before[QLatin1String(c.table)];
        EXPECT_EQ(count(peek, c, c.anyBefore), 0);
        // Exactly the old rows are removed, so this year's rows, including those before today, are
        // still there.
        EXPECT_EQ(peek.count(QLatin1String(c.table)), total - old);
        // The report must count, per table, the old rows found before the run.
        EXPECT_EQ(report["rowsRemoved"][QLatin1String(c.table)].toInteger(-1), old);
    }
}

TEST_F(CliTest, FailedRunExitsWithOneAndLeavesTheOriginalUnchanged) {
    breakAuditTable(station);
    const QByteArray before = fileBytes(station);
    // Tick 9 is the same category used for the failed case in the JSON test.
    const ProgramRun r = cli({"--tick", "9", station});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Failed - original database unchanged")));
    EXPECT_EQ(fileBytes(station), before);
    EXPECT_TRUE(workFilesLeft().isEmpty());
}

TEST_F(CliTest, BadUsageExitsWithTwoAndTouchesNothing) {
    const QByteArray before = fileBytes(station);
    // The cases are: no arguments, --all together with --prior-to, an impossible date, category id
    // 10, --tick taking the file as its id, an unknown option, two files, --prior-to given twice,
    // and --tick with nothing after it.
    const QStringList cases[] = {
        {},
        {"--all", "--prior-to", "2023-01-01", station},
        {"--prior-to", "31/02/2023", station},
        {"--tick", "10", station},
        {"--tick", station},
        {"--frobnicate", station},
        {station, station},
        {"--prior-to", "2023-01-01", "--prior-to", "2024-01-01", station},
        {"--tick"},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        const ProgramRun r = cli(args);
        EXPECT_EQ(r.exitCode, 2);
        // Each refusal prints the usage text on stderr and nothing at all on stdout.
        EXPECT_TRUE(r.err.contains(QStringLiteral("usage:")));
        EXPECT_TRUE(r.out.isEmpty());
    }
    // Checked after all the cases, so no refused run changed the station.
    EXPECT_EQ(fileBytes(station), before);
}

TEST_F(CliTest, ArchiveHoldsWhatTheReportCountsAndAnExistingOneIsRefused) {
    const QByteArray before = fileBytes(station);
    const QString taken = folder() + QStringLiteral("/taken.sqlite");
    writeFile(taken, "an earlier archive");
    // An archive path that already exists is refused as a usage error before any cleaning, so
    // neither file changes.
    const ProgramRun refused = cli({"--tick", "1", "--archive", taken, station});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("exists already")))
        << refused.err.toStdString();
    EXPECT_EQ(fileBytes(taken), QByteArray("an earlier archive"));
    EXPECT_EQ(fileBytes(station), before);

    const QString archive = folder() + QStringLiteral("/removed.sqlite");
    // The dry run comes first, while removed.sqlite does not exist yet. After the real run it does
    // exist.
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "run");
        QStringList args{"--tick", "1", "--prior-to", "2023-01-01", "--archive", archive, "--json"};
        if (dryRun)
            args << QStringLiteral("--dry-run");
        const ProgramRun r = cli(args + QStringList{station});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
        const QJsonObject a = o["archive"].toObject();
        EXPECT_EQ(a["path"].toString(), archive);
        // A dry run reports written as false and creates no archive file.
        EXPECT_EQ(a["written"].toBool(), !dryRun);
        EXPECT_EQ(QFileInfo::exists(archive), !dryRun);
        // The rows per table are the rows removed, table by table.
        EXPECT_EQ(a["rows"].toObject(), o["rowsRemoved"].toObject());
        EXPECT_GT(o["totalRowsRemoved"].toInteger(), 0);
        if (!dryRun) {
            EXPECT_EQ(a["size"].toInteger(-1), QFileInfo(archive).size());
            EXPECT_TRUE(r.err.contains(QStringLiteral("Writing the archive of removed rows")));
        } else {
            // A dry run reports a null size. The station is compared only here, because the real
            // run removes rows.
            EXPECT_TRUE(a["size"].isNull());
            EXPECT_EQ(fileBytes(station), before);
        }
        // The plan names it before anything happens.
        EXPECT_TRUE(r.err.contains(QStringLiteral("Archive: ") + archive));
        EXPECT_TRUE(workFilesLeft().isEmpty());
    }
}

TEST_F(CliTest, ASignalDuringARunStopsItAtTheNextSafePointAndLeavesTheFileAsItWas) {
    // The station is not reset between the three signals, because each run must leave it exactly
    // as it was.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const QByteArray before = fileBytes(station);
        // Held while the run cleans its first table on the work copy.
        const Signalled r = signalWhileHeld("table:TBL_SALES", signal, {"--all", "--tick", "3"});
        ASSERT_TRUE(r.started) << r.err.toStdString();

        // Not killed by the signal: the run stopped and said so, exit status 1.
        const QString& err = r.err;
        EXPECT_TRUE(r.normalExit) << err.toStdString();
        EXPECT_EQ(r.exitCode, 1) << err.toStdString();
        const QJsonObject& json = r.json;
        EXPECT_EQ(json.value(QStringLiteral("outcome")).toString(), QStringLiteral("failed"));
        // The message must be the text of a default RunStopped exception.
        EXPECT_EQ(json.value(QStringLiteral("message")).toString(),
                  QString::fromUtf8(RunStopped().what()));
        // The report counts 0 rows removed, since the cleaned work copy is never put back.
        EXPECT_EQ(json.value(QStringLiteral("totalRowsRemoved")).toInt(-1), 0);
        EXPECT_EQ(fileBytes(station), before);
        EXPECT_TRUE(workFilesLeft().isEmpty()) << workFilesLeft().join(u' ').toStdString();
    }
}

// Everything a run leaves beside the station file: the daily backups' part folders, the
// compression's restore folders, the copy back's replacement files.
QStringList leftBeside(const QString& stationFolder) {
    // The walk goes through all subfolders, including hidden entries. Any path containing one of
    // the three markers is collected, so a marked folder and everything inside it are each listed.
    QStringList left;
    QDirIterator it(stationFolder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = it.next();
        if (name.contains(QStringLiteral(".part")) || name.contains(QStringLiteral(".restoring")) ||
            name.contains(QStringLiteral(".dolvane-")))
            left << name;
    }
    return left;
}

TEST_F(CliTest, SigtermAtAnyStepBeforeTheRenameLeavesTheFileAsItWas) {
    struct Case {
        const char* point;
        QStringList extra;
        // inCopyBack marks the points inside the copy back. Only there may the status "Copying
        // file to original location" appear.
        bool inCopyBack = false;
    };
    // Every step the run can stand in, the compression's jobs, the engine's delete loop and
    // the copy back up to its rename included; a run that goes on from one of them to
    // replace the file fails here.
    const Case cases[] = {
        {"before-copy", {}},
        {"mid-copy", {}},
        {"after-copy", {}},
        {"backup-written", {"--backup"}},
        {"table:TBL_SALES", {}},
        {"rows-walked", {}},
        {"compression", {}},
        {"compression-check", {}},
        {"restored", {}},
        {"mid-copy-back", {}, true},
        {"before-rename", {}, true},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // The start of each table's delete in the category.
    std::vector<QByteArray> tablePoints;
    for (const char* table :
         {"TBL_SALES_SPO", "TBL_SALES_EX", "TBL_SALES_TRX", "TBL_SALES_PAYMENT_SUMMARY",
          "TBL_HSALES", "TBL_PROMO_SALES", "TBL_LIVE_SALES", "TBL_POS_IMPORTS", "TBL_SERVICES",
          "TBL_VOIDS", "TBL_PROMO_HITS", "TBL_PROMO_FPHITS", "TBL_DAILY_SALES"})
        tablePoints.push_back(QByteArray("table:") + table);
    // TBL_SALES is not in this list because it is already among the fixed cases.
    for (const QByteArray& point : tablePoints)
        all.push_back({point.constData(), {}});
    // leftBeside looks in the station's own folder, given as an absolute path.
    const QString stationFolder = QFileInfo(station).absolutePath();
    for (const Case& c : all) {
        SCOPED_TRACE(c.point);
        const QByteArray before = fileBytes(station);
        const Signalled r =
            signalWhileHeld(c.point, SIGTERM, QStringList{"--all", "--tick", "3"} + c.extra);
        ASSERT_TRUE(r.started) << r.err.toStdString();

        const QString& err = r.err;
        EXPECT_TRUE(r.normalExit) << err.toStdString();
        EXPECT_EQ(r.exitCode, 1) << err.toStdString();
        const QJsonObject& json = r.json;
        EXPECT_EQ(json.value(QStringLiteral("outcome")).toString(), QStringLiteral("failed"));
        EXPECT_EQ(json.value(QStringLiteral("message")).toString(),
                  QString::fromUtf8(RunStopped().what()));
        EXPECT_EQ(err.contains(QStringLiteral("Copying file to original location")), c.inCopyBack)
            << err.toStdString();
        // The too-late message must not appear, because every point here comes before the rename,
        // where a stop is still honoured.
        EXPECT_FALSE(err.contains(CleaningRun::stopTooLateMessage())) << err.toStdString();
        // A stop is not a failed compression.
        EXPECT_FALSE(err.contains(QStringLiteral("compression was NOT successful")))
            << err.toStdString();
        EXPECT_EQ(fileBytes(station), before);
        EXPECT_TRUE(workFilesLeft().isEmpty()) << workFilesLeft().join(u' ').toStdString();
        // Nothing marked .part, .restoring or .dolvane- may stay beside the station after a
        // stopped run.
        EXPECT_TRUE(leftBeside(stationFolder).isEmpty())
            << leftBeside(stationFolder).join(u' ').toStdString();
    }
}

TEST_F(CliTest, AStopInsideTheDeleteLoopEndsTheTableItIsCleaning) {
    // Held while the engine's loop deletes the first table's rows: the statement is
    // cancelled, so the run never reaches the next table of the category.
    const Signalled r = signalWhileHeld("rows-walked", SIGTERM, {"--all", "--tick", "3"});
    ASSERT_TRUE(r.started) << r.err.toStdString();
    const QString& err = r.err;
    EXPECT_EQ(r.exitCode, 1) << err.toStdString();
    // Exactly one "Cleaning: " status line means the run began the first table and started no
    // other.
    EXPECT_EQ(err.count(QStringLiteral("Cleaning: ")), 1) << err.toStdString();
}

TEST_F(CliTest, AStopOnceTheRenameHasBegunLetsItFinishAndSaysItCameTooLate) {
    const QByteArray before = fileBytes(station);
    // Held right after the rename, as a stop that comes while the rename is under way.
    const Signalled r = signalWhileHeld("after-rename", SIGTERM, {"--all", "--tick", "3"});
    ASSERT_TRUE(r.started) << r.err.toStdString();
    const QString& err = r.err;
    // The file holds the cleaned copy, and the report says the stop was not honoured.
    EXPECT_EQ(r.exitCode, 3) << err.toStdString();
    EXPECT_EQ(r.json.value(QStringLiteral("outcome")).toString(),
              QStringLiteral("done-with-warnings"));
    EXPECT_TRUE(err.contains(CleaningRun::stopTooLateMessage())) << err.toStdString();
    // The file differs from before, because the rename went through.
    EXPECT_NE(fileBytes(station), before);
    EXPECT_TRUE(workFilesLeft().isEmpty()) << workFilesLeft().join(u' ').toStdString();
}

TEST(CliOptions, ArgumentsBecomeTheRunsChoices) {
    QString error;
    // parseCliArguments returns an empty optional on refusal and fills error with the reason.
    const auto o = parseCliArguments({"--prior-to", "2024-03-05", "--tick", "3", "--tick", "9",
                                      "--backup", "--no-compress", "/data/SHOP.GDB"},
                                     &error);
    ASSERT_TRUE(o) << error.toStdString();
    EXPECT_TRUE(o->priorTo);
    // The cut-off is midnight at the start of the given day.
    EXPECT_EQ(o->cutOff, QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
    EXPECT_EQ(o->ticks, (std::vector<int>{3, 9}));
    EXPECT_TRUE(o->backup);
    EXPECT_FALSE(o->compress);
    EXPECT_EQ(o->file, QStringLiteral("/data/SHOP.GDB"));

    const auto all = parseCliArguments({"--all", "srv:/data/SHOP.GDB"}, &error);
    ASSERT_TRUE(all);
    EXPECT_FALSE(all->priorTo);
    EXPECT_EQ(all->file, QStringLiteral("srv:/data/SHOP.GDB")); // server form kept as given

    // Even at 23:59 on the last day of 2024, the default cut-off is the first of January of that
    // same year.
    const FixedClock clock(QDateTime(QDate(2024, 12, 31), QTime(23, 59)));
    const auto byDefault = parseCliArguments({"SHOP.GDB"}, &error);
    ASSERT_TRUE(byDefault);
    EXPECT_TRUE(byDefault->priorTo);
    EXPECT_EQ(byDefault->cutOff, QDateTime(QDate(2024, 1, 1), QTime(0, 0)));
    // A relative name is made absolute, unlike the server form above, which is kept as given.
    EXPECT_TRUE(byDefault->file.startsWith(u'/'));
    // --json is off unless it is given.
    EXPECT_FALSE(byDefault->json);

    // After "--" everything is the file.
    const auto dashed = parseCliArguments({"--json", "--", "-x.gdb"}, &error);
    ASSERT_TRUE(dashed) << error.toStdString();
    EXPECT_TRUE(dashed->json);
    EXPECT_TRUE(dashed->file.endsWith(QStringLiteral("/-x.gdb")));
}

// Without a number, the wait is 60 seconds. A number after --take-offline is taken as the wait
// only when another argument follows it. --force is accepted only together with --take-offline.
TEST(CliOptions, TakeOfflineTakesAnOptionalWaitAndForceOnlyWithIt) {
    struct Case {
        QStringList args;
        bool valid;
        bool takeOffline;
        int wait;
        bool force;
        const char* file;
    };
    // "99999999" is above the limit of 86400 seconds named in the refusal text below. "--
    // --take-offline" makes a file of that name. A run with two files is refused.
    const Case cases[] = {
        {{"/data/SHOP.GDB"}, true, false, 60, false, "/data/SHOP.GDB"},
        {{"--take-offline", "/data/SHOP.GDB"}, true, true, 60, false, "/data/SHOP.GDB"},
        {{"--take-offline", "120", "/data/SHOP.GDB"}, true, true, 120, false, "/data/SHOP.GDB"},
        {{"--take-offline=5", "--force", "/data/SHOP.GDB"}, true, true, 5, true, "/data/SHOP.GDB"},
        // A file named with digits alone is still the file when nothing follows it.
        {{"--take-offline", "/data/1234"}, true, true, 60, false, "/data/1234"},
        {{"--take-offline", "30", "--", "/data/30"}, true, true, 30, false, "/data/30"},
        {{"--", "--take-offline"}, true, false, 60, false, "--take-offline"},
        {{"--force", "/data/SHOP.GDB"}, false, false, 0, false, ""},
        {{"--take-offline=soon", "/data/SHOP.GDB"}, false, false, 0, false, ""},
        {{"--take-offline=99999999", "/data/SHOP.GDB"}, false, false, 0, false, ""},
        {{"--take-offline", "30", "/data/SHOP.GDB", "/data/OTHER.GDB"}, false, false, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        QString error;
        const auto o = parseCliArguments(c.args, &error);
        ASSERT_EQ(o.has_value(), c.valid) << error.toStdString();
        if (!o)
            continue;
        EXPECT_EQ(o->takeOffline, c.takeOffline);
        EXPECT_EQ(o->offlineWait, c.wait);
        EXPECT_EQ(o->force, c.force);
        // The check uses endsWith because a relative name such as "--take-offline" comes back with
        // the working folder in front of it.
        EXPECT_TRUE(o->file.endsWith(QString::fromLatin1(c.file))) << o->file.toStdString();
    }
}

TEST_F(CliTest, ANameThatIsNotUtf8IsRefusedForWhatItIsAndNamedInTheJson) {
    // The file is there: the refusal says why it is not cleaned, never "No such file".
    const QByteArray name("bad\xff\xfeutf.gdb");
    const QByteArray path = QFile::encodeName(folder()) + '/' + name;
    const QByteArray bytes = fileBytes(station);
    {
        // The file is created through POSIX calls on the byte path, so the name on disk is exactly
        // those bytes. O_EXCL makes the call fail if the name is already taken.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        // write returns the number of bytes written, and all of them must have been written.
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
    }
    // The name reaches the program as the bytes the system has, through a shell.
    const ProgramRun r = runProgram(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("exec \"$0\" --tick 3 --json \"$(printf 'bad\\377\\376utf.gdb')\""),
         QStringLiteral(DOLVANE_CLI)},
        folder());
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    // In the shown name, each byte that is not UTF-8 is written as a \xFF-style escape. fileBytes
    // instead holds the full path's bytes as hex.
    const QString shown = folder() + QStringLiteral("/bad\\xFF\\xFEutf.gdb");
    EXPECT_EQ(o["file"].toString(), shown);
    EXPECT_EQ(QByteArray::fromHex(o["fileBytes"].toString().toLatin1()), path);
    EXPECT_EQ(o["outcome"].toString(), QStringLiteral("failed"));
    EXPECT_TRUE(o["message"].toString().startsWith(QStringLiteral("The database file ") + shown +
                                                   QStringLiteral(" cannot be cleaned: its name "
                                                                  "is not UTF-8 text")))
        << o["message"].toString().toStdString();
    // No U+FFFD appears in the output: the bytes are escaped, never replaced.
    EXPECT_FALSE(r.out.contains(QChar(0xFFFD)));
    struct stat st {};
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    QFile file;
    // The file is opened from a descriptor on the byte path to confirm its contents are unchanged.
    const int fd = ::open(path.constData(), O_RDONLY);
    ASSERT_TRUE(file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    EXPECT_EQ(file.readAll(), bytes);
    EXPECT_TRUE(workFilesLeft().isEmpty());
    // Qt could not remove it with the test's folder.
    EXPECT_EQ(::unlink(path.constData()), 0);
}

TEST(CliOptions, EachRefusalNamesTheOptionAndWhatItTakes) {
    // Each refusal names the option and what it takes. When a value was given, it is appended
    // after ": ". When the option is last with nothing after it, the message stands alone.
    const QString seconds = QStringLiteral("--take-offline needs a number of seconds (0 to 86400)");
    const QString date = QStringLiteral(
        "--prior-to needs a date (YYYY-MM-DD, or day first as the date field takes it)");
    const QString id = QStringLiteral("--tick needs a category id (see the list in --help)");
    const QString months = QStringLiteral("--keep-months needs a number of months (0 or more)");
    struct Case {
        QStringList args;
        QString error;
    };
    const Case cases[] = {
        {{"--take-offline", "-1", "/data/SHOP.GDB"}, seconds + ": -1"},
        {{"--take-offline", "abc", "/data/SHOP.GDB"}, seconds + ": abc"},
        {{"--take-offline", "2.5", "/data/SHOP.GDB"}, seconds + ": 2.5"},
        {{"--take-offline", "86401", "/data/SHOP.GDB"}, seconds + ": 86401"},
        {{"--take-offline=soon", "/data/SHOP.GDB"}, seconds + ": soon"},
        {{"--tick", "abc", "/data/SHOP.GDB"}, id + ": abc"},
        {{"--tick", "10", "/data/SHOP.GDB"}, id + ": 10"},
        {{"/data/SHOP.GDB", "--tick"}, id},
        {{"--prior-to", "31/02/2023", "/data/SHOP.GDB"}, date + ": 31/02/2023"},
        {{"/data/SHOP.GDB", "--prior-to"}, date},
        {{"--keep-months", "-1", "/data/SHOP.GDB"}, months + ": -1"},
        {{"--keep-months", "many", "/data/SHOP.GDB"}, months + ": many"},
        {{"/data/SHOP.GDB", "--keep-months"}, months},
        {{"--force", "/data/SHOP.GDB"}, "--force goes with --take-offline"},
        {{"--all", "--keep-months", "3", "/data/SHOP.GDB"},
         "--all, --prior-to and --keep-months exclude each other"},
        {{"/data/SHOP.GDB", "/data/OTHER.GDB"}, "one database file only"},
        {{}, "no database file given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        QString error;
        EXPECT_FALSE(parseCliArguments(c.args, &error).has_value());
        EXPECT_EQ(error, c.error);
    }
}

// Dates are read as ISO or day first; 01/02/2023 is 1 February. 29 February is valid only in the
// leap year 2024, and both impossible dates come back as an invalid QDate.
TEST(CliOptions, DatesDayFirstOrIso) {
    struct Case {
        const char* text;
        QDate date;
    };
    const Case cases[] = {
        {"2023-01-01", QDate(2023, 1, 1)}, {"01/02/2023", QDate(2023, 2, 1)},
        {"1/2/2023", QDate(2023, 2, 1)},   {"29/02/2024", QDate(2024, 2, 29)},
        {"29/02/2023", QDate()},           {"2023-13-01", QDate()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseCutOffDate(QString::fromLatin1(c.text)), c.date);
    }
}

} // namespace

TEST_F(CliTest, PlantedLogLinkIsLeftAloneAndTheReportSaysSo) {
    // The program copied into a folder of the test, so its "logs" folder is the test's.
    const QString prog = folder() + QStringLiteral("/prog");
    ASSERT_TRUE(QDir().mkpath(prog + QStringLiteral("/logs")));
    const QString program = prog + QStringLiteral("/dolvane-cli");
    ASSERT_TRUE(QFile::copy(QStringLiteral(DOLVANE_CLI), program));
    const QString victim = folder() + QStringLiteral("/root-only");
    writeFile(victim, "untouched\n");
    const QString planted = prog + QStringLiteral("/logs/Vaultix.log");
    // The log file the program writes in its logs folder is a symbolic link to another file of the
    // test. The run must not write through the link.
    ASSERT_TRUE(QFile::link(victim, planted));

    const ProgramRun r = runProgram(program, {"--tick", "9", "--backup", "--json", station});
    // A refused log write is only a warning, so the run still ends with exit status 0.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("untouched\n"));
    const QString refusal =
        QStringLiteral("Refused to write %1: it is a symbolic link").arg(planted);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Warning: ") + refusal)) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    // The JSON lists exactly one refusal, the same text as the warning on stderr.
    EXPECT_EQ(o["logRefusals"].toArray(), QJsonArray{refusal});
}
