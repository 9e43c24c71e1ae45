#pragma once

// What must hold of a dropped database file before a run copies anything: a regular file
// (after following symbolic links) with a single name, that starts with a Firebird
// database header, can be read, and whose folder lets the run create the replacement
// beside it with the file's own owner and group. The window checks a drop the same way.

#include "db/Service.h"

#include <QString>
#include <optional>

// Why the file at path cannot be cleaned, as a message for the operator that names the
// file and the reason; an empty text when it can. Creates nothing that outlives the call
// (a probe file beside the database is made and removed again).
QString databaseFileRefusal(const QString& path);

// What a database's header page says of its state. A read-only database cannot be
// cleaned; one its administrator shut down is cleaned and given back in the same mode.
struct HeaderState {
    bool readOnly = false;
    db::Service::ShutdownMode shutdown = db::Service::ShutdownMode::Online;
};
// The state read from the start of a database file's header page; nothing when data is
// too short or not a database header.
std::optional<HeaderState> headerState(const QByteArray& data);
// The state of the database file at path; nothing when it cannot be read as one.
std::optional<HeaderState> readHeaderState(const QString& path);

// Why the engine cannot open the database whose header page starts with data (no
// database header, an on-disk structure or page size it does not open), in words naming the
// file's version and the engine's; an empty text when it can.
QString engineRefusal(const QByteArray& data);

// True when data starts like a Firebird database: a header page of a valid page size
// and a Firebird on-disk structure version.
bool hasDatabaseHeader(const QByteArray& data);
