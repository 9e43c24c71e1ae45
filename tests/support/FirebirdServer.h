#pragma once

// A real Firebird server for a test (Debian's firebird3.0-server: /usr/sbin/firebird,
// SuperServer), bound to the loopback address on a port of its own, with a configuration
// folder of its own (firebird.conf, a security database with a SYSDBA password, a lock
// folder), started by the test and stopped when the object goes. The machine's own
// configuration in /etc/firebird is neither read nor changed.

#include "db/EngineConfig.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

class FirebirdServer final {
public:
    static QString binary() { return QStringLiteral("/usr/sbin/firebird"); }
    static QString password() { return QStringLiteral("loopback-sysdba"); }

    // extraConfig is appended to the server's firebird.conf.
    explicit FirebirdServer(QByteArray extraConfig = QByteArray())
        : fExtra(std::move(extraConfig)) {}
    ~FirebirdServer() { stop(); }
    FirebirdServer(const FirebirdServer&) = delete;
    FirebirdServer& operator=(const FirebirdServer&) = delete;

    // Starts the server and waits until it accepts connections; false (with error()) when
    // it could not be started.
    bool start() {
        if (!QFileInfo::exists(binary()))
            return fail(binary() + QStringLiteral(" is missing: install firebird3.0-server"));
        if (!fDir.isValid())
            return fail(QStringLiteral("no temporary folder"));
        fPort = freePort();
        if (fPort == 0)
            return fail(QStringLiteral("no free port on the loopback address"));
        const QString conf = fDir.filePath(QStringLiteral("conf"));
        const QString lock = fDir.filePath(QStringLiteral("lock"));
        QDir().mkpath(lock);
        const QByteArray config =
            QByteArrayLiteral("RemoteBindAddress = 127.0.0.1\n") +
            "RemoteServicePort = " + QByteArray::number(fPort) + "\n" + "ServerMode = Super\n" +
            "SecurityDatabase = " + QFile::encodeName(conf) + "/security3.fdb\n" + fExtra + "\n";
        try {
            db::EngineConfig::prepare(conf, config);
        } catch (const std::exception& e) {
            return fail(QString::fromLocal8Bit(e.what()));
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FIREBIRD"), conf);
        env.insert(QStringLiteral("FIREBIRD_LOCK"), lock);
        env.remove(QStringLiteral("ISC_USER"));
        env.remove(QStringLiteral("ISC_PASSWORD"));

        QProcess security;
        security.setProcessEnvironment(env);
        security.start(QStringLiteral(DOLVANE_FB_SECURITY), {conf, password()});
        if (!security.waitForFinished(120000) || security.exitStatus() != QProcess::NormalExit ||
            security.exitCode() != 0)
            return fail(QStringLiteral("security database: ") +
                        QString::fromLocal8Bit(security.readAllStandardError()));

        fProcess.setProcessEnvironment(env);
        fProcess.setProcessChannelMode(QProcess::MergedChannels);
        fProcess.start(binary(), {});
        if (!fProcess.waitForStarted(30000))
            return fail(QStringLiteral("server: ") + fProcess.errorString());
        QDeadlineTimer deadline(60000);
        while (!accepts(fPort)) {
            if (fProcess.state() != QProcess::Running || deadline.hasExpired()) {
                stop();
                return fail(QStringLiteral("server did not listen: ") +
                            QString::fromLocal8Bit(fProcess.readAll()));
            }
            QThread::msleep(20);
        }
        return true;
    }

    // The server ends at once: a test server's databases are thrown away with it.
    void stop() {
        if (fProcess.state() == QProcess::NotRunning)
            return;
        fProcess.kill();
        fProcess.waitForFinished(30000);
    }

    bool running() const { return fProcess.state() == QProcess::Running; }
    const QString& error() const { return fError; }
    quint16 port() const { return fPort; }
    // The server as the services manager and the client name it: "127.0.0.1/PORT".
    QString address() const { return QStringLiteral("127.0.0.1/%1").arg(fPort); }
    // A database file as this server serves it.
    QString serverPath(const QString& localPath) const {
        return address() + QLatin1Char(':') + localPath;
    }
    QString folder() const { return fDir.path(); }

private:
    bool fail(const QString& why) {
        fError = why;
        return false;
    }

    static quint16 freePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return 0;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t length = sizeof(addr);
        quint16 port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
            port = ntohs(addr.sin_port);
        ::close(fd);
        return port;
    }

    static bool accepts(quint16 port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        ::close(fd);
        return ok;
    }

    QByteArray fExtra;
    QTemporaryDir fDir;
    QProcess fProcess;
    QString fError;
    quint16 fPort = 0;
};

} // namespace testing_support
