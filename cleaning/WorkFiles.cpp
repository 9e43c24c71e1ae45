/*
 * Copies files with POSIX calls on descriptors in two ways. The first is a fresh copy into a new
 * file created exclusively. The second is a copy back that writes a locked temporary file beside
 * the target and renames it over the target. Both remove their partial output on any exception and
 * rethrow it, so the caller sees the first error. The temporary name is the target's name with a
 * fixed infix and a six-character mkstemp suffix, and stale temporary files are recognised by that
 * same shape.
 */
#include "cleaning/WorkFiles.h"

#include "common/FaultPoint.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString replacementInfix = QStringLiteral(".dolvane-");
constexpr int templateSuffix = 6; // the XXXXXX of mkstemp

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

} // namespace

void copyToNewFile(const QString& source, const QString& target) {
    if (source.isEmpty())
        throw FileCopyError(QStringLiteral("\"\""), ENOENT);
    const UniqueFd in(::open(encoded(source).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        throw FileCopyError(source, errno);
    copyToNewFile(in.get(), source, target);
}

void copyToNewFile(int sourceFd, const QString& source, const QString& target,
                   const std::function<bool()>& stopped) {
    UniqueFd out(
        ::open(encoded(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0)
        throw FileCopyError(target, errno);
    try {
        // The close is checked because a write error can first show at close; a failed close also
        // unlinks the partial target.
        copyFileData(sourceFd, source, out.get(), target, "mid-copy", stopped);
        if (out.close() != 0)
            throw FileCopyError(target, errno);
    } catch (...) {
        ::unlink(encoded(target).constData());
        throw;
    }
}

QString replacementTemplate(const QString& target) {
    const QFileInfo info(target);
    // For /data/shop.gdb this gives /data/.shop.gdb, then the infix, then XXXXXX: a hidden name in
    // the same folder, so the later rename stays on one file system.
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + replacementInfix +
           QString(templateSuffix, QLatin1Char('X'));
}

void removeStaleReplacements(const QString& target) {
    const QFileInfo info(target);
    // The prefix is the template without its suffix; the filter keeps only names exactly six
    // characters longer, the part mkstemp fills in.
    const QString start = QStringLiteral(".") + info.fileName() + replacementInfix;
    // A copy back that is still running holds its file locked.
    sweepUnlocked(
        info.absolutePath(), start + QLatin1Char('*'), SweptKind::Files,
        [&](const QString& name) { return name.size() == start.size() + templateSuffix; });
}

void replaceFileSafely(const QString& source, const QString& target,
                       const std::function<void()>& beforeRename,
                       const std::function<bool()>& stopped) {
    if (source.isEmpty() || target.isEmpty())
        throw FileCopyError(target.isEmpty() ? QStringLiteral("\"\"") : target, ENOENT);
    struct stat original {};
    // The target must already exist, because its stat gives the owner and mode that the temporary
    // file takes.
    if (::stat(encoded(target).constData(), &original) != 0)
        throw FileCopyError(target, errno);
    const UniqueFd in(::open(encoded(source).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        throw FileCopyError(source, errno);

    QByteArray temp = encoded(replacementTemplate(target));
    UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.get() < 0)
        throw FileCopyError(QFileInfo(target).absolutePath(), errno);
    const QString tempName = QFile::decodeName(temp);
    try {
        // Locked while it is written, so a sweep of another run leaves it alone.
        ::flock(out.get(), LOCK_EX | LOCK_NB);
        takeOwnerAndMode(out.get(), original, tempName);
        copyFileData(in.get(), source, out.get(), tempName, "mid-copy-back", stopped);
        syncData(out.get(), tempName);
        // The data is synced before the rename, so the target name never points at content that
        // has not been flushed.
        faultPoint("before-rename");
        if (beforeRename)
            beforeRename();
        renameOver(tempName, target);
    } catch (...) {
        ::unlink(temp.constData());
        throw;
    }
    faultPoint("after-rename");
}

FileRemover::~FileRemover() {
    if (!fPath.isEmpty())
        QFile::remove(fPath);
}
