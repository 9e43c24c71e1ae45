// dolvane-cli: the cleaning run without the window, for support staff and scripts.
// Exit status: 0 done, 3 done with warnings, 1 failed (the file unchanged), 2 bad usage.

#include "cleaning/OfflineGuardian.h"
#include "cli/CliProgram.h"
#include "common/PathBytes.h"
#include "common/TerminationSignals.h"
#include "db/Connection.h"
#include "env/Log.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // The guardian of a station a run shut down: a process of its own, started by the run.
    if (argc == 2 && std::strcmp(argv[1], OfflineGuardian::kOption) == 0)
        return runOfflineGuardian(argc, argv);
    // Before any thread exists: every thread keeps these signals blocked, and the run's
    // event loop reads them.
    TerminationSignals endSignals;
    QCoreApplication app(argc, argv);
    db::ClientGuard client;
    // The weekly debug log, where failing statements of the run are written.
    CLog log;
    // Every byte of the arguments is kept: a file name need not be UTF-8.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << pathFromBytes(QByteArray(argv[i]));
    return runCli(arguments, stdout, stderr, &endSignals);
}
