#pragma once

// The file operations that must hold through a crash, a kill or a power cut, shared by the
// run's work files, the backups and the restore: copies that arrive whole, data and folder
// entries flushed to the disk before a name is trusted, renames that replace in one step
// or never replace at all, sweeps of what killed runs and backups left behind (only what
// no live process holds locked), and files for this account only. Failures raise FileError
// whose text is the file and the system's reason ("/tmp/x: No space left on device").

#include <QString>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

class FileError : public std::runtime_error {
public:
    explicit FileError(const QString& reason) : std::runtime_error(reason.toStdString()) {}
    // file and the system's text for error.
    FileError(const QString& file, int error);
};

// An open file descriptor, closed however its owner's scope ends.
class UniqueFd final {
public:
    explicit UniqueFd(int fd = -1) : fFd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fFd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }

    int get() const { return fFd; }
    void reset(int fd = -1);
    int release() { return std::exchange(fFd, -1); }
    // Closes now, so a failing close (a full disk found late) is seen.
    int close();

private:
    int fFd;
};

// Raised out of a copy whose stopped() said yes between two chunks.
class CopyStopped final : public std::runtime_error {
public:
    CopyStopped() : std::runtime_error("The copy was stopped") {}
};

// Copies everything from in (read from its start, whatever its offset) to out; faultName
// is a fault point passed once the first chunk is out. The whole file must arrive: when
// fewer bytes came than the file held when the copy began, the copy fails. stopped, when
// given, is asked before each chunk.
void copyFileData(int in, const QString& source, int out, const QString& target,
                  const char* faultName, const std::function<bool()>& stopped = {});

// Test seam for the file device: called before each read of a copy with the file and the
// offset; a non-zero result fails that read with that errno. An empty function restores
// plain reads.
void setCopyReadFault(std::function<int(const QString& file, qint64 offset)> fault);

// Test seam: told the name of every file whose data syncData pushed to the disk. An empty
// function removes it.
void setSyncObserver(std::function<void(const QString& name)> observer);

// Pushes the data of an open file to the disk; raises FileError naming name.
void syncData(int fd, const QString& name);
// The same for a file by its name, before it is renamed into place. Best effort: a file
// that cannot be opened is left to the rename to report.
void syncFile(const QString& path);
// A rename is only durable once the folder's entry is on disk. The file is in place by
// then, so a folder that cannot be synced is no reason to call the rename failed.
void syncFolder(const QString& folder);

// Gives the open file the owner, group and mode of model (the owner first: a change of
// owner clears the set-id bits of the mode), so a file that takes another's place keeps
// who may read it. Raises FileError naming name.
void takeOwnerAndMode(int fd, const struct stat& model, const QString& name);

// Gives file (a backup of the station file model) model's group and the read and write bits
// model has, less the process's umask; its owner always reads and writes it. Where the
// group cannot be given the group bits go, since they would open the file to another
// group. Raises FileError.
void giveModeOf(const QString& file, const QString& model);

// Renames from over to in one step, then flushes the folder's entry. Raises FileError
// naming to.
void renameOver(const QString& from, const QString& to);
// Renames from to to only when no file has that name, in one step (no check and rename
// for another process to come between); false when the name is taken. Raises FileError
// naming to for any other failure.
bool renameNoReplace(const QString& from, const QString& to);

// A new folder for this account only beside path: path + suffix, else with 2, 3, ...
// appended. Returns its path; raises FileError when none can be made.
QString makePrivateFolder(const QString& path, const QString& suffix);

// Removes the entries of folder whose names match the wildcard pattern (and accept, when
// given) that killed runs or backups left: regular files or folders as kind says (never a
// link), that no live process holds locked. Each is locked without waiting and removed
// while this sweep holds the lock. Returns how many were removed.
enum class SweptKind { Files, Folders };
// A folder whose owner locks a file inside it (a run's folder) is swept by that file's
// lock: a folder without it (a regular file, never a link) is left alone. In a folder other
// accounts write to (the temporary folder), only this account's entries are swept.
struct SweepLock {
    QString fileInside;
    bool ownedOnly = false;
};
int sweepUnlocked(const QString& folder, const QString& pattern, SweptKind kind,
                  const std::function<bool(const QString& name)>& accept = {},
                  const SweepLock& lock = {});
