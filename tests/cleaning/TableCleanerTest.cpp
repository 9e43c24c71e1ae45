// The table cleaner on its own: the generated selects, the two forms in both modes, and
// the handling of failing single statements.

#include "cleaning/TableCleaner.h"
#include "db/DbError.h"
#include "support/FaultHold.h"
#include "support/StationFixture.h"

#include <cstring>
#include <thread>

using namespace testing_support;
using testing_support::ScopedFaultHook;

namespace {

class TableCleanerTest : public StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        setStationParams(conx, station);
        conx.Open();
    }
    void TearDown() override {
        conx.Close();
        StationTest::TearDown();
    }
    void exec(const QString& sql) {
        db::Query q(conx);
        q.SetSQL(sql);
        q.ExecSQL();
        q.Close();
    }
    qint64 scalar(const QString& sql) {
        db::Query q(conx);
        q.SetSQL(sql);
        const db::ResultSet rs = q.Open();
        return rs.asInt64(0, 0);
    }

    db::Connection conx;
    db::Query q1{conx};
    db::Query q2{conx};
    RecordingHost host;
    TableCleaner cleaner{conx, q1, q2, host};
};

TEST_F(TableCleanerTest, GeneratedSelectTexts) {
    struct Case {
        bool priorTo;
        const char* table;
        const char* dates;
        const char* sql;
    };
    const Case cases[] = {
        {true, "TBL_SALES", "TRANS_DATE;SALES_DATE",
         "select * from TBL_SALES where (TRANS_DATE<:V0) or (SALES_DATE<:V1)"},
        {false, "TBL_SALES", "TRANS_DATE;SALES_DATE", "select * from TBL_SALES"},
        {true, "TBL_STOCK_PRICES", "VALID_FROM",
         "select * from TBL_STOCK_PRICES where (VALID_FROM<:V0)"},
        {true, "TBL_ORDER_HEADER", "SENT_DATE;DELIVERED_DATE;INV_DATE",
         "select * from TBL_ORDER_HEADER where (SENT_DATE<:V0) or (DELIVERED_DATE<:V1) or "
         "(INV_DATE<:V2)"},
        {true, "TBL_SALES_SPO", "", "select * from TBL_SALES_SPO"},
        {false, "TBL_SALES_SPO", "", "select * from TBL_SALES_SPO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        host.priorTo = c.priorTo;
        EXPECT_EQ(
            cleaner.GenerateSQLQuery(QString::fromLatin1(c.table), QString::fromLatin1(c.dates)),
            QString::fromLatin1(c.sql));
    }
}

TEST_F(TableCleanerTest, NullKeysAndEmptyTablesAreHandledQuietly) {
    exec(QStringLiteral("create table TBL_NULLKEY (K varchar(10), D timestamp)"));
    conx.Commit();
    exec(QStringLiteral("insert into TBL_NULLKEY values (null, '2020-05-05')"));
    exec(QStringLiteral("insert into TBL_NULLKEY values ('A''1', '2020-05-05')"));
    exec(QStringLiteral("insert into TBL_NULLKEY values ('B', '2024-05-05')"));
    exec(QStringLiteral("create table TBL_EMPTY (K integer, D timestamp)"));
    exec(QStringLiteral("create sequence GEN_EMPTY"));
    conx.Commit();
    exec(QStringLiteral("alter sequence GEN_EMPTY restart with 42"));
    conx.Commit();

    cleaner.CleanTable(QStringLiteral("TBL_NULLKEY"), QStringLiteral("D"), QString(), true);
    // The null key matches nothing: that row stays, with no error.
    EXPECT_TRUE(host.errors.isEmpty());
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from TBL_NULLKEY")), 2);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from TBL_NULLKEY where K = 'A''1'")), 0);

    host.priorTo = false;
    host.progress.clear();
    cleaner.CleanTable(QStringLiteral("TBL_EMPTY"), QStringLiteral("D"),
                       QStringLiteral("GEN_EMPTY"), true);
    ASSERT_EQ(host.progress.size(), 1u);
    EXPECT_EQ(host.progress[0].kind, 'I');
    EXPECT_EQ(host.progress[0].value, 0);
    // An empty table still has its sequence restarted, and the retaining commit makes it
    // visible to another attachment.
    Peek other(station);
    EXPECT_EQ(other.scalar(QStringLiteral("select gen_id(GEN_EMPTY, 0) from rdb$database")), 0);
}

TEST_F(TableCleanerTest, IdListFormDeletesListedKeysOrTheWholeTable) {
    exec(QStringLiteral("alter trigger TRG_ORDER_HEADER_AD inactive"));
    conx.Commit();
    const qint64 details = scalar(QStringLiteral("select count(*) from TBL_ORDER_DETAIL"));
    const qint64 ofOrders1And2 =
        scalar(QStringLiteral("select count(*) from TBL_ORDER_DETAIL where ORDER_ID in (1, 2)"));
    ASSERT_GT(ofOrders1And2, 0);

    const std::vector<qint32> ids = {1, 2, 999999};
    cleaner.CleanTable(QStringLiteral("TBL_ORDER_DETAIL"), QStringLiteral("ORDER_ID"), &ids,
                       QString(), true);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from TBL_ORDER_DETAIL")),
              details - ofOrders1And2);
    EXPECT_EQ(host.maximum[2], 3);
    EXPECT_EQ(host.position[2], 3);

    const std::vector<qint32> none;
    cleaner.CleanTable(QStringLiteral("TBL_ORDER_DETAIL"), QStringLiteral("ORDER_ID"), &none,
                       QString(), true);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from TBL_ORDER_DETAIL")),
              details - ofOrders1And2);

    cleaner.CleanTable(QStringLiteral("TBL_ORDER_DETAIL"), QStringLiteral("ORDER_ID"), nullptr,
                       QStringLiteral("GEN_ORDER_LINE"), true);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from TBL_ORDER_DETAIL")), 0);
    // Prior-to mode never restarts a sequence.
    EXPECT_GT(scalar(QStringLiteral("select gen_id(GEN_ORDER_LINE, 0) from rdb$database")), 0);
    EXPECT_EQ(cleaner.report().removed(QStringLiteral("TBL_ORDER_DETAIL")), quint64(details));
}

TEST_F(TableCleanerTest, FailingStatementsAreShownOnlyWhenAskedAndNeverRaise) {
    auto failingDelete = [&] {
        cleaner.RunCommand(QStringLiteral("delete from NO_SUCH_TABLE where K = :V1"),
                           db::DbValue::int32(1), true);
    };
    EXPECT_NO_THROW(failingDelete());
    ASSERT_EQ(host.errors.size(), 1);
    EXPECT_TRUE(host.errors.first().contains(QStringLiteral("NO_SUCH_TABLE")))
        << host.errors.first().toStdString();

    // A failing sequence restart is logged only.
    host.priorTo = false;
    auto badRestart = [&] {
        cleaner.CleanTable(QStringLiteral("TBL_DAILY_SALES"), QStringLiteral("TRANS_DATE"),
                           QStringLiteral("GEN_NO_SUCH_SEQUENCE"), true);
    };
    EXPECT_NO_THROW(badRestart());
    EXPECT_EQ(host.errors.size(), 1);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from TBL_DAILY_SALES")), 0);
}

// A listed date column the table lacks is left out of the selection with a warning; when
// none of the listed dates is left, the table is skipped: a selection without a condition
// would take every row.
TEST_F(TableCleanerTest, MissingColumnsAndTablesAreSkippedWithAWarning) {
    struct Case {
        const char* table;
        const char* dates;
        const char* named;   // in the warning
        const char* oldRows; // the rows that must go, or null when the table must stay whole
    };
    const Case cases[] = {
        {"TBL_SALES", "NO_SUCH_DATE", "NO_SUCH_DATE", nullptr},
        {"TBL_HSALES", "NO_OTHER_DATE;TRANS_DATE", "NO_OTHER_DATE", "TRANS_DATE < '2023-01-01'"},
        {"TBL_NO_SUCH_TABLE", "TRANS_DATE", "TBL_NO_SUCH_TABLE", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        host.warnings.clear();
        host.errors.clear();
        const QString table = QLatin1String(c.table);
        const bool exists = table != QLatin1String("TBL_NO_SUCH_TABLE");
        const qint64 before = exists ? scalar(QStringLiteral("select count(*) from ") + table) : 0;
        const qint64 old = c.oldRows ? scalar(QStringLiteral("select count(*) from ") + table +
                                              QStringLiteral(" where ") + QLatin1String(c.oldRows))
                                     : 0;
        EXPECT_NO_THROW(cleaner.CleanTable(table, QLatin1String(c.dates),
                                           QStringLiteral("GEN_SALES_ID"), true));
        ASSERT_EQ(host.warnings.size(), 1);
        EXPECT_TRUE(host.warnings.first().contains(QLatin1String(c.named)))
            << host.warnings.first().toStdString();
        EXPECT_TRUE(host.errors.isEmpty());
        if (exists) {
            if (c.oldRows) {
                EXPECT_GT(old, 0);
            }
            EXPECT_EQ(scalar(QStringLiteral("select count(*) from ") + table), before - old);
        }
    }
}

} // namespace

namespace {

// A stop of the run cancels the engine's statement from the thread that receives it.
class StatementCancelTest : public StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        // Over the progress step of the delete loop, so the loop reports before its end.
        big = folder() + QStringLiteral("/station/BIG.GDB");
        ASSERT_TRUE(QFile::copy(templateDatabase(10000), big));
        setStationParams(conx, big);
        conx.Open();
        host.priorTo = false;
    }
    void TearDown() override {
        conx.Close();
        StationTest::TearDown();
    }
    qint64 salesRows() {
        db::Query q(conx);
        q.SetSQL(QStringLiteral("select count(*) from TBL_SALES"));
        const qint64 n = q.Open().asInt64(0, 0);
        q.Close();
        return n;
    }
    // Cancels from another thread, as the front's thread does.
    void cancelFromAnotherThread() {
        std::thread([this] { conx.cancelOperation(); }).join();
    }

    QString big;
    db::Connection conx;
    db::Query q1{conx};
    db::Query q2{conx};
    RecordingHost host;
    TableCleaner cleaner{conx, q1, q2, host};
};

TEST_F(StatementCancelTest, ACancelEndsTheDeleteLoopMidTableAndUndoesItsDeletes) {
    const qint64 before = salesRows();
    int hits = 0;
    const ScopedFaultHook hook([&](const char* name) {
        if (std::strcmp(name, "rows-walked") == 0 && hits++ == 0)
            cancelFromAnotherThread();
    });
    EXPECT_THROW(cleaner.CleanTable(QStringLiteral("TBL_SALES"), QStringLiteral("TRANS_DATE"),
                                    QStringLiteral("GEN_SALES_ID"), true),
                 db::StatementCancelled);
    // Ended at its first report, not at its end; the cancel is not shown as a failing row.
    EXPECT_EQ(hits, 1);
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join(u'|').toStdString();
    // The cancel is spent: the attachment goes on, and what the loop deleted goes with
    // the transaction.
    conx.Close();
    conx.Open();
    EXPECT_EQ(salesRows(), before);
}

TEST_F(StatementCancelTest, ACancelBetweenStatementsEndsTheNextOneOnly) {
    cancelFromAnotherThread();
    EXPECT_THROW(salesRows(), db::StatementCancelled);
    EXPECT_GT(salesRows(), 0);
    // Closing with a cancel no statement took lets the database go all the same.
    cancelFromAnotherThread();
    conx.Close();
    EXPECT_FALSE(conx.Connected());
    conx.Open();
    conx.clearCancel();
    EXPECT_GT(salesRows(), 0);
}

} // namespace
