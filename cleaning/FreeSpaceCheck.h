#pragma once

// The room a run needs before it copies anything: the temporary folder holds the work copy
// (and, with compression, its restored copy at the same time: the compression's backup
// streams into the restore and is never written); the database's folder holds the copy
// back until it replaces the database.

#include <QString>
#include <functional>
#include <stdexcept>

class NotEnoughSpace final : public std::runtime_error {
public:
    explicit NotEnoughSpace(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Throws NotEnoughSpace ("Not enough free space in /tmp: 812 MB needed for the work copy
// and its compressed copy (two times the database file), 120 MB free") when
// a folder lacks the room for a run on a database of databaseSize bytes; std::system_error
// when a folder's free space cannot be read.
// With backup, the database's folder also holds the backup made before the run.
void checkFreeSpace(const QString& tempFolder, const QString& databaseFolder, qint64 databaseSize,
                    bool compress, bool backup = false);

// A dry run's need: room for the work copy in the temporary folder, nothing more (it neither
// compresses nor copies back). Throws as checkFreeSpace does.
void checkCopySpace(const QString& tempFolder, qint64 databaseSize);

// Test seam: the free bytes of a folder's file system. An empty function restores the
// real query.
void setFreeSpaceSource(std::function<qint64(const QString& folder)> source);
