#pragma once

// File moves of the run: the copy of the dropped database into the run's private folder
// and the copy of the cleaned work copy back over it. Failures raise FileCopyError whose
// text is the file and the system's reason ("/tmp/x: No space left on device").

#include "env/FileSafety.h"

#include <QString>
#include <functional>

// The run's copies fail as every file operation of the tool does.
using FileCopyError = FileError;

// Copies source to a new file target (which must not exist), created with mode 0600 so
// only this account can read the station's data. On failure no part of target is left.
void copyToNewFile(const QString& source, const QString& target);
// The same from a file already open for reading (the locked database), read from its
// start whatever its offset; source names it in messages. A copy that ends with fewer
// bytes than the file holds fails: a short copy of a database is a damaged database. A
// stopped() that says yes between two chunks ends it with CopyStopped, the target removed.
void copyToNewFile(int sourceFd, const QString& source, const QString& target,
                   const std::function<bool()>& stopped = {});

// Replaces target with a copy of source without ever leaving target damaged: the data
// goes to a temporary file in target's folder that takes target's owner, group and mode,
// is flushed to disk and renamed over target; then the folder is flushed too, so a power
// cut cannot bring the old name back. On failure target is as before and the temporary
// file is gone. beforeRename, when given, runs right before the rename and stops it by
// throwing (the last check that target is still the file the caller means to replace). A
// stopped() that says yes between two chunks ends it with CopyStopped, target untouched.
void replaceFileSafely(const QString& source, const QString& target,
                       const std::function<void()>& beforeRename = {},
                       const std::function<bool()>& stopped = {});

// The name pattern of the temporary file that replaceFileSafely makes beside target; a
// run killed mid-copy leaves one behind, which removeStaleReplacements recognises.
QString replacementTemplate(const QString& target);
// Removes the temporary files beside target left by copies back that were killed:
// regular files named after the template and not locked by a live copy, whatever their
// owner (a copy back gives its file the owner of target).
void removeStaleReplacements(const QString& target);

// Deletes a file when the owner goes out of scope (the work copy, on every way out).
class FileRemover final {
public:
    explicit FileRemover(QString path) : fPath(std::move(path)) {}
    ~FileRemover();
    FileRemover(const FileRemover&) = delete;
    FileRemover& operator=(const FileRemover&) = delete;

private:
    QString fPath;
};
