// The database layer against a real database made in a temporary folder.

#include "db/Query.h"
#include "db/Connection.h"
#include "db/ConnectionFactory.h"
#include "db/DbError.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

TEST(NamedParameters, BecomePositionalMarkersInOrder) {
    struct Case {
        const char* text;
        const char* converted;
        QStringList names;
    };
    const Case cases[] = {
        {"delete from T where K = :V1", "delete from T where K = ?", {"V1"}},
        {"select * from T where (A<:V0) or (B<:V1)",
         "select * from T where (A<?) or (B<?)",
         {"V0", "V1"}},
        {"select ':V0', \":X\" from T where A = :V0",
         "select ':V0', \":X\" from T where A = ?",
         {"V0"}},
        {"select * from T -- :V9\nwhere A = :V0", "select * from T -- :V9\nwhere A = ?", {"V0"}},
        {"select * from T /* :V9 */ where A = :A and B = :A",
         "select * from T /* :V9 */ where A = ? and B = ?",
         {"A", "A"}},
        {"alter sequence GEN_SALES_ID restart with 0",
         "alter sequence GEN_SALES_ID restart with 0",
         {}},
        {"select * from RDB$TRIGGERS where RDB$TRIGGER_NAME like 'T%'",
         "select * from RDB$TRIGGERS where RDB$TRIGGER_NAME like 'T%'",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QStringList names;
        EXPECT_EQ(db::convertNamedParameters(QString::fromLatin1(c.text), &names),
                  QString::fromLatin1(c.converted));
        EXPECT_EQ(names, c.names);
    }
}

// Each test gets a new database in its own temporary folder, with one table of eight columns, one
// per value type under test. Members are built in the order dir, conx, q, so q is destroyed before
// the connection it uses.
class QueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        db::ConnectionFactory().prepare(conx, dir.file(QStringLiteral("TEST.GDB")));
        conx.CreateDatabase(false);
        exec("create table T (I integer, B bigint, N numeric(15,4), D date, TS timestamp, "
             "V varchar(20), C char(8), F double precision)");
        conx.Commit();
    }
    // Closes q first because it may still hold the result of an earlier Open. The statement is not
    // committed here.
    void exec(const char* sql) {
        q.Close();
        q.SetSQL(QString::fromLatin1(sql));
        q.ExecSQL();
    }

    TempDir dir;
    db::Connection conx;
    db::Query q{conx};
};

TEST_F(QueryTest, ValuesRoundTripInTheirTypes) {
    const QDateTime ts(QDate(2023, 1, 1), QTime(23, 59, 58, 123));
    q.SetSQL(QStringLiteral("insert into T values (:I, :B, :N, :D, :TS, :V, :C, :F)"));
    ASSERT_EQ(q.ParamCount(), 8);
    // Written as -2147483647 - 1 because 2147483648 is not an int literal; this is the smallest
    // 32-bit value.
    q.SetParam(0, db::DbValue::int32(-2147483647 - 1));
    q.SetParam(1, db::DbValue::int64(9'000'000'000'123LL));
    // A double bound into numeric(15,4) reads back as text with exactly its four decimals.
    q.SetParam(2, db::DbValue::real(1234.5678));
    q.SetParam(3, db::DbValue::date(QDate(1999, 12, 31)));
    q.SetParam(4, db::DbValue::timestamp(ts));
    q.SetParam(5, db::DbValue::text(QStringLiteral("O'Brien €")));
    q.SetParam(6, db::DbValue::text(QStringLiteral("AB")));
    q.SetParam(7, db::DbValue::null());
    EXPECT_EQ(q.ExecSQL(), 1u);

    q.SetSQL(QStringLiteral("select * from T"));
    const db::ResultSet rs = q.Open();
    ASSERT_EQ(rs.rowCount(), 1);
    ASSERT_EQ(rs.columnCount(), 8);
    EXPECT_EQ(rs.columnName(5), QStringLiteral("V"));
    // Column names are matched without regard to case.
    EXPECT_EQ(rs.columnIndex(QStringLiteral("ts")), 4);
    EXPECT_EQ(rs.asInt32(0, 0), -2147483647 - 1);
    EXPECT_EQ(rs.asInt64(0, 1), 9'000'000'000'123LL);
    EXPECT_THROW(rs.asInt32(0, 1), db::DbError); // does not fit 32 bits
    EXPECT_EQ(rs.asString(0, 2), QStringLiteral("1234.5678"));
    // A date column reads back as a date-time at midnight.
    EXPECT_EQ(rs.asDateTime(0, 3), QDateTime(QDate(1999, 12, 31), QTime(0, 0)));
    EXPECT_EQ(rs.asDateTime(0, 4), ts);
    EXPECT_EQ(rs.asString(0, 5), QStringLiteral("O'Brien €"));
    EXPECT_EQ(rs.asString(0, 6), QStringLiteral("AB")); // pad blanks dropped
    // F was bound to null; V holds text and so is not null.
    EXPECT_TRUE(rs.isNull(0, 7));
    EXPECT_FALSE(rs.isNull(0, 5));
}

TEST_F(QueryTest, FetchedValueBindsBackInItsOwnType) {
    // Keys of several types, each found again by binding the fetched value unchanged.
    exec("insert into T (I, B, V, TS) values (1, 5000000000, 'it''s', '2020-02-02 10:00:00')");
    exec("insert into T (I, B, V, TS) values (2, 5000000001, 'plain', '2020-02-02 10:00:01')");
    // These are I, B, TS and V of the select list: an integer, a bigint, a timestamp and text with
    // a quote in it.
    for (int column : {0, 1, 4, 5}) {
        SCOPED_TRACE(column);
        q.Close();
        q.SetSQL(QStringLiteral("select I, B, N, D, TS, V from T where I = 1"));
        const db::ResultSet rs = q.Open();
        ASSERT_EQ(rs.rowCount(), 1);
        const db::DbValue key = rs.value(0, column);
        // A fetched value keeps the column's own kind, and binding it back unchanged must find the
        // same single row.
        EXPECT_EQ(key.kind(), db::DbValue::Kind::Column);
        q.Close();
        q.SetSQL(
            QStringLiteral("select count(*) from T where %1 = :V1").arg(rs.columnName(column)));
        q.SetParam(0, key);
        EXPECT_EQ(q.Open().asInt64(0, 0), 1);
    }
}

TEST_F(QueryTest, OpenCanKeepOnlyTheFirstColumns) {
    exec("insert into T (I, V) values (7, 'seven')");
    q.SetSQL(QStringLiteral("select * from T"));
    // Open(1) keeps only the first column of the result, so names beyond it are not found.
    const db::ResultSet rs = q.Open(1);
    ASSERT_EQ(rs.columnCount(), 1);
    EXPECT_EQ(rs.asInt32(0, 0), 7);
    EXPECT_EQ(rs.columnIndex(QStringLiteral("V")), -1);
}

TEST_F(QueryTest, ErrorsCarryFirebirdsOwnMessage) {
    q.SetSQL(QStringLiteral("select * from NO_SUCH_TABLE"));
    try {
        q.Open();
        FAIL() << "no error";
    } catch (const db::DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("Table unknown"))) << e.what();
        EXPECT_TRUE(e.message().contains(QStringLiteral("NO_SUCH_TABLE"))) << e.what();
        // A failing statement carries the engine's text and the step that failed, here prepare.
        EXPECT_EQ(e.operation(), QStringLiteral("prepare"));
    }
    // Open on a file that does not exist fails, names the file, and leaves the connection
    // disconnected.
    db::Connection nowhere;
    nowhere.setParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
    nowhere.setParam(QStringLiteral("database"), dir.file(QStringLiteral("MISSING.GDB")));
    try {
        nowhere.Open();
        FAIL() << "no error";
    } catch (const db::DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("MISSING.GDB"))) << e.what();
    }
    EXPECT_FALSE(nowhere.Connected());
}

TEST_F(QueryTest, RetainingCommitKeepsWorkCloseDropsWhatWasNotCommitted) {
    exec("insert into T (I) values (1)");
    // CommitRetaining makes row 1 permanent. Row 2 is never committed, so Close discards it and
    // the count after reopening is 1.
    conx.CommitRetaining();
    exec("insert into T (I) values (2)");
    conx.Close();
    conx.Open();
    q.SetSQL(QStringLiteral("select count(*) from T"));
    EXPECT_EQ(q.Open().asInt64(0, 0), 1);
}

TEST_F(QueryTest, ParametersAreCountedAndUnboundOnesAreNull) {
    exec("insert into T (I, V) values (1, null)");
    q.Close();
    q.SetSQL(QStringLiteral("select count(*) from T where V is not distinct from :V1"));
    EXPECT_EQ(q.ParamCount(), 1);
    // The parameter is left unbound and so is null, and "is not distinct from" null matches the
    // row whose V is null.
    EXPECT_EQ(q.Open().asInt64(0, 0), 1);
    // Indexes start at 0, so with one parameter, index 1 is out of range and throws.
    EXPECT_THROW(q.SetParam(1, db::DbValue::int32(1)), db::DbError);
}

} // namespace
