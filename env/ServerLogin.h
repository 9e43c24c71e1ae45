#pragma once

// Where a station's database server is and how the tool logs in to it to shut the
// database down and bring it online. The login is Firebird's own ISC_USER and
// ISC_PASSWORD when both are set (the convention of every Firebird tool), else the
// settings ServerUser and ServerPassword under the station's entry of the product's
// database list, else under "SOFTWARE\Velmora\Brevik\Dolvane" for every station. The
// password is never taken from a command line and never written to the log.

#include <QString>
#include <QStringList>

struct ServerLogin final {
    QString user;
    QString password;
    // Where the login came from, for the log and the operator ("ISC_USER", or the key).
    QString source;

    bool isEmpty() const { return user.isEmpty(); }

    // The login for the station listed as fGDB (its server path or its local path).
    static ServerLogin find(const QString& fGDB);
};

// The ways a server may reach the station's file, as services-manager database names
// ("host:path" or "host/port:path"), best first: the database list's server path for the
// station, then "localhost:" and the local path.
QStringList serverPathsFor(const QString& fGDB, const QString& localPath);

// A server path split into the server ("host" or "host/port") and the path as that
// server sees it; both empty when the text names no server.
struct ServerAddress final {
    QString server;
    QString path;

    static ServerAddress parse(const QString& serverPath);
};
