// The one way the tool reaches the engine: connections and services managers of a factory
// under the same login, against real databases in a temporary folder.

#include "db/ConnectionFactory.h"
#include "db/DbError.h"
#include "db/Query.h"
#include "support/FileLocks.h"
#include "support/TempDir.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using testing_support::lockable;

qint64 count(db::Connection& conx, const QString& table) {
    db::Query q(conx);
    q.SetSQL(QStringLiteral("select count(*) from ") + table);
    const qint64 rows = q.Open().asInt64(0, 0);
    q.Close();
    return rows;
}

TEST(ConnectionFactory, ItsServicesManagerRestoresWhatItsConnectionWrote) {
    TempDir dir;
    const db::ConnectionFactory engine;
    {
        const auto conx = engine.connection(dir.file(QStringLiteral("A.GDB")));
        conx->CreateDatabase(false);
        db::Query q(*conx);
        q.SetSQL(QStringLiteral("create table T (I integer)"));
        q.ExecSQL();
        conx->Commit();
        q.SetSQL(QStringLiteral("insert into T values (1)"));
        q.ExecSQL();
        q.ExecSQL();
        conx->Commit();
        q.Close();
        conx->Close();
    }
    db::Service services = engine.services();
    services.Backup(dir.file(QStringLiteral("A.GDB")), dir.file(QStringLiteral("A.FBK")), {}, {});
    services.Restore(dir.file(QStringLiteral("A.FBK")), dir.file(QStringLiteral("B.GDB")), {}, {});

    db::Connection restored;
    engine.prepare(restored, dir.file(QStringLiteral("B.GDB")));
    restored.Open();
    EXPECT_EQ(count(restored, QStringLiteral("T")), 2);
}

TEST(ConnectionFactory, TheEngineGivesEachAttachmentItsOwnCacheAndTheFileASharedLock) {
    // With a cache per attachment the engine holds its files under a shared lock (a shared
    // cache would hold them exclusively): a second attachment of this process works beside
    // the first, and no program can take the file for itself while either is open. This is
    // also why the station file itself is only ever read under the run's exclusive lock.
    TempDir dir;
    const QString file = dir.file(QStringLiteral("A.GDB"));
    const db::ConnectionFactory engine;
    const auto first = engine.connection(file);
    first->CreateDatabase(false);
    first->Commit();
    const auto second = engine.connection(file);
    second->Open();
    EXPECT_EQ(count(*second, QStringLiteral("RDB$DATABASE")), 1);
    EXPECT_TRUE(lockable(file, LOCK_SH));
    EXPECT_FALSE(lockable(file, LOCK_EX));
    second->Close();
    first->Close();
    EXPECT_TRUE(lockable(file, LOCK_EX));
}

TEST(ConnectionFactory, AServerThatCannotBeReachedFailsWithTheEnginesWordsNeverThePassword) {
    // Port 1 of the loopback address: nothing listens there.
    const db::ConnectionFactory server(
        db::Login{QStringLiteral("CLERK"), QStringLiteral("pw-never-shown")},
        QStringLiteral("127.0.0.1/1"));
    const struct {
        const char* what;
        std::function<void()> attempt;
    } cases[] = {
        {"connection",
         [&] { server.connection(QStringLiteral("127.0.0.1/1:/data/SHOP.GDB"))->Open(); }},
        {"services manager", [&] { server.services().Online(QStringLiteral("/data/SHOP.GDB")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.attempt();
            ADD_FAILURE() << "reached a server that is not there";
        } catch (const db::DbError& e) {
            EXPECT_FALSE(e.message().isEmpty());
            EXPECT_FALSE(e.message().contains(QStringLiteral("pw-never-shown"))) << e.what();
        }
    }
}

} // namespace
