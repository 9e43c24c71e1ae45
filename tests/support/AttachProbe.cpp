// dolvane-attach-probe FILE [--hold]: another program on the machine opening a station
// database, as the back-office program does. Attaches (the embedded engine locks the file
// as any Firebird program does), counts the sales rows and prints the count. With --hold
// it prints "attached" and keeps the attachment until its standard input closes. Exits 1
// with the engine's message when the file cannot be opened.

#include "db/Connection.h"
#include "db/ConnectionFactory.h"
#include "db/Query.h"
#include "db/ResultSet.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.size() > 2 || (args.size() == 2 && args[1] != "--hold")) {
        std::fputs("usage: dolvane-attach-probe FILE [--hold]\n", stderr);
        return 2;
    }
    db::ClientGuard client;
    try {
        db::Connection conx;
        db::ConnectionFactory().prepare(conx, args[0]);
        conx.Open();
        db::Query q(conx);
        q.SetSQL(QStringLiteral("select count(*) from TBL_SALES"));
        const db::ResultSet rows = q.Open();
        q.Close();
        std::printf("%lld\n", static_cast<long long>(rows.asInt64(0, 0)));
        if (args.size() == 2) {
            std::puts("attached");
            std::fflush(stdout);
            std::string line;
            while (std::getline(std::cin, line)) {
            }
        }
        conx.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
