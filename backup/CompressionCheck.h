#pragma once

// The check of a compression before its restored copy takes the place of the database.
// Firebird's restore can report success for a copy that is not whole (an index left
// inactive because it could not be built, rows of a table that did not come back). So the
// restored copy must attach, every table must have as many rows as the backup wrote, and
// every index that was active in the database must be active in the copy. The row counts
// come from the verbose lines of the backup and of the restore, so the check costs no scan.

#include <QString>
#include <QStringList>
#include <functional>
#include <map>

using TableRowCounts = std::map<QString, qint64>;

class CompressionCheck final {
public:
    // Reads the active indices of the database that was backed up; throws with the
    // engine's message when it cannot.
    void readActiveIndices(const QString& database);

    // A verbose line of the backup or of the restore, as the job hands it on (without gbak's
    // prefix), in any interleaving of the two.
    void feed(const QString& line);
    // Throws std::runtime_error naming what does not match when restored is not whole.
    void verify(const QString& restored);

    const TableRowCounts& written() const { return fWritten; }
    const TableRowCounts& restored() const { return fRestored; }

private:
    QStringList fActiveIndices;
    TableRowCounts fWritten;
    TableRowCounts fRestored;
    // The table each half is at: the backup's and the restore's lines interleave.
    QString fWriting;
    QString fRestoring;
};

// The user indices of a database that are active, sorted; throws with the engine's message
// when the file cannot be attached.
QStringList activeIndices(const QString& database);

// Test seam: called with the restored file and the row counts the restore reported, right
// before they are checked; a test damages either there, as a restore that was not whole
// would have. An empty function removes it.
void setRestoredCopyHook(std::function<void(const QString& restored, TableRowCounts& rows)> hook);
