#pragma once

// The one exception type of the database layer. what() is Firebird's own message text,
// which is what the operator sees and what the log records; operation() names the call
// that failed, for diagnostics.

#include <QString>
#include <stdexcept>
#include <string>

namespace db {

class DbError : public std::runtime_error {
public:
    // code: the engine's first error code (isc_login, ...), 0 when the error is not the
    // engine's own.
    DbError(const QString& operation, const QString& message, long code = 0)
        : std::runtime_error(message.toStdString()), fOperation(operation), fCode(code) {}

    const QString& operation() const { return fOperation; }
    QString message() const { return QString::fromUtf8(what()); }
    long code() const { return fCode; }

    // The engine's codes the tool acts on.
    static constexpr long kLoginRefused = 335544472;   // isc_login
    static constexpr long kShutdownFailed = 335544557; // isc_shutfail
    static constexpr long kLockTimeout = 335544510;    // isc_lock_timeout

private:
    QString fOperation;
    long fCode = 0;
};

// Raised out of a statement (or any call on the attachment) that the engine cancelled
// because Connection::cancelOperation asked it to.
class StatementCancelled final : public DbError {
public:
    using DbError::DbError;
};

} // namespace db
