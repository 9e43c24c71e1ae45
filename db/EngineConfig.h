#pragma once

// The configuration the embedded engine of this process reads. A Firebird server install
// may restrict the shared firebird.conf (DatabaseAccess = Restrict <folder>), which the
// embedded engine reads as well and which would then refuse the run's work copy in the
// temporary folder. So the engine gets a folder of its own: a firebird.conf without
// restrictions and the character-set module the engine loads from beside it. The shared
// file is never changed.

#include <QString>

namespace db {

class EngineConfig final {
public:
    // Makes (or checks) the engine's own configuration folder below base and returns it;
    // throws std::runtime_error when it cannot be made safely (a folder that another user
    // owns or can write to is never used: the engine loads a shared library from it).
    // The folder's firebird.conf holds config.
    static QString prepare(const QString& base, const QByteArray& config = configText());

    // A folder the engine of this process reads instead of its own one (a program that
    // works on a database server's own files, such as its security database). Call before
    // the client library is first used.
    static void useFolder(const QString& folder);

    // Points the engine of this process at its own configuration. Call before the client
    // library is first used (the engine reads its configuration once). Returns the folder,
    // or an empty text when the engine stays with the shared configuration (then why()
    // says why).
    static QString settle();

    // The folder in use after settle(), or empty.
    static QString folder();
    // Why the engine reads the shared configuration, when it does.
    static QString why();

    // The configuration text the engine's own folder holds.
    static QByteArray configText();
    // The name of the engine's own folder for a configuration: the account's, and one per
    // configuration text, so builds of other settings under the same account (a test run
    // beside an installed tool) never rewrite the folder a running engine reads.
    static QString folderName(const QByteArray& config = configText());
};

} // namespace db
