#pragma once

// A temporary folder for one test, removed with everything in it afterwards, and the
// bytes of the files tests make and look at.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>

// The file's bytes; empty when it cannot be read.
inline QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What another program sees of a file it only reads: its bytes and its last modification
// (to the nanosecond, as a backup program compares it).
struct FileState {
    QByteArray bytes;
    qint64 modifiedNs = -1;
    bool operator==(const FileState&) const = default;
};
inline FileState fileState(const QString& path) {
    FileState state{fileBytes(path), -1};
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        state.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return state;
}
inline void PrintTo(const FileState& state, std::ostream* os) {
    *os << state.bytes.size() << " bytes, modified at " << state.modifiedNs << " ns";
}

// Writes the file whole, made when missing.
inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

class TempDir {
public:
    TempDir() { EXPECT_TRUE(fDir.isValid()); }
    QString path() const { return fDir.path(); }
    QString file(const QString& name) const { return fDir.filePath(name); }

private:
    QTemporaryDir fDir;
};
