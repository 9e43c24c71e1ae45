#pragma once

// Whether another open file description of a file can take its lock (LOCK_SH or LOCK_EX)
// right now; the lock is let go at once.

#include <QFile>
#include <QString>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace testing_support {

inline bool lockable(const QString& path, int how) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool got = ::flock(fd, how | LOCK_NB) == 0;
    ::close(fd);
    return got;
}

} // namespace testing_support
