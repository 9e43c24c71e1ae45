#pragma once

// A temporary folder for one test, removed with everything in it afterwards, and the
// bytes of the files tests make and look at.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The file's bytes; empty when it cannot be read.
inline QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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
