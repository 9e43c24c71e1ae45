// Uploads with libcurl to an FTP server on the loopback interface, started by the test.

#include "BackupTestSupport.h"
#include "FtpTestServer.h"

#include "backup/VaultixJobs.h"
#include "backup/VaultixLog.h"
#include "env/Log.h"
#include "support/TempDir.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace backuptest;

namespace {

// A server on the loopback interface that accepts every connection and reads what comes,
// but never answers: what an HTTP server that hangs looks like to a client.
class SilentServer final {
public:
    // Leaving sin_port at zero lets the kernel choose a free loopback port, which getsockname then
    // reads back into fPort. The thread starts last, so serve() only ever sees a socket that is
    // already listening.
    SilentServer() {
        fListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(fListen, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(fListen, 8), 0);
        EXPECT_EQ(::getsockname(fListen, reinterpret_cast<sockaddr*>(&address), &length), 0);
        fPort = ntohs(address.sin_port);
        fThread = std::thread([this] { serve(); });
    }
    // The listening socket is shut down first so that the blocked accept4 returns and serve() can
    // end. Only after the join are the descriptors closed, so none is closed while the thread may
    // still be reading it.
    ~SilentServer() {
        // Wakes the accept and every read, then waits for the thread.
        ::shutdown(fListen, SHUT_RDWR);
        for (const int fd : fConnections)
            ::shutdown(fd, SHUT_RDWR);
        fThread.join();
        for (const int fd : fConnections)
            ::close(fd);
        ::close(fListen);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    quint16 port() const { return fPort; }

private:
    // Only the first client is accepted. After that the thread just drains what that client sends,
    // until the connection ends or fails. A failed accept, which the destructor's shutdown causes,
    // ends the thread at once.
    void serve() {
        const int fd = ::accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        fConnections.push_back(fd);
        char buffer[65536];
        // read returns 0 at end of stream and a negative value on error, and either one ends the
        // loop. What arrives is thrown away and nothing is ever written back.
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    }

    int fListen = -1;
    quint16 fPort = 0;
    std::vector<int> fConnections;
    std::thread fThread;
};

class TransferTest : public ::testing::Test {
protected:
    // The log folder is moved into the temporary folder so that tests can read the Vaultix log.
    // The file gets 5000 lines of 65 bytes each, the number padded on the left with dots to 64
    // characters plus a newline (7 becomes 63 dots then "7"). That makes 325000 bytes.
    void SetUp() override {
        setLogsFolderOverride(dir.file("logs"));
        QFile file(dir.file("SHOP.GDB"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < 5000; ++i)
            file.write(QByteArray::number(i).rightJustified(64, '.') + '\n');
    }
    // The override is cleared so that later tests do not write their logs into this test's
    // temporary folder.
    void TearDown() override { setLogsFolderOverride(QString()); }

    TempDir dir;
    // Each test names these credentials, or deliberately different ones, when it builds a
    // TransferJob.
    FtpTestServer server{QStringLiteral("station"), QStringLiteral("s3cret")};
};

} // namespace

// An empty remote name keeps the local file name. A given name is stored as it is, space included.
// A path in an ftp URL becomes the folder the file lands in.
TEST_F(TransferTest, UploadsTheFileUnderItsOwnOrTheGivenName) {
    const QByteArray sent = fileBytes(dir.file("SHOP.GDB"));
    struct Case {
        const char* name;
        QString host;
        QString remoteName;
        QString expectedPath;
    } cases[] = {
        {"bare host", server.host(), {}, "/SHOP.GDB"},
        {"given name", server.host(), "review 1.gdb", "/review 1.gdb"},
        {"ftp url with folder", "ftp://" + server.host() + "/incoming", {}, "/incoming/SHOP.GDB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferJob job(dir.file("SHOP.GDB"), c.host, QStringLiteral("station"),
                        QStringLiteral("s3cret"), c.remoteName);
        // Both start at -1, so a progress callback that never ran cannot pass the size checks.
        qint64 lastPosition = -1, lastMaximum = -1;
        job.run({}, [&](qint64 p, qint64 m) {
            lastPosition = p;
            lastMaximum = m;
        });
        EXPECT_EQ(server.files().value(c.expectedPath), sent);
        EXPECT_EQ(lastPosition, sent.size());
        EXPECT_EQ(lastMaximum, sent.size());
    }
    // Counted over all three cases, since the one server serves them all.
    EXPECT_EQ(server.refusedLogins(), 0);
}

// The refusal must reach the caller in two ways: the thrown error's text carries the server's 530
// code, and the line callback receives the server's reply.
TEST_F(TransferTest, WrongPasswordFailsWithTheServersRefusal) {
    TransferJob job(dir.file("SHOP.GDB"), server.host(), QStringLiteral("station"),
                    QStringLiteral("wrong"));
    QStringList lines;
    try {
        job.run([&](const QString& l) { lines.append(l); });
        // Reached only if run() returns instead of throwing.
        FAIL() << "the upload went through";
    } catch (const TransferError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("530"))) << e.what();
    }
    EXPECT_EQ(server.refusedLogins(), 1);
    EXPECT_TRUE(server.files().isEmpty());
    // The server's replies are logged, the password never is.
    EXPECT_TRUE(lines.contains(QStringLiteral("530 Login incorrect")));
    const QString log = QString::fromUtf8(fileBytes(vaultixLogFileName()));
    EXPECT_TRUE(log.contains(QStringLiteral("[Transfer] Failed: ")));
    // The wrong password is the text "wrong", so its absence from the log shows the credentials
    // are kept out of it.
    EXPECT_FALSE(log.contains(QStringLiteral("wrong")));
}

TEST_F(TransferTest, MissingFileAndUnreachableHostFail) {
    TransferJob missing(dir.file("none.gdb"), server.host(), QStringLiteral("station"),
                        QStringLiteral("s3cret"));
    // A local file that does not exist must fail the same way as a network failure, with
    // TransferError.
    EXPECT_THROW(missing.run(), TransferError);
    // A port nobody listens on: the server is stopped first.
    quint16 port;
    {
        // The port is read while this server is running. It stops when the block ends, so nothing
        // listens on that port when the second job connects.
        FtpTestServer gone(QStringLiteral("a"), QStringLiteral("b"));
        port = gone.port();
    }
    TransferJob refused(dir.file("SHOP.GDB"), QStringLiteral("127.0.0.1:%1").arg(port),
                        QStringLiteral("station"), QStringLiteral("s3cret"));
    EXPECT_THROW(refused.run(), TransferError);
}

TEST_F(TransferTest, CancelStopsTheUpload) {
    TransferJob job(dir.file("SHOP.GDB"), server.host(), QStringLiteral("station"),
                    QStringLiteral("s3cret"));
    // The job is cancelled from inside its first log line, so it is stopped while the upload is
    // under way. run() must then end with JobCancelled instead of returning.
    EXPECT_THROW(job.run([&](const QString&) { job.cancel(); }), JobCancelled);
    // After the cancel, discard() is expected to return false.
    EXPECT_FALSE(job.discard());
}

TEST_F(TransferTest, ServerThatNeverAnswersEndsTheTransferAsFailed) {
    // Limits made short for the test; the program's own are a minute without data and
    // five minutes plus the file's size at 32 KiB/s in all.
    struct Case {
        const char* name;
        TransferLimits limits;
    } cases[] = {
        {"no data moves", {1, 1, 600, 32 * 1024}},
        {"overall limit", {1, 600, 2, 1024 * 1024 * 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server for each case. Its destructor at the end of the iteration shuts the
        // connection down and joins the thread, so the next case starts clean.
        SilentServer server;
        // An http URL with empty credentials aims the job at the silent server instead of the FTP
        // server.
        TransferJob job(dir.file("SHOP.GDB"),
                        QStringLiteral("http://127.0.0.1:%1/upload").arg(server.port()), {}, {});
        // Each case makes one limit short and leaves the others long, so the limit the case is
        // named for is the one that ends the transfer.
        job.setLimits(c.limits);
        try {
            job.run();
            FAIL() << "the transfer went through";
        } catch (const TransferError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(
                QStringLiteral("The transfer timed out and was given up")))
                << e.what();
        }
        // The log accumulates across cases, so this only shows the timeout was logged at some
        // point so far.
        EXPECT_TRUE(QString::fromUtf8(fileBytes(vaultixLogFileName()))
                        .contains(QStringLiteral("[Transfer] Failed: The transfer timed out")));
    }
}

TEST_F(TransferTest, PlantedVaultixLogIsLeftAloneAndReported) {
    const QString victim = dir.file("victim");
    writeFile(victim, "untouched");
    // The logs folder has to exist before the symbolic link can be made inside it.
    QDir().mkpath(dir.file("logs"));
    ASSERT_TRUE(QFile::link(victim, vaultixLogFileName()));
    // Refusals are cleared before the run so that exactly one can be counted. They are cleared
    // again after it so that later tests start empty.
    clearLogRefusals();
    TransferJob job(dir.file("SHOP.GDB"), server.host(), QStringLiteral("station"),
                    QStringLiteral("s3cret"));
    job.run();
    // The upload still succeeds, but nothing is written through the link into the file it points
    // to.
    EXPECT_EQ(fileBytes(victim), QByteArray("untouched"));
    EXPECT_EQ(logRefusals().size(), 1);
    EXPECT_TRUE(logRefusals().value(0).contains(vaultixLogFileName()));
    clearLogRefusals();
}

TEST(TransferUrl, SchemeHostFolderAndName) {
    struct Case {
        QString host, name, expected;
    } cases[] = {
        {"review.example.com", "SHOP.GDB", "ftp://review.example.com/SHOP.GDB"},
        {"127.0.0.1:2121", "a b.fbk", "ftp://127.0.0.1:2121/a%20b.fbk"},
        {"ftp://h/in", "x.fbk", "ftp://h/in/x.fbk"},
        {"ftps://h/in/", "x.fbk", "ftps://h/in/x.fbk"},
        {"https://h:8443/upload", "x.fbk", "https://h:8443/upload/x.fbk"},
        {"sftp://h/~/drop", "x.fbk", "sftp://h/~/drop/x.fbk"},
        {"  ftp://user:pw@h/  ", "x.fbk", "ftp://h/x.fbk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host.toStdString());
        EXPECT_EQ(transferUrl(c.host, c.name), c.expected);
    }
}
