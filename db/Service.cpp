#include "db/Service.h"

#include "db/FbApi.h"
#include "db/ServiceLines.h"

#include <QFile>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace db {

using namespace Firebird;

namespace {

using Builder = std::unique_ptr<IXpbBuilder, void (*)(IXpbBuilder*)>;

Builder makeBuilder(unsigned kind) {
    fb::Status status;
    IXpbBuilder* builder = fb::util()->getXpbBuilder(&status, kind, nullptr, 0);
    status.check("getXpbBuilder");
    return Builder(builder, [](IXpbBuilder* b) { b->dispose(); });
}

std::vector<unsigned char> bufferOf(IXpbBuilder* builder) {
    fb::Status status;
    const unsigned char* buffer = builder->getBuffer(&status);
    const unsigned length = builder->getBufferLength(&status);
    status.check("build SPB");
    return std::vector<unsigned char>(buffer, buffer + length);
}

// File names go to the engine in the encoding of the file system.
std::string pathBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

unsigned littleEndian16(const unsigned char* p) {
    return unsigned(p[0]) | (unsigned(p[1]) << 8);
}

unsigned littleEndian32(const unsigned char* p) {
    return littleEndian16(p) | (littleEndian16(p + 2) << 16);
}

// What one answer of the services manager to a query for lines (and input) held.
struct ServiceAnswer {
    bool gotLine = false;
    // The service is busy: a timeout, "not ready" or a truncated answer.
    bool waiting = false;
    // The bytes of input the service asks for (a restore from stdin).
    unsigned requested = 0;
};

// Reads an answer: each line item goes to lines.
ServiceAnswer readAnswer(const std::vector<unsigned char>& buffer, ServiceLines& lines) {
    ServiceAnswer answer;
    const unsigned char* p = buffer.data();
    const unsigned char* const end = p + buffer.size();
    while (p < end && *p != isc_info_end) {
        const unsigned char item = *p++;
        if (item == isc_info_svc_line) {
            if (end - p < 2)
                break;
            const unsigned length = littleEndian16(p);
            p += 2;
            if (unsigned(end - p) < length)
                break;
            if (length > 0) {
                answer.gotLine = true;
                lines.feed(QByteArray(reinterpret_cast<const char*>(p), int(length)));
            }
            p += length;
        } else if (item == isc_info_svc_stdin) {
            if (end - p < 4)
                break;
            answer.requested = littleEndian32(p);
            p += 4;
        } else if (item == isc_info_svc_timeout || item == isc_info_data_not_ready ||
                   item == isc_info_truncated) {
            answer.waiting = true;
        } else {
            break;
        }
    }
    return answer;
}

} // namespace

Service::Service(const QString& user, const QString& password, const QString& server)
    : fUser(user), fPassword(password), fServer(server) {}

Service::~Service() {
    detach();
}

void Service::attach() {
    if (fService)
        return;
    auto builder = makeBuilder(IXpbBuilder::SPB_ATTACH);
    fb::Status status;
    builder->insertString(&status, isc_spb_user_name, fUser.toUtf8().constData());
    builder->insertString(&status, isc_spb_password, fPassword.toUtf8().constData());
    // A server grants a user who holds RDB$ADMIN in a database that database's
    // administration (shutdown, online) only under that role; for a user without it the
    // server ignores the role.
    if (!fServer.isEmpty())
        builder->insertString(&status, isc_spb_sql_role_name, "RDB$ADMIN");
    status.check("insert SPB item");
    const auto spb = bufferOf(builder.get());
    const QByteArray name = fServer.isEmpty() ? QByteArrayLiteral("service_mgr")
                                              : (fServer + QStringLiteral(":service_mgr")).toUtf8();
    IService* service = fb::provider()->attachServiceManager(&status, name.constData(),
                                                             unsigned(spb.size()), spb.data());
    if (status.failed() && service) {
        service->release();
        service = nullptr;
    }
    status.check("attach service manager");
    fService = service;
}

void Service::detach() {
    if (!fService)
        return;
    fb::Status status;
    fService->detach(&status);
    if (status.failed())
        fService->release();
    fService = nullptr;
}

void Service::Backup(const QString& database, const QString& backupFile,
                     const BackupOptions& options, const LineHandler& onLine) {
    auto builder = makeBuilder(IXpbBuilder::SPB_START);
    fb::Status status;
    builder->insertTag(&status, isc_action_svc_backup);
    builder->insertString(&status, isc_spb_dbname, pathBytes(database).c_str());
    builder->insertString(&status, isc_spb_bkp_file, pathBytes(backupFile).c_str());
    builder->insertTag(&status, isc_spb_verbose);
    if (options.noGarbageCollect)
        builder->insertInt(&status, isc_spb_options, isc_spb_bkp_no_garbage_collect);
    status.check("insert SPB item");
    run("backup", bufferOf(builder.get()), "closing file, committing, and finishing", onLine);
}

void Service::Restore(const QString& backupFile, const QString& database,
                      const RestoreOptions& options, const LineHandler& onLine) {
    auto builder = makeBuilder(IXpbBuilder::SPB_START);
    fb::Status status;
    builder->insertTag(&status, isc_action_svc_restore);
    builder->insertString(&status, isc_spb_bkp_file, pathBytes(backupFile).c_str());
    builder->insertString(&status, isc_spb_dbname, pathBytes(database).c_str());
    builder->insertTag(&status, isc_spb_verbose);
    builder->insertInt(&status, isc_spb_options,
                       options.replace ? isc_spb_res_replace : isc_spb_res_create);
    status.check("insert SPB item");
    run("restore", bufferOf(builder.get()), "finishing, closing, and going home", onLine);
}

void Service::waitForEnd() {
    const unsigned char receive[] = {isc_info_svc_running};
    unsigned char buffer[32] = {};
    // A thread that never ends must not hang the caller: a minute at most.
    for (int i = 0; i < 1200; ++i) {
        fb::Status status;
        fService->query(&status, 0, nullptr, sizeof(receive), receive, sizeof(buffer), buffer);
        if (status.failed() || buffer[0] != isc_info_svc_running)
            return;
        const unsigned running = littleEndian16(buffer + 1) | (littleEndian16(buffer + 3) << 16);
        if (running == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void Service::Shutdown(const QString& database, const ShutdownOptions& options) {
    auto builder = makeBuilder(IXpbBuilder::SPB_START);
    fb::Status status;
    builder->insertTag(&status, isc_action_svc_properties);
    builder->insertString(&status, isc_spb_dbname, pathBytes(database).c_str());
    const unsigned char mode = isc_spb_prp_sm_full;
    builder->insertBytes(&status, isc_spb_prp_shutdown_mode, &mode, 1);
    builder->insertInt(
        &status, options.force ? isc_spb_prp_force_shutdown : isc_spb_prp_transactions_shutdown,
        qMax(0, options.waitSeconds));
    status.check("insert SPB item");
    runQuiet("shutdown", bufferOf(builder.get()));
}

void Service::Online(const QString& database) {
    SetShutdownMode(database, ShutdownMode::Online);
}

void Service::SetShutdownMode(const QString& database, ShutdownMode mode) {
    auto builder = makeBuilder(IXpbBuilder::SPB_START);
    fb::Status status;
    builder->insertTag(&status, isc_action_svc_properties);
    builder->insertString(&status, isc_spb_dbname, pathBytes(database).c_str());
    unsigned char value = isc_spb_prp_sm_normal;
    switch (mode) {
    case ShutdownMode::Online:
        break;
    case ShutdownMode::Multi:
        value = isc_spb_prp_sm_multi;
        break;
    case ShutdownMode::Single:
        value = isc_spb_prp_sm_single;
        break;
    case ShutdownMode::Full:
        value = isc_spb_prp_sm_full;
        break;
    }
    if (mode == ShutdownMode::Online) {
        builder->insertBytes(&status, isc_spb_prp_online_mode, &value, 1);
    } else {
        builder->insertBytes(&status, isc_spb_prp_shutdown_mode, &value, 1);
        builder->insertInt(&status, isc_spb_prp_force_shutdown, 0);
    }
    status.check("insert SPB item");
    runQuiet(mode == ShutdownMode::Online ? "online" : "shutdown", bufferOf(builder.get()));
}

void Service::SetReadOnly(const QString& database, bool readOnly) {
    auto builder = makeBuilder(IXpbBuilder::SPB_START);
    fb::Status status;
    builder->insertTag(&status, isc_action_svc_properties);
    builder->insertString(&status, isc_spb_dbname, pathBytes(database).c_str());
    const unsigned char mode = readOnly ? isc_spb_prp_am_readonly : isc_spb_prp_am_readwrite;
    builder->insertBytes(&status, isc_spb_prp_access_mode, &mode, 1);
    status.check("insert SPB item");
    runQuiet("set access mode", bufferOf(builder.get()));
}

void Service::SetSqlDialect(const QString& database, int dialect) {
    auto builder = makeBuilder(IXpbBuilder::SPB_START);
    fb::Status status;
    builder->insertTag(&status, isc_action_svc_properties);
    builder->insertString(&status, isc_spb_dbname, pathBytes(database).c_str());
    builder->insertInt(&status, isc_spb_prp_set_sql_dialect, dialect);
    status.check("insert SPB item");
    runQuiet("set SQL dialect", bufferOf(builder.get()));
}

void Service::runQuiet(const char* operation, const std::vector<unsigned char>& spb) {
    attach();
    fb::Status status;
    fService->start(&status, unsigned(spb.size()), spb.data());
    status.check(operation);
    // The server reports the action's failure on a query once it has finished; an empty
    // answer without a "not ready" mark means it has.
    const unsigned char receive[] = {isc_info_svc_line};
    std::vector<unsigned char> buffer(1024);
    for (;;) {
        status.reset();
        fService->query(&status, 0, nullptr, sizeof(receive), receive, unsigned(buffer.size()),
                        buffer.data());
        status.check(operation);
        const unsigned char* p = buffer.data();
        if (*p == isc_info_svc_line && littleEndian16(p + 1) == 0)
            break;
        if (*p != isc_info_svc_line && *p != isc_info_data_not_ready && *p != isc_info_svc_timeout)
            break;
    }
    // Leaves the services manager so the next action starts on a fresh attachment.
    detach();
}

void Service::run(const char* operation, const std::vector<unsigned char>& spb,
                  const char* completion, const LineHandler& onLine) {
    if (fCancelled)
        throw ServiceCancelled(QString::fromLatin1(operation));
    attach();
    fb::Status status;
    fService->start(&status, unsigned(spb.size()), spb.data());
    status.check(operation);

    // Lines are read one per query; the one-second timeout lets a cancel be noticed while
    // the service is busy without printing anything.
    const unsigned char send[] = {isc_info_svc_timeout, 4, 0, 1, 0, 0, 0};
    const unsigned char receive[] = {isc_info_svc_line};
    std::vector<unsigned char> buffer(16384);
    // The engine's utility announces a complete run with a last line of its own. A restore
    // from a backup file that ends too early stops without reporting any error (it asks
    // for a next volume nobody can give), so a run without that line is a failed one.
    ServiceLines lines(QString::fromLatin1(completion), onLine);
    for (;;) {
        if (fCancelled) {
            detach();
            throw ServiceCancelled(QString::fromLatin1(operation));
        }
        status.reset();
        fService->query(&status, sizeof(send), send, sizeof(receive), receive,
                        unsigned(buffer.size()), buffer.data());
        try {
            status.check(operation);
        } catch (const DbError&) {
            // The engine reports the error while its backup or restore thread is still
            // ending (a failed restore drops the half-built database). Detaching now would
            // leave that thread running into the removal of its files and into the end of
            // the process, which then crashes now and then: the error waits for its end.
            waitForEnd();
            throw;
        }

        const ServiceAnswer answer = readAnswer(buffer, lines);
        // An empty line without a timeout or "not ready" mark: the service has finished.
        if (!answer.gotLine && !answer.waiting) {
            lines.finish();
            if (!lines.completed())
                throw DbError(
                    QString::fromLatin1(operation),
                    QStringLiteral("The %1 stopped before it was complete")
                            .arg(QString::fromLatin1(operation)) +
                        (std::strcmp(operation, "restore") == 0
                             ? QStringLiteral("; the backup file is incomplete or damaged")
                             : QString()));
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------
// The backup streamed into the restore.

namespace {

// A side whose reader has gone must get an error from its write, not end the process.
void ignoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

QString systemError(const QString& what, int error) {
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// The pipe between the two sides. Its name goes before its reading end is closed: a
// backup that has not opened it yet then finds no pipe to wait at for ever.
class StreamPipe final {
public:
    explicit StreamPipe(const QString& path) : fName(QFile::encodeName(path)) {
        if (::mkfifo(fName.constData(), 0600) != 0)
            throw DbError(QStringLiteral("backup"),
                          systemError(QStringLiteral("Cannot make the pipe ") + path, errno));
        // Opened without waiting, so the backup's opening of the writing end never waits.
        fFd = ::open(fName.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fFd < 0) {
            const int error = errno;
            ::unlink(fName.constData());
            throw DbError(QStringLiteral("backup"),
                          systemError(QStringLiteral("Cannot open the pipe ") + path, error));
        }
        // A larger pipe lets each side work longer between switches; the default one works
        // too, so a refusal is no error.
        ::fcntl(fFd, F_SETPIPE_SZ, 1 << 20);
    }
    ~StreamPipe() { close(); }
    StreamPipe(const StreamPipe&) = delete;
    StreamPipe& operator=(const StreamPipe&) = delete;

    int fd() const { return fFd; }
    void close() {
        if (fFd < 0)
            return;
        ::unlink(fName.constData());
        ::close(fFd);
        fFd = -1;
    }

private:
    QByteArray fName;
    int fFd = -1;
};

} // namespace

void Service::BackupIntoRestore(const QString& database, const QString& pipePath,
                                const QString& restored, const BackupOptions& options,
                                const LineHandler& onBackupLine, const LineHandler& onRestoreLine) {
    if (fCancelled)
        throw ServiceCancelled(QStringLiteral("backup"));
    ignoreBrokenPipes();
    StreamPipe pipe(pipePath);

    // The backup side has a services attachment and a thread of its own; its lines wait in
    // a queue until this thread hands them on, so both sides' handlers run here.
    Service backupSide(fUser, fPassword, fServer);
    std::mutex mutex;
    std::deque<QString> backupLines;
    std::exception_ptr backupError;
    std::atomic<bool> backupEnded{false};
    std::thread backup([&] {
        try {
            backupSide.Backup(database, pipePath, options, [&](const QString& line) {
                const std::lock_guard<std::mutex> guard(mutex);
                backupLines.push_back(line);
            });
        } catch (...) {
            const std::lock_guard<std::mutex> guard(mutex);
            backupError = std::current_exception();
        }
        backupEnded = true;
    });
    // However this is left, the backup side ends before its thread is joined: without a
    // reader its next write fails, and a cancel leaves its service at once.
    struct BackupEnd {
        std::thread& thread;
        StreamPipe& pipe;
        Service& side;
        const std::atomic<bool>& cancelled;
        ~BackupEnd() {
            pipe.close();
            if (cancelled)
                side.Cancel();
            if (thread.joinable())
                thread.join();
        }
    } backupEnd{backup, pipe, backupSide, fCancelled};

    // Hands on the backup's lines; a backup that failed stops the restore, which must not
    // take a stream that ended early for a whole one.
    const auto pump = [&] {
        std::deque<QString> ready;
        std::exception_ptr error;
        {
            const std::lock_guard<std::mutex> guard(mutex);
            ready.swap(backupLines);
            error = backupError;
        }
        for (const QString& line : ready) {
            if (onBackupLine)
                onBackupLine(line);
        }
        if (error)
            std::rethrow_exception(error);
        if (fCancelled)
            throw ServiceCancelled(QStringLiteral("backup"));
    };

    // The restore starts once the backup writes: a backup that fails before (a database it
    // cannot open) then leaves no restore to stop.
    for (;;) {
        pump();
        const bool ended = backupEnded;
        pollfd ready{pipe.fd(), POLLIN, 0};
        if (::poll(&ready, 1, ended ? 0 : 100) > 0 && (ready.revents & (POLLIN | POLLHUP)) != 0)
            break;
        if (ended) {
            pump();
            throw DbError(QStringLiteral("backup"), QStringLiteral("The backup wrote nothing"));
        }
    }
    restoreFromPipe(pipe.fd(), restored, pump, onRestoreLine);
    backup.join();
    pump();
}

void Service::restoreFromPipe(int pipeFd, const QString& restored,
                              const std::function<void()>& pump, const LineHandler& onLine) {
    auto builder = makeBuilder(IXpbBuilder::SPB_START);
    fb::Status status;
    builder->insertTag(&status, isc_action_svc_restore);
    builder->insertString(&status, isc_spb_bkp_file, "stdin");
    builder->insertString(&status, isc_spb_dbname, pathBytes(restored).c_str());
    builder->insertTag(&status, isc_spb_verbose);
    builder->insertInt(&status, isc_spb_options, isc_spb_res_create);
    status.check("insert SPB item");
    const auto spb = bufferOf(builder.get());
    attach();
    fService->start(&status, unsigned(spb.size()), spb.data());
    status.check("restore");

    const unsigned char wait[] = {isc_info_svc_timeout, 4, 0, 1, 0, 0, 0};
    const unsigned char receive[] = {isc_info_svc_line, isc_info_svc_stdin};
    // The whole send block, data item and end mark included, must stay below 64 KB.
    constexpr size_t kChunk = 65000;
    std::vector<unsigned char> send;
    send.reserve(kChunk + 4);
    std::vector<unsigned char> buffer(16384);
    const QString done = QStringLiteral("finishing, closing, and going home");
    ServiceLines lines(done, onLine);
    // Once the restore is failing its lines go nowhere.
    ServiceLines dropped(done, LineHandler());
    unsigned requested = 0;

    // One query: the input the restore asked for (or a wait for its lines), then its
    // answer. Returns false once the restore has finished.
    const auto exchange = [&](bool handOn) {
        status.reset();
        fService->query(&status, unsigned(send.size()), send.data(), sizeof(receive), receive,
                        unsigned(buffer.size()), buffer.data());
        status.check("restore");
        const ServiceAnswer answer = readAnswer(buffer, handOn ? lines : dropped);
        requested = answer.requested;
        return answer.gotLine || answer.waiting || answer.requested > 0;
    };
    const auto sendEnd = [&] { send.assign({isc_info_svc_line, 0, 0}); };

    try {
        for (;;) {
            pump();
            if (requested == 0) {
                send.assign(wait, wait + sizeof(wait));
            } else {
                const size_t want = std::min<size_t>(requested, kChunk);
                send.resize(3 + want);
                const ssize_t n = ::read(pipeFd, send.data() + 3, want);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    // The backup has not written the next part yet.
                    pollfd ready{pipeFd, POLLIN, 0};
                    ::poll(&ready, 1, 100);
                    continue;
                }
                if (n < 0)
                    throw DbError(QStringLiteral("restore"),
                                  systemError(QStringLiteral("Cannot read the backup"), errno));
                // Nothing more to read: the backup has closed its end; the restore is told so.
                if (n == 0) {
                    pump();
                    sendEnd();
                } else {
                    send[0] = isc_info_svc_line;
                    send[1] = static_cast<unsigned char>(n & 0xff);
                    send[2] = static_cast<unsigned char>((n >> 8) & 0xff);
                    send.resize(3 + size_t(n));
                    send.push_back(isc_info_end);
                }
            }
            if (!exchange(true)) {
                lines.finish();
                if (!lines.completed())
                    throw DbError(QStringLiteral("restore"),
                                  QStringLiteral("The restore stopped before it was complete; "
                                                 "the backup ended too early"));
                return;
            }
        }
    } catch (...) {
        // The restore gets the end of its input whenever it asks for more, so it fails and
        // drops the half-built database; this waits for that, as long as a minute.
        try {
            for (int i = 0; i < 600; ++i) {
                if (requested > 0)
                    sendEnd();
                else
                    send.assign(wait, wait + sizeof(wait));
                if (!exchange(false))
                    break;
            }
        } catch (const DbError&) {
            waitForEnd();
        }
        detach();
        throw;
    }
}

} // namespace db
