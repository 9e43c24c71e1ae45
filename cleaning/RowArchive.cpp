/*
 * Writes the rows a run removes into a new SQLite file, kept under a hidden, locked temporary name
 * beside the final path until the run ends. The constructor sweeps leftovers, creates and locks
 * the temporary file, opens it with journaling off and begins one transaction that lasts the whole
 * run. addRows creates each archive table on first use from the select's columns and appends
 * through a cached insert, and forgetRows deletes rows the run could not remove; both keep fRows
 * in step. finish must come last: it checks fRows against the RemovalReport, records the run,
 * commits, closes, syncs and renames without replacing. The destructor removes the file unless it
 * was both finished and kept.
 */
#include "cleaning/RowArchive.h"

#include "common/Clock.h"
#include "common/FaultPoint.h"
#include "db/Connection.h"
#include "db/Query.h"
#include "db/ResultSet.h"
#include "env/FileSafety.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Read only inside the constructor, so a change reaches only archives started afterwards; 0 or
// less sets no limit.
int gPageLimit = 0;

// A table or column name as SQLite reads it back unchanged, whatever it holds.
QString quoted(const QString& name) {
    // Each embedded double quote is doubled and the whole is wrapped in quotes: a"b becomes
    // "a""b".
    QString inner = name;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// exists() follows links, so a dangling symlink reports false; checking isSymLink as well counts
// such a name as taken.
bool nameTaken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The run's facts, one row.
const char* const runTable = "create table archive_run (station_file TEXT, mode TEXT, "
                             "cut_off TEXT, categories TEXT, started_at TEXT, finished_at TEXT, "
                             "tool_version TEXT)";
// The rows each station table lost, as checked against the run's own counts.
const char* const tablesTable = "create table archive_tables (table_name TEXT, rows INTEGER)";

// Seconds precision with no zone or milliseconds, in whatever time spec the QDateTime carries.
QString isoTime(const QDateTime& t) {
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

// The binds use SQLITE_STATIC, so values and blobs keep each column's data alive until
// sqlite3_step has read it; one slot per column is reused row after row. rows counts appends only,
// while fRows holds the net count after forgetRows.
struct RowArchive::Table {
    Statement insert;
    std::vector<db::PlainValue> values;
    std::vector<QByteArray> blobs;
    quint64 rows = 0;
};

// sqlite3_close_v2 defers the close while statements remain unfinalized instead of failing, so
// this deleter never leaks the handle.
void RowArchive::DatabaseCloser::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

void RowArchive::StatementFinalizer::operator()(sqlite3_stmt* s) const {
    sqlite3_finalize(s);
}

void RowArchive::setPageLimit(int pages) {
    gPageLimit = pages;
}

// The final path is made absolute once, so the check, the sweep, the temporary name and the rename
// all refer to one folder.
RowArchive::RowArchive(const QString& finalPath, const ArchivedRun& run)
    : fFinalPath(QFileInfo(finalPath).absoluteFilePath()), fRun(run) {
    // This check comes before the sweep, so a taken name leaves the folder untouched.
    if (nameTaken(fFinalPath))
        throw ArchiveError(QStringLiteral("The archive file %1 exists already; an archive is "
                                          "never replaced. Nothing was done.")
                               .arg(fFinalPath));
    const QFileInfo finalInfo(fFinalPath);
    // What killed runs left beside it goes first: only this account's files no live run holds
    // locked.
    static const QRegularExpression leftover(
        QStringLiteral("^\\..+\\.dolvane-archive-[0-9a-f]{8}$"));
    // The glob only narrows the folder listing; the regex keeps names of exactly the shape built
    // below, a dot, a name and the suffix with eight lowercase hex digits.
    sweepUnlocked(
        finalInfo.absolutePath(), QStringLiteral(".*.dolvane-archive-*"), SweptKind::Files,
        [](const QString& name) { return leftover.match(name).hasMatch(); }, {QString(), true});
    // Beside the final name, so the rename stays on one file system; hidden, and locked for
    // as long as this run lives.
    for (int attempt = 0; fTempPath.isEmpty(); ++attempt) {
        // The random 32-bit value is printed as eight zero-padded lowercase hex digits, e.g.
        // 0x1a2b gives "00001a2b", which is what the sweep's pattern matches.
        const QString candidate =
            finalInfo.absolutePath() + QStringLiteral("/.") + finalInfo.fileName() +
            QStringLiteral(".dolvane-archive-%1")
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        // O_CREAT with O_EXCL fails with EEXIST when anything, a dangling link included, already
        // has the name, so the run only writes a file it created itself.
        const int fd = ::open(QFile::encodeName(candidate).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            // From here fLock owns the descriptor, so any later throw closes it.
            fLock.reset(fd);
            ::flock(fd, LOCK_EX);
            fTempPath = candidate;
        } else if (errno != EEXIST || attempt > 100) {
            throw ArchiveError(QStringLiteral("Could not write the archive: ") +
                               QString::fromUtf8(FileError(fFinalPath, errno).what()) +
                               QStringLiteral(". Nothing was done."));
        }
    }
    // The temporary file exists from here on, so any failure below removes it before the exception
    // goes on.
    try {
        sqlite3* db = nullptr;
        // Without SQLITE_OPEN_CREATE SQLite opens the empty file just created and locked rather
        // than making one of its own.
        const int rc = sqlite3_open_v2(QFile::encodeName(fTempPath).constData(), &db,
                                       SQLITE_OPEN_READWRITE, nullptr);
        // The handle is stored even on failure, since SQLite can return one together with an error
        // code; fail reads its message and the deleter closes it. A null handle means SQLite could
        // not allocate one.
        fDb.reset(db);
        if (rc != SQLITE_OK)
            fail(QStringLiteral("open"));
        // The file is new and only ever given its name when whole: no journal is needed, and
        // the one sync before the rename is all the durability it takes.
        execute(QStringLiteral("pragma journal_mode = off"));
        execute(QStringLiteral("pragma synchronous = off"));
        execute(QStringLiteral("pragma locking_mode = exclusive"));
        // Rows are only ever appended: large pages mean fewer writes, and a small cache
        // holds the pages the appends touch, so the run's memory stays what it was.
        execute(QStringLiteral("pragma page_size = 16384"));
        // A negative cache_size counts KiB: 4096 KiB, i.e. 256 pages of 16384 bytes.
        execute(QStringLiteral("pragma cache_size = -4096"));
        // The cap in bytes is pages times 16384: a limit of 10 stops the file near 160 KiB.
        if (gPageLimit > 0)
            execute(QStringLiteral("pragma max_page_count = %1").arg(gPageLimit));
        execute(QStringLiteral("begin"));
        execute(QLatin1String(runTable));
        execute(QLatin1String(tablesTable));
    } catch (...) {
        removeFiles();
        throw;
    }
}

// An unfinished archive, or a finished one whose run never called keep(), is deleted; only a
// finished and kept one survives.
RowArchive::~RowArchive() {
    if (!fFinished || !fKept)
        removeFiles();
}

void RowArchive::removeFiles() {
    // Statements are finalized before the connection closes, so the close really happens before
    // any file is removed.
    fTables.clear();
    fDb.reset();
    // Until finish renames it the file lives at fTempPath; from then on it lives at fFinalPath.
    if (!fFinished && !fTempPath.isEmpty())
        QFile::remove(fTempPath);
    // A finished archive whose station kept its rows describes a removal that never happened.
    if (fFinished && !fKept)
        QFile::remove(fFinalPath);
    // Let go only now: the file is gone, and closing a descriptor of a file SQLite still had
    // open would drop SQLite's own locks.
    fLock.reset();
}

// fDb is null only when sqlite3_open_v2 could not allocate a handle, hence the fixed reason.
void RowArchive::fail(const QString& doing) const {
    const QString reason =
        fDb ? QString::fromUtf8(sqlite3_errmsg(fDb.get())) : QStringLiteral("out of memory");
    throw ArchiveError(
        QStringLiteral("Could not write the archive %1 (%2): %3").arg(fFinalPath, doing, reason));
}

RowArchive::Statement RowArchive::prepare(const QString& sql) {
    sqlite3_stmt* s = nullptr;
    const QByteArray text = sql.toUtf8();
    // The explicit byte length spares SQLite a scan for the terminator; on failure s stays null
    // and fail throws before a Statement is built.
    if (sqlite3_prepare_v2(fDb.get(), text.constData(), int(text.size()), &s, nullptr) != SQLITE_OK)
        fail(QStringLiteral("prepare"));
    return Statement(s);
}

void RowArchive::execute(const QString& sql) {
    Statement s = prepare(sql);
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(s.get());
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("write"));
}

// A linear search keeps tables in first-use order, which rows() promises. Example: count(t, 0),
// then +5, then -2 leaves t at 3.
void RowArchive::count(const QString& table, qint64 delta) {
    for (auto& [name, rows] : fRows) {
        if (name == table) {
            rows = quint64(qint64(rows) + delta);
            return;
        }
    }
    fRows.emplace_back(table, quint64(delta));
}

// The first row seen fixes the table's columns and types; later calls return the cached Table
// whatever the row looks like. The map keeps each Table at a stable address, so the reference
// stays valid.
RowArchive::Table& RowArchive::tableFor(const QString& table, const db::ResultSet& row) {
    auto known = fTables.find(table);
    if (known != fTables.end())
        return *known->second;
    QStringList columns;
    QStringList markers;
    for (int c = 0; c < row.columnCount(); ++c) {
        columns << quoted(row.columnName(c)) + QLatin1Char(' ') +
                       db::plainColumnType(row.columnType(c));
        markers << QStringLiteral("?");
    }
    execute(QStringLiteral("create table ") + quoted(table) + QStringLiteral(" (") +
            columns.join(QStringLiteral(", ")) + QLatin1Char(')'));
    auto made = std::make_unique<Table>();
    made->insert =
        prepare(QStringLiteral("insert into ") + quoted(table) + QStringLiteral(" values (") +
                markers.join(QStringLiteral(", ")) + QLatin1Char(')'));
    made->values.resize(size_t(row.columnCount()));
    made->blobs.resize(size_t(row.columnCount()));
    // Registers the table in fRows at zero, fixing its place in the order before any rows are
    // counted.
    count(table, 0);
    return *fTables.emplace(table, std::move(made)).first->second;
}

quint64 RowArchive::addRows(const QString& table, db::Query& q, db::Connection& conx) {
    quint64 added = 0;
    // tableFor is only reached from inside the callback, so a select that yields no rows creates
    // no table and no fRows entry.
    q.Fetch([&](const db::ResultSet& row) {
        Table& t = tableFor(table, row);
        sqlite3_stmt* s = t.insert.get();
        for (int c = 0; c < row.columnCount(); ++c) {
            db::PlainValue& v = t.values[size_t(c)];
            // Each column's value is refilled into the same PlainValue slot, whose bytes the binds
            // below point at.
            row.plain(0, c, v);
            const int at = c + 1;
            int rc = SQLITE_OK;
            switch (v.kind) {
            case db::PlainValue::Kind::Null:
                rc = sqlite3_bind_null(s, at);
                break;
            case db::PlainValue::Kind::Integer:
                rc = sqlite3_bind_int64(s, at, v.integer);
                break;
            case db::PlainValue::Kind::Real:
                rc = sqlite3_bind_double(s, at, v.real);
                break;
            case db::PlainValue::Kind::Text:
                rc = sqlite3_bind_text(s, at, v.bytes.constData(), int(v.bytes.size()),
                                       SQLITE_STATIC);
                break;
            case db::PlainValue::Kind::Bytes:
                rc = sqlite3_bind_blob(s, at, v.bytes.constData(), int(v.bytes.size()),
                                       SQLITE_STATIC);
                break;
            case db::PlainValue::Kind::TextBlob:
            case db::PlainValue::Kind::BinaryBlob: {
                // For the blob kinds the value's bytes are handed to conx.readBlob and the
                // returned contents, held in the column's slot, are bound in their place.
                QByteArray& contents = t.blobs[size_t(c)];
                contents = conx.readBlob(v.bytes);
                rc = v.kind == db::PlainValue::Kind::TextBlob
                         ? sqlite3_bind_text(s, at, contents.constData(), int(contents.size()),
                                             SQLITE_STATIC)
                         : sqlite3_bind_blob(s, at, contents.constData(), int(contents.size()),
                                             SQLITE_STATIC);
                break;
            }
            }
            if (rc != SQLITE_OK)
                fail(QStringLiteral("table ") + table);
        }
        const int rc = sqlite3_step(s);
        // Reset right after the step so the statement takes the next row; every column is rebound
        // each time, so no old binding is carried over.
        sqlite3_reset(s);
        if (rc != SQLITE_DONE)
            fail(QStringLiteral("table ") + table);
        ++added;
        ++t.rows;
    });
    // fRows is updated once per call rather than once per row.
    if (added > 0)
        count(table, qint64(added));
    faultPoint("rows-archived");
    return added;
}

quint64 RowArchive::forgetRows(const QString& table, const QString& column,
                               const db::DbValue& key) {
    // A table never archived has nothing to forget, so this returns 0 without touching the
    // database.
    if (fTables.find(table) == fTables.end())
        return 0;
    if (column.isEmpty()) {
        execute(QStringLiteral("delete from ") + quoted(table));
        // sqlite3_changes64 reports the rows deleted by the last statement, which is the delete
        // just run.
        const quint64 gone = quint64(sqlite3_changes64(fDb.get()));
        count(table, -qint64(gone));
        return gone;
    }
    Statement s = prepare(QStringLiteral("delete from ") + quoted(table) +
                          QStringLiteral(" where ") + quoted(column) + QStringLiteral(" = ?"));
    const db::PlainValue v = db::plainValue(key);
    switch (v.kind) {
    case db::PlainValue::Kind::Integer:
        sqlite3_bind_int64(s.get(), 1, v.integer);
        break;
    case db::PlainValue::Kind::Real:
        sqlite3_bind_double(s.get(), 1, v.real);
        break;
    case db::PlainValue::Kind::Text:
        sqlite3_bind_text(s.get(), 1, v.bytes.constData(), int(v.bytes.size()), SQLITE_STATIC);
        break;
    case db::PlainValue::Kind::Bytes:
        sqlite3_bind_blob(s.get(), 1, v.bytes.constData(), int(v.bytes.size()), SQLITE_STATIC);
        break;
    // Besides null, the two blob kinds land here too and also return 0 without deleting anything.
    default:
        // A null key matches nothing, as in the station's own delete.
        return 0;
    }
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        fail(QStringLiteral("table ") + table);
    const quint64 gone = quint64(sqlite3_changes64(fDb.get()));
    count(table, -qint64(gone));
    return gone;
}

// The two sets of table names are merged so a table that is only on one side is compared against
// 0: archived 5 against removed 4 throws, and so does a removed table with 3 rows that was never
// archived.
void RowArchive::finish(const RemovalReport& removed) {
    try {
        std::set<QString> tables;
        for (const auto& [table, rows] : fRows)
            tables.insert(table);
        for (const auto& [table, rows] : removed.rows())
            tables.insert(table);
        for (const QString& table : tables) {
            quint64 archived = 0;
            for (const auto& [name, rows] : fRows) {
                if (name == table)
                    archived = rows;
            }
            if (archived != removed.removed(table))
                throw ArchiveError(QStringLiteral("The archive holds %1 rows of %2, but the run "
                                                  "removed %3; the run was stopped.")
                                       .arg(archived)
                                       .arg(table)
                                       .arg(removed.removed(table)));
        }
        Statement run =
            prepare(QStringLiteral("insert into archive_run values (?, ?, ?, ?, ?, ?, ?)"));
        // The facts follow archive_run's column order; the cut-off is present only in prior-to
        // mode with a valid date.
        const QStringList facts{
            fRun.stationFile,
            fRun.priorTo ? QStringLiteral("Remove Data Prior To")
                         : QStringLiteral("Remove All Selected Data"),
            fRun.priorTo && fRun.cutOff.isValid() ? fRun.cutOff.toString(Qt::ISODate) : QString(),
            fRun.categories.join(QStringLiteral(", ")),
            isoTime(fRun.started),
            isoTime(currentDateTime()),
            fRun.toolVersion,
        };
        std::vector<QByteArray> texts;
        for (const QString& f : facts)
            texts.push_back(f.toUtf8());
        for (size_t i = 0; i < texts.size(); ++i) {
            // Only the cut-off (index 2) becomes NULL when empty; any other empty fact is stored
            // as empty text.
            if (i == 2 && texts[i].isEmpty())
                sqlite3_bind_null(run.get(), int(i) + 1);
            else
                sqlite3_bind_text(run.get(), int(i) + 1, texts[i].constData(), int(texts[i].size()),
                                  SQLITE_STATIC);
        }
        if (sqlite3_step(run.get()) != SQLITE_DONE)
            fail(QStringLiteral("archive_run"));
        Statement counted = prepare(QStringLiteral("insert into archive_tables values (?, ?)"));
        for (const auto& [table, rows] : fRows) {
            const QByteArray name = table.toUtf8();
            sqlite3_bind_text(counted.get(), 1, name.constData(), int(name.size()), SQLITE_STATIC);
            sqlite3_bind_int64(counted.get(), 2, qint64(rows));
            if (sqlite3_step(counted.get()) != SQLITE_DONE)
                fail(QStringLiteral("archive_tables"));
            sqlite3_reset(counted.get());
        }
        // sqlite3_close, unlike close_v2, fails while statements remain unfinalized, so every
        // statement is finalized before the commit and the close.
        run.reset();
        counted.reset();
        fTables.clear();
        execute(QStringLiteral("commit"));
        faultPoint("archive-written");
        if (sqlite3_close(fDb.get()) != SQLITE_OK)
            fail(QStringLiteral("close"));
        // The close succeeded, so the handle is released to keep the deleter from closing it
        // again.
        static_cast<void>(fDb.release());

        // On the disk before it has a name anyone trusts.
        syncData(fLock.get(), fTempPath);
        // A failed rename is reported as the final name having appeared after the constructor's
        // check.
        if (!renameNoReplace(fTempPath, fFinalPath))
            throw ArchiveError(QStringLiteral("The archive file %1 exists already; an archive "
                                              "is never replaced. The run was stopped.")
                                   .arg(fFinalPath));
        // Set straight after the rename, so from here removeFiles deletes the final file instead,
        // which happens if syncing the folder fails before keep().
        fFinished = true;
        // Syncing the folder makes the rename itself durable.
        syncFolder(QFileInfo(fFinalPath).absolutePath());
        fSize = QFileInfo(fFinalPath).size();
    } catch (const FileError& e) {
        removeFiles();
        throw ArchiveError(QStringLiteral("Could not write the archive: ") +
                           QString::fromUtf8(e.what()));
    } catch (...) {
        removeFiles();
        throw;
    }
}
