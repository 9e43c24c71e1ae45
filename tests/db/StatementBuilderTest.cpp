// The one quoting rule for names and the statements built with it: the texts, and that the
// engine takes them for names that need quotes.

#include "db/StatementBuilder.h"
#include "db/Connection.h"
#include "db/ConnectionFactory.h"
#include "db/DbError.h"
#include "db/Query.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

// Each case pairs a name and a dialect with the exact text quotedIdentifier must return. In
// dialect 3 a quoted name is wrapped in double quotes and every double quote inside it is doubled,
// so TPOS "import" guard comes back as "TPOS ""import"" guard". Dialect 1 returns the name
// unchanged, even when it holds blanks or is a reserved word.
TEST(QuotedIdentifier, QuotesOnlyNamesTheEngineWouldNotReadBackBare) {
    struct Case {
        const char* name;
        // Passed as quotedIdentifier's second argument; only dialects 1 and 3 are tried here.
        int dialect;
        const char* written;
    };
    const Case cases[] = {
        // Plain upper-case names stand bare, as the product's scripts write them.
        {"TBL_SALES", 3, "TBL_SALES"},
        {"RDB$TRIGGERS", 3, "RDB$TRIGGERS"},
        {"GEN_2", 3, "GEN_2"},
        // Lower case, blanks, quotes, a leading digit or underscore, letters beyond ASCII.
        {"tbl_sales", 3, "\"tbl_sales\""},
        {"Tsales ex guard", 3, "\"Tsales ex guard\""},
        {"TPOS \"import\" guard", 3, "\"TPOS \"\"import\"\" guard\""},
        {"2ND", 3, "\"2ND\""},
        {"_KEY", 3, "\"_KEY\""},
        {"PREÇO", 3, "\"PREÇO\""},
        {"A-B", 3, "\"A-B\""},
        {"", 3, "\"\""},
        // Reserved words.
        {"ORDER", 3, "\"ORDER\""},
        {"DATE", 3, "\"DATE\""},
        {"USER", 3, "\"USER\""},
        {"VALUE", 3, "\"VALUE\""},
        // Not reserved: bare.
        {"KEY", 3, "KEY"},
        {"ORDERS", 3, "ORDERS"},
        // Dialect 1 has no quoted names: every name goes in as it stands.
        {"TBL_SALES", 1, "TBL_SALES"},
        {"ORDER", 1, "ORDER"},
        {"tbl sales", 1, "tbl sales"},
    };
    for (const Case& c : cases) {
        // The dialect goes into the trace because TBL_SALES and ORDER appear under both dialects,
        // and the name alone would not tell the failing case apart.
        SCOPED_TRACE(std::string(c.name) + " dialect " + std::to_string(c.dialect));
        // Both sides go through fromUtf8, so the non-ASCII letter in PREÇO is compared as the same
        // character rather than as raw bytes.
        EXPECT_EQ(db::quotedIdentifier(QString::fromUtf8(c.name), c.dialect),
                  QString::fromUtf8(c.written));
    }
}

// Compared verbatim: anyDateBefore wraps each column's comparison in parentheses, joins them with
// "or" and numbers the markers V0, V1 by column position. equals is given the marker name without
// its colon and adds it. deleteByKey's single marker is :V1.
TEST(StatementBuilder, BuildsTheStatementsWithEveryNameQuotedAndEveryValueAMarker) {
    // One builder for each dialect: for plain upper-case names the sql1 rows must give the same
    // text as the sql3 rows.
    const db::StatementBuilder sql3(3), sql1(1);
    const QStringList twoDates = {QStringLiteral("TRANS_DATE"), QStringLiteral("SALES_DATE")};
    // One name with a blank and one reserved word: in dialect 3 both must come out quoted inside
    // the where clause.
    const QStringList oddDates = {QStringLiteral("sold at"), QStringLiteral("DATE")};
    struct Case {
        QString built;
        const char* text;
    };
    const Case cases[] = {
        {sql3.selectAll(QStringLiteral("TBL_SALES"), sql3.anyDateBefore(twoDates)),
         "select * from TBL_SALES where (TRANS_DATE<:V0) or (SALES_DATE<:V1)"},
        {sql3.selectAll(QStringLiteral("TBL_SALES")), "select * from TBL_SALES"},
        {sql3.selectAll(QStringLiteral("tbl sales"), sql3.anyDateBefore(oddDates)),
         "select * from \"tbl sales\" where (\"sold at\"<:V0) or (\"DATE\"<:V1)"},
        {sql1.selectAll(QStringLiteral("TBL_SALES"), sql1.anyDateBefore(twoDates)),
         "select * from TBL_SALES where (TRANS_DATE<:V0) or (SALES_DATE<:V1)"},
        {sql3.selectCount(QStringLiteral("TBL_SALES")), "select count(*) from TBL_SALES"},
        {sql3.selectCount(QStringLiteral("Tbl"), sql3.anyDateBefore({QStringLiteral("d")})),
         "select count(*) from \"Tbl\" where (\"d\"<:V0)"},
        {sql3.selectColumns({QStringLiteral("K"), QStringLiteral("key no")},
                            QStringLiteral("TBL_X"),
                            sql3.equals(QStringLiteral("N"), QStringLiteral("V0"))),
         "select K, \"key no\" from TBL_X where N = :V0"},
        {sql3.deleteFrom(QStringLiteral("TBL_ORDER_VAT_BREAKDOWN")),
         "delete from TBL_ORDER_VAT_BREAKDOWN"},
        {sql3.deleteByKey(QStringLiteral("TBL_SALES"), QStringLiteral("SALES_ID")),
         "delete from TBL_SALES where SALES_ID = :V1"},
        {sql3.deleteByKey(QStringLiteral("tbl odd"), QStringLiteral("ORDER")),
         "delete from \"tbl odd\" where \"ORDER\" = :V1"},
        {sql1.deleteByKey(QStringLiteral("TBL_SALES"), QStringLiteral("SALES_ID")),
         "delete from TBL_SALES where SALES_ID = :V1"},
        {sql3.insertInto(QStringLiteral("TBL_STOCK"),
                         {QStringLiteral("STOCK_CODE"), QStringLiteral("Price")}),
         "insert into TBL_STOCK (STOCK_CODE, \"Price\") values (:V0, :V1)"},
        {sql3.alterTrigger(QStringLiteral("TRG_SALES_BD"), false),
         "alter trigger TRG_SALES_BD inactive"},
        {sql3.alterTrigger(QStringLiteral("TPOS \"import\" guard"), true),
         "alter trigger \"TPOS \"\"import\"\" guard\" active"},
        {sql1.alterTrigger(QStringLiteral("TRG_SALES_BD"), true),
         "alter trigger TRG_SALES_BD active"},
        {sql3.restartSequence(QStringLiteral("GEN_SALES_ID"), 0),
         "alter sequence GEN_SALES_ID restart with 0"},
        {sql3.restartSequence(QStringLiteral("gen sales"), -9'000'000'000LL),
         "alter sequence \"gen sales\" restart with -9000000000"},
        {db::StatementBuilder::listTriggers(),
         "select * from RDB$TRIGGERS where RDB$TRIGGER_NAME like 'T%' and RDB$RELATION_NAME "
         "like 'TBL_%'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.built, QString::fromUtf8(c.text));
    }
    // With no date columns there is nothing to compare, and the condition is the empty string.
    EXPECT_TRUE(sql3.anyDateBefore({}).isEmpty());
}

// Each test gets a fresh database file in its own temporary folder. Members are built in
// declaration order, so dir exists before conx and conx before q, which q{conx} relies on.
class StatementBuilderOnDatabase : public ::testing::Test {
protected:
    // The connection is prepared for the file first; only then can the database be created.
    void SetUp() override {
        db::ConnectionFactory().prepare(conx, dir.file(QStringLiteral("NAMES.GDB")));
        conx.CreateDatabase(false);
    }
    // Closes q before and after, so a query left open by scalar or by a direct Open does not carry
    // over. Binds values by position to markers 0 to n-1 and returns the number of rows changed,
    // which the tests expect to be 1 for each insert.
    quint64 exec(const QString& text, const std::vector<db::DbValue>& values = {}) {
        q.Close();
        q.SetSQL(text);
        for (size_t i = 0; i < values.size(); ++i)
            q.SetParam(int(i), values[i]);
        const quint64 changed = q.ExecSQL();
        q.Close();
        return changed;
    }
    // Returns the first column of the first row as a 64-bit integer; used for count(*) and for
    // reading back a key column.
    qint64 scalar(const QString& text, const std::vector<db::DbValue>& values = {}) {
        q.Close();
        q.SetSQL(text);
        for (size_t i = 0; i < values.size(); ++i)
            q.SetParam(int(i), values[i]);
        const qint64 value = q.Open().asInt64(0, 0);
        q.Close();
        return value;
    }

    TempDir dir;
    db::Connection conx;
    db::Query q{conx};
};

TEST_F(StatementBuilderOnDatabase, NamesThatNeedQuotesWorkInEveryStatement) {
    // Each table is made with its names quoted by hand; the builder must reach the same ones.
    struct Case {
        const char* table;
        const char* key;
        const char* date;
        const char* trigger;
        const char* sequence;
    };
    // A plain row, then names in lower case with blanks, reserved words, a trigger name holding
    // quotes, and a sequence name holding a quote.
    const Case cases[] = {
        {"TBL_PLAIN", "PLAIN_ID", "TRANS_DATE", "TRG_PLAIN", "GEN_PLAIN"},
        {"tbl lower", "key no", "sold at", "Tlower guard", "gen lower"},
        {"ORDER", "VALUE", "DATE", "T \"quoted\" one", "SEQUENCE"},
        {"FIRST", "SKIP", "TIMESTAMP", "TRIGGER", "GEN\"Q"},
    };
    // Takes the dialect from the connection, so the builder quotes the way the database just
    // created expects.
    const db::StatementBuilder sql(conx.dialect());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const QString table = QString::fromUtf8(c.table), key = QString::fromUtf8(c.key),
                      date = QString::fromUtf8(c.date), trigger = QString::fromUtf8(c.trigger),
                      sequence = QString::fromUtf8(c.sequence);
        // Quotes every name by hand, doubling inner quotes. A quoted upper-case name such as
        // TBL_PLAIN is the same name the builder writes bare, so each table made here is the one
        // its statements must reach.
        const auto quoted = [](const QString& name) {
            return QLatin1Char('"') + QString(name).replace(u'"', QStringLiteral("\"\"")) +
                   QLatin1Char('"');
        };
        exec(QStringLiteral("create table %1 (%2 integer not null primary key, %3 timestamp)")
                 .arg(quoted(table), quoted(key), quoted(date)));
        exec(QStringLiteral("create sequence %1").arg(quoted(sequence)));
        exec(QStringLiteral("create trigger %1 for %2 before delete as begin end")
                 .arg(quoted(trigger), quoted(table)));
        // Commits the new table, sequence and trigger before the builder's statements use them.
        conx.Commit();

        // Keys 1 to 3 are dated 2020 and key 4 is dated 2030. The cut-off is 2023, so three rows
        // fall before it.
        const QDateTime old(QDate(2020, 1, 1), QTime(0, 0)), recent(QDate(2030, 1, 1), QTime(0, 0));
        for (int k = 1; k <= 4; ++k)
            EXPECT_EQ(exec(sql.insertInto(table, {key, date}),
                           {db::DbValue::int32(k), db::DbValue::timestamp(k <= 3 ? old : recent)}),
                      1u);
        const db::DbValue cutOff =
            db::DbValue::timestamp(QDateTime(QDate(2023, 1, 1), QTime(0, 0)));
        // count(*) where the date is before 2023: keys 1, 2 and 3 give 3.
        EXPECT_EQ(scalar(sql.selectCount(table, sql.anyDateBefore({date})), {cutOff}), 3);
        // Selects the key column where the key equals :V0, bound to 4, so both the column list and
        // equals must reach the quoted key name.
        EXPECT_EQ(scalar(sql.selectColumns({key}, table, sql.equals(key, QStringLiteral("V0"))),
                         {db::DbValue::int32(4)}),
                  4);
        // The same condition through selectAll, opened on q directly, must return the same three
        // rows.
        q.SetSQL(sql.selectAll(table, sql.anyDateBefore({date})));
        q.SetParam(0, cutOff);
        EXPECT_EQ(q.Open().rowCount(), 3);
        q.Close();
        // The single marker :V1 is bound at position 0, since exec binds by index. This removes
        // key 1.
        EXPECT_EQ(exec(sql.deleteByKey(table, key), {db::DbValue::int32(1)}), 1u);
        // With key 1 gone, only keys 2 and 3 are still before the cut-off, so 2 rows are deleted
        // and key 4 remains.
        EXPECT_EQ(exec(sql.deleteFrom(table, sql.anyDateBefore({date})), {cutOff}), 2u);
        exec(sql.alterTrigger(trigger, false));
        exec(sql.restartSequence(sequence, 41));
        conx.Commit();
        // The trigger name is passed as a value rather than placed in the text, so it needs no
        // quoting; rdb$trigger_inactive = 1 shows that alterTrigger(false) reached it.
        EXPECT_EQ(scalar(QStringLiteral("select count(*) from rdb$triggers where "
                                        "rdb$trigger_name = :V0 and rdb$trigger_inactive = 1"),
                         {db::DbValue::text(trigger)}),
                  1);
        // Restarted with 41, the sequence gives 42 on its next gen_id step; sql.name supplies the
        // name quoted as the rule needs.
        EXPECT_EQ(
            scalar(
                QStringLiteral("select gen_id(%1, 1) from rdb$database").arg(sql.name(sequence))),
            42);
        // Only key 4 is left, so the unconditioned delete removes 1 row; the commit closes the
        // case's work before the next case begins.
        EXPECT_EQ(exec(sql.deleteFrom(table)), 1u);
        conx.Commit();
    }
}

TEST_F(StatementBuilderOnDatabase, QuotesExactlyTheSampledWordsTheEngineRefusesBare) {
    // A sample of the words the rule quotes, and of keywords it leaves bare: each quoted one
    // must be one the engine refuses as a bare column name, each bare one one it takes.
    const char* const words[] = {"ORDER", "DATE",  "USER",   "VALUE",    "POSITION", "COUNT",
                                 "ROWS",  "START", "OFFSET", "SQLSTATE", "KEY",      "TYPE",
                                 "NAME",  "DATA",  "ACTION", "PASSWORD", "ACTIVE",   "LEVEL"};
    // Each attempt creates a fresh table T1, T2 and so on, so a word taken bare never collides
    // with a table made for an earlier word.
    int table = 0;
    for (const char* w : words) {
        SCOPED_TRACE(w);
        const QString word = QString::fromLatin1(w);
        // Called without a dialect; any change from the word itself means the rule quotes it.
        const bool quoted = db::quotedIdentifier(word) != word;
        bool refusedBare = false;
        try {
            // The word goes in bare as a column name: the engine either takes it or throws a
            // DbError.
            exec(QStringLiteral("create table T%1 (%2 integer)").arg(++table).arg(word));
            conx.Commit();
        } catch (const db::DbError&) {
            refusedBare = true; // refused at prepare: the transaction holds nothing of it
        }
        EXPECT_EQ(quoted, refusedBare);
    }
}

} // namespace
