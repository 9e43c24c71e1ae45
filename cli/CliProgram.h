#pragma once

// What dolvane-cli does with its arguments: the run (or the dry run) on the named file,
// status lines on err, the report (a table, or one JSON object) on out. The process
// around it owns the application object, the database client and the debug log.

#include <QStringList>
#include <cstdio>

class TerminationSignals;

// The exit status: 0 done, 3 done with warnings, 1 failed (the file unchanged), 2 bad usage.
// With endSignals, SIGTERM, SIGINT and SIGHUP stop a run at its next safe point: the
// station file stays as it was (a served one back online) and the report says so.
int runCli(const QStringList& arguments, std::FILE* out, std::FILE* err,
           TerminationSignals* endSignals = nullptr);
