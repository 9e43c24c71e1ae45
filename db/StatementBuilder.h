#pragma once

// The texts of the statements the program sends to a Firebird database, made in one place:
// every name goes in through one quoting rule and every value travels as a bound parameter
// (":V0", ":V1", ...), never as text, so no name or value can change what a statement does.
// The one exception is the number a sequence restarts with (see restartSequence).

#include <QString>
#include <QStringList>

namespace db {

// How a table, column, trigger or sequence name goes into a statement. In dialect 3 a name the
// engine reads back unchanged when it stands bare (upper-case letters, digits, "_" and "$", led
// by a letter, and no reserved word) goes in bare, as the product's own scripts write it; any
// other goes in double quotes with its inner quotes doubled, so lower-case, blank-holding and
// reserved names work. Dialect 1 has no quoted names (its names are plain upper case): the name
// goes in bare.
QString quotedIdentifier(const QString& name, int dialect = 3);

class StatementBuilder final {
public:
    explicit StatementBuilder(int dialect = 3) : fDialect(dialect) {}

    int dialect() const { return fDialect; }
    // A name as quotedIdentifier writes it in this builder's dialect.
    QString name(const QString& identifier) const;
    // "TABLE.COLUMN", each part quoted on its own.
    QString column(const QString& table, const QString& column) const;

    // The rows any of whose dates lies before the value bound to the markers:
    // "(D0<:V0) or (D1<:V1) ...", one marker per column in order; empty without columns.
    QString anyDateBefore(const QStringList& dateColumns) const;
    // "COLUMN = :marker".
    QString equals(const QString& column, const QString& marker) const;

    // "select * from T", with " where " and the condition when there is one.
    QString selectAll(const QString& table, const QString& condition = QString()) const;
    // "select A, B from T", with " where " and the condition when there is one.
    QString selectColumns(const QStringList& columns, const QString& table,
                          const QString& condition = QString()) const;
    // "select count(*) from T", with " where " and the condition when there is one.
    QString selectCount(const QString& table, const QString& condition = QString()) const;
    // "delete from T", with " where " and the condition when there is one.
    QString deleteFrom(const QString& table, const QString& condition = QString()) const;
    // "delete from T where KEY = :V1": one row's delete by its key, the key bound to V1.
    QString deleteByKey(const QString& table, const QString& keyColumn) const;
    // "insert into T (A, B) values (:V0, :V1)".
    QString insertInto(const QString& table, const QStringList& columns) const;
    // "alter trigger NAME active" or "... inactive".
    QString alterTrigger(const QString& trigger, bool active) const;
    // "alter sequence NAME restart with N".
    QString restartSequence(const QString& sequence, qint64 value) const;

    // The system-table queries. Each names its own columns; a name to look up is bound to V0.
    // The triggers that would fire on the run's deletes: name beginning with T, on a table
    // whose name matches TBL_%.
    static QString listTriggers();
    // The column names of the table named by V0, trimmed of the system column's pad blanks.
    static QString columnsOfTable();
    // The first column of the table named by V0: its name, whether it is NOT NULL, and how
    // many active single-column unique indices it leads.
    static QString firstColumnOfTable();
    // The active indices of the user tables, by name.
    static QString activeIndices();

private:
    // " where " and the condition, or nothing.
    static QString where(const QString& condition);

    int fDialect;
};

} // namespace db
