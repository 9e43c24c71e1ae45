/*
 * Deletes rows one table at a time through a shared connection and two queries: fQ1 reads (column
 * lists, counts, archive selections) and fQ2 runs the deletes, so a read and a delete never share
 * a query. Each CleanTable first checks that the table and the columns it names exist, warning
 * once per text, and records the table in fReport. It then copies the rows about to go into
 * fArchive when there is one, deletes them by walking a selection with DeleteBlock or with one
 * statement per key, and retries failing keys alone. It ends by restarting the generator and
 * calling CommitRetaining. In prior-to mode, rows are chosen by the anyDateBefore condition, and
 * every parameter of that condition is bound to the host's cut-off date.
 */
#include "cleaning/TableCleaner.h"

#include "common/FaultPoint.h"

#include "cleaning/DeleteBlock.h"
#include "cleaning/RowArchive.h"
#include "cleaning/RunHost.h"
#include "common/ItemList.h"
#include "db/Connection.h"
#include "db/DbError.h"
#include "db/Query.h"
#include "db/StatementBuilder.h"
#include "env/Log.h"

#include <QSet>
#include <algorithm>
#include <optional>

TableCleaner::TableCleaner(db::Connection& conx, db::Query& q1, db::Query& q2, RunHost& host)
    : fConx(conx), fQ1(q1), fQ2(q2), fHost(host) {}

bool TableCleaner::priorToMode() const {
    return fHost.priorToMode();
}

const QStringList& TableCleaner::columnsOf(const QString& tableName) {
    // Column lists are cached under the exact table name. A table the engine does not know is
    // cached as an empty list, which is what hasTable treats as missing.
    const auto known = fColumns.find(tableName);
    if (known != fColumns.end())
        return known->second;
    fQ1.Close();
    fQ1.SetSQL(db::StatementBuilder::columnsOfTable());
    fQ1.SetParam(0, db::DbValue::text(tableName));
    const db::ResultSet rs = fQ1.Open();
    fQ1.Close();
    QStringList columns;
    for (qsizetype r = 0; r < rs.rowCount(); ++r)
        columns << rs.asString(r, 0);
    return fColumns.emplace(tableName, columns).first->second;
}

void TableCleaner::warnOnce(const QString& text) {
    // The same text is logged and shown to the operator at most once for the whole life of this
    // cleaner.
    if (fWarned.contains(text))
        return;
    fWarned.insert(text);
    DebugOut(text, 0, QString());
    fHost.DlgWarning(text);
}

bool TableCleaner::hasTable(const QString& tableName) {
    if (!columnsOf(tableName).isEmpty())
        return true;
    warnOnce(QStringLiteral("The table ") + tableName +
             QStringLiteral(" is not in this database; it was skipped."));
    return false;
}

QString TableCleaner::usableDates(const QString& tableName, const QString& dates,
                                  bool warnMissing) {
    if (!hasTable(tableName))
        return QString();
    const QStringList& columns = columnsOf(tableName);
    QStringList kept;
    // Example: dates "A;B;C" where B is missing gives "A;C". A missing column is warned about only
    // in prior-to mode and only when warnMissing is set.
    const int count = itemCountEx(dates, QStringLiteral(";"));
    for (int i = 0; i < count; ++i) {
        const QString column = itemEx(i, dates, QStringLiteral(";"));
        if (columns.contains(column, Qt::CaseInsensitive))
            kept << column;
        else if (priorToMode() && warnMissing)
            warnOnce(QStringLiteral("The column ") + column + QStringLiteral(" of table ") +
                     tableName +
                     QStringLiteral(" is not in this database; the rows were chosen by the "
                                    "table's other dates."));
    }
    return kept.join(QLatin1Char(';'));
}

bool TableCleaner::usable(const QString& tableName, const QString& keyField, QString* dates) {
    if (!hasTable(tableName))
        return false;
    if (!keyField.isEmpty() && !columnsOf(tableName).contains(keyField, Qt::CaseInsensitive)) {
        warnOnce(QStringLiteral("The column ") + keyField + QStringLiteral(" of table ") +
                 tableName + QStringLiteral(" is not in this database; the table was skipped."));
        return false;
    }
    if (!dates || dates->isEmpty())
        return true;
    const QString listed = *dates;
    // Without any of its dates a prior-to selection would take every row: the table stays.
    if (priorToMode() && usableDates(tableName, listed, false).isEmpty()) {
        warnOnce(QStringLiteral("None of the date columns ") + listed +
                 QStringLiteral(" of table ") + tableName +
                 QStringLiteral(" is in this database; the table was skipped."));
        return false;
    }
    *dates = usableDates(tableName, listed);
    return true;
}

void TableCleaner::RunCommand(const QString& aCmd, const db::DbValue& param1, bool messageOnError) {
    fQ2.Close();
    fQ2.SetSQL(aCmd);
    // Only the first parameter is bound, and only when the statement has one.
    if (fQ2.ParamCount() > 0)
        fQ2.SetParam(0, param1);
    try {
        const quint64 changed = fQ2.ExecSQL();
        // Only statements that start with "delete " count toward the report, and only once
        // CleanTable has set a current table.
        if (fCurrentTable >= 0 && aCmd.startsWith(QLatin1String("delete ")))
            fReport.add(fCurrentTable, changed);
    } catch (const db::StatementCancelled&) {
        // A stop of the run, not a failing row: the run ends.
        throw;
    } catch (const db::DbError& e) {
        // The log names the statement with its markers, not the bound value.
        DebugOut(aCmd + QStringLiteral(": \r\n") + e.message(), 0, QString());
        if (messageOnError)
            fHost.DlgError(e.message());
    }
    fQ2.Close();
}

db::StatementBuilder TableCleaner::sql() const {
    return db::StatementBuilder(fQ1.dialect());
}

QString TableCleaner::dateCondition(const QString& dates) const {
    // Outside prior-to mode, or with no dates, there is no condition, so the selection takes every
    // row of the table.
    if (!priorToMode() || dates.isEmpty())
        return QString();
    QStringList columns;
    const int count = itemCountEx(dates, QStringLiteral(";"));
    for (int i = 0; i < count; ++i)
        columns << itemEx(i, dates, QStringLiteral(";"));
    return sql().anyDateBefore(columns);
}

QString TableCleaner::GenerateSQLQuery(const QString& tableName, const QString& dates) const {
    return sql().selectAll(tableName, dateCondition(dates));
}

void TableCleaner::bindCutOff() {
    const db::DbValue cutOff = db::DbValue::timestamp(fHost.cutOffDate());
    // Every parameter receives the same cut-off, however many times the condition refers to it.
    for (int i = 0; i < fQ1.ParamCount(); ++i)
        fQ1.SetParam(i, cutOff);
}

void TableCleaner::restartSequence(const QString& generatorName) {
    // Outside prior-to mode the condition is empty and every row is deleted, so the generator is
    // restarted at 0. Errors here are logged but never shown.
    if (!generatorName.isEmpty() && !priorToMode())
        RunCommand(sql().restartSequence(generatorName, 0), db::DbValue::null(), false);
}

QString TableCleaner::condition(const QString& dates, int* paramCount) const {
    const QString terms = dateCondition(dates);
    QStringList names;
    // The parameter count is the number of named parameters that convertNamedParameters finds in
    // the condition; DeleteBlock uses it to bind the cut-off.
    db::convertNamedParameters(terms, &names);
    *paramCount = int(names.size());
    return terms;
}

quint64 TableCleaner::archiveRows(const QString& tableName, const QString& select) {
    // Without an archive nothing is read, and 0 is returned.
    if (!fArchive)
        return 0;
    fQ1.Close();
    fQ1.SetSQL(select);
    bindCutOff();
    const quint64 added = fArchive->addRows(tableName, fQ1, fConx);
    fQ1.Close();
    return added;
}

void TableCleaner::runAndKeepArchived(const QString& tableName, const QString& keyField,
                                      const QString& deleteSql, const db::DbValue& key,
                                      bool messageOnError) {
    const quint64 before = fReport.removed(tableName);
    RunCommand(deleteSql, key, messageOnError);
    // An unchanged removed count means the delete failed or found no row. The rows archived for
    // that key are then dropped, so the archive keeps only rows that were really removed.
    if (fArchive && fReport.removed(tableName) == before)
        fArchive->forgetRows(tableName, keyField, key);
}

void TableCleaner::runBlock(const QString& block, int paramCount, const QString& deleteSql,
                            bool messageOnError, quint64* shown, const quint64* selected,
                            const QString& tableName, const QString& keyField) {
    DeleteBlock loop(fQ2);
    const DeleteBlock::Outcome outcome = loop.run(
        block, paramCount, db::DbValue::timestamp(fHost.cutOffDate()), [&](quint64 walked) {
            // Progress only moves forward: shown holds how far channel 2 has advanced, and only
            // the difference is added.
            if (walked > *shown) {
                fHost.AdvanceProgress(2, qint64(walked - *shown));
                *shown = walked;
            }
            faultPoint("rows-walked");
        });
    // After a walk that stopped at a failing row, the selected rows this walk did not find
    // were removed by that one.
    quint64 removed = outcome.removed;
    if (selected) {
        // Example: 100 rows selected and this walk found 60, so 40 were removed by the earlier
        // walk that stopped. removed is outcome.removed plus 40, and progress jumps to 100.
        removed += *selected - std::min(outcome.walked, *selected);
        if (*selected > *shown) {
            fHost.AdvanceProgress(2, qint64(*selected - *shown));
            *shown = *selected;
        }
    }
    if (fCurrentTable >= 0)
        fReport.add(fCurrentTable, removed);
    // Each key the walk could not delete is retried alone; a key that still fails leaves no rows
    // in the archive.
    for (const db::DbValue& key : outcome.failedKeys)
        runAndKeepArchived(tableName, keyField, deleteSql, key, messageOnError);
}

void TableCleaner::CleanTable(const QString& tableName, const QString& listedDates,
                              const QString& generatorName, bool messageOnError) {
    fHost.SetStatus(QStringLiteral("Cleaning: ") + tableName);
    faultPoint(QByteArray("table:" + tableName.toUtf8()).constData());
    QString dates = listedDates;
    // An empty key field skips the key-column check; only the table and its dates are checked.
    if (!usable(tableName, QString(), &dates))
        return;
    fCurrentTable = fReport.table(tableName);
    // The number of selected rows sets channel 2's maximum; the count also reads the pages
    // the deletes will touch.
    int paramCount = 0;
    const QString where = condition(dates, &paramCount);
    std::optional<FirstColumn> key;
    qint64 selected = -1;
    if (fArchive) {
        key = firstColumnOf(fQ1, tableName);
        // The rows the deletes below remove: by a unique key the selected ones (so their
        // number is the count); by a value, every row holding a selected row's value (never
        // a null one).
        const QString keyName = sql().name(key->name);
        // A unique key archives exactly the selected rows. Without a unique key, the archive holds
        // every row whose key is not null when there is no condition, and otherwise every row
        // whose key value appears among the selected rows.
        const quint64 archived = archiveRows(
            tableName, key->uniqueKey ? sql().selectAll(tableName, where)
                       : where.isEmpty()
                           ? sql().selectAll(tableName, keyName + QStringLiteral(" is not null"))
                           : sql().selectAll(
                                 tableName, keyName + QStringLiteral(" in (") +
                                                sql().selectColumns({key->name}, tableName, where) +
                                                QLatin1Char(')')));
        // Only with a unique key does the archived number equal the selected number; otherwise the
        // rows are counted below.
        if (key->uniqueKey)
            selected = qint64(archived);
    }
    if (selected < 0) {
        fQ1.Close();
        fQ1.SetSQL(sql().selectCount(tableName, where));
        bindCutOff();
        selected = fQ1.Open().asInt64(0, 0);
        fQ1.Close();
    }
    fHost.InitialiseProgress(2, selected);
    // With nothing selected, no delete runs, but the generator is still restarted and the work
    // committed.
    if (selected > 0) {
        if (!key)
            key = firstColumnOf(fQ1, tableName);
        // A row the walk could not delete is retried alone with this statement.
        const QString deleteSql = sql().deleteByKey(tableName, key->name);
        quint64 shown = 0;
        bool walked = false;
        if (key->uniqueKey) {
            // With the triggers off only a foreign key makes a delete fail, and most tables
            // have none that does: a walk without a savepoint and counts per row costs what
            // the set-based delete costs, a third less than the walk with them. When a row
            // fails, the walk with savepoints goes over what is left.
            try {
                // The final false asks DeleteBlock for the walk without savepoints.
                runBlock(DeleteBlock::selectForm(tableName, *key, where, paramCount, false),
                         paramCount, deleteSql, messageOnError, &shown, nullptr, tableName,
                         key->name);
                walked = true;
            } catch (const db::StatementCancelled&) {
                throw;
            } catch (const db::DbError&) {
            }
        }
        if (!walked) {
            const quint64 all = quint64(selected);
            // Without a unique key, all stays unused and selected is passed as null, because the
            // selection was never counted by key.
            runBlock(DeleteBlock::selectForm(tableName, *key, where, paramCount), paramCount,
                     deleteSql, messageOnError, &shown, key->uniqueKey ? &all : nullptr, tableName,
                     key->name);
        }
    }
    restartSequence(generatorName);
    // CommitRetaining commits each table's work while keeping the transaction open for the next
    // table.
    fConx.CommitRetaining();
}

void TableCleaner::CleanTable(const QString& tableName, const QString& keyField,
                              const std::vector<qint32>* idList, const QString& generatorName,
                              bool messageOnError, const IdSource* source) {
    fHost.SetStatus(QStringLiteral("Cleaning: ") + tableName);
    faultPoint(QByteArray("table:" + tableName.toUtf8()).constData());
    // The key field must exist as well, or the table is skipped.
    if (!usable(tableName, keyField, nullptr))
        return;
    fCurrentTable = fReport.table(tableName);
    // With no id list, the whole table is archived and then deleted with a single statement.
    if (idList) {
        fHost.InitialiseProgress(2, qint64(idList->size()));
        const QString deleteSql = sql().deleteByKey(tableName, keyField);
        // An empty list takes the per-id branch below, which then deletes nothing.
        if (source && !idList->empty()) {
            // The list is what the source's selection finds, so walking that selection
            // inside the engine deletes the rows of exactly the listed ids.
            int paramCount = 0;
            // The condition is built from the source table's usable dates, so the walk selects the
            // same ids that produced the list.
            const QString where = condition(usableDates(source->table, source->dates), &paramCount);
            archiveRows(tableName,
                        sql().selectAll(tableName, sql().name(keyField) + QStringLiteral(" in (") +
                                                       sql().selectColumns({source->keyField},
                                                                           source->table, where) +
                                                       QLatin1Char(')')));
            quint64 shown = 0;
            runBlock(DeleteBlock::idListForm(tableName, keyField, source->table, source->keyField,
                                             where, paramCount, fQ1.dialect()),
                     paramCount, deleteSql, messageOnError, &shown, nullptr, tableName, keyField);
        } else {
            // One statement selects the rows of a single id through the named parameter V0, and it
            // is reused for every id.
            const QString byKey =
                sql().selectAll(tableName, sql().equals(keyField, QStringLiteral("V0")));
            for (const qint32 id : *idList) {
                fHost.StepProgress(2);
                if (fArchive) {
                    fQ1.Close();
                    fQ1.SetSQL(byKey);
                    fQ1.SetParam(0, db::DbValue::int32(id));
                    // Each id's rows are archived just before its delete; runAndKeepArchived drops
                    // them again if the delete removes nothing.
                    fArchive->addRows(tableName, fQ1, fConx);
                    fQ1.Close();
                }
                runAndKeepArchived(tableName, keyField, deleteSql, db::DbValue::int32(id),
                                   messageOnError);
            }
        }
    } else {
        archiveRows(tableName, sql().selectAll(tableName));
        runAndKeepArchived(tableName, QString(), sql().deleteFrom(tableName), db::DbValue::null(),
                           messageOnError);
    }
    restartSequence(generatorName);
    fConx.CommitRetaining();
}
