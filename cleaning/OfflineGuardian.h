#pragma once

// The guardian of a station a run shuts down: a small process of its own (dolvane-cli in a
// hidden mode, in a session of its own, so a logout, Ctrl+C or a kill of the run's process
// group does not reach it) started before the shutdown. It holds the station's offline
// marker and one end of a socket whose other end only the run holds; the kernel closes
// that end however the run ends, so the guardian learns of the end without polling. When
// the run ended without saying the station is online again, the guardian brings it online
// through the server and removes the marker. The login reaches it over the socket, never
// through its command line or environment.

#include "env/ServerLogin.h"

#include <QString>
#include <stdexcept>

class GuardianNotStarted final : public std::runtime_error {
public:
    explicit GuardianNotStarted(const QString& reason);
};

class OfflineGuardian final {
public:
    struct Order {
        QString marker;     // the marker the guardian holds and removes
        QString serverPath; // the database as its server names it
        ServerLogin login;
    };

    // Starts the guardian and waits until it holds the marker. Throws GuardianNotStarted;
    // the station must not be shut down then.
    explicit OfflineGuardian(const Order& order);
    // Unless dismissed, the guardian now brings the station online.
    ~OfflineGuardian();
    OfflineGuardian(const OfflineGuardian&) = delete;
    OfflineGuardian& operator=(const OfflineGuardian&) = delete;

    // The station is online and its marker gone: the guardian ends doing nothing.
    void dismiss();
    // The run lets go: the guardian brings the station online (as when the run dies).
    void release();
    qint64 pid() const { return fPid; }

    // The program that guards: dolvane-cli beside the running program, else
    // DOLVANE_GUARDIAN, else the one on the PATH.
    static QString program();
    // How the program is told to guard.
    static const char* const kOption;

private:
    int fSocket = -1;
    qint64 fPid = 0;
};

// The guardian's own side, run by `dolvane-cli --offline-guardian` with the socket as
// descriptor 3. Returns the process's exit status.
int runOfflineGuardian(int argc, char** argv);
