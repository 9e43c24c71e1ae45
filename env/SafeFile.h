#pragma once

// Writing where the tool means to write, even as root in folders other accounts can write:
// folders are reached and created without passing a symbolic link that another account
// planted, and files are appended to only when the name is a regular file of its own
// (never a link, a FIFO, a device or a second name of another file) that belongs to root
// or to this account.

#include <QByteArray>
#include <QString>
#include <stdexcept>
#include <sys/types.h>

// A file or folder the tool refuses to write; the message names it and says why.
class UnsafeFileError final : public std::runtime_error {
public:
    UnsafeFileError(const QString& path, const QString& reason);
    const QString& path() const { return fPath; }

private:
    QString fPath;
};

// An open folder, reached component by component. A component that is a symbolic link is
// followed only when root or this account owns the link; missing components are created
// with mode (less the umask) when asked. Raises UnsafeFileError for a planted link and
// std::system_error with the system's reason otherwise.
class SafeFolder final {
public:
    SafeFolder(const QString& path, bool create, mode_t mode = 0755);
    ~SafeFolder();
    SafeFolder(const SafeFolder&) = delete;
    SafeFolder& operator=(const SafeFolder&) = delete;

    int fd() const { return fFd; }

private:
    int fFd = -1;
};

// Appends bytes to the file (created with createMode when missing, in a folder created as
// SafeFolder creates it); nothing to write only makes sure the file is there. Raises
// UnsafeFileError when the name is no regular file of its own of a safe owner, and
// std::system_error when the system refuses.
void appendToFile(const QString& path, const QByteArray& bytes, mode_t createMode = 0644);

// Refuses (UnsafeFileError) a name that exists and is a symbolic link or no regular file;
// a missing name passes. For files replaced whole by a rename, where only the name counts.
void requireRegularOrMissing(const QString& path);
