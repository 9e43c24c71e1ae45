#include "cleaning/OfflineGuardian.h"

#include "common/FaultPoint.h"
#include "db/ConnectionFactory.h"
#include "db/DbError.h"
#include "db/Service.h"
#include "env/Log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

const char* const OfflineGuardian::kOption = "--offline-guardian";

namespace {

constexpr int kSocketFd = 3;
// Long enough for a loaded machine to start a program; the station is still online.
constexpr int kStartLimitMs = 20000;
const QByteArray kOnline = QByteArrayLiteral("online\n");

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool sendAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// One line from fd, waiting at most limitMs (forever when negative); empty on end or
// time-out.
QByteArray readLine(int fd, int limitMs) {
    QByteArray line;
    QDeadlineTimer deadline(limitMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(limitMs));
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, limitMs < 0 ? -1 : int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return QByteArray();
        char c = 0;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return QByteArray();
        if (c == '\n')
            return line;
        line.append(c);
    }
}

} // namespace

GuardianNotStarted::GuardianNotStarted(const QString& reason)
    : std::runtime_error(
          QStringLiteral("The guardian that brings the station online if the run ends early "
                         "could not be started, so the station was not taken offline: %1")
              .arg(reason)
              .toStdString()) {}

QString OfflineGuardian::program() {
    const QString beside = QFileInfo(QStringLiteral("/proc/self/exe"))
                               .canonicalFilePath()
                               .section(QLatin1Char('/'), 0, -2) +
                           QStringLiteral("/dolvane-cli");
    if (QFileInfo(beside).isExecutable())
        return beside;
    const QString named = qEnvironmentVariable("DOLVANE_GUARDIAN");
    if (!named.isEmpty())
        return named;
    return QStandardPaths::findExecutable(QStringLiteral("dolvane-cli"));
}

OfflineGuardian::OfflineGuardian(const Order& order) {
    const QByteArray path = QFile::encodeName(program());
    if (path.isEmpty())
        throw GuardianNotStarted(QStringLiteral("dolvane-cli was not found"));
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw GuardianNotStarted(systemText(errno));
    // Everything the child needs is ready before the fork: it may only call what is safe
    // between a fork and an exec.
    char* const argv[] = {const_cast<char*>(path.constData()), const_cast<char*>(kOption), nullptr};
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(pair[0]);
        ::close(pair[1]);
        throw GuardianNotStarted(systemText(error));
    }
    if (child == 0) {
        // The grandchild guards: the run never has to wait for it, and once the run is
        // gone the system reaps it.
        if (::fork() != 0)
            ::_exit(0);
        ::setsid();
        const int nul = ::open("/dev/null", O_RDWR);
        if (nul >= 0) {
            ::dup2(nul, 0);
            ::dup2(nul, 1);
            ::dup2(nul, 2);
        }
        if (::dup2(pair[1], kSocketFd) != kSocketFd)
            ::_exit(127);
        for (int fd = kSocketFd + 1; fd < 1024; ++fd)
            ::close(fd);
        ::execv(path.constData(), argv);
        ::_exit(127);
    }
    ::close(pair[1]);
    fSocket = pair[0];
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const QJsonObject o{
        {QStringLiteral("marker"), order.marker},
        {QStringLiteral("serverPath"), order.serverPath},
        {QStringLiteral("user"), order.login.user},
        {QStringLiteral("password"), order.login.password},
    };
    const QByteArray reply =
        sendAll(fSocket, QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n')
            ? readLine(fSocket, kStartLimitMs)
            : QByteArray();
    if (!reply.startsWith("ready ")) {
        ::close(fSocket);
        fSocket = -1;
        throw GuardianNotStarted(
            reply.isEmpty() ? QStringLiteral("%1 did not answer").arg(QFile::decodeName(path))
                            : QString::fromUtf8(reply));
    }
    fPid = reply.mid(6).toLongLong();
}

OfflineGuardian::~OfflineGuardian() {
    release();
}

void OfflineGuardian::dismiss() {
    if (fSocket < 0)
        return;
    sendAll(fSocket, kOnline);
    release();
}

void OfflineGuardian::release() {
    if (fSocket >= 0)
        ::close(fSocket);
    fSocket = -1;
}

namespace {

// The marker at path is still the file the guardian holds.
bool sameFile(int fd, const QByteArray& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.constData(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Brings the station online, trying again while the server cannot yet (the run's lock is
// let go a moment after its end, a server restarts); false when it never could.
bool bringOnline(const QJsonObject& order, const QString& marker) {
    const ServerAddress address =
        ServerAddress::parse(order.value(QStringLiteral("serverPath")).toString());
    const db::Login login{order.value(QStringLiteral("user")).toString(),
                          order.value(QStringLiteral("password")).toString()};
    // Quick tries first, then one every few seconds for ten minutes; after that the
    // marker waits for the next start, `dolvane-cli --recover` or the boot-time unit.
    QDeadlineTimer deadline(10 * 60 * 1000);
    for (int attempt = 0;; ++attempt) {
        try {
            db::ConnectionFactory(login, address.server).services().Online(address.path);
            DebugOut(QStringLiteral("The run that took %1 offline ended without bringing it "
                                    "online; its guardian brought it online (marker %2)")
                         .arg(address.path, marker));
            return true;
        } catch (const db::DbError& e) {
            DebugOut(QStringLiteral("The guardian could not bring %1 online yet: %2")
                         .arg(address.path, e.message()));
            if (e.code() == db::DbError::kLoginRefused || deadline.hasExpired())
                return false;
        }
        QThread::msleep(attempt < 20 ? 100 : 3000);
    }
}

} // namespace

int runOfflineGuardian(int argc, char** argv) {
    // The run's end is what it waits for; the signals of a logout or Ctrl+C are not.
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGQUIT})
        std::signal(sig, SIG_IGN);
    QCoreApplication app(argc, argv);
    const QByteArray line = readLine(kSocketFd, kStartLimitMs);
    const QJsonObject order = QJsonDocument::fromJson(line).object();
    const QString marker = order.value(QStringLiteral("marker")).toString();
    const QByteArray markerPath = QFile::encodeName(marker);
    const int held = ::open(markerPath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (marker.isEmpty() || held < 0 || ::flock(held, LOCK_SH | LOCK_NB) != 0) {
        sendAll(kSocketFd, "cannot hold the marker " + markerPath + ": " +
                               QByteArray(std::strerror(errno)) + '\n');
        return 1;
    }
    if (!sendAll(kSocketFd, "ready " + QByteArray::number(qint64(::getpid())) + '\n'))
        return 1;

    // Everything the run says, up to its end.
    QByteArray told;
    for (;;) {
        char buffer[64];
        const ssize_t n = ::recv(kSocketFd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        told.append(buffer, n);
    }
    if (told.contains(kOnline) || !sameFile(held, markerPath))
        return 0;
    faultPoint("guardian-before-online");
    if (!bringOnline(order, marker))
        return 1;
    if (sameFile(held, markerPath))
        ::unlink(markerPath.constData());
    ::close(held);
    return 0;
}
