#pragma once

// The database connection (`conx`): one attachment and one transaction on it.
// Parameters are name=value lines as the product writes them (DriverID, User_Name,
// Password, database); `database` is a local path that the embedded engine opens
// in-process. The transaction starts with the attachment and starts again after a full
// commit, so statements always have one to run in.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace Firebird {
class IAttachment;
class ITransaction;
} // namespace Firebird

namespace db {

class Query;

class Connection final {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // name=value lines; names compare ignoring case.
    QStringList& Params() { return fParams; }
    const QStringList& Params() const { return fParams; }
    QString param(const QString& name) const;
    void setParam(const QString& name, const QString& value);

    // A read-only transaction, for looking at a file without changing its data.
    void setReadOnly(bool readOnly) { fReadOnly = readOnly; }

    void Open();
    // Frees the statements prepared on the attachment, rolls back work not committed
    // and detaches. Never throws; a connection that is not open is left alone.
    void Close();
    bool Connected() const { return fAttachment != nullptr; }
    // Makes the statement running on the attachment end with StatementCancelled, or the
    // next one before it starts when none runs (the engine cancels only a call in
    // progress). Safe from any thread: a stop of the run calls it from the thread that
    // receives the stop.
    void cancelOperation();
    // Forgets a cancel no statement has taken yet.
    void clearCancel() { fCancelPending = false; }
    // Throws StatementCancelled, once, for a cancel no statement has taken yet.
    void takeCancel();
    // The SQL dialect of the attached database (1 or 3): statements are prepared in it, so
    // an old dialect-1 station database takes metadata updates like any other.
    int dialect() const { return fDialect; }

    void Commit();
    void CommitRetaining();
    // A full commit after which no transaction is started until the next statement needs
    // one: the attachment stays open and idle, as a program waiting for its user holds it.
    void CommitAndRest();

    // Creates the database named by `database` (page size 8192, dialect 3) and leaves
    // the connection attached to it. forcedWrites false speeds up bulk loading.
    void CreateDatabase(bool forcedWrites = true);
    // Sets the forced-writes flag in the header of the database named by `database`
    // (attaches and detaches for it; the connection must be closed).
    void SetForcedWrites(bool on);
    // Whether the attached database writes its pages through to the disk one by one.
    bool ForcedWrites();

    // The contents of the blob with that id (PlainValue's bytes), read in the connection's
    // transaction.
    QByteArray readBlob(const QByteArray& blobId);

    Firebird::IAttachment* attachment() const { return fAttachment; }
    // The transaction statements run in, started when the connection rests.
    Firebird::ITransaction* transaction();

private:
    friend class Query;
    void registerQuery(Query* q);
    void unregisterQuery(Query* q);
    void startTransaction();
    std::vector<unsigned char> dpb(bool create, int forcedWrites) const;
    int readDialect();

    QStringList fParams;
    bool fReadOnly = false;
    int fDialect = 3;
    Firebird::IAttachment* fAttachment = nullptr;
    // Guards fAttachment against a cancel from another thread while it is made or let go.
    std::mutex fAttachmentMutex;
    std::atomic<bool> fCancelPending{false};
    Firebird::ITransaction* fTransaction = nullptr;
    std::vector<Query*> fQueries;
};

// Stops the embedded engine's threads; call once before the process ends.
void ShutdownClient();

// Shuts the client down when the owner goes out of scope (the executables' main).
class ClientGuard final {
public:
    ClientGuard() = default;
    ~ClientGuard() { ShutdownClient(); }
    ClientGuard(const ClientGuard&) = delete;
    ClientGuard& operator=(const ClientGuard&) = delete;
};

} // namespace db
