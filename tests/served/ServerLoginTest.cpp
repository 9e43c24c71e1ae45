// Where the login to a station's database server and the server's name for the file come
// from: Firebird's own variables, the station's database-list entry, the tool's key.

#include "env/ServerLogin.h"
#include "env/RegistryAccess.h"
#include "env/SettingsStore.h"

#include <gtest/gtest.h>

namespace {

// Opens the product key's section, creating it if missing, and writes the list as name/value pairs
// taken two at a time. Four entries write two values; an odd last name has no partner and is
// skipped. A failed open ends the helper through ASSERT_TRUE before anything is written.
void writeValues(const QString& section, const QStringList& nameValues) {
    TBrevikReg store;
    RegistryAccess reg(store.root(), RegistryAccess::Rights::Full);
    ASSERT_TRUE(reg.OpenKey(kProductKey + QLatin1Char('\\') + section, true));
    for (qsizetype i = 0; i + 1 < nameValues.size(); i += 2)
        reg.WriteString(nameValues[i], nameValues[i + 1]);
}

// Both sections go so that no station entry or tool key written by one test leaks into the next.
void clearSettings() {
    TBrevikReg store;
    store.deleteSection(QStringLiteral("Database"));
    store.deleteSection(QStringLiteral("Dolvane"));
}

class ServerLoginTest : public ::testing::Test {
protected:
    // Each test starts with SHOP1 listed by its local and server path but with no login, and with
    // no Firebird variables set. Each test adds the logins it needs.
    void SetUp() override {
        clearSettings();
        qunsetenv("ISC_USER");
        qunsetenv("ISC_PASSWORD");
        writeValues(QStringLiteral("Database\\List\\SHOP1"),
                    {QStringLiteral("LocalPath"), QStringLiteral("/data/SHOP.GDB"),
                     QStringLiteral("ServerPath"), QStringLiteral("srv:/data/SHOP.GDB")});
    }
    void TearDown() override {
        qunsetenv("ISC_USER");
        qunsetenv("ISC_PASSWORD");
        clearSettings();
    }
};

} // namespace

// The steps run from the weakest source to the strongest, so each added source must override the
// one before.
TEST_F(ServerLoginTest, FirebirdVariablesComeFirstThenTheStationThenTheToolsKey) {
    writeValues(QStringLiteral("Dolvane"), {QStringLiteral("ServerUser"), QStringLiteral("ALL"),
                                            QStringLiteral("ServerPassword"), QStringLiteral("a")});
    EXPECT_EQ(ServerLogin::find(QStringLiteral("srv:/data/SHOP.GDB")).user, QStringLiteral("ALL"));

    writeValues(QStringLiteral("Database\\List\\SHOP1"),
                {QStringLiteral("ServerUser"), QStringLiteral("SHOPADMIN"),
                 QStringLiteral("ServerPassword"), QStringLiteral("s")});
    // Named by its server path or its local path, the station finds its own entry.
    for (const char* named : {"srv:/data/SHOP.GDB", "/data/SHOP.GDB"}) {
        SCOPED_TRACE(named);
        const ServerLogin login = ServerLogin::find(QString::fromLatin1(named));
        EXPECT_EQ(login.user, QStringLiteral("SHOPADMIN"));
        EXPECT_EQ(login.password, QStringLiteral("s"));
    }
    // Another station falls back to the tool's key.
    EXPECT_EQ(ServerLogin::find(QStringLiteral("/data/OTHER.GDB")).user, QStringLiteral("ALL"));

    // ISC_USER alone is no login; with ISC_PASSWORD it wins.
    qputenv("ISC_USER", "SYSDBA");
    // With only ISC_USER set, the station's entry still supplies the login.
    EXPECT_EQ(ServerLogin::find(QStringLiteral("/data/SHOP.GDB")).user,
              QStringLiteral("SHOPADMIN"));
    qputenv("ISC_PASSWORD", "e");
    const ServerLogin env = ServerLogin::find(QStringLiteral("/data/SHOP.GDB"));
    EXPECT_EQ(env.user, QStringLiteral("SYSDBA"));
    EXPECT_EQ(env.password, QStringLiteral("e"));
}

// A station with no login anywhere yields an empty login. The checks that follow read the store to
// show that the lookup created no values and no tool key.
TEST_F(ServerLoginTest, MissingLoginIsEmptyAndNothingIsWrittenForIt) {
    EXPECT_TRUE(ServerLogin::find(QStringLiteral("/data/SHOP.GDB")).isEmpty());
    TBrevikReg store;
    RegistryAccess reg(store.root(), RegistryAccess::Rights::Read);
    ASSERT_TRUE(reg.OpenKey(kProductKey + QStringLiteral("\\Database\\List\\SHOP1"), false));
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("ServerUser")));
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("ServerPassword")));
    // Opening with the create flag false fails for a key that does not exist, so this proves the
    // tool's section was never made.
    EXPECT_FALSE(reg.OpenKey(kProductKey + QStringLiteral("\\Dolvane"), false));
}

// A file listed in the database list is tried first at its listed server path and then at
// localhost. This holds whether the dropped name is the local or the server path. An unlisted file
// is tried only at localhost.
TEST_F(ServerLoginTest, ServerPathsTryTheListedServerThenLocalhost) {
    struct Case {
        const char* dropped;
        const char* local;
        QStringList expected;
    };
    const Case cases[] = {
        {"/data/SHOP.GDB",
         "/data/SHOP.GDB",
         {QStringLiteral("srv:/data/SHOP.GDB"), QStringLiteral("localhost:/data/SHOP.GDB")}},
        {"srv:/data/SHOP.GDB",
         "/data/SHOP.GDB",
         {QStringLiteral("srv:/data/SHOP.GDB"), QStringLiteral("localhost:/data/SHOP.GDB")}},
        {"/tmp/LOOSE.GDB", "/tmp/LOOSE.GDB", {QStringLiteral("localhost:/tmp/LOOSE.GDB")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dropped);
        EXPECT_EQ(serverPathsFor(QString::fromLatin1(c.dropped), QString::fromLatin1(c.local)),
                  c.expected);
    }
}

// The server part may carry a port after a slash. Text without a host prefix, or with a colon only
// inside the file name, leaves both parts empty.
TEST(ServerAddressTest, SplitsHostAndPortFromThePath) {
    struct Case {
        const char* text;
        const char* server;
        const char* path;
    };
    const Case cases[] = {
        {"srv:/data/SHOP.GDB", "srv", "/data/SHOP.GDB"},
        {"127.0.0.1/3051:/data/SHOP.GDB", "127.0.0.1/3051", "/data/SHOP.GDB"},
        {"/data/SHOP.GDB", "", ""},
        {"/data/odd:name.GDB", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ServerAddress a = ServerAddress::parse(QString::fromLatin1(c.text));
        EXPECT_EQ(a.server, QString::fromLatin1(c.server));
        EXPECT_EQ(a.path, QString::fromLatin1(c.path));
    }
}
