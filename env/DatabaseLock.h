#pragma once

// The lock the Firebird engine takes on every database file it has open (an exclusive
// flock; a database server holds it as well). Holding it ourselves while a file is copied
// and replaced keeps every other program, and every attachment of our own, away from it;
// failing to get it means the file is in use and must not be replaced.
//
// A flock belongs to a file, not to its name: a program that renames another file over the
// path leaves us holding the lock of a file nobody can open any more. So the lock is only
// taken once the path is seen to name the locked file, and a run asks again before it
// replaces the file.

#include <QString>
#include <ctime>
#include <stdexcept>
#include <sys/types.h>

// Raised when another program (or another attachment) has the database open.
class DatabaseInUse final : public std::runtime_error {
public:
    DatabaseInUse();
};

// Raised when the file at the path is no longer the one the run locked and copied.
class DatabaseReplaced final : public std::runtime_error {
public:
    DatabaseReplaced();
};

// The operator's message for a database in use.
QString databaseInUseMessage();
// The operator's message for a database file another program replaced during a run.
QString databaseReplacedMessage();

// What identifies a file's content for the run: the file (device and inode), its size
// and its last modification.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool sameFile(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
    bool sameContent(const FileIdentity& other) const {
        return sameFile(other) && size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

class DatabaseLock final {
public:
    // Takes the lock on the file at path without waiting long for other programs (the
    // engine may take a moment to let go of a file after its last detach, so a refusal is
    // retried briefly). Once locked, the path must still name the locked file; when another
    // program put a new file there meanwhile, the new file is opened and locked instead,
    // within the same wait. Throws DatabaseInUse when the lock is held (or the file keeps
    // changing), std::system_error when the file cannot be opened.
    explicit DatabaseLock(const QString& path);
    ~DatabaseLock();
    DatabaseLock(const DatabaseLock&) = delete;
    DatabaseLock& operator=(const DatabaseLock&) = delete;

    // The locked file, open for reading: copies read through it, so what they copy is
    // exactly the file that is locked.
    int fd() const { return fFd; }
    // The locked file as it is now.
    FileIdentity identity() const;
    // Throws DatabaseReplaced unless path still names the locked file and the file is as
    // it was when `copied` was taken (no program wrote to it past the lock).
    void checkUnchanged(const QString& path, const FileIdentity& copied) const;

private:
    int fFd = -1;
};

// The file path names now (following links, as opening it would); throws
// std::system_error when it cannot be read.
FileIdentity fileIdentity(const QString& path);
