// The archive of removed rows, on generated stations: it holds exactly the rows the station
// lost, value by value, and an archive that cannot be written stops the run before the
// station changes.

#include "CleaningTest.h"

#include "cleaning/RowArchive.h"
#include "cleaning/RunPlan.h"
#include "common/Clock.h"
#include "db/StatementBuilder.h"
#include "env/SettingsStore.h"
#include "env/ToolSettings.h"

#include <QRegularExpression>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <sys/file.h>

using namespace testing_support;

namespace {

// Columns the test adds to a generated station, blobs among them, and how their values are
// made: every kind of value the archive keeps, nulls too, and names only quotes allow.
const char* const extraColumns[] = {
    "alter table TBL_AUDIT_RECORDS add NOTE_BLOB blob sub_type text, add RAW_DATA blob sub_type "
    "binary, add \"Odd \"\"name\"\" col\" varchar(20)",
    "update TBL_AUDIT_RECORDS set NOTE_BLOB = case when mod(AUDIT_ID, 4) = 0 then null else "
    "'note ' || AUDIT_ID || ' ' || lpad('', mod(AUDIT_ID, 50), 'x') end, RAW_DATA = case when "
    "mod(AUDIT_ID, 2) = 0 then x'00FF7F80000A' end, \"Odd \"\"name\"\" col\" = case when "
    "mod(AUDIT_ID, 3) = 0 then null else 'odd ' || AUDIT_ID end",
    "alter table TBL_STOCK_PRICES add CHECKED_AT time, add IS_PROMO boolean, add RATE double "
    "precision, add CODE char(6), add \"lower case\" numeric(18,6)",
    "update TBL_STOCK_PRICES set CHECKED_AT = case when mod(PRICE_ID, 5) = 0 then null else "
    "time '10:11:12.3456' end, IS_PROMO = mod(PRICE_ID, 2) = 0, RATE = PRICE_ID / 7.0e0, CODE = "
    "'C' || mod(PRICE_ID, 10), \"lower case\" = -PRICE_ID / 1000.0",
    // A table an older station lacks.
    "drop table TBL_SERVICES",
};

// The tables the three rules clean.
const char* const cleanedTables[] = {
    "TBL_SALES_SPO",
    "TBL_SALES",
    "TBL_SALES_EX",
    "TBL_SALES_TRX",
    "TBL_SALES_PAYMENT_SUMMARY",
    "TBL_HSALES",
    "TBL_PROMO_SALES",
    "TBL_LIVE_SALES",
    "TBL_POS_IMPORTS",
    "TBL_SERVICES",
    "TBL_VOIDS",
    "TBL_PROMO_HITS",
    "TBL_PROMO_FPHITS",
    "TBL_DAILY_SALES",
    "TBL_ORDER_BUNKERED",
    "TBL_ORDER_TANK_DETAIL",
    "TBL_ORDER_VAT_BREAKDOWN",
    "TBL_CINVOICE_PAYMENTS",
    "TBL_ORDER_DETAIL",
    "TBL_ORDER_HEADER",
    "TBL_STOCK_PRICES",
    "TBL_AUDIT_RECORDS",
};

// Only the two blob columns the test adds. stationRows and ArchiveFile both turn these into hex
// instead of text.
bool isBlobColumn(const QString& name) {
    return name == QLatin1String("NOTE_BLOB") || name == QLatin1String("RAW_DATA");
}

// One text per value, the same for the station's and the archive's form of it: dates and
// times compared as moments, booleans as 0 and 1, blobs as their bytes in hex.
QString canonical(const QString& text) {
    // Matches a date alone, or a date with a time after a blank or a T, with an optional fraction.
    // "2023-01-05 10:11:12.3456" becomes "2023-01-05T10:11:12.3456", is cut to 23 characters as
    // "2023-01-05T10:11:12.345", and prints back unchanged. "2023-01-05" becomes
    // "2023-01-05T00:00:00.000", so a date and the moment at its midnight compare equal.
    static const QRegularExpression dateTime(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d([ T]\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?)?$"));
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?$"));
    if (dateTime.match(text).hasMatch()) {
        QString iso = text;
        iso.replace(QLatin1Char(' '), QLatin1Char('T'));
        if (iso.size() == 10)
            iso += QStringLiteral("T00:00:00");
        // Ten-thousandths kept to the millisecond Qt knows.
        return QDateTime::fromString(iso.left(23), Qt::ISODateWithMs).toString(Qt::ISODateWithMs);
    }
    // "10:11:12.3456" is cut to "10:11:12.345". "10:11:12" prints as "10:11:12.000", so times with
    // and without a fraction meet in one form.
    if (time.match(text).hasMatch())
        return QTime::fromString(text.left(12), Qt::ISODateWithMs).toString(Qt::ISODateWithMs);
    // The station reads booleans as "true" and "false". The archive holds integers, which select()
    // prints as "1" and "0".
    if (text == QLatin1String("true"))
        return QStringLiteral("1");
    if (text == QLatin1String("false"))
        return QStringLiteral("0");
    // Numbers and plain text are compared exactly as read.
    return text;
}

// The first row that differs, for the failure message.
QString firstDifference(const std::map<QString, QStringList>& archived,
                        const std::map<QString, QStringList>& lost) {
    // A size difference is reported before any single row. Otherwise rows are walked in key order,
    // and the first one missing or unequal is reported. An empty result means the two maps are
    // equal.
    if (archived.size() != lost.size())
        return QStringLiteral("%1 rows archived, %2 lost").arg(archived.size()).arg(lost.size());
    for (const auto& [key, row] : lost) {
        const auto found = archived.find(key);
        if (found == archived.end())
            return QStringLiteral("not archived: ") + row.join(QStringLiteral(" | "));
        if (found->second != row)
            return QStringLiteral("archived: ") + found->second.join(QStringLiteral(" | ")) +
                   QStringLiteral("\nlost:     ") + row.join(QStringLiteral(" | "));
    }
    return QString();
}

// Rows are keyed by the text of their first column, so a later row with the same first value
// replaces the earlier one.
struct TableRows {
    QStringList columns;
    std::map<QString, QStringList> byKey; // the first column's value, then the row
};

// Every row of a station table, read with the station's own conversions.
TableRows stationRows(const QString& file, const QString& table) {
    Peek peek(file);
    db::Query& q = peek.query();
    // The query is closed before it is given new SQL. The column list that comes back is empty for
    // a table the station lacks, and the caller reads empty columns as a missing table.
    q.Close();
    q.SetSQL(db::StatementBuilder::columnsOfTable());
    q.SetParam(0, db::DbValue::text(table));
    const db::ResultSet names = q.Open();
    q.Close();
    TableRows out;
    if (names.isEmpty())
        return out;
    QStringList select;
    for (qsizetype r = 0; r < names.rowCount(); ++r) {
        const QString name = names.asString(r, 0);
        out.columns << name;
        const QString quoted = db::quotedIdentifier(name);
        // Blob columns are cast to octet varchar so their bytes come back inside the row, where
        // they can be turned into hex.
        select
            << (isBlobColumn(name)
                    ? QStringLiteral("cast(%1 as varchar(2000) character set octets)").arg(quoted)
                    : quoted);
    }
    q.SetSQL(QStringLiteral("select ") + select.join(QStringLiteral(", ")) +
             QStringLiteral(" from ") + db::quotedIdentifier(table));
    const db::ResultSet rows = q.Open();
    q.Close();
    for (qsizetype r = 0; r < rows.rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < rows.columnCount(); ++c) {
            if (rows.isNull(r, c))
                row << QStringLiteral("NULL");
            else if (isBlobColumn(out.columns[c])) {
                // The message's varying text: its length in two bytes, then the bytes.
                const QByteArray raw = rows.value(r, c).raw();
                // The two bytes are the length with the low byte first: bytes 0x05 0x00 give 5, so
                // the next five bytes are the value.
                const int length = quint8(raw[0]) | (quint8(raw[1]) << 8);
                row << QString::fromLatin1(raw.mid(2, length).toHex());
            } else
                row << canonical(rows.asString(r, c));
        }
        // Keyed by its first value, which is the same first value the archive's rows are keyed by.
        out.byKey[row.first()] = row;
    }
    return out;
}

// An archive opened read-only with SQLite itself.
class ArchiveFile {
public:
    // The handle is stored even when opening fails, so Closer still releases it. fOk alone tells
    // whether the archive can be read.
    explicit ArchiveFile(const QString& path) {
        sqlite3* db = nullptr;
        fOk = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY,
                              nullptr) == SQLITE_OK;
        fDb.reset(db);
    }
    bool ok() const { return fOk; }

    // A statement that will not prepare adds a test failure and yields no rows, instead of
    // stopping the test. Column names are taken before the first step, because the blob check
    // depends on them.
    std::vector<QStringList> select(const QString& sql, QStringList* columns = nullptr,
                                    QStringList* types = nullptr) {
        std::vector<QStringList> rows;
        sqlite3_stmt* raw = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(fDb.get(), text.constData(), -1, &raw, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(fDb.get()) << " in " << text.constData();
            return rows;
        }
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> s(raw, sqlite3_finalize);
        const int count = sqlite3_column_count(raw);
        if (columns) {
            columns->clear();
            for (int c = 0; c < count; ++c)
                *columns << QString::fromUtf8(sqlite3_column_name(raw, c));
        }
        while (sqlite3_step(raw) == SQLITE_ROW) {
            QStringList row;
            for (int c = 0; c < count; ++c) {
                const int type = sqlite3_column_type(raw, c);
                // rows is still empty while the first row is read, so types records the first
                // row's storage types only.
                if (types && rows.empty())
                    *types << QString::number(type);
                const bool blob = columns && isBlobColumn(columns->value(c));
                switch (type) {
                case SQLITE_NULL:
                    row << QStringLiteral("NULL");
                    break;
                case SQLITE_INTEGER:
                    row << QString::number(sqlite3_column_int64(raw, c));
                    break;
                case SQLITE_FLOAT:
                    // Fifteen significant digits, so 1/7.0 prints as 0.142857142857143.
                    row << QString::number(sqlite3_column_double(raw, c), 'g', 15);
                    break;
                // Text and blob values are both read as bytes. In a column named as a blob they
                // become hex. Anything else is decoded as UTF-8 and passed through canonical, like
                // the station's values.
                default: {
                    const QByteArray bytes(static_cast<const char*>(sqlite3_column_blob(raw, c)),
                                           sqlite3_column_bytes(raw, c));
                    row << (blob ? QString::fromLatin1(bytes.toHex())
                                 : canonical(QString::fromUtf8(bytes)));
                }
                }
            }
            rows.push_back(row);
        }
        return rows;
    }
    // The stored type (SQLITE_INTEGER, ...) of every non-null value of a column.
    QSet<int> typesOf(const QString& table, const QString& column) {
        QSet<int> types;
        for (const QStringList& row :
             select(QStringLiteral("select distinct typeof(\"%1\") from \"%2\"")
                        .arg(QString(column).replace(QLatin1Char('"'), QStringLiteral("\"\"")),
                             table))) {
            const QString t = row.first();
            types.insert(t == QLatin1String("integer") ? SQLITE_INTEGER
                         : t == QLatin1String("real")  ? SQLITE_FLOAT
                         : t == QLatin1String("text")  ? SQLITE_TEXT
                         : t == QLatin1String("blob")  ? SQLITE_BLOB
                                                       : SQLITE_NULL);
        }
        types.remove(SQLITE_NULL);
        return types;
    }

private:
    struct Closer {
        void operator()(sqlite3* db) const { sqlite3_close(db); }
    };
    std::unique_ptr<sqlite3, Closer> fDb;
    bool fOk = false;
};

class ArchiveTest : public CleaningTest {
protected:
    // The plan of the last run through runWithArchive, its archive set.
    RunPlan plan;

    // Each statement is committed on its own, so each alter is committed before the update that
    // fills its new columns runs.
    void SetUp() override {
        CleaningTest::SetUp();
        Peek peek(station);
        for (const char* sql : extraColumns) {
            peek.execute(QString::fromLatin1(sql));
            peek.commit();
        }
    }
    // The page limit is reset here as well, because TearDown runs even when an assertion ended the
    // test early, and a limit left set would hit the next test.
    void TearDown() override {
        RowArchive::setPageLimit(0);
        CleaningTest::TearDown();
    }

    // The resolved plan keeps everything but its archive path, which is replaced by the one given.
    // The removed-rows report and the run's report are copied into the fixture's report and told
    // for the assertions.
    RunOutcome runWithArchive(RecordingHost& host, const QString& archive, bool dryRun = false) {
        plan = resolveRunPlan(station, host, dryRun);
        plan.archive = archive;
        db::Connection conx;
        setStationParams(conx, station);
        db::Query q1(conx), q2(conx);
        CleaningRun cleaning(conx, q1, q2, host);
        const RunOutcome outcome = cleaning.Execute(plan);
        report = cleaning.removed();
        told = cleaning.report();
        return outcome;
    }

    // Everything in the archive's folder named after the archive (its hidden temporary
    // files too).
    QStringList archiveFiles(const QString& archive) const {
        // Given x.sqlite, the two patterns match x.sqlite itself, anything that starts with its
        // name, and hidden names such as .x.sqlite.dolvane-archive-0123abcd.
        const QFileInfo info(archive);
        return info.dir().entryList({info.fileName() + QLatin1Char('*'),
                                     QLatin1Char('.') + info.fileName() + QLatin1Char('*')},
                                    QDir::Files | QDir::Hidden | QDir::System);
    }
};

// The station is restored from a pristine copy before each mode, so both modes start from the same
// rows. A row counts as lost when its first-column key is in the snapshot taken before the run but
// not in the one read after.
TEST_F(ArchiveTest, HoldsExactlyTheRowsTheStationLostInBothModes) {
    const QString pristine = folder() + QStringLiteral("/pristine.gdb");
    ASSERT_TRUE(QFile::copy(station, pristine));
    for (const bool priorTo : {true, false}) {
        SCOPED_TRACE(priorTo ? "prior-to" : "remove-all");
        QFile::remove(station);
        ASSERT_TRUE(QFile::copy(pristine, station));
        std::map<QString, TableRows> before;
        for (const char* table : cleanedTables)
            before[QLatin1String(table)] = stationRows(station, QLatin1String(table));

        RecordingHost host;
        host.priorTo = priorTo;
        // The cut-off is midnight of the sample data's middle date, so the prior-to mode removes
        // only part of the rows.
        host.cutOff = QDateTime(midSampleDate(), QTime(0, 0));
        host.tick(2); // Live Stock: Sales, Purchases and Pricing
        const QString archive =
            folder() + (priorTo ? QStringLiteral("/prior.sqlite") : QStringLiteral("/all.sqlite"));
        ASSERT_EQ(runWithArchive(host, archive), RunOutcome::Done)
            << host.messages.join('\n').toStdString();
        ASSERT_TRUE(told.archive().written);
        // The size the run reports must be the archive's actual size on disk.
        EXPECT_EQ(told.archive().size, QFileInfo(archive).size());

        ArchiveFile file(archive);
        ASSERT_TRUE(file.ok());
        quint64 archivedTotal = 0;
        for (const char* name : cleanedTables) {
            const QString table = QLatin1String(name);
            SCOPED_TRACE(name);
            const TableRows after = stationRows(station, table);
            std::map<QString, QStringList> lost;
            for (const auto& [key, row] : before[table].byKey) {
                if (!after.byKey.count(key))
                    lost[key] = row;
            }
            // The report's count for each table must equal the rows that actually vanished from
            // it.
            EXPECT_EQ(quint64(lost.size()), report.removed(table));
            // An empty column list is how stationRows reports a table the station lacks.
            if (before[table].columns.isEmpty()) {
                // Missing from this station: nothing to archive, and no table for it.
                EXPECT_TRUE(file.select(QStringLiteral("select name from sqlite_master where "
                                                       "name = '%1'")
                                            .arg(table))
                                .empty());
                continue;
            }
            // A table that lost nothing is not looked up in the archive.
            if (lost.empty())
                continue;
            QStringList columns;
            std::map<QString, QStringList> archived;
            for (const QStringList& row :
                 file.select(QStringLiteral("select * from \"%1\"").arg(table), &columns))
                archived[row.first()] = row;
            // The archive keeps the station's column names, in the station's order.
            EXPECT_EQ(columns.join(',').toStdString(),
                      before[table].columns.join(',').toStdString());
            EXPECT_TRUE(archived == lost) << firstDifference(archived, lost).toStdString();
            archivedTotal += archived.size();
        }
        EXPECT_GT(archivedTotal, 0u);
        // Counted only over tables that lost rows, and it must still equal the report's total, so
        // no other table holds archived rows.
        EXPECT_EQ(archivedTotal, report.total());

        // Types as an accountant's tools read them.
        EXPECT_EQ(file.typesOf("TBL_SALES", "SALES_ID"), QSet<int>{SQLITE_INTEGER});
        EXPECT_EQ(file.typesOf("TBL_SALES", "AMOUNT"), QSet<int>{SQLITE_TEXT});
        EXPECT_EQ(file.typesOf("TBL_AUDIT_RECORDS", "NOTE_BLOB"), QSet<int>{SQLITE_TEXT});
        EXPECT_EQ(file.typesOf("TBL_AUDIT_RECORDS", "RAW_DATA"), QSet<int>{SQLITE_BLOB});
        EXPECT_EQ(file.typesOf("TBL_STOCK_PRICES", "RATE"), QSet<int>{SQLITE_FLOAT});
        EXPECT_EQ(file.typesOf("TBL_STOCK_PRICES", "IS_PROMO"), QSet<int>{SQLITE_INTEGER});
        // Values as stored: times to the ten-thousandth, dates alone, moments with a blank,
        // exact decimals with every digit of their scale.
        const auto stored = file.select(QStringLiteral(
            "select 'at ' || P.CHECKED_AT, 'on ' || P.VALID_FROM, 'at ' || S.TRANS_DATE, "
            "'is ' || S.AMOUNT from TBL_STOCK_PRICES P, TBL_SALES S where P.CHECKED_AT is not "
            "null and P.VALID_FROM is not null and S.TRANS_DATE is not null limit 1"));
        // Each value is joined to a prefix so that SQLite returns it as the text it stored,
        // instead of a number or a date that canonical would reshape.
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0][0], QStringLiteral("at 10:11:12.3456"));
        const QStringList forms{QStringLiteral("^on \\d{4}-\\d\\d-\\d\\d$"),
                                QStringLiteral("^at \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"),
                                QStringLiteral("^is -?\\d+\\.\\d{4}$")};
        for (int i = 0; i < forms.size(); ++i)
            EXPECT_TRUE(QRegularExpression(forms[i]).match(stored[0][i + 1]).hasMatch())
                << stored[0][i + 1].toStdString();

        const auto run = file.select(QStringLiteral(
            "select station_file, mode, cut_off, categories, tool_version from archive_run"));
        ASSERT_EQ(run.size(), 1u);
        EXPECT_EQ(run[0][0], station);
        EXPECT_EQ(run[0][1], priorTo ? QStringLiteral("Remove Data Prior To")
                                     : QStringLiteral("Remove All Selected Data"));
        // select() passes the stored cut-off through canonical, so the expected date gets the same
        // treatment. The date alone and its midnight moment then both read as
        // YYYY-MM-DDT00:00:00.000.
        EXPECT_EQ(run[0][2], priorTo ? canonical(midSampleDate().toString(Qt::ISODate))
                                     : QStringLiteral("NULL"));
        EXPECT_TRUE(run[0][3].contains(QStringLiteral("Sales")));
        EXPECT_FALSE(run[0][4].isEmpty());
        // Only the archive itself is left, with no temporary file beside it.
        EXPECT_EQ(archiveFiles(archive), QStringList{QFileInfo(archive).fileName()});
    }
}

TEST_F(ArchiveTest, ArchiveThatCannotBeWrittenStopsTheRunBeforeTheStationChanges) {
    struct Case {
        const char* name;
        QString archive;
        int pageLimit;
        const char* reason; // the system's or SQLite's own words
    };
    const QString blocker = folder() + QStringLiteral("/not-a-folder");
    writeFile(blocker, "a file where the archive's folder should be");
    // A path under a regular file cannot be created, so the system refuses it with ENOTDIR. A
    // limit of four pages makes SQLite run out of room while writing.
    const Case cases[] = {
        {"unwritable folder", blocker + QStringLiteral("/archive.sqlite"), 0, "Not a directory"},
        {"full disk", folder() + QStringLiteral("/full.sqlite"), 4, "database or disk is full"},
    };
    const QByteArray original = fileBytes(station);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RowArchive::setPageLimit(c.pageLimit);
        RecordingHost host;
        host.tick(2);
        EXPECT_EQ(runWithArchive(host, c.archive), RunOutcome::Failed);
        // The limit is lifted as soon as the run ends, so the checks that follow are not affected
        // by it.
        RowArchive::setPageLimit(0);
        EXPECT_EQ(fileBytes(station), original);
        EXPECT_FALSE(told.archive().written);
        EXPECT_TRUE(archiveFiles(c.archive).isEmpty())
            << archiveFiles(c.archive).join(' ').toStdString();
        // The run must leave no working copy behind, as well as no archive.
        EXPECT_TRUE(workFilesLeft().isEmpty());
        ASSERT_FALSE(host.messages.isEmpty());
        EXPECT_TRUE(host.messages.last().contains(QStringLiteral("archive")))
            << host.messages.last().toStdString();
        EXPECT_TRUE(host.messages.last().contains(QLatin1String(c.reason)))
            << host.messages.last().toStdString();
        EXPECT_EQ(host.statuses.last(), CleaningRun::failedStatus());
    }
}

TEST_F(ArchiveTest, ArchiveIsWithdrawnWhenTheStationFileCouldNotBeReplaced) {
    const QString archive = folder() + QStringLiteral("/withdrawn.sqlite");
    const QString stationFolder = QFileInfo(station).absolutePath();
    const QString movedFolder = stationFolder + QStringLiteral(".moved");
    RecordingHost host;
    host.tick(2);
    bool archiveWasThere = false;
    // Just before the copy back the station folder is replaced by a plain file.
    host.onStatus = [&](const QString& s) {
        if (s != QLatin1String("Copying file to original location"))
            return;
        archiveWasThere = QFileInfo::exists(archive);
        // An ASSERT inside the lambda returns only from the lambda, not from the test.
        ASSERT_TRUE(QDir().rename(stationFolder, movedFolder));
        QFile blocker(stationFolder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    };
    EXPECT_EQ(runWithArchive(host, archive), RunOutcome::CopyBackFailed);
    // The folder is put back before the checks, so that the fixture's teardown finds the station
    // where it expects.
    ASSERT_TRUE(QFile::remove(stationFolder));
    ASSERT_TRUE(QDir().rename(movedFolder, stationFolder));
    // Written and named before the copy back, gone once the station kept its rows.
    EXPECT_TRUE(archiveWasThere);
    EXPECT_FALSE(told.archive().written);
    EXPECT_TRUE(archiveFiles(archive).isEmpty());
}

TEST_F(ArchiveTest, ArchiveThatDoesNotMatchTheRemovedRowsStopsTheRun) {
    const QByteArray original = fileBytes(station);
    const QString archive = folder() + QStringLiteral("/short.sqlite");
    RecordingHost host;
    host.tick(3);
    // Right after the first table's rows were archived, another attachment adds a row the
    // delete then removes too: the archive is one row short.
    bool added = false;
    // The hook fires after each table's rows are archived. The added flag limits it to the first
    // time, which is TBL_SALES_SPO.
    const ScopedFaultHook hook([&](const char* name) {
        if (added || QLatin1String(name) != QLatin1String("rows-archived"))
            return;
        added = true;
        const QStringList copies = workCopies();
        // Exactly one working copy is expected at that moment, and the extra row goes into it
        // through a second connection.
        ASSERT_EQ(copies.size(), 1);
        Peek other(copies.first());
        other.execute(QStringLiteral(
            "insert into TBL_SALES_SPO (SPO_REF, SALES_ID, AMOUNT) values ('LATE', 1, 1)"));
        other.commit();
    });
    EXPECT_EQ(runWithArchive(host, archive), RunOutcome::Failed);
    EXPECT_TRUE(added);
    ASSERT_FALSE(host.messages.isEmpty());
    // The run compares the archived count with what the delete removed, and the mismatch must fail
    // it before the station is touched.
    EXPECT_TRUE(
        host.messages.last().contains(QStringLiteral("of TBL_SALES_SPO, but the run removed")))
        << host.messages.last().toStdString();
    EXPECT_EQ(fileBytes(station), original);
    EXPECT_TRUE(archiveFiles(archive).isEmpty());
    EXPECT_TRUE(workFilesLeft().isEmpty());
}

TEST_F(ArchiveTest, ExistingFileIsNeverReplaced) {
    const QString archive = folder() + QStringLiteral("/taken.sqlite");
    writeFile(archive, "an earlier archive");
    const QByteArray original = fileBytes(station);
    RecordingHost host;
    host.tick(2);
    EXPECT_EQ(runWithArchive(host, archive), RunOutcome::Failed);
    EXPECT_EQ(fileBytes(archive), QByteArray("an earlier archive"));
    EXPECT_EQ(fileBytes(station), original);
    // Refused before anything was asked or copied.
    EXPECT_TRUE(host.questions.isEmpty());
    EXPECT_EQ(host.backupCalls, 0);
    // No temporary file is created beside the existing one.
    EXPECT_TRUE(archiveFiles(archive) == QStringList{QStringLiteral("taken.sqlite")});
}

TEST_F(ArchiveTest, WhatKilledRunsLeftIsSweptButNotALiveRunsFile) {
    const QString archives = folder() + QStringLiteral("/archives");
    ASSERT_TRUE(QDir().mkpath(archives));
    const QString killed = archives + QStringLiteral("/.old.sqlite.dolvane-archive-0123abcd");
    const QString live = archives + QStringLiteral("/.other.sqlite.dolvane-archive-89abcdef");
    // Three leftovers are planted. One stands for a killed run's file. One is held locked, like a
    // live run's. The third is named unlike the other two and must be left alone.
    const QString foreign = archives + QStringLiteral("/.notes.dolvane-archive-draft");
    for (const QString& f : {killed, live, foreign})
        writeFile(f, "left");
    QFile held(live);
    ASSERT_TRUE(held.open(QIODevice::ReadOnly));
    // The lock is non-blocking and exclusive, and it is held until held is closed at the end of
    // the test. It stands for a run that is still alive.
    ASSERT_EQ(::flock(held.handle(), LOCK_EX | LOCK_NB), 0);

    RecordingHost host;
    host.tick(9);
    const QString archive = archives + QStringLiteral("/new.sqlite");
    ASSERT_EQ(runWithArchive(host, archive), RunOutcome::Done);
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_TRUE(QFileInfo::exists(live));
    EXPECT_TRUE(QFileInfo::exists(foreign));
    EXPECT_EQ(archiveFiles(archive), QStringList{QStringLiteral("new.sqlite")});
}

TEST_F(ArchiveTest, DryRunNamesTheRowsItWouldArchiveAndWritesNothing) {
    const QString archive = folder() + QStringLiteral("/dry.sqlite");
    RecordingHost host;
    host.tick(2);
    // With dryRun set, the run still counts the rows it would archive.
    ASSERT_EQ(runWithArchive(host, archive, true), RunOutcome::Done);
    EXPECT_FALSE(QFileInfo::exists(archive));
    EXPECT_FALSE(told.archive().written);
    // The rows the dry run would archive must match the rows the removal report lists.
    EXPECT_EQ(told.archive().rows, report.rows());
    EXPECT_GT(report.total(), 0u);
    // The plan's lines name the archive path the dry run would have written.
    EXPECT_TRUE(plan.lines().join('\n').contains(archive));
}

TEST_F(ArchiveTest, ArchiveFolderSettingNamesTheArchiveOfEveryRun) {
    const FixedClock clock(QDateTime(QDate(2024, 3, 9), QTime(14, 5, 7)));
    RecordingHost host;
    host.cutOff = QDateTime(QDate(2023, 1, 1), QTime(0, 0));
    TBrevikReg().deleteKey(kToolSection, QStringLiteral("ArchiveFolder"));
    // With no ArchiveFolder setting, a plan names no archive.
    EXPECT_TRUE(resolveRunPlan(station, host, false).archive.isEmpty());

    TBrevikReg().WriteString(kToolSection, QStringLiteral("ArchiveFolder"),
                             QStringLiteral("/srv/archives/"), RegMode::Text);
    const RunPlan plan = resolveRunPlan(station, host, false);
    // The setting is deleted right after the plan is resolved, so it cannot leak into other tests.
    TBrevikReg().deleteKey(kToolSection, QStringLiteral("ArchiveFolder"));
    // The fixed clock sets the time part of the name: 2024-03-09 14:05:07 becomes 20240309-140507.
    // The folder's trailing slash is not doubled.
    EXPECT_EQ(plan.archive, QStringLiteral("/srv/archives/STATION-20240309-140507.sqlite"));
    EXPECT_TRUE(plan.lines().contains(
        QStringLiteral("Archive: /srv/archives/STATION-20240309-140507.sqlite (every removed "
                       "row, written before the copy back)")));
}

} // namespace
