/*
 * Finds where a station's database server is and which login to use, from the product's database
 * list, whose entries are split at ";" by itemEx. An entry belongs to the station when its item 2
 * (server path) equals fGDB ignoring ASCII case, or its item 1 (local path) equals fGDB exactly.
 * find tries the environment first, then each matching entry's key, then the tool's key.
 * serverPathsFor gathers "host:path" names in order without duplicates, and ServerAddress::parse
 * splits one at its first colon.
 */
#include "env/ServerLogin.h"

#include "common/ItemList.h"
#include "env/RegistryAccess.h"
#include "env/SettingsStore.h"

namespace {

const QString kSeparator = QStringLiteral(";");

// The database-list entries ("alias;LocalPath;ServerPath;Colour") naming the station.
QStringList entriesFor(const QString& fGDB) {
    QStringList list;
    {
        // Scoped, so the store is released before the entries are matched.
        TBrevikReg reg;
        reg.getDBDetails(list, kSeparator, QString());
    }
    QStringList matching;
    for (const QString& entry : list) {
        // The local-path test needs a non-empty fGDB, so entries without a local path are not all
        // taken for an empty name.
        if (sameTextAscii(itemEx(2, entry, kSeparator), fGDB) ||
            (!fGDB.isEmpty() && itemEx(1, entry, kSeparator) == fGDB))
            matching.append(entry);
    }
    return matching;
}

// Reads the pair under a key without writing anything back: a login that is not there
// must not be created empty.
ServerLogin loginUnder(const QString& key) {
    TBrevikReg store;
    RegistryAccess reg(store.root(), RegistryAccess::Rights::Read);
    // Stays empty (no user) when the key or ServerUser is missing; the password is read only when
    // a user is there.
    ServerLogin login;
    if (!reg.OpenKey(key, false))
        return login;
    if (reg.ValueExists(QStringLiteral("ServerUser"))) {
        login.user = reg.ReadString(QStringLiteral("ServerUser"));
        login.password = reg.ReadString(QStringLiteral("ServerPassword"));
        login.source = key;
    }
    return login;
}

} // namespace

ServerLogin ServerLogin::find(const QString& fGDB) {
    const QString user = qEnvironmentVariable("ISC_USER");
    // The user must be non-empty, but ISC_PASSWORD only has to be set; a user without the password
    // falls through to the stored logins.
    if (!user.isEmpty() && qEnvironmentVariableIsSet("ISC_PASSWORD"))
        return ServerLogin{user, qEnvironmentVariable("ISC_PASSWORD"), QStringLiteral("ISC_USER")};
    // The first matching entry with a user wins, in list order.
    for (const QString& entry : entriesFor(fGDB)) {
        ServerLogin login = loginUnder(kProductKey + QStringLiteral("\\Database\\List\\") +
                                       itemEx(0, entry, kSeparator));
        if (!login.isEmpty())
            return login;
    }
    // The shared fallback for every station; it may be empty too.
    return loginUnder(kProductKey + QStringLiteral("\\Dolvane"));
}

QStringList serverPathsFor(const QString& fGDB, const QString& localPath) {
    QStringList paths;
    for (const QString& entry : entriesFor(fGDB)) {
        const QString server = itemEx(2, entry, kSeparator);
        // A server path names a host before its first ":"; a bare local path does not.
        if (server.indexOf(QLatin1Char(':')) > 0 && !server.startsWith(QLatin1Char('/')) &&
            !paths.contains(server))
            paths.append(server);
    }
    if (!fGDB.startsWith(QLatin1Char('/')) && fGDB.indexOf(QLatin1Char(':')) > 0 &&
        !paths.contains(fGDB))
        paths.append(fGDB);
    if (!localPath.isEmpty()) {
        // Example: local path "/srv/st.fdb" gives "localhost:/srv/st.fdb", placed last.
        const QString local = QStringLiteral("localhost:") + localPath;
        if (!paths.contains(local))
            paths.append(local);
    }
    return paths;
}

ServerAddress ServerAddress::parse(const QString& serverPath) {
    const qsizetype colon = serverPath.indexOf(QLatin1Char(':'));
    // Only the first colon splits: "host/3050:/d/x.fdb" gives server "host/3050" and path
    // "/d/x.fdb".
    if (colon <= 0 || serverPath.startsWith(QLatin1Char('/')))
        return ServerAddress{};
    return ServerAddress{serverPath.left(colon), serverPath.mid(colon + 1)};
}
