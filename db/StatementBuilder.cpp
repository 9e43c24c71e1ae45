/*
 * Builds the SQL texts the program sends to Firebird. Every caller-given name passes through
 * quotedIdentifier, which decides between bare and double-quoted form using the sorted
 * reserved-word table below and the builder's dialect. The statement builders join these names
 * with fixed keywords and named markers ":V0", ":V1", …, which the caller binds in the same order
 * as the columns it passed. The system-table queries are fixed texts with no names to quote; only
 * their V0 marker takes a value.
 */
#include "db/StatementBuilder.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace db {

namespace {

// The words Firebird 3 reserves, with those later versions add, so a database moved to a newer
// engine keeps working: a bare name may not be one of them. Sorted, for the binary search.
constexpr auto reservedWords = std::to_array<std::string_view>({
    "ADD",
    "ADMIN",
    "ALL",
    "ALTER",
    "AND",
    "ANY",
    "AS",
    "AT",
    "AVG",
    "BEGIN",
    "BETWEEN",
    "BIGINT",
    "BINARY",
    "BIT_LENGTH",
    "BLOB",
    "BOOLEAN",
    "BOTH",
    "BY",
    "CASE",
    "CAST",
    "CHAR",
    "CHARACTER",
    "CHARACTER_LENGTH",
    "CHAR_LENGTH",
    "CHECK",
    "CLOSE",
    "COLLATE",
    "COLUMN",
    "COMMIT",
    "CONNECT",
    "CONSTRAINT",
    "CORR",
    "COUNT",
    "COVAR_POP",
    "COVAR_SAMP",
    "CREATE",
    "CROSS",
    "CURRENT",
    "CURRENT_CONNECTION",
    "CURRENT_DATE",
    "CURRENT_ROLE",
    "CURRENT_TIME",
    "CURRENT_TIMESTAMP",
    "CURRENT_TRANSACTION",
    "CURRENT_USER",
    "CURSOR",
    "DATE",
    "DAY",
    "DEC",
    "DECFLOAT",
    "DECIMAL",
    "DECLARE",
    "DEFAULT",
    "DELETE",
    "DELETING",
    "DETERMINISTIC",
    "DISCONNECT",
    "DISTINCT",
    "DOUBLE",
    "DROP",
    "ELSE",
    "END",
    "ESCAPE",
    "EXECUTE",
    "EXISTS",
    "EXTERNAL",
    "EXTRACT",
    "FALSE",
    "FETCH",
    "FILTER",
    "FLOAT",
    "FOR",
    "FOREIGN",
    "FROM",
    "FULL",
    "FUNCTION",
    "GDSCODE",
    "GLOBAL",
    "GRANT",
    "GROUP",
    "HAVING",
    "HOUR",
    "IN",
    "INDEX",
    "INNER",
    "INSENSITIVE",
    "INSERT",
    "INSERTING",
    "INT",
    "INT128",
    "INTEGER",
    "INTO",
    "IS",
    "JOIN",
    "LATERAL",
    "LEADING",
    "LEFT",
    "LIKE",
    "LOCAL",
    "LOCALTIME",
    "LOCALTIMESTAMP",
    "LONG",
    "LOWER",
    "MAX",
    "MAXIMUM_SEGMENT",
    "MERGE",
    "MIN",
    "MINUTE",
    "MONTH",
    "NATIONAL",
    "NATURAL",
    "NCHAR",
    "NO",
    "NOT",
    "NULL",
    "NUMERIC",
    "OCTET_LENGTH",
    "OF",
    "OFFSET",
    "ON",
    "ONLY",
    "OPEN",
    "OR",
    "ORDER",
    "OUTER",
    "OVER",
    "PARAMETER",
    "PLAN",
    "POSITION",
    "POST_EVENT",
    "PRECISION",
    "PRIMARY",
    "PROCEDURE",
    "PUBLICATION",
    "RDB$DB_KEY",
    "RDB$ERROR",
    "RDB$GET_CONTEXT",
    "RDB$GET_TRANSACTION_CN",
    "RDB$RECORD_VERSION",
    "RDB$ROLE_IN_USE",
    "RDB$SET_CONTEXT",
    "RDB$SYSTEM_PRIVILEGE",
    "REAL",
    "RECORD_VERSION",
    "RECREATE",
    "RECURSIVE",
    "REFERENCES",
    "REGR_AVGX",
    "REGR_AVGY",
    "REGR_COUNT",
    "REGR_INTERCEPT",
    "REGR_R2",
    "REGR_SLOPE",
    "REGR_SXX",
    "REGR_SXY",
    "REGR_SYY",
    "RELEASE",
    "RESETTING",
    "RETURN",
    "RETURNING_VALUES",
    "RETURNS",
    "REVOKE",
    "RIGHT",
    "ROLLBACK",
    "ROW",
    "ROWS",
    "ROW_COUNT",
    "SAVEPOINT",
    "SCROLL",
    "SECOND",
    "SELECT",
    "SENSITIVE",
    "SET",
    "SIMILAR",
    "SMALLINT",
    "SOME",
    "SQLCODE",
    "SQLSTATE",
    "START",
    "STDDEV_POP",
    "STDDEV_SAMP",
    "SUM",
    "TABLE",
    "THEN",
    "TIME",
    "TIMESTAMP",
    "TIMEZONE_HOUR",
    "TIMEZONE_MINUTE",
    "TO",
    "TRAILING",
    "TRIGGER",
    "TRIM",
    "TRUE",
    "UNBOUNDED",
    "UNION",
    "UNIQUE",
    "UNKNOWN",
    "UPDATE",
    "UPDATING",
    "UPPER",
    "USER",
    "USING",
    "VALUE",
    "VALUES",
    "VARBINARY",
    "VARCHAR",
    "VARIABLE",
    "VARYING",
    "VAR_POP",
    "VAR_SAMP",
    "VIEW",
    "WHEN",
    "WHERE",
    "WHILE",
    "WINDOW",
    "WITH",
    "WITHOUT",
    "YEAR",
});
// Checked at compile time because binary_search silently misses words once the order breaks. The
// order is byte order, so "CHARACTER_LENGTH" sorts before "CHAR_LENGTH" ('A' < '_'), and the
// "RDB$" words come before "REAL" ('$' < 'E').
static_assert(std::is_sorted(reservedWords.begin(), reservedWords.end()));

// Upper-case ASCII letters, digits, "_" and "$", led by a letter: what the engine reads back
// unchanged without quotes.
bool isPlainName(const QString& name) {
    // An empty name or one whose first character is not an upper-case ASCII letter must be quoted.
    // For example "_X", "1A" and "name" all fail here.
    if (name.isEmpty() || name.at(0) < u'A' || name.at(0) > u'Z')
        return false;
    // The first character is checked again here, which changes nothing since it already passed as
    // a letter.
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'$';
    });
}

// Reached only after isPlainName accepted the name, so the name is pure ASCII and toLatin1 maps it
// byte for byte. Lookup is exact and case-sensitive, which fits because plain names are upper
// case.
bool isReservedWord(const QString& name) {
    const QByteArray ascii = name.toLatin1();
    return std::binary_search(reservedWords.begin(), reservedWords.end(),
                              std::string_view(ascii.constData(), size_t(ascii.size())));
}

} // namespace

// Any dialect other than 1 is treated as 3. Examples: "TBL_X" stays bare, "ORDER" becomes
// "\"ORDER\"" (reserved), and "Order" becomes "\"Order\"" (lower case). Dialect 1 returns even
// those unchanged.
QString quotedIdentifier(const QString& name, int dialect) {
    if (dialect == 1 || (isPlainName(name) && !isReservedWord(name)))
        return name;
    QString escaped = name;
    // Doubling inner quotes keeps the name one identifier: a"b becomes "a""b".
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString StatementBuilder::name(const QString& identifier) const {
    return quotedIdentifier(identifier, fDialect);
}

// Each part is decided on its own, so table "my tab" with column "ID" gives "\"my tab\".ID".
QString StatementBuilder::column(const QString& table, const QString& column) const {
    return name(table) + QLatin1Char('.') + name(column);
}

// An empty condition adds nothing, so no statement ends in a bare " where ".
QString StatementBuilder::where(const QString& condition) {
    return condition.isEmpty() ? QString() : QStringLiteral(" where ") + condition;
}

// Markers count from 0 in the list's order. {"D1","d2"} gives "(D1<:V0) or (\"d2\"<:V1)", and the
// caller binds one date per column in that order. An empty list yields an empty string, which
// where() then drops.
QString StatementBuilder::anyDateBefore(const QStringList& dateColumns) const {
    QStringList terms;
    for (qsizetype i = 0; i < dateColumns.size(); ++i)
        terms << QStringLiteral("(%1<:V%2)").arg(name(dateColumns.at(i))).arg(i);
    return terms.join(QStringLiteral(" or "));
}

// The marker goes in as given, unquoted; only the column name is quoted.
QString StatementBuilder::equals(const QString& column, const QString& marker) const {
    return name(column) + QStringLiteral(" = :") + marker;
}

QString StatementBuilder::selectAll(const QString& table, const QString& condition) const {
    return QStringLiteral("select * from ") + name(table) + where(condition);
}

QString StatementBuilder::selectColumns(const QStringList& columns, const QString& table,
                                        const QString& condition) const {
    QStringList names;
    for (const QString& c : columns)
        names << name(c);
    // Each column name is quoted separately and the names are joined with ", " in the caller's
    // order.
    return QStringLiteral("select ") + names.join(QStringLiteral(", ")) + QStringLiteral(" from ") +
           name(table) + where(condition);
}

QString StatementBuilder::selectCount(const QString& table, const QString& condition) const {
    return QStringLiteral("select count(*) from ") + name(table) + where(condition);
}

QString StatementBuilder::deleteFrom(const QString& table, const QString& condition) const {
    return QStringLiteral("delete from ") + name(table) + where(condition);
}

// The key is bound to V1, not V0, so the caller must bind its key value under that marker.
QString StatementBuilder::deleteByKey(const QString& table, const QString& keyColumn) const {
    return deleteFrom(table, equals(keyColumn, QStringLiteral("V1")));
}

// Names and markers are built in the same loop, so column i always pairs with :Vi. {"A","b"} gives
// "insert into T (A, \"b\") values (:V0, :V1)".
QString StatementBuilder::insertInto(const QString& table, const QStringList& columns) const {
    QStringList names, markers;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        names << name(columns.at(i));
        markers << QStringLiteral(":V%1").arg(i);
    }
    return QStringLiteral("insert into ") + name(table) + QStringLiteral(" (") +
           names.join(QStringLiteral(", ")) + QStringLiteral(") values (") +
           markers.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString StatementBuilder::alterTrigger(const QString& trigger, bool active) const {
    return QStringLiteral("alter trigger ") + name(trigger) +
           (active ? QStringLiteral(" active") : QStringLiteral(" inactive"));
}

// QString::number writes a negative value with its minus sign, e.g. "restart with -5".
QString StatementBuilder::restartSequence(const QString& sequence, qint64 value) const {
    // The engine takes no parameter in a metadata statement: the value is a literal, written
    // from an integer, so nothing but digits and a sign can reach the text.
    return QStringLiteral("alter sequence ") + name(sequence) + QStringLiteral(" restart with ") +
           QString::number(value);
}

// A fixed text: the catalogue names and LIKE patterns are literals, so no builder quoting applies.
QString StatementBuilder::listTriggers() {
    return QStringLiteral("select * from RDB$TRIGGERS where RDB$TRIGGER_NAME like 'T%' and "
                          "RDB$RELATION_NAME like 'TBL_%'");
}

// The table name bound to V0 is compared with the name as the catalogue stores it, not with its
// quoted form.
QString StatementBuilder::columnsOfTable() {
    return QStringLiteral("select trim(rdb$field_name) from rdb$relation_fields where "
                          "rdb$relation_name = :V0");
}

// "first 1" together with ordering by field position picks the lowest-positioned column. The NOT
// NULL flag comes from the column itself, else from its domain through rdb$field_source, else 0.
// The subquery counts unique, active, one-segment, non-expression indices whose single segment is
// this column.
QString StatementBuilder::firstColumnOfTable() {
    return QStringLiteral(
        "select first 1 trim(rf.rdb$field_name), "
        "coalesce(rf.rdb$null_flag, f.rdb$null_flag, 0), "
        "(select count(*) from rdb$indices i join rdb$index_segments s on s.rdb$index_name = "
        "i.rdb$index_name where i.rdb$relation_name = rf.rdb$relation_name and i.rdb$unique_flag "
        "= 1 and i.rdb$segment_count = 1 and coalesce(i.rdb$index_inactive, 0) = 0 and "
        "i.rdb$expression_blr is null and s.rdb$field_name = rf.rdb$field_name) "
        "from rdb$relation_fields rf join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
        "where rf.rdb$relation_name = :V0 order by rf.rdb$field_position");
}

// A null system flag counts as 0, so only user indices remain. "order by 1" sorts on the trimmed
// name.
QString StatementBuilder::activeIndices() {
    return QStringLiteral("select trim(rdb$index_name) from rdb$indices "
                          "where coalesce(rdb$system_flag, 0) = 0 "
                          "and coalesce(rdb$index_inactive, 0) = 0 order by 1");
}

} // namespace db
