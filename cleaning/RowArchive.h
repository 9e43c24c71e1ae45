#pragma once

// The archive of the rows a run removes: one SQLite file that common tools open, with one
// table per station table (the station's table and column names, every value without
// loss) and a table archive_run saying which station, cut-off, mode and categories the
// rows came from, when, and by which version of the tool.
//
// The file is written under a hidden temporary name beside its final one
// (".NAME.dolvane-archive-XXXXXXXX"); what killed runs left there is swept. finish() checks each
// table's rows against the rows the run removed, writes the file to the disk and gives it
// its final name, never replacing a file. An archive that was not finished is removed, and
// one whose run did not replace the station file (keep() was not called) is withdrawn.

#include "cleaning/RemovalReport.h"
#include "db/Value.h"
#include "env/FileSafety.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
namespace db {
class Connection;
class Query;
class ResultSet;
} // namespace db

class ArchiveError final : public std::runtime_error {
public:
    explicit ArchiveError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// What archive_run says of the run.
struct ArchivedRun {
    QString stationFile;
    bool priorTo = true;
    QDate cutOff;
    QStringList categories;
    QDateTime started;
    QString toolVersion;
};

class RowArchive final {
public:
    // Starts the archive that is to be named finalPath. Raises ArchiveError (with the
    // system's or SQLite's reason) when that name is taken or the file cannot be made.
    RowArchive(const QString& finalPath, const ArchivedRun& run);
    ~RowArchive();
    RowArchive(const RowArchive&) = delete;
    RowArchive& operator=(const RowArchive&) = delete;

    // Runs q's select (its parameters bound) and adds every row it gives to table, made
    // with the select's columns on first use. Blobs are read on conx. Returns the rows added.
    quint64 addRows(const QString& table, db::Query& q, db::Connection& conx);
    // Takes out of table the rows whose column holds key (every row without a column): rows
    // the run could not remove. Returns how many went.
    quint64 forgetRows(const QString& table, const QString& column, const db::DbValue& key);

    // The rows per table, in the order the tables were first archived.
    const std::vector<std::pair<QString, quint64>>& rows() const { return fRows; }

    // Checks every table's rows against removed (a table the run removed rows from must be
    // archived with as many rows, and no other), records the end of the run, writes the file
    // to the disk and renames it to its final name. Raises ArchiveError on a mismatch or
    // failure; the temporary file is then removed.
    void finish(const RemovalReport& removed);
    // The station file now lacks the archived rows: the archive stays.
    void keep() { fKept = true; }
    bool kept() const { return fKept; }
    bool finished() const { return fFinished; }

    const QString& path() const { return fFinalPath; }
    // The finished file's size in bytes.
    qint64 size() const { return fSize; }

    // Test seam: the largest number of pages an archive file may take from now on (0: no
    // limit). Past it SQLite fails as on a full disk.
    static void setPageLimit(int pages);

private:
    struct Table;
    struct DatabaseCloser {
        void operator()(sqlite3* db) const;
    };
    struct StatementFinalizer {
        void operator()(sqlite3_stmt* s) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

    Statement prepare(const QString& sql);
    void execute(const QString& sql);
    [[noreturn]] void fail(const QString& doing) const;
    Table& tableFor(const QString& table, const db::ResultSet& row);
    void count(const QString& table, qint64 delta);
    void removeFiles();

    QString fFinalPath;
    QString fTempPath;
    // The temporary file, locked while this run writes it: a sweep removes only what killed
    // runs left.
    UniqueFd fLock;
    ArchivedRun fRun;
    std::unique_ptr<sqlite3, DatabaseCloser> fDb;
    std::map<QString, std::unique_ptr<Table>> fTables;
    std::vector<std::pair<QString, quint64>> fRows;
    bool fFinished = false;
    bool fKept = false;
    qint64 fSize = 0;
};
