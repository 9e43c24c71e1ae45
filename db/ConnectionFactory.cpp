/*
 * Prepares connections and services managers that share one login and one server. Each connection
 * gets its driver, user, password and database parameters here and is returned unopened. The
 * services manager is built from the same login and server, so it reaches the same engine the
 * connections reach.
 */
#include "db/ConnectionFactory.h"

namespace db {

namespace {

// The administrator of the embedded engine, the login the back-office product itself uses.
Login embeddedLogin() {
    return Login{QStringLiteral("SYSDBA"), QStringLiteral("quillpine")};
}

} // namespace

// Without a login, the factory uses the embedded administrator's login and an empty server, which
// the header reads as the embedded engine.
ConnectionFactory::ConnectionFactory() : fLogin(embeddedLogin()) {}

ConnectionFactory::ConnectionFactory(Login login, QString server)
    : fLogin(std::move(login)), fServer(std::move(server)) {}

void ConnectionFactory::prepare(Connection& conx, const QString& database) const {
    conx.setParam(QStringLiteral("DriverID"), QStringLiteral("FB"));
    conx.setParam(QStringLiteral("User_Name"), fLogin.user);
    conx.setParam(QStringLiteral("Password"), fLogin.password);
    conx.setParam(QStringLiteral("database"), database);
}

// The caller owns the returned connection and must call Open on it before running statements.
std::unique_ptr<Connection> ConnectionFactory::connection(const QString& database) const {
    auto conx = std::make_unique<Connection>();
    prepare(*conx, database);
    return conx;
}

Service ConnectionFactory::services() const {
    return Service(fLogin.user, fLogin.password, fServer);
}

} // namespace db
