// Makes the security database of a test's own Firebird server: run with the server's
// configuration folder and a SYSDBA password, it creates the database the folder's
// firebird.conf names as SecurityDatabase and gives SYSDBA that password. It runs in a
// process of its own because the engine reads its configuration once per process.
//
//     test_fb_security FOLDER PASSWORD

#include "db/Connection.h"
#include "db/DbError.h"
#include "db/EngineConfig.h"
#include "db/Query.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: test_fb_security FOLDER PASSWORD\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    db::EngineConfig::useFolder(folder);
    db::ClientGuard client;
    try {
        db::Connection conx;
        conx.setParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
        conx.setParam(QStringLiteral("Password"), QString());
        conx.setParam(QStringLiteral("database"), folder + QStringLiteral("/security3.fdb"));
        conx.CreateDatabase(true);
        db::Query q(conx);
        // The password goes in as a literal: user management takes no parameters.
        QString password = QString::fromLocal8Bit(argv[2]);
        password.replace(QLatin1Char('\''), QStringLiteral("''"));
        q.SetSQL(QStringLiteral("create user SYSDBA password '%1' using plugin Srp").arg(password));
        q.ExecSQL();
        conx.Commit();
        conx.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
