#include "db/EngineConfig.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace db {

namespace {

// Where Debian's engine keeps its character-set module and its list of character sets.
// With FIREBIRD set the engine looks for the module under that folder's intl/, and it only
// accepts a real file there (a symbolic link to the installed one is refused).
const char* const kIntlFolder = "/usr/lib/x86_64-linux-gnu/firebird/3.0/intl";

QString gFolder;
QString gWhy;
QString gChosen;

QByteArray localPath(const QString& path) {
    return QFile::encodeName(path);
}

// A folder this user owns and nobody else can write to; made when missing.
void ensurePrivateFolder(const QString& path) {
    const QByteArray bytes = localPath(path);
    if (::mkdir(bytes.constData(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error(QStringLiteral("Cannot create %1: %2")
                                     .arg(path, QString::fromLocal8Bit(strerror(errno)))
                                     .toStdString());
    struct stat st {};
    if (::lstat(bytes.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw std::runtime_error(
            QStringLiteral("%1 is not a private folder of this user").arg(path).toStdString());
}

// Writes the file when its content differs, through a temporary file and a rename, so a
// second process starting at the same moment never reads half a file.
void writeIfDifferent(const QString& path, const QByteArray& content) {
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == content)
        return;
    current.close();
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size() || !out.commit())
        throw std::runtime_error(
            QStringLiteral("Cannot write %1: %2").arg(path, out.errorString()).toStdString());
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("Cannot read %1: %2").arg(path, f.errorString()).toStdString());
    return f.readAll();
}

} // namespace

QByteArray EngineConfig::configText() {
    return QByteArrayLiteral(
        "# The embedded engine of Dolvane: every local file may be opened (the shared\n"
        "# configuration of a database server may restrict that to its own folders).\n"
        "DatabaseAccess = Full\n"
        "Providers = Remote, Engine12, Loopback\n"
        "# A run's peak memory: the restore's index sorts go on in temporary files beyond\n"
        "# this, and the compression has two databases open at once, each with this cache.\n"
        "TempCacheLimit = 16M\n"
        "DefaultDbCachePages = 1024\n"
        "# Each attachment with a cache of its own: the shared cache of the Super mode hands\n"
        "# every dirty page of a long delete or restore to its writer thread, and waking it\n"
        "# costs the run more than the writes. Only the run's private files are attached\n"
        "# here; the station file stays under the run's own exclusive lock.\n"
        "ServerMode = SuperClassic\n");
}

QString EngineConfig::prepare(const QString& base, const QByteArray& config) {
    const QString folder = base;
    ensurePrivateFolder(folder);
    ensurePrivateFolder(folder + QStringLiteral("/intl"));
    const QString intl = QString::fromLatin1(kIntlFolder);
    writeIfDifferent(folder + QStringLiteral("/intl/fbintl.conf"),
                     readAll(intl + QStringLiteral("/fbintl.conf")));
    writeIfDifferent(folder + QStringLiteral("/intl/libfbintl.so"),
                     readAll(intl + QStringLiteral("/libfbintl.so")));
    writeIfDifferent(folder + QStringLiteral("/firebird.conf"), config);
    return folder;
}

void EngineConfig::useFolder(const QString& folder) {
    gChosen = folder;
}

QString EngineConfig::settle() {
    if (!gChosen.isEmpty()) {
        gFolder = gChosen;
        qputenv("FIREBIRD", localPath(gFolder));
        return gFolder;
    }
    // The user's cache folder keeps it out of the temporary folder, where the runs' work
    // folders are; the temporary folder serves when there is no cache folder to use.
    const QString name = QLatin1Char('/') + folderName();
    QStringList bases;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty() && QDir().mkpath(cache))
        bases << cache + name;
    bases << QDir::tempPath() + name;
    for (const QString& base : std::as_const(bases)) {
        try {
            gFolder = prepare(base);
            qputenv("FIREBIRD", localPath(gFolder));
            gWhy.clear();
            return gFolder;
        } catch (const std::exception& e) {
            gFolder.clear();
            gWhy = QString::fromLocal8Bit(e.what());
        }
    }
    return gFolder;
}

QString EngineConfig::folderName(const QByteArray& config) {
    const QByteArray digest = QCryptographicHash::hash(config, QCryptographicHash::Sha1);
    return QStringLiteral("dolvane-engine-%1-%2")
        .arg(::getuid())
        .arg(QString::fromLatin1(digest.toHex().left(8)));
}

QString EngineConfig::folder() {
    return gFolder;
}

QString EngineConfig::why() {
    return gWhy;
}

} // namespace db
