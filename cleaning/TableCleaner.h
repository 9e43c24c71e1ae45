#pragma once

// Removes rows from one table of the work copy: either the rows a generated select
// finds, deleted one by one by their first column, or the rows of a list of keys, or
// the whole table. Restarts the table's sequence when everything is removed and ends
// each table with a retaining commit. A failing single statement is logged, shown, and
// the run goes on.
//
// The one-by-one deletes run as a loop inside the engine (DeleteBlock). A row the loop
// could not delete is then deleted once more through RunCommand with the statement a
// per-row delete uses, so its log line and message are the same.

#include "cleaning/RemovalReport.h"
#include "db/Value.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

class RowArchive;
class RunHost;
namespace db {
class Connection;
class Query;
class StatementBuilder;
} // namespace db

// Where a list of ids came from: the keyField values of the rows of table that the select
// form's condition on dates finds. With it the id-list form walks that selection inside
// the engine instead of sending one statement per id.
struct IdSource {
    QString table;
    QString dates;
    QString keyField;
};

class TableCleaner final {
public:
    TableCleaner(db::Connection& conx, db::Query& q1, db::Query& q2, RunHost& host);

    // Runs one statement through q2, binding param1 to its first parameter if it has one.
    // Never raises for a failing statement.
    void RunCommand(const QString& aCmd, const db::DbValue& param1, bool messageOnError);

    // "select * from T", with "where (D0<:V0) or (D1<:V1) ..." in prior-to mode.
    QString GenerateSQLQuery(const QString& tableName, const QString& dates) const;
    // The condition of that select: "(D0<:V0) or (D1<:V1) ..." in prior-to mode, else empty.
    QString dateCondition(const QString& dates) const;

    // Select form: the rows the generated select finds.
    void CleanTable(const QString& tableName, const QString& dates, const QString& generatorName,
                    bool messageOnError);
    // Id-list form: the rows whose keyField is in idList, or the whole table without a list.
    void CleanTable(const QString& tableName, const QString& keyField,
                    const std::vector<qint32>* idList, const QString& generatorName,
                    bool messageOnError, const IdSource* source = nullptr);

    bool priorToMode() const;
    // Whether the database has the table; a station of an older product version may lack
    // one of the listed tables.
    bool hasTable(const QString& tableName);
    // The listed date columns the table has (";"-separated). A missing one is warned of once
    // and left out: the rows are chosen by the others. Empty when the table is missing.
    QString usableDates(const QString& tableName, const QString& dates, bool warnMissing = true);
    // Binds the cut-off date to every parameter of q1.
    void bindCutOff();

    const RemovalReport& report() const { return fReport; }

    // From now on every row is read into archive, in this transaction, right before the
    // statements that remove it; a row that then stays is taken out again.
    void setArchive(RowArchive* archive) { fArchive = archive; }

private:
    // Reads the rows of tableName that select (the cut-off bound to its markers) finds into
    // the archive, when there is one; returns how many.
    quint64 archiveRows(const QString& tableName, const QString& select);
    // A delete through RunCommand that left its rows: they stay in the station, so they go
    // out of the archive (those whose keyField holds key; all of them without a keyField).
    void runAndKeepArchived(const QString& tableName, const QString& keyField,
                            const QString& deleteSql, const db::DbValue& key, bool messageOnError);
    // The table's column names (empty when the table is missing), read once per table.
    const QStringList& columnsOf(const QString& tableName);
    // Warns once of each text: a table named by two rules is not warned of twice.
    void warnOnce(const QString& text);
    // False, after a warning, when the table or a column the statement needs is missing;
    // *dates then holds the date columns to select by.
    bool usable(const QString& tableName, const QString& keyField, QString* dates);
    void restartSequence(const QString& generatorName);
    // The statements in the dialect of the database.
    db::StatementBuilder sql() const;
    // The condition of the generated select (empty without one) and its marker count.
    QString condition(const QString& dates, int* paramCount) const;
    // Runs a delete block, moving channel 2 on from *shown as it reports, and sends each
    // failing key through RunCommand with deleteSql. With selected, the block walks what an
    // earlier walk of those rows left: the rows it does not find count as removed.
    void runBlock(const QString& block, int paramCount, const QString& deleteSql,
                  bool messageOnError, quint64* shown, const quint64* selected,
                  const QString& tableName, const QString& keyField);

    db::Connection& fConx;
    db::Query& fQ1;
    db::Query& fQ2;
    RunHost& fHost;
    RemovalReport fReport;
    int fCurrentTable = -1;
    std::map<QString, QStringList> fColumns;
    QSet<QString> fWarned;
    RowArchive* fArchive = nullptr;
};
