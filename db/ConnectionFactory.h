#pragma once

// How the tool reaches the engine: the login and the attachment parameters of every
// connection and services manager it makes, in this one place. Without a login given it
// is the embedded engine's administrator, as the back-office product itself attaches to
// its station file; a station's database server takes the login found for that station.
// Connections come prepared, not open.

#include "db/Connection.h"
#include "db/Service.h"

#include <QString>
#include <memory>

namespace db {

struct Login final {
    QString user;
    QString password;
};

class ConnectionFactory final {
public:
    // The embedded engine of this process under its administrator's login.
    ConnectionFactory();
    // A database server ("host" or "host/port") under login; an empty server is the
    // embedded engine under that login.
    explicit ConnectionFactory(Login login, QString server = QString());

    // Sets conx's parameters for database: a local path, or "host:path" on a server.
    void prepare(Connection& conx, const QString& database) const;
    // A new connection to database, prepared as prepare() does.
    std::unique_ptr<Connection> connection(const QString& database) const;
    // The services manager of the server, or of the embedded engine, under the login.
    Service services() const;

    const Login& login() const { return fLogin; }
    const QString& server() const { return fServer; }

private:
    Login fLogin;
    QString fServer;
};

} // namespace db
