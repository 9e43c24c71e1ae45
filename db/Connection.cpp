/*
 * Wraps one Firebird attachment and its single current transaction. Settings are kept as
 * "name=value" lines in fParams; Open and the other attach calls turn them into a DPB, attach,
 * read the SQL dialect and start a transaction. Commit ends that transaction and starts the next
 * one, and Close releases the statements of registered queries before it rolls back and detaches.
 * The attachment pointer is set and cleared under fAttachmentMutex, which cancelOperation also
 * takes. A cancel request also leaves a pending flag that takeCancel turns into
 * StatementCancelled.
 */
#include "db/Connection.h"

#include "db/DbError.h"
#include "db/FbApi.h"
#include "db/Query.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace db {

using namespace Firebird;

Connection::Connection() = default;

Connection::~Connection() {
    Close();
}

// Names are matched case-insensitively and the first matching line wins: with a line
// "user_name=admin", param("User_Name") returns "admin". An absent name gives a null QString.
QString Connection::param(const QString& name) const {
    const QString prefix = name + QLatin1Char('=');
    for (const QString& line : fParams) {
        if (line.startsWith(prefix, Qt::CaseInsensitive))
            return line.mid(prefix.size());
    }
    return QString();
}

// Replaces the first line whose name matches, rewriting its name in the caller's spelling, or
// appends a new line.
void Connection::setParam(const QString& name, const QString& value) {
    const QString prefix = name + QLatin1Char('=');
    for (QString& line : fParams) {
        if (line.startsWith(prefix, Qt::CaseInsensitive)) {
            line = prefix + value;
            return;
        }
    }
    fParams.append(prefix + value);
}

// forcedWrites is -1 to leave the database's setting alone, or 0 or 1 to set it. Errors from all
// the inserts are checked together after the last one.
std::vector<unsigned char> Connection::dpb(bool create, int forcedWrites) const {
    fb::Status status;
    IXpbBuilder* builder = fb::util()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
    status.check("getXpbBuilder");
    std::unique_ptr<IXpbBuilder, void (*)(IXpbBuilder*)> guard(
        builder, [](IXpbBuilder* b) { b->dispose(); });
    builder->insertString(&status, isc_dpb_user_name,
                          param(QStringLiteral("User_Name")).toUtf8().constData());
    builder->insertString(&status, isc_dpb_password,
                          param(QStringLiteral("Password")).toUtf8().constData());
    // A role the user was not granted is ignored by the server: the attachment goes on
    // without one.
    if (const QString role = param(QStringLiteral("Role")); !role.isEmpty())
        builder->insertString(&status, isc_dpb_sql_role_name, role.toUtf8().constData());
    if (create) {
        builder->insertInt(&status, isc_dpb_page_size, 8192);
        builder->insertInt(&status, isc_dpb_sql_dialect, 3);
    }
    if (forcedWrites >= 0)
        builder->insertInt(&status, isc_dpb_force_write, forcedWrites);
    status.check("insert DPB item");
    // The buffer belongs to the builder, so it is copied into the vector before the guard disposes
    // of the builder.
    const unsigned char* buffer = builder->getBuffer(&status);
    const unsigned length = builder->getBufferLength(&status);
    status.check("build DPB");
    return std::vector<unsigned char>(buffer, buffer + length);
}

void Connection::Open() {
    // Opening an open connection does nothing; it does not re-read the parameters.
    if (Connected())
        return;
    const QByteArray path = param(QStringLiteral("database")).toUtf8();
    const auto params = dpb(false, -1);
    fb::Status status;
    IAttachment* att = fb::provider()->attachDatabase(&status, path.constData(),
                                                      unsigned(params.size()), params.data());
    // If the call fails but still returns an interface, that interface is released before check
    // throws, so no attachment leaks.
    if (status.failed() && att) {
        att->release();
        att = nullptr;
    }
    status.check("attach database");
    {
        const std::lock_guard lock(fAttachmentMutex);
        fAttachment = att;
    }
    // If the dialect cannot be read or the transaction cannot start, Close detaches again so the
    // object is left unconnected.
    try {
        fDialect = readDialect();
        startTransaction();
    } catch (...) {
        Close();
        throw;
    }
}

// Any open attachment is dropped first. The new database is created with page size 8192 and
// dialect 3, so the dialect is set without asking the server.
void Connection::CreateDatabase(bool forcedWrites) {
    Close();
    const QByteArray path = param(QStringLiteral("database")).toUtf8();
    const auto params = dpb(true, forcedWrites ? 1 : 0);
    fb::Status status;
    IAttachment* att = fb::provider()->createDatabase(&status, path.constData(),
                                                      unsigned(params.size()), params.data());
    status.check("create database");
    {
        const std::lock_guard lock(fAttachmentMutex);
        fAttachment = att;
    }
    fDialect = 3;
    startTransaction();
}

// Leaves the connection closed: the attachment exists only to carry the forced-writes item, and is
// detached at once.
void Connection::SetForcedWrites(bool on) {
    // The flag is set through the attach parameters, so re-attach with it.
    Close();
    const QByteArray path = param(QStringLiteral("database")).toUtf8();
    const auto params = dpb(false, on ? 1 : 0);
    fb::Status status;
    IAttachment* att = fb::provider()->attachDatabase(&status, path.constData(),
                                                      unsigned(params.size()), params.data());
    status.check("attach database");
    // A successful detach frees the interface; after a failed one it is released here before check
    // throws.
    att->detach(&status);
    if (status.failed())
        att->release();
    status.check("detach database");
}

namespace {

// A number the attachment tells about its database (one info item), or nothing when the
// engine gives no such item.
std::optional<unsigned> databaseInfo(IAttachment* attachment, unsigned char item) {
    // The reply is the item byte, a little-endian 2-byte length, then the value. For bytes {item,
    // 2, 0, 0x00, 0x20} the value is 0x2000. At most 4 value bytes are read, so the unsigned
    // cannot overflow.
    const unsigned char items[] = {item, isc_info_end};
    unsigned char buffer[32] = {};
    fb::Status status;
    attachment->getInfo(&status, sizeof items, items, sizeof buffer, buffer);
    status.check("database info");
    // item, 2-byte length, little-endian value
    if (buffer[0] != item)
        return std::nullopt;
    const unsigned length = unsigned(buffer[1]) | (unsigned(buffer[2]) << 8);
    unsigned value = 0;
    for (unsigned i = 0; i < length && i < 4; ++i)
        value |= unsigned(buffer[3 + i]) << (8 * i);
    return value;
}

} // namespace

bool Connection::ForcedWrites() {
    if (!fAttachment)
        throw DbError(QStringLiteral("database info"),
                      QStringLiteral("The connection is not open"));
    const std::optional<unsigned> value = databaseInfo(fAttachment, isc_info_forced_writes);
    if (!value)
        throw DbError(QStringLiteral("database info"),
                      QStringLiteral("No forced-writes information"));
    return *value != 0;
}

// Only a reported 1 gives dialect 1; any other value, such as 2, is treated as 3.
int Connection::readDialect() {
    // A database that does not say is taken as dialect 3, the engine's own default.
    return databaseInfo(fAttachment, isc_info_db_sql_dialect).value_or(3) == 1 ? 1 : 3;
}

// Read-committed with record versions, waiting on lock conflicts; fReadOnly chooses read or write
// access.
void Connection::startTransaction() {
    std::vector<unsigned char> tpb = {isc_tpb_version3, isc_tpb_read_committed, isc_tpb_rec_version,
                                      isc_tpb_wait};
    tpb.push_back(fReadOnly ? isc_tpb_read : isc_tpb_write);
    // The runs never roll back (a failed run discards its work copy), so the transaction
    // keeps no undo log: half a million deletes would otherwise pile up in memory. Each
    // statement still runs under its own savepoint, so a failing one changes nothing.
    if (!fReadOnly)
        tpb.push_back(isc_tpb_no_auto_undo);
    fb::Status status;
    ITransaction* tra = fAttachment->startTransaction(&status, unsigned(tpb.size()), tpb.data());
    status.check("start transaction");
    fTransaction = tra;
}

void Connection::Commit() {
    if (!fTransaction)
        throw DbError(QStringLiteral("commit"), QStringLiteral("The connection is not open"));
    fb::Status status;
    fTransaction->commit(&status);
    status.check("commit");
    fTransaction = nullptr; // a successful commit releases the interface
    startTransaction();
}

// Commits without starting a new transaction; transaction() starts one lazily when it is next
// needed. Does nothing when no transaction is open.
void Connection::CommitAndRest() {
    if (!fTransaction)
        return;
    fb::Status status;
    fTransaction->commit(&status);
    status.check("commit");
    fTransaction = nullptr;
}

ITransaction* Connection::transaction() {
    if (!fTransaction && fAttachment)
        startTransaction();
    return fTransaction;
}

// The id must be exactly the size of an ISC_QUAD. The blob is read in 32 KB segments until the
// engine reports no more data.
QByteArray Connection::readBlob(const QByteArray& blobId) {
    if (blobId.size() != int(sizeof(ISC_QUAD)))
        throw DbError(QStringLiteral("open blob"), QStringLiteral("Not a blob id"));
    ISC_QUAD id;
    std::memcpy(&id, blobId.constData(), sizeof id);
    fb::Status status;
    IBlob* opened = fAttachment->openBlob(&status, transaction(), &id, 0, nullptr);
    status.check("open blob");
    std::unique_ptr<IBlob, fb::Releaser<IBlob>> blob(opened);
    QByteArray contents;
    char segment[32768];
    for (;;) {
        unsigned got = 0;
        const int r = blob->getSegment(&status, sizeof segment, segment, &got);
        status.check("read blob");
        if (r == IStatus::RESULT_NO_DATA)
            break;
        contents.append(segment, qsizetype(got));
    }
    blob->close(&status);
    // After a successful close the unique_ptr gives up ownership; after a failed one its Releaser
    // still releases the blob.
    if (!status.failed())
        static_cast<void>(blob.release()); // close() released the blob
    status.check("close blob");
    return contents;
}

// Unlike Commit, the same transaction interface stays in use afterwards.
void Connection::CommitRetaining() {
    if (!fTransaction)
        throw DbError(QStringLiteral("commit retaining"),
                      QStringLiteral("The connection is not open"));
    fb::Status status;
    fTransaction->commitRetaining(&status);
    status.check("commit retaining");
}

// Statements are released before the rollback and detach that make them invalid. The method can be
// called repeatedly, since each pointer is cleared after use.
void Connection::Close() {
    for (Query* q : fQueries)
        q->releaseStatement();
    fb::Status status;
    if (fTransaction) {
        fTransaction->rollback(&status);
        // A cancel that found no statement running is taken by the next call: the
        // rollback, which then is only to be made again.
        if (status.failed()) {
            status.reset();
            fTransaction->rollback(&status);
        }
        if (status.failed())
            fTransaction->release();
        status.reset();
        fTransaction = nullptr;
    }
    // The lock is held through the detach, so cancelOperation cannot reach an attachment that is
    // being detached.
    const std::lock_guard lock(fAttachmentMutex);
    if (fAttachment) {
        fAttachment->detach(&status);
        if (status.failed()) {
            status.reset();
            // A second detach absorbs a pending cancel, as for the rollback above; if it still
            // fails, the interface is released.
            fAttachment->detach(&status);
        }
        if (status.failed())
            fAttachment->release();
        fAttachment = nullptr;
    }
}

void Connection::cancelOperation() {
    // The flag is set before the lock is taken and whether or not the connection is attached, so a
    // cancel request is never lost. The status of the cancel call is not checked.
    fCancelPending = true;
    const std::lock_guard lock(fAttachmentMutex);
    if (!fAttachment)
        return;
    fb::Status status;
    fAttachment->cancelOperation(&status, fb_cancel_raise);
    // Nothing to cancel (the attachment is between two calls): the next statement takes
    // the pending cancel.
}

void Connection::takeCancel() {
    // exchange clears the flag in the same step as reading it, so one request raises
    // StatementCancelled at most once.
    if (fCancelPending.exchange(false))
        throw StatementCancelled(QStringLiteral("cancel"),
                                 QStringLiteral("The operation was cancelled"));
}

void Connection::registerQuery(Query* q) {
    fQueries.push_back(q);
}

void Connection::unregisterQuery(Query* q) {
    // Removes every occurrence of the query, so a double registration is cleared too.
    std::erase(fQueries, q);
}

// Shuts down the client library with no timeout; the returned status is not checked.
void ShutdownClient() {
    fb::Status status;
    fb::provider()->shutdown(&status, 0, fb_shutrsn_app_stopped);
}

} // namespace db
