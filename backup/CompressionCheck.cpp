/*
 * Checks that a compression's restored copy is whole before it replaces the database.
 * readActiveIndices records the indices active in the source, feed collects per-table row counts
 * from the interleaved verbose lines of both halves, and verify compares the counts and reopens
 * the copy to compare its active indices. An optional hook can alter the restored counts just
 * before the comparison.
 */
#include "backup/CompressionCheck.h"

#include "common/FaultPoint.h"
#include "db/Connection.h"
#include "db/ConnectionFactory.h"
#include "db/Query.h"
#include "db/ResultSet.h"
#include "db/StatementBuilder.h"

#include <QRegularExpression>
#include <set>
#include <stdexcept>

namespace {

std::function<void(const QString&, TableRowCounts&)>& restoredCopyHook() {
    // A function-local static, so the hook set by setRestoredCopyHook is shared by every check in
    // the process.
    static std::function<void(const QString&, TableRowCounts&)> hook;
    return hook;
}

} // namespace

void setRestoredCopyHook(std::function<void(const QString& restored, TableRowCounts& rows)> hook) {
    restoredCopyHook() = std::move(hook);
}

QStringList activeIndices(const QString& database) {
    db::Connection conx;
    db::ConnectionFactory().prepare(conx, database);
    conx.setReadOnly(true);
    // Opens the database read-only, only to list the index names from column 0.
    conx.Open();
    QStringList indices;
    {
        db::Query q(conx);
        q.SetSQL(db::StatementBuilder::activeIndices());
        q.Fetch([&](const db::ResultSet& row) { indices << row.asString(0, 0); });
        // The query is closed inside its own scope, before the connection closes.
        q.Close();
    }
    conx.Close();
    return indices;
}

void CompressionCheck::readActiveIndices(const QString& database) {
    fActiveIndices = activeIndices(database);
}

void CompressionCheck::feed(const QString& line) {
    // The pattern is anchored and matched on trimmed text, so "12 records written" matches but a
    // longer line that contains it does not.
    static const QRegularExpression count(QStringLiteral("^(\\d+) records? (written|restored)$"));
    static const QLatin1StringView writing("writing data for table ");
    static const QLatin1StringView restoring("restoring data for table ");
    const QString text = line.trimmed();
    if (text.startsWith(writing)) {
        fWriting = text.mid(writing.size()).trimmed();
        return;
    }
    if (text.startsWith(restoring)) {
        fRestoring = text.mid(restoring.size()).trimmed();
        return;
    }
    const QRegularExpressionMatch m = count.match(text);
    if (!m.hasMatch())
        return;
    // A large table also gets a line every so many rows on the way: the last line before
    // the next table's is its total.
    const bool written = m.captured(2) == QLatin1String("written");
    const QString& table = written ? fWriting : fRestoring;
    // A later count for the same table overwrites an earlier one. A count seen before any
    // "writing" or "restoring" header is dropped.
    if (!table.isEmpty())
        (written ? fWritten : fRestored)[table] = m.captured(1).toLongLong();
}

void CompressionCheck::verify(const QString& restoredFile) {
    faultPoint("compression-check");
    if (restoredCopyHook())
        restoredCopyHook()(restoredFile, fRestored);
    QStringList differences;
    // A table the backup wrote no line for holds no rows; so does one the restore skipped.
    std::set<QString> tables;
    for (const auto& [table, rows] : fWritten)
        tables.insert(table);
    for (const auto& [table, rows] : fRestored)
        tables.insert(table);
    for (const QString& table : tables) {
        const auto w = fWritten.find(table);
        const auto r = fRestored.find(table);
        const qint64 written = w == fWritten.end() ? 0 : w->second;
        // For example, table T with 12 rows written and none restored gives "table T: 12 rows
        // backed up, 0 restored".
        const qint64 restored = r == fRestored.end() ? 0 : r->second;
        if (written != restored)
            differences << QStringLiteral("table %1: %2 rows backed up, %3 restored")
                               .arg(table)
                               .arg(written)
                               .arg(restored);
    }
    QStringList activeAfter;
    try {
        activeAfter = activeIndices(restoredFile);
    } catch (const std::exception& e) {
        // An attach failure becomes its own error and skips the index comparison.
        throw std::runtime_error("The restored database cannot be opened: " +
                                 std::string(e.what()));
    }
    for (const QString& index : std::as_const(fActiveIndices)) {
        if (!activeAfter.contains(index))
            differences << QStringLiteral("index %1 is not active").arg(index);
    }
    // All differences are reported in a single exception, joined with "; ".
    if (!differences.isEmpty())
        throw std::runtime_error(
            ("The restored database is not whole: " + differences.join(QStringLiteral("; ")))
                .toStdString());
}
